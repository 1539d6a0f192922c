/*
 * Decides which parts of a transform may be blended between two game frames and builds the
 * in-between matrix. A state holds two decompositions, the last translation step and one flag per
 * part. The decide methods turn mode numbers into flags, push adds a decomposition, and
 * interpolateMatrix reads both. decideTranslation and push build on what the state held before, so
 * a partner's history has to be copied in ahead of them.
 */
#include "lumarc/interpolation/transform_interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {

namespace {

float length3(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

// q x b, Hamilton product.
Float4 multiplyQuaternions(const Float4& a, const Float4& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

float dot4(const Float4& a, const Float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// A previous decomposition whose handedness differs from the current one's: a half turn about one
// axis folded into the scale describes the same matrix; the variant whose rotation is closest to
// the current rotation blends without a spin.
DecomposedTransform closestHandedness(const DecomposedTransform& previous,
                                      const DecomposedTransform& current) {
    DecomposedTransform best = previous;
    // A quaternion and its negative are the same rotation, hence the absolute value. The unchanged
    // decomposition goes first and a variant must be strictly better, so a tie keeps it.
    float bestAlignment = std::fabs(dot4(previous.rotation, current.rotation));
    static constexpr Float4 halfTurns[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int axis = 0; axis < 3; axis++) {
        DecomposedTransform variant = previous;
        variant.rotation = multiplyQuaternions(previous.rotation, halfTurns[axis]);
        // A half turn about one axis reverses the other two, so their scales change sign. For axis
        // 1 the identity rotation becomes (0, 1, 0, 0) while scale x and z are negated.
        if (axis != 0) {
            variant.scale.x = -variant.scale.x;
        }
        if (axis != 1) {
            variant.scale.y = -variant.scale.y;
        }
        if (axis != 2) {
            variant.scale.z = -variant.scale.z;
        }
        const float alignment = std::fabs(dot4(variant.rotation, current.rotation));
        if (alignment > bestAlignment) {
            best = variant;
            bestAlignment = alignment;
        }
    }
    return best;
}

} // namespace

void DecomposedTransformHistory::push(const Matrix& current, uint8_t decomposeMode) {
    // The index is 0 or 1, so this overwrites the older entry and keeps the newest as the previous
    // one.
    const int next = 1 - historyIndex;
    history[next] = decomposeMode != 0 ? DecomposedTransform(current) : DecomposedTransform();
    historyIndex = static_cast<uint8_t>(next);
    decompose = decomposeMode;
}

void TransformInterpolationState::decideTranslation(const Matrix& previous, const Matrix& current,
                                                    uint8_t mode) {
    if (mode != 2) {
        interpolateTranslation = mode == 1;
        // Forgets the last step, so that a later mode 2 does not measure against a stale motion.
        translationDelta = {};
        return;
    }
    const Float4 d = {current[3][0] - previous[3][0], current[3][1] - previous[3][1],
                      current[3][2] - previous[3][2], current[3][3] - previous[3][3]};
    const float length = length3(d.x, d.y, d.z);
    const float previousLength = length3(translationDelta.x, translationDelta.y, translationDelta.z);
    const float previousScale = std::max(previousLength, 1e-6f);
    const float scale = std::max(length, 1e-6f);
    float cosine = (translationDelta.x / previousScale) * (d.x / scale) +
                   (translationDelta.y / previousScale) * (d.y / scale) +
                   (translationDelta.z / previousScale) * (d.z / scale);
    cosine = std::max(cosine, 1e-6f);
    // The step length, stretched as the step turns away from the last one. A step of 6 after one
    // of 2 in the same direction gives 6, three times the last, and blends; 3 straight back gives
    // 3 / 1e-6 = 3e6 and does not. Standing still gives 0 and blends.
    const float reach = length / cosine;
    interpolateTranslation = reach < 5.0f || reach / previousScale < 10.0f;
    translationDelta = d;
}

void TransformInterpolationState::decideRotation(uint8_t rotationMode, uint8_t scaleMode, uint8_t skewMode) {
    interpolateScale = scaleMode == 1;
    interpolateSkew = skewMode == 1;
    // Mode 2 of scale and skew counts only together with rotation mode 2; under rotation mode 1,
    // scale mode 2 leaves the scale unblended.
    if (rotationMode == 2) {
        interpolateRotation = 1;
        interpolateScale |= scaleMode == 2;
        interpolateSkew |= skewMode == 2;
    } else {
        interpolateRotation = rotationMode == 1;
    }
}

void TransformInterpolationState::decidePerspective(uint8_t mode) {
    interpolatePerspective = mode == 1;
}

void TransformInterpolationState::copyHistoryFrom(const TransformInterpolationState& partner) {
    // The cast assigns just the base part; the members below are carried over one by one.
    static_cast<DecomposedTransformHistory&>(*this) = partner;
    translationDelta = partner.translationDelta;
    interpolateTranslation = partner.interpolateTranslation;
    interpolateRotation = partner.interpolateRotation;
    interpolateScale = partner.interpolateScale;
    interpolateSkew = partner.interpolateSkew;
    interpolatePerspective = partner.interpolatePerspective;
}

Matrix interpolateMatrix(const TransformInterpolationState& state, float weight, const Matrix& previous,
                         const Matrix& current, bool useSlerp) {
    const DecomposedTransform& newest = state.newest();
    const DecomposedTransform& older = state.previous();
    // Only this row blend reads the two matrix arguments; the path below works from the history
    // alone.
    if (state.decompose != 1 || !newest.valid || !older.valid) {
        return interpolateMatrixRows(previous, current, state.interpolateTranslation != 0,
                                     state.interpolateRotation != 0, state.interpolatePerspective != 0,
                                     weight);
    }
    const DecomposedTransform start =
        older.flipped != newest.flipped ? closestHandedness(older, newest) : older;
    const TransformBlend blend = {state.interpolateTranslation != 0, state.interpolateRotation != 0,
                                  state.interpolateScale != 0,       state.interpolateSkew != 0,
                                  state.interpolatePerspective != 0, useSlerp};
    const DecomposedTransform blended = interpolateTransform(start, newest, weight, blend);
    return rebuildTransform(blended.rotation, blended.scale, blended.skew, blended.translation,
                            blended.perspective);
}

} // namespace Lumarc
