// The interpolation state of one paired transform (a world matrix or a view-projection of the
// newest game frame with its counterpart in the frame before): which components the display
// frames between the two game frames blend and which snap to the newest value, and the two most
// recent decompositions. Pairing copies the partner's state from the previous frame (so history
// and motion carry over), decides the components, then pushes the newest matrix; each display
// frame then asks interpolateMatrix for the matrix at its weight.
//
// Component modes, as the game's transform groups give them: 0 never, 1 always, 2 automatic
// (translation by a motion test; rotation always, and scale and skew with it when their own mode
// is 2 too); other values never. Workload thread only.
#pragma once

#include "lumarc/matrix_decomposition.hpp"

#include <cstdint>

namespace Lumarc {

// The decompositions of the two most recent game frames.
struct DecomposedTransformHistory {
    DecomposedTransform history[2];
    uint8_t historyIndex = 0; // the newest entry
    uint8_t decompose = 1;    // the mode of the last push: blend decompositions (1) or matrix rows (0)

    // The newest entry becomes the previous one; the new one is the decomposition of `current`, or
    // an invalid entry when `decomposeMode` is 0.
    void push(const Matrix& current, uint8_t decomposeMode);
    const DecomposedTransform& newest() const { return history[historyIndex]; }
    const DecomposedTransform& previous() const { return history[1 - historyIndex]; }
};

struct TransformInterpolationState : DecomposedTransformHistory {
    Float4 translationDelta; // the last game-frame motion of the translation row
    uint8_t interpolateTranslation = 0;
    uint8_t interpolateRotation = 0;
    uint8_t interpolateScale = 0;
    uint8_t interpolateSkew = 0;
    uint8_t interpolatePerspective = 0;
    uint32_t previousIndex = 0; // the paired element in the previous workload
    uint8_t matched = 0;

    // Automatic mode blends a motion that is short (under 5 units over the cosine of its angle to
    // the previous motion) or under ten times the previous motion; it snaps one that starts from
    // rest, reverses or is far longer.
    void decideTranslation(const Matrix& previous, const Matrix& current, uint8_t mode);
    void decideRotation(uint8_t rotationMode, uint8_t scaleMode, uint8_t skewMode);
    void decidePerspective(uint8_t mode);
    // Everything of `partner` but previousIndex and matched.
    void copyHistoryFrom(const TransformInterpolationState& partner);
};

// The matrix at `weight` between previous (0) and current (1): the blended decompositions when both
// history entries are valid and the state decomposes, else the blended rows. `useSlerp` selects the
// angle-corrected rotation blend.
Matrix interpolateMatrix(const TransformInterpolationState& state, float weight, const Matrix& previous,
                         const Matrix& current, bool useSlerp);

} // namespace Lumarc
