/*
 * Checks how the change of a transform between two game frames is judged and then blended. The
 * decide calls turn component modes into interpolate flags, push records a matrix in a two-entry
 * history, and interpolateMatrix combines both under a weight, where 0 stands for the previous
 * frame and 1 for the current one. The previous matrix has to be pushed before the current one, so
 * that previous() and newest() line up with the matrices passed in. Translation decisions also
 * depend on the delta left by the preceding call, so consecutive frames must go through the same
 * state.
 */
#include "lumarc/interpolation/transform_interpolation.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

Matrix at(float x, float y, float z) {
    return translationMatrix({x, y, z, 0});
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 16; i++) {
        // The flat index counts row by row, so a reported element 13 is m[3][1]. EXPECT keeps the
        // loop going, and one failure lists every element that differs.
        EXPECT_NEAR(actual.m[i / 4][i % 4], expected.m[i / 4][i % 4], tolerance) << "element " << i;
    }
}

TEST(TransformInterpolation, TranslationModes) {
    struct Case {
        const char* name;
        float previousMotion;
        float motion; // along x
        uint8_t mode;
        bool blended;
    };
    // In mode 2 the new step is judged against the last one: 40 / 5 = 8 still blends, 60 / 5 = 12
    // does not, so the cutoff lies between them. A reversal is refused even though 3 is shorter
    // than 5.
    const Case cases[] = {
        {"steady short step", 3, 4, 2, true},
        {"eight times the last step", 5, 40, 2, true},
        {"twelve times the last step", 5, 60, 2, false},
        {"from rest", 0, 1e-5f, 2, false},
        {"from rest, below 5e-6", 0, 4e-6f, 2, true},
        {"reversing", 5, -3, 2, false},
        {"always", 0, 1000, 1, true},
        {"never", 3, 4, 0, false},
        {"unknown mode", 3, 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformInterpolationState state;
        state.translationDelta = {c.previousMotion, 0, 0, 0};
        state.decideTranslation(at(0, 0, 0), at(c.motion, 0, 0), c.mode);
        EXPECT_EQ(state.interpolateTranslation, c.blended ? 1 : 0);
        // Mode 2 stores the new motion even when it refuses to blend, because the next frame is
        // compared with it. The other modes leave zero, also where the delta started at 3.
        EXPECT_FLOAT_EQ(state.translationDelta.x, c.mode == 2 ? c.motion : 0.0f);
    }

    // The frame after a start from rest moves on by a similar step and blends.
    TransformInterpolationState state;
    state.decideTranslation(at(0, 0, 0), at(2, 0, 0), 2);
    EXPECT_EQ(state.interpolateTranslation, 0);
    // The refused step of 2 was kept as the delta, so this step of 2.5 is compared with 2 rather
    // than with rest.
    state.decideTranslation(at(2, 0, 0), at(4.5f, 0, 0), 2);
    EXPECT_EQ(state.interpolateTranslation, 1);
}

TEST(TransformInterpolation, RotationScaleAndSkewModes) {
    struct Case {
        uint8_t rotation, scale, skew;
        uint8_t expectRotation, expectScale, expectSkew;
    };
    // Mode 2 for scale or skew blends only in the row whose rotation mode is 2 as well; beside
    // rotation 1 or 0 it stays off. Mode 1 blends whatever the rotation mode is.
    const Case cases[] = {
        {2, 2, 2, 1, 1, 1}, {1, 2, 2, 1, 0, 0}, {2, 0, 1, 1, 0, 1},
        {0, 1, 2, 0, 1, 0}, {3, 3, 3, 0, 0, 0}, {2, 1, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        TransformInterpolationState state;
        state.decideRotation(c.rotation, c.scale, c.skew);
        state.decidePerspective(c.rotation);
        EXPECT_EQ(state.interpolateRotation, c.expectRotation) << int(c.rotation);
        EXPECT_EQ(state.interpolateScale, c.expectScale) << int(c.rotation) << int(c.scale);
        EXPECT_EQ(state.interpolateSkew, c.expectSkew) << int(c.rotation) << int(c.skew);
        EXPECT_EQ(state.interpolatePerspective, c.rotation == 1 ? 1 : 0);
    }
}

TEST(TransformInterpolation, HistoryKeepsTheTwoNewestDecompositions) {
    TransformInterpolationState state;
    EXPECT_EQ(state.decompose, 1);
    state.push(at(1, 0, 0), 1);
    EXPECT_EQ(state.historyIndex, 1);
    EXPECT_FALSE(state.previous().valid);
    EXPECT_EQ(state.newest().translation.x, 1.0f);
    state.push(at(2, 0, 0), 1);
    EXPECT_EQ(state.previous().translation.x, 1.0f);
    EXPECT_EQ(state.newest().translation.x, 2.0f);
    // A push without decomposition still takes a history slot: the newest entry becomes invalid
    // and the matrix at x = 2 moves to previous().
    state.push(at(3, 0, 0), 0);
    EXPECT_FALSE(state.newest().valid);
    EXPECT_EQ(state.previous().translation.x, 2.0f);
    EXPECT_EQ(state.decompose, 0);

    // The partner's history comes along; the pairing fields stay.
    TransformInterpolationState fresh;
    fresh.previousIndex = 7;
    fresh.matched = 1;
    fresh.copyHistoryFrom(state);
    EXPECT_EQ(fresh.previousIndex, 7u);
    EXPECT_EQ(fresh.matched, 1);
    EXPECT_EQ(fresh.historyIndex, state.historyIndex);
    EXPECT_EQ(fresh.decompose, 0);
}

// A state paired over two game frames with every component blended.
TransformInterpolationState pairedState(const Matrix& previous, const Matrix& current,
                                        uint8_t translationMode) {
    TransformInterpolationState state;
    state.push(previous, 1);
    state.decideTranslation(previous, current, translationMode);
    state.decideRotation(1, 1, 1);
    state.decidePerspective(1);
    // Pushed last, so that it becomes newest() and the first matrix becomes previous().
    state.push(current, 1);
    return state;
}

TEST(TransformInterpolation, WeightsReachBothGameFrames) {
    // The rotation comes first in the product, so the translation stays exactly (1, 2, 3) and is
    // not turned with it.
    const Matrix previous = multiply(rotationMatrixY(0.2f), at(1, 2, 3));
    const Matrix current = multiply(rotationMatrixY(0.5f), at(4, 2, 0));
    const TransformInterpolationState blended = pairedState(previous, current, 1);
    expectMatrixNear(interpolateMatrix(blended, 1.0f, previous, current, true), current, 1e-5f);
    expectMatrixNear(interpolateMatrix(blended, 0.0f, previous, current, true), previous, 1e-5f);
    // The angle-corrected blend is close to, not on, the spherical one.
    expectMatrixNear(interpolateMatrix(blended, 0.5f, previous, current, true),
                     multiply(rotationMatrixY(0.35f), at(2.5f, 2, 1.5f)), 1e-3f);

    // The translation snaps: weight 0 keeps the previous rotation at the newest position.
    const TransformInterpolationState snapped = pairedState(previous, current, 0);
    expectMatrixNear(interpolateMatrix(snapped, 0.0f, previous, current, true),
                     multiply(rotationMatrixY(0.2f), at(4, 2, 0)), 1e-5f);
}

TEST(TransformInterpolation, FirstPairingBlendsRows) {
    // Only the newest entry is valid: the rows are blended even though the state decomposes.
    const Matrix previous = multiply(rotationMatrixY(0.0f), at(0, 0, 0));
    // The large angle tells the two blends apart: halfway, blended rows give about (1 + 0.071) / 2
    // = 0.535 on the diagonal, while a rotation by 0.75 would give 0.732.
    const Matrix current = multiply(rotationMatrixY(1.5f), at(8, 0, 0));
    TransformInterpolationState state;
    state.decideTranslation(previous, current, 1);
    state.decideRotation(1, 1, 1);
    state.push(current, 1);
    ASSERT_FALSE(state.previous().valid);
    expectMatrixNear(interpolateMatrix(state, 0.5f, previous, current, true),
                     lerpMatrix(previous, current, 0.5f), 1e-6f);
}

TEST(TransformInterpolation, AHandednessChangeBlendsWithoutASpin) {
    // Mirrored in x before, plain now: decomposed, the mirror is a half turn about x with all scales
    // negative; the blend folds the half turn back into the scale and only the x scale moves.
    Matrix mirrored = Matrix::identity();
    // diag(-1, 1, 1) equals the half turn diag(1, -1, -1) with every scale at -1.
    mirrored[0][0] = -1.0f;
    const TransformInterpolationState state = pairedState(mirrored, Matrix::identity(), 1);
    ASSERT_TRUE(state.previous().flipped);
    ASSERT_FALSE(state.newest().flipped);
    Matrix expected = Matrix::identity();
    // A quarter of the way from -1 to 1 is -1 + 0.25 * 2 = -0.5; y and z stay at 1.
    expected[0][0] = -0.5f;
    expectMatrixNear(interpolateMatrix(state, 0.25f, mirrored, Matrix::identity(), true), expected, 1e-5f);
}

} // namespace
} // namespace Lumarc
