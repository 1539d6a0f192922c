// The decomposition against GLM's (the same algorithm, column-major: its matrices are the transposes
// of ours), the inverses and spherical blends against Eigen, and the edge cases of the blends.
#include "lumarc/matrix_decomposition.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace Lumarc {
namespace {

// Our rows are GLM's columns: the same 16 floats in the same order.
glm::mat4 toGlm(const Matrix& m) {
    glm::mat4 result;
    // The copy is only right while Matrix is 16 packed floats, because sizeof(m) bytes go into the
    // 64 bytes of a glm::mat4.
    std::memcpy(glm::value_ptr(result), &m.m[0][0], sizeof(m));
    return result;
}

Matrix fromGlm(const glm::mat4& g) {
    Matrix result;
    std::memcpy(&result.m[0][0], glm::value_ptr(g), sizeof(result));
    return result;
}

// Copied element by element because Eigen stores matrices column by column by default: a plain
// memory copy would give the transpose. The row and column indices mean the same on both sides.
Eigen::Matrix4f toEigen(const Matrix& m) {
    Eigen::Matrix4f result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            result(row, column) = m[row][column];
        }
    }
    return result;
}

// GLM's composition of the decomposed parts, column-major (the transposes of our factors in the
// reverse order): perspective, translation, rotation, the three shears, scale.
glm::mat4 glmRebuild(const glm::vec3& scale, const glm::quat& rotation, const glm::vec3& translation,
                     const glm::vec3& skew, const glm::vec4& perspective) {
    glm::mat4 m(1.0f);
    // GLM indexes the column first, so this fills the bottom row, the one that makes w for a
    // column vector. Its last element replaces the 1 of the identity with perspective.w.
    for (int column = 0; column < 4; column++) {
        m[column][3] = perspective[column];
    }
    m = m * glm::translate(glm::mat4(1.0f), translation);
    m = m * glm::mat4_cast(rotation);
    // One matrix serves for the three shears. Each entry goes back to 0 after its product, so that
    // every factor holds a single off-diagonal element; a leftover one would be applied twice. The
    // last needs no reset because the matrix is not used again.
    glm::mat4 shear(1.0f);
    if (skew.x != 0.0f) {
        shear[2][1] = skew.x;
        m = m * shear;
        shear[2][1] = 0.0f;
    }
    if (skew.y != 0.0f) {
        shear[2][0] = skew.y;
        m = m * shear;
        shear[2][0] = 0.0f;
    }
    if (skew.z != 0.0f) {
        shear[1][0] = skew.z;
        m = m * shear;
    }
    // glm::scale multiplies on the right, so a column vector is scaled before any other factor
    // touches it.
    return glm::scale(m, scale);
}

void expectNear(const Float4& actual, float x, float y, float z, float w, float tolerance) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
    EXPECT_NEAR(actual.w, w, tolerance);
}

// The flat index in a failure message counts along the rows: element 6 is row 1, column 2.
void expectMatrixNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.m[i / 4][i % 4], expected.m[i / 4][i % 4], tolerance) << "element " << i;
    }
}

// A random well-conditioned matrix: rotation, scales of either sign in [0.5, 2], shears up to 0.3,
// a translation, and optionally a small projective column; M33 in [0.5, 2].
Matrix randomMatrix(std::mt19937& random, bool projective) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> magnitude(0.5f, 2.0f);
    Eigen::Quaternionf q(unit(random), unit(random), unit(random), unit(random));
    q.normalize();
    const Eigen::Matrix3f r = q.toRotationMatrix().transpose(); // row-vector form
    // Only the lower triangle is filled: row 1 leans on row 0, and row 2 on rows 0 and 1. This is
    // the form of shear that taking the rows in order and removing their projections on the
    // earlier ones gives back.
    Eigen::Matrix3f k = Eigen::Matrix3f::Identity();
    k(1, 0) = 0.3f * unit(random);
    k(2, 0) = 0.3f * unit(random);
    k(2, 1) = 0.3f * unit(random);
    Eigen::Matrix3f s = Eigen::Matrix3f::Zero();
    for (int i = 0; i < 3; i++) {
        // A draw below -0.7 has a chance of 0.15, so each axis is negated about one time in seven.
        // An odd number of negations gives a negative determinant, which happens for about a third
        // of the matrices and exercises the flipped case.
        s(i, i) = magnitude(random) * (unit(random) < -0.7f ? -1.0f : 1.0f);
    }
    // A row vector meets the leftmost factor first: scale, then shear, then rotation.
    const Eigen::Matrix3f upper = s * k * r;
    Matrix m = Matrix::identity();
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 3; column++) {
            m[row][column] = upper(row, column);
        }
        // The loop variable serves as a column here: the translation is in the fourth row, the
        // projective terms in the fourth column.
        m[3][row] = 20.0f * unit(random);
        if (projective) {
            m[row][3] = 0.2f * unit(random);
        }
    }
    // Rarely 1, so that the division by M33 in the decomposition has something to do; at least
    // 0.5, so that it stays far from the failing case.
    m[3][3] = magnitude(random);
    return m;
}

// Dividing all 16 elements by M33 keeps the projective mapping and makes M33 equal to 1. The
// divisor is read from the argument, so it does not change while the result is filled. M33 must
// not be 0.
Matrix dividedByW(const Matrix& m) {
    Matrix result;
    for (int i = 0; i < 16; i++) {
        result.m[i / 4][i % 4] = m.m[i / 4][i % 4] / m[3][3];
    }
    return result;
}

// Two separate checks: the parts against GLM's parts, and the matrix rebuilt from our parts
// against both GLM's composition and the input itself. The second would still catch an error if a
// part and its use in rebuildTransform were changed together.
TEST(MatrixDecomposition, MatchesGlmAndRebuildsTheNormalisedMatrix) {
    std::mt19937 random(7);
    for (int n = 0; n < 400; n++) {
        SCOPED_TRACE(n);
        // Odd n adds the projective column, so 200 matrices are affine and 200 projective.
        const Matrix m = randomMatrix(random, n % 2 == 1);
        const DecomposedTransform ours(m);
        ASSERT_TRUE(ours.valid);

        glm::vec3 scale, translation, skew;
        glm::quat rotation;
        glm::vec4 perspective;
        ASSERT_TRUE(glm::decompose(toGlm(m), scale, rotation, translation, skew, perspective));
        expectNear(ours.scale, scale.x, scale.y, scale.z, 0.0f, 1e-4f);
        expectNear(ours.skew, skew.x, skew.y, skew.z, 0.0f, 1e-4f);
        expectNear(ours.translation, translation.x, translation.y, translation.z, 0.0f, 1e-4f);
        expectNear(ours.perspective, perspective.x, perspective.y, perspective.z, perspective.w, 1e-4f);
        // Compared component by component, sign included. The opposite quaternion is the same
        // rotation but fails here, so our choice of sign has to be GLM's.
        expectNear(ours.rotation, rotation.x, rotation.y, rotation.z, rotation.w, 1e-4f);
        // M33 is positive in these matrices, so dividing by it cannot change the sign of the
        // determinant, and the unnormalised matrix can be asked.
        EXPECT_EQ(ours.flipped, determinant3(m) < 0.0f);

        const Matrix rebuilt =
            rebuildTransform(ours.rotation, ours.scale, ours.skew, ours.translation, ours.perspective);
        expectMatrixNear(rebuilt, fromGlm(glmRebuild(scale, rotation, translation, skew, perspective)),
                         1e-3f);
        // The tolerance is ten times that of the parts because the product gathers their errors,
        // and translations reach 40 after a division by 0.5.
        expectMatrixNear(rebuilt, dividedByW(m), 1e-3f);
    }
}

TEST(MatrixDecomposition, EdgeCases) {
    // Two ways to fail: an M33 of 1e-8 counts as zero, so there is nothing to divide by, and a
    // zero z row makes the upper block singular.
    Matrix tinyW = Matrix::identity();
    tinyW[3][3] = 1e-8f;
    Matrix flatZ = Matrix::identity();
    flatZ[2][2] = 0.0f;
    for (const Matrix& m : {tinyW, flatZ}) {
        const DecomposedTransform failed(m);
        EXPECT_FALSE(failed.valid);
        const DecomposedTransform zero;
        // The byte comparison runs over five Float4 from rotation on, so these members have to
        // stay adjacent. It is stricter than ==: a negative zero left by a failed attempt would
        // differ.
        EXPECT_EQ(std::memcmp(&failed.rotation, &zero.rotation, 5 * sizeof(Float4)), 0);
        EXPECT_FALSE(failed.flipped);
    }

    const DecomposedTransform identity(Matrix::identity());
    ASSERT_TRUE(identity.valid);
    EXPECT_EQ(identity.rotation, (Float4{0, 0, 0, 1}));
    EXPECT_EQ(identity.scale, (Float4{1, 1, 1, 0}));
    EXPECT_EQ(identity.skew, Float4{});
    EXPECT_EQ(identity.translation, Float4{});
    EXPECT_EQ(identity.perspective, (Float4{0, 0, 0, 1}));
    EXPECT_FALSE(identity.flipped);

    // Negating one row mirrors x alone, yet all three scales are expected to be negative. The
    // decomposition negates the three together, and the rotation takes up the rest: diag(-1, 1, 1)
    // is diag(-1, -1, -1) times diag(1, -1, -1), a half turn about x.
    Matrix mirrored = rotationMatrixY(0.4f);
    for (int column = 0; column < 4; column++) {
        mirrored[0][column] = -mirrored[0][column];
    }
    mirrored[3][0] = 3.0f;
    const DecomposedTransform flipped(mirrored);
    ASSERT_TRUE(flipped.valid);
    EXPECT_TRUE(flipped.flipped);
    EXPECT_LT(flipped.scale.x, 0.0f);
    EXPECT_LT(flipped.scale.y, 0.0f);
    EXPECT_LT(flipped.scale.z, 0.0f);
    expectMatrixNear(rebuildTransform(flipped.rotation, flipped.scale, flipped.skew, flipped.translation,
                                      flipped.perspective),
                     mirrored, 1e-5f);
}

TEST(MatrixDecomposition, BlendsTakeTheShorterArcAndTheFlaggedComponents) {
    const DecomposedTransform a(multiply(rotationMatrixY(0.3f), translationMatrix({1, 2, 3, 0})));
    DecomposedTransform negated = a;
    negated.rotation = {-a.rotation.x, -a.rotation.y, -a.rotation.z, -a.rotation.w};
    // Both quaternions are the same rotation, so every t has to return it. Without turning one of
    // them round, t = 0.5 would average q and -q to zero. At t = 1 the result still has the sign
    // of a, not that of the second operand.
    for (const bool slerp : {false, true}) {
        for (const float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
            const DecomposedTransform blended =
                interpolateTransform(a, negated, t, {.rotation = true, .useSlerp = slerp});
            expectNear(blended.rotation, a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w, 1e-6f);
        }
    }

    // Only flagged components move; the others are the current one's.
    DecomposedTransform b(multiply(rotationMatrixX(0.5f), translationMatrix({5, 2, -1, 0})));
    // Set by hand, so that these values differ from what the matrix of b holds and from those of
    // a.
    b.scale = {2, 3, 4, 0};
    b.perspective = {0.5f, 0, 0, 1};
    // The second argument is the current transform. Translation goes from (1, 2, 3) to (5, 2, -1),
    // halfway (3, 2, 1), and perspective.x from 0 to 0.5, halfway 0.25. Rotation and scale are not
    // flagged and have to equal those of b exactly.
    const DecomposedTransform halfway =
        interpolateTransform(a, b, 0.5f, {.translation = true, .perspective = true});
    EXPECT_TRUE(halfway.valid);
    EXPECT_FALSE(halfway.flipped);
    expectNear(halfway.translation, 3, 2, 1, 0, 1e-6f);
    expectNear(halfway.perspective, 0.25f, 0, 0, 1, 1e-6f);
    EXPECT_EQ(halfway.rotation, b.rotation);
    EXPECT_EQ(halfway.scale, b.scale);
}

TEST(MatrixDecomposition, AngleBlendWithoutAnAngleIsLinear) {
    // Opposite quaternions: the arc cosine gives pi, whose polynomial sine is exactly 0.
    const Float4 q{0.6f, 0, 0, 0.8f};
    const Float4 opposite{-0.6f, 0, 0, -0.8f};
    // The last argument is the weight of the first quaternion: 0 gives opposite and 1 gives q. For
    // 0.3, f is 0.7 and x becomes 0.6 + 0.7 x (-1.2) = -0.24. Called directly, the function does
    // not take the shorter arc.
    for (const float s : {0.0f, 0.3f, 1.0f}) {
        const Float4 blended = quaternionAngleBlend(q, opposite, s);
        const float f = 1.0f - s;
        EXPECT_EQ(blended, (Float4{q.x + f * (opposite.x - q.x), 0, 0, q.w + f * (opposite.w - q.w)}));
    }
}

TEST(MatrixDecomposition, AngleBlendFollowsEigenSlerpForFrameSteps) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int n = 0; n < 200; n++) {
        Eigen::Quaternionf a(unit(random), unit(random), unit(random), unit(random));
        a.normalize();
        // A second rotation up to about 0.4 rad away (0.2 rad of quaternion angle).
        const Eigen::Quaternionf step(Eigen::AngleAxisf(
            0.4f * std::fabs(unit(random)), Eigen::Vector3f(unit(random), unit(random), 1).normalized()));
        const Eigen::Quaternionf b = a * step;
        // Eigen's constructor takes w first and Float4 holds it last. The rotations pass through a
        // matrix and back, so their signs are the decomposition's choice; the reference below
        // therefore starts from da and db, not from a and b.
        const DecomposedTransform da(
            rebuildTransform({a.x(), a.y(), a.z(), a.w()}, {1, 1, 1, 0}, {}, {}, {0, 0, 0, 1}));
        const DecomposedTransform db(
            rebuildTransform({b.x(), b.y(), b.z(), b.w()}, {1, 1, 1, 0}, {}, {}, {0, 0, 0, 1}));
        for (const float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
            const Float4 ours =
                interpolateTransform(da, db, t, {.rotation = true, .useSlerp = true}).rotation;
            const Eigen::Quaternionf reference =
                Eigen::Quaternionf(da.rotation.w, da.rotation.x, da.rotation.y, da.rotation.z)
                    .slerp(t, Eigen::Quaternionf(db.rotation.w, db.rotation.x, db.rotation.y, db.rotation.z));
            // The absolute value accepts either sign of the same rotation. A dot product of 1 -
            // 1e-5 between unit quaternions is an angle of about 0.0045, or 0.009 rad of rotation;
            // a result that is too short would fail as well.
            const float alignment = std::fabs(ours.x * reference.x() + ours.y * reference.y() +
                                              ours.z * reference.z() + ours.w * reference.w());
            EXPECT_GT(alignment, 1.0f - 1e-5f) << n << " t " << t;
        }
    }
}

TEST(MatrixDecomposition, PolynomialsStayWithinTheirErrorOfTheStandardFunctions) {
    float sinError = 0.0f;
    // More than three turns to each side, so that the reduction of the angle is tested along with
    // the polynomial. Rounding in the running x does no harm, since both functions get the same
    // value.
    for (float x = -20.0f; x <= 20.0f; x += 0.001f) {
        sinError = std::max(sinError, std::fabs(fastSin(x) - std::sin(x)));
    }
    EXPECT_LT(sinError, 4e-6f);
    float acosError = 0.0f;
    // The step is a power of two, so x stays exact and the loop ends on 1 itself; both ends of the
    // domain are tested.
    for (float x = -1.0f; x <= 1.0f; x += 1.0f / 4096.0f) {
        acosError = std::max(acosError, std::fabs(fastAcos(x) - std::acos(x)));
    }
    EXPECT_LT(acosError, 2e-6f);
    EXPECT_EQ(fastAcos(1.0f), 0.0f);
    // Arguments outside [-1, 1] are not clamped: a dot product that rounds above 1 gives NaN
    // unless the caller limits it.
    EXPECT_TRUE(std::isnan(fastAcos(1.0001f)));
    EXPECT_TRUE(std::isnan(fastAcos(-1.5f)));
}

TEST(MatrixDecomposition, InversesAgreeWithEigenAndStayFiniteWhenSingular) {
    std::mt19937 random(11);
    for (int n = 0; n < 100; n++) {
        const Matrix m = randomMatrix(random, true);
        const Eigen::Matrix4f reference = toEigen(m).inverse();
        const Matrix inverted = inverse(m);
        const Matrix normals = inverseTranspose(m);
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                // Relative for large elements and absolute for small ones: an element of 50 may be
                // off by 0.005, one of 0.01 by 0.0001.
                const float tolerance = 1e-4f * std::max(1.0f, std::fabs(reference(row, column)));
                EXPECT_NEAR(inverted[row][column], reference(row, column), tolerance);
                // The indices are exchanged because this function returns the transpose of the
                // inverse.
                EXPECT_NEAR(normals[column][row], reference(row, column), tolerance);
            }
        }
    }

    // A matrix that flattens z, and one of all zeros: their cofactors, which Eigen gives as the
    // signed determinants of the 3 x 3 minors.
    Matrix flat = multiply(rotationMatrixY(0.7f), translationMatrix({1, 2, 3, 0}));
    for (int column = 0; column < 4; column++) {
        flat[2][column] = 0.0f;
    }
    // The inverse transpose is the cofactor matrix divided by the determinant. With a determinant
    // of 0 the undivided cofactors are expected, which still give the direction of the flattened
    // axis: for flat, element [2][2] is cos 0.7, about 0.765.
    for (const Matrix& singular : {flat, Matrix::zero()}) {
        const Matrix normals = inverseTranspose(singular);
        const Eigen::Matrix4f e = toEigen(singular);
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                Eigen::Matrix3f minor;
                // i and j walk the source, r and c the 3 x 3 target. The counters of the target
                // advance only for a kept row or column, which closes the gap left by the skipped
                // one.
                for (int i = 0, r = 0; i < 4; i++) {
                    if (i == row) {
                        continue;
                    }
                    for (int j = 0, c = 0; j < 4; j++) {
                        if (j != column) {
                            minor(r, c++) = e(i, j);
                        }
                    }
                    r++;
                }
                const float cofactor = ((row + column) % 2 == 0 ? 1.0f : -1.0f) * minor.determinant();
                ASSERT_TRUE(std::isfinite(normals[row][column]));
                EXPECT_NEAR(normals[row][column], cofactor, 1e-5f);
            }
        }
    }
}

TEST(MatrixDecomposition, ViewProjectionEstimateFallsBackOnInfinity) {
    // M[0][2] = 1 with M[0][3] = 0 divides by a zero view element: infinities, and no NaN.
    Matrix merged = Matrix::identity();
    merged[0][2] = 1.0f;
    Matrix view, projection;
    estimateViewProjection(merged, view, projection);
    // The fallback puts everything into the projection, so view times projection is still the
    // merged matrix.
    EXPECT_EQ(view, Matrix::identity());
    EXPECT_EQ(projection, merged);
}

TEST(MatrixDecomposition, ProjectionPlanesAndFieldOfViewMatchGlmPerspective) {
    // GLM's right-handed perspective is the column-vector form of ours (w' = -z).
    const Matrix projection = fromGlm(glm::perspectiveRH_NO(0.9f, 4.0f / 3.0f, 2.0f, 500.0f));
    // With these planes M22 is -502/498 and M32 is -2000/498. M32 / (M22 - 1) gives 2 and M32 /
    // (M22 + 1) gives 500. The second divisor is only about -0.008, the small rest of a
    // cancellation, hence the wider tolerance for the far plane.
    EXPECT_NEAR(projectionNearPlane(projection), 2.0f, 1e-4f);
    EXPECT_NEAR(projectionFarPlane(projection), 500.0f, 0.5f);
    EXPECT_NEAR(projectionFovY(projection), 0.9f, 1e-5f);
    Matrix distant = projection;
    distant[3][2] = 0.0f; // a near plane at 0 is held at the floor
    EXPECT_EQ(projectionNearPlane(distant), 1e-5f);
}

TEST(MatrixDecomposition, SmallHelpers) {
    // The two weights belong to the second and third corners: 1.5 / 4 and 1 / 2. The first corner
    // has the remaining 0.125.
    const Float2 weights = barycentric2D({1.5f, 1.0f}, {0, 0}, {4, 0}, {0, 2});
    EXPECT_FLOAT_EQ(weights.x, 0.375f);
    EXPECT_FLOAT_EQ(weights.y, 0.5f);

    uint32_t state = 0;
    // The state advances first, and the value comes from the new state: its low 24 bits over 2^24.
    // That many bits fit a float exactly, so the result stays below 1.
    EXPECT_FLOAT_EQ(nextRandom(state), static_cast<float>(1013904223u & 0xFFFFFF) / 16777216.0f);
    EXPECT_EQ(state, 1013904223u);
    EXPECT_NEAR(static_cast<float>(1013904223u & 0xFFFFFF) / 16777216.0f, 0.4334f, 1e-4f);

    Matrix previous = Matrix::identity(), current = Matrix::identity();
    for (int i = 0; i < 16; i++) {
        current.m[i / 4][i % 4] = static_cast<float>(i + 1);
    }
    // The middle flag, the false one, is the rotation's. The elements of current are 1 to 16 in
    // row order, so the blends with the identity are 7 for [3][1], 4 for [1][3] and 8.5 for
    // [3][3].
    const Matrix rows = interpolateMatrixRows(previous, current, true, false, true, 0.5f);
    EXPECT_EQ(rows[0][0], current[0][0]);                     // rotation rows keep current
    EXPECT_EQ(rows[3][1], 0.5f * current[3][1]);              // translation blended
    EXPECT_EQ(rows[1][3], 0.5f * current[1][3]);              // projective column blended
    EXPECT_EQ(rows[3][3], 1.0f + 0.5f * (current[3][3] - 1)); // ... including [3][3]
    EXPECT_EQ(matrixDifference(previous, current), matrixDifference(current, previous));
    EXPECT_EQ(lerpMatrix(previous, current, 1.0f), current);

    const Matrix3 block = normalizeRows3(matrix3x3(current));
    EXPECT_NEAR(block.m[1][0] * block.m[1][0] + block.m[1][1] * block.m[1][1] + block.m[1][2] * block.m[1][2],
                1.0f, 1e-6f);
    // A Matrix3 row has a fourth float; it has to be 0, not the 8 that current holds there.
    EXPECT_EQ(block.m[1][3], 0.0f);
    EXPECT_FLOAT_EQ(trace3(matrix3x3(current)), 1.0f + 6.0f + 11.0f);
}

} // namespace
} // namespace Lumarc
