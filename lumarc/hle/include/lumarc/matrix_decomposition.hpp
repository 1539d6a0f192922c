// Decomposing a matrix into translation, rotation (a quaternion), scale, skew and perspective,
// rebuilding it, and blending two decompositions component by component: what frame
// interpolation draws the frames between two game frames with. Also the small matrix helpers
// that transform matching, the front and the inspector's camera share.
//
// Matrices follow lumarc/matrix.hpp (rows, row vectors); quaternions are (x, y, z, w), w the scalar
// part. Sine and arc cosine are fixed polynomials, so a blend gives the same bits every frame on
// every machine. All functions are pure and may be called from any thread.
#pragma once

#include "lumarc/float4.hpp"
#include "lumarc/matrix.hpp"

#include <cstdint>

namespace Lumarc {

// The parts of a matrix. A failed decomposition leaves every field zero and `valid` false.
struct DecomposedTransform {
    Float4 rotation;
    Float4 scale;         // x, y, z
    Float4 skew;          // x: yz shear, y: xz shear, z: xy shear
    Float4 translation;   // x, y, z
    Float4 perspective;   // (0, 0, 0, 1) without a projective part
    bool flipped = false; // the matrix had a negative determinant
    bool valid = false;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Matrix& matrix);
};

// Single-precision machine epsilon: the decomposition's singularity threshold.
inline constexpr float decompositionEpsilon = 1.1920929e-7f;

// The Graphics Gems II decomposition; false (outputs untouched) when M[3][3] or the determinant of
// the affine part is below epsilon.
bool decomposeTransform(const Matrix& matrix, Float4& rotation, Float4& scale, Float4& skew,
                        Float4& translation, Float4& perspective, bool& flipped);
// scale x skew x rotation x translation x perspective: gives back a decomposed matrix divided by
// its M[3][3].
Matrix rebuildTransform(const Float4& rotation, const Float4& scale, const Float4& skew,
                        const Float4& translation, const Float4& perspective);

// Which components interpolateTransform blends; the others take the current value.
struct TransformBlend {
    bool translation = false;
    bool rotation = false;
    bool scale = false;
    bool skew = false;
    bool perspective = false;
    bool useSlerp = false; // angle-corrected rotation factor instead of a normalised linear blend
};

// previous (t = 0) to current (t = 1); the rotation takes the shorter arc and is renormalised. The
// result has `valid` set and `flipped` clear.
DecomposedTransform interpolateTransform(const DecomposedTransform& previous,
                                         const DecomposedTransform& current, float t,
                                         const TransformBlend& blend);
// q1 + f (q2 - q1) with f = sin((1 - s) theta) / sin theta, theta the angle between them (f = 1 - s
// when sin theta is exactly 0). Not renormalised.
Float4 quaternionAngleBlend(const Float4& q1, const Float4& q2, float s);

// Polynomial sine after reduction to [-pi/2, pi/2]; within about 2e-6 of the true value for the
// angles a blend meets.
float fastSin(float x);
// Polynomial arc cosine, within about 2e-6 rad; NaN when |x| > 1.
float fastAcos(float x);

// Row-wise blend without decomposition: rows 0-2 (x, y, z) with the rotation flag, row 3 (x, y, z)
// with the translation flag, column 3 with the projective flag; the rest is current's.
Matrix interpolateMatrixRows(const Matrix& previous, const Matrix& current, bool translation, bool rotation,
                             bool projective, float t);
Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t);
// Sum of the absolute differences of the 16 elements.
float matrixDifference(const Matrix& a, const Matrix& b);

Matrix translationMatrix(const Float4& translation);
Matrix rotationMatrixX(float angle);
Matrix rotationMatrixY(float angle);

// A 3 x 3 block stored as three rows of four floats, the fourth 0.
struct Matrix3 {
    float m[3][4] = {};
};
Matrix3 matrix3x3(const Matrix& matrix);
Matrix3 normalizeRows3(const Matrix3& matrix);
float trace3(const Matrix3& matrix);
// Determinant of the upper 3 x 3 block.
float determinant3(const Matrix& matrix);

// Near and far distances and full vertical field of view (radians) of a perspective projection
// for row vectors (w' = -z).
float projectionNearPlane(const Matrix& projection);
float projectionFarPlane(const Matrix& projection);
float projectionFovY(const Matrix& projection);

struct Float2 {
    float x = 0.0f;
    float y = 0.0f;
};
// The weights (u, v) of b and c with p = (1 - u - v) a + u b + v c; a degenerate triangle gives
// non-finite weights.
Float2 barycentric2D(const Float2& p, const Float2& a, const Float2& b, const Float2& c);

// A linear congruential step of the state; the low 24 bits of the new state in [0, 1).
float nextRandom(uint32_t& state);

} // namespace Lumarc
