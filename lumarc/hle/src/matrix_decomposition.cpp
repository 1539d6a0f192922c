/*
 * Splits a 4 x 4 transform into scale, skew, rotation, translation and perspective, blends two
 * such splits, and multiplies the parts back into a matrix. Points are row vectors here, so
 * translation lies in row 3 and perspective in column 3. decomposeTransform peels the parts off in
 * one fixed order and rebuildTransform applies them in the matching order, so the two must change
 * together. Between them, interpolateTransform blends the chosen parts of two decompositions. The
 * remaining functions are stateless helpers for blending, building, measuring and reading
 * matrices, apart from a random step that advances its caller's state.
 */
#include "lumarc/matrix_decomposition.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {

namespace {

constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.28318530717959f;
constexpr float halfPi = 1.57079632679490f;

struct Float3 {
    float v[3];

    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

float dot3(const Float3& a, const Float3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float length3(const Float3& a) {
    return std::sqrt(dot3(a, a));
}

Float3 cross3(const Float3& a, const Float3& b) {
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// a - k b
Float3 subtractScaled(const Float3& a, const Float3& b, float k) {
    return {{a[0] - k * b[0], a[1] - k * b[1], a[2] - k * b[2]}};
}

Float3 divided(const Float3& a, float d) {
    return {{a[0] / d, a[1] / d, a[2] / d}};
}

float dot4(const Float4& a, const Float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// a + (b - a) t on x, y, z; w stays a's when `withW` is false.
inline Float4 lerp4(const Float4& a, const Float4& b, float t, bool withW) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            withW ? a.w + (b.w - a.w) * t : a.w};
}

// Rounds to the nearest integer, halves towards zero.
float roundHalfTowardsZero(float x) {
    // std::round takes halves away from zero, so an exact half is cut back: 1.5 rounds to 2, lies
    // 0.5 away, and becomes 1.
    const float rounded = std::round(x);
    return std::fabs(rounded - x) == 0.5f ? std::trunc(x) : rounded;
}

} // namespace

DecomposedTransform::DecomposedTransform(const Matrix& matrix) {
    valid = decomposeTransform(matrix, rotation, scale, skew, translation, perspective, flipped);
}

// Returns false before any output is written when element [3][3] or the determinant of the upper 3
// x 3 block is near zero. Otherwise matrix / matrix[3][3] is what rebuildTransform gives back, up
// to rounding and a perspective column small enough to be dropped.
bool decomposeTransform(const Matrix& matrix, Float4& rotation, Float4& scale, Float4& skew,
                        Float4& translation, Float4& perspective, bool& flipped) {
    if (std::fabs(matrix[3][3]) < decompositionEpsilon) {
        return false;
    }
    Matrix m = matrix;
    const float w = matrix[3][3];
    if (w != 1.0f) {
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                m[row][column] /= w;
            }
        }
    }
    // The transform without its perspective column. Translation stays in row 3, because the
    // perspective is solved against scale, skew, rotation and translation together.
    Matrix affine = m;
    affine[0][3] = affine[1][3] = affine[2][3] = 0.0f;
    affine[3][3] = 1.0f;
    // With column 3 = (0, 0, 0, 1) the determinant is that of the upper 3 x 3 block.
    if (std::fabs(determinant3(affine)) < decompositionEpsilon) {
        return false;
    }

    if (std::fabs(m[0][3]) < decompositionEpsilon && std::fabs(m[1][3]) < decompositionEpsilon &&
        std::fabs(m[2][3]) < decompositionEpsilon) {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        // The full matrix is affine times a perspective matrix, so its column 3 equals affine
        // times the wanted vector; multiplying by the inverse recovers that vector.
        const Matrix inverted = inverse(affine);
        float solved[4];
        for (int i = 0; i < 4; i++) {
            solved[i] = inverted[i][0] * m[0][3] + inverted[i][1] * m[1][3] + inverted[i][2] * m[2][3] +
                        inverted[i][3] * m[3][3];
        }
        perspective = {solved[0], solved[1], solved[2], solved[3]};
    }
    translation = {m[3][0], m[3][1], m[3][2], 0.0f};

    Float3 rows[3];
    for (int i = 0; i < 3; i++) {
        rows[i] = {{m[i][0], m[i][1], m[i][2]}};
    }
    // Gram-Schmidt on the rows: each row loses its share along the earlier ones, and the length
    // that remains is its scale. The determinant test above keeps these lengths from being zero.
    float scales[3];
    scales[0] = length3(rows[0]);
    rows[0] = divided(rows[0], scales[0]);
    float skewXY = dot3(rows[0], rows[1]);
    rows[1] = subtractScaled(rows[1], rows[0], skewXY);
    scales[1] = length3(rows[1]);
    rows[1] = divided(rows[1], scales[1]);
    // The shear is stored relative to the row's own scale, since rebuildTransform shears before it
    // scales. Rows (2, 0, 0) and (6, 3, 0) give a dot product of 6, scale 3 and skew 2; back
    // again, ((0, 1, 0) + 2 (1, 0, 0)) * 3 = (6, 3, 0).
    skewXY /= scales[1];
    float skewXZ = dot3(rows[0], rows[2]);
    rows[2] = subtractScaled(rows[2], rows[0], skewXZ);
    float skewYZ = dot3(rows[1], rows[2]);
    rows[2] = subtractScaled(rows[2], rows[1], skewYZ);
    scales[2] = length3(rows[2]);
    rows[2] = divided(rows[2], scales[2]);
    skewXZ /= scales[2];
    skewYZ /= scales[2];

    // A quaternion can't hold a reflection. Negating three rows turns the determinant positive,
    // and negating the scales with them leaves every product, and the skews, unchanged.
    flipped = dot3(rows[0], cross3(rows[1], rows[2])) < 0.0f;
    if (flipped) {
        for (int i = 0; i < 3; i++) {
            scales[i] = -scales[i];
            rows[i] = {{-rows[i][0], -rows[i][1], -rows[i][2]}};
        }
    }
    scale = {scales[0], scales[1], scales[2], 0.0f};
    skew = {skewYZ, skewXZ, skewXY, 0.0f};

    float q[4];
    const float trace = rows[0][0] + rows[1][1] + rows[2][2];
    // With a positive trace, root is 2w and well away from zero, so dividing by it is accurate.
    // The identity has trace 3, root 2 and w = 1.
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        q[3] = 0.5f * root;
        root = 0.5f / root;
        q[0] = root * (rows[1][2] - rows[2][1]);
        q[1] = root * (rows[2][0] - rows[0][2]);
        q[2] = root * (rows[0][1] - rows[1][0]);
    } else {
        static constexpr int next[3] = {1, 2, 0};
        int i = 0;
        // Otherwise w may be near zero, so the largest diagonal element picks the component to
        // divide by. A half turn about x has the diagonal (1, -1, -1), which gives i = 0, root 2
        // and q[0] = 1.
        if (rows[1][1] > rows[0][0]) {
            i = 1;
        }
        if (rows[2][2] > rows[i][i]) {
            i = 2;
        }
        const int j = next[i];
        const int k = next[j];
        float root = std::sqrt(rows[i][i] - rows[j][j] - rows[k][k] + 1.0f);
        q[i] = 0.5f * root;
        root = 0.5f / root;
        q[j] = root * (rows[i][j] + rows[j][i]);
        q[k] = root * (rows[i][k] + rows[k][i]);
        q[3] = root * (rows[j][k] - rows[k][j]);
    }
    rotation = {q[0], q[1], q[2], q[3]};
    return true;
}

Matrix rebuildTransform(const Float4& q, const Float4& s, const Float4& k, const Float4& t, const Float4& p) {
    // Rotation x translation x perspective: the rotation's rows with column 3 = rotation x p, and
    // row 3 = (t, t . p + p.w).
    Matrix a;
    a[0][0] = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    a[0][1] = 2.0f * (q.x * q.y + q.z * q.w);
    a[0][2] = 2.0f * (q.x * q.z - q.y * q.w);
    a[1][0] = 2.0f * (q.x * q.y - q.z * q.w);
    a[1][1] = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    a[1][2] = 2.0f * (q.y * q.z + q.x * q.w);
    a[2][0] = 2.0f * (q.x * q.z + q.y * q.w);
    a[2][1] = 2.0f * (q.y * q.z - q.x * q.w);
    a[2][2] = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    for (int row = 0; row < 3; row++) {
        a[row][3] = a[row][0] * p.x + a[row][1] * p.y + a[row][2] * p.z;
    }
    a[3][0] = t.x;
    a[3][1] = t.y;
    a[3][2] = t.z;
    a[3][3] = t.x * p.x + t.y * p.y + t.z * p.z + p.w;

    // Each shear adds a multiple of one row to another.
    const auto shear = [&a](int target, int source, float amount) {
        if (amount != 0.0f) {
            for (int column = 0; column < 4; column++) {
                a[target][column] += amount * a[source][column];
            }
        }
    };
    // Row 1 must still be unsheared when it is added to row 2; shearing it first would carry an
    // extra share of row 0 into row 2.
    shear(2, 1, k.x);
    shear(2, 0, k.y);
    shear(1, 0, k.z);

    const float scales[3] = {s.x, s.y, s.z};
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 4; column++) {
            a[row][column] *= scales[row];
        }
    }
    return a;
}

// Parts that aren't blended come from `current`. The result is marked valid and unflipped whatever
// the inputs say, so callers have to check those flags on the inputs themselves.
DecomposedTransform interpolateTransform(const DecomposedTransform& previous,
                                         const DecomposedTransform& current, float t,
                                         const TransformBlend& blend) {
    DecomposedTransform result = current;
    result.flipped = false;
    if (blend.translation) {
        result.translation = lerp4(previous.translation, current.translation, t, false);
    }
    if (blend.rotation) {
        const Float4& a = previous.rotation;
        Float4 c = current.rotation;
        // q and -q are the same rotation; changing the sign makes the blend take the shorter way
        // round.
        if (dot4(a, c) <= 0.0f) {
            c = {-c.x, -c.y, -c.z, -c.w};
        }
        Float4 q = blend.useSlerp ? quaternionAngleBlend(a, c, 1.0f - t) : lerp4(a, c, t, true);
        // Both blends mix along a straight line between unit quaternions and come out shorter than
        // 1, while rebuildTransform's formulas need unit length.
        const float length = std::sqrt(dot4(q, q));
        result.rotation = {q.x / length, q.y / length, q.z / length, q.w / length};
    }
    if (blend.scale) {
        result.scale = lerp4(previous.scale, current.scale, t, false);
    }
    if (blend.skew) {
        result.skew = lerp4(previous.skew, current.skew, t, false);
    }
    if (blend.perspective) {
        result.perspective = lerp4(previous.perspective, current.perspective, t, true);
    }
    result.valid = true;
    return result;
}

// `s` is the share of q1: s = 1 gives q1 and s = 0 gives q2. The clamp matters because rounding
// can push the dot product past 1, where fastAcos would take the root of a negative number.
Float4 quaternionAngleBlend(const Float4& q1, const Float4& q2, float s) {
    const float theta = fastAcos(std::clamp(dot4(q1, q2), -1.0f, 1.0f));
    const float sinTheta = fastSin(theta);
    // Equal and opposite inputs have a zero sine, so the plain linear weight replaces the
    // division.
    const float f = sinTheta == 0.0f ? 1.0f - s : fastSin((1.0f - s) * theta) / sinTheta;
    return lerp4(q1, q2, f, true);
}

// Folds the angle into [-pi/2, pi/2], where the polynomial fits, using sin(x) = sin(pi - x). For x
// = 4, one turn off gives -2.283, the fold gives -0.858, and the result is about -0.757.
float fastSin(float x) {
    // Within [-pi, pi] the multiple of 2 pi, rounded with halves towards zero, is 0.
    if (std::fabs(x) > pi) {
        x -= twoPi * roundHalfTowardsZero(x / twoPi);
    }
    if (x > halfPi) {
        x = pi - x;
    } else if (x < -halfPi) {
        x = -pi - x;
    }
    const float x2 = x * x;
    return x * (1.0f + x2 * (-0.16665578f + x2 * (0.0083109383f + x2 * -0.00018447748f)));
}

// Needs |x| <= 1. The polynomial covers the positive half, and acos(-x) = pi - acos(x) gives the
// other.
float fastAcos(float x) {
    const float a = std::fabs(x);
    const float r =
        std::sqrt(1.0f - a) *
        (1.5707964f +
         a * (-0.21453293f +
              a * (0.087973088f + a * (-0.045130268f + a * (0.019467467f + a * -0.0043601324f)))));
    return x < 0.0f ? pi - r : r;
}

// `rotation` governs rows 0 to 2 and `translation` row 3, both in columns 0 to 2; `projective`
// governs column 3 of all rows. Whatever isn't selected keeps its value from `current`.
Matrix interpolateMatrixRows(const Matrix& previous, const Matrix& current, bool translation, bool rotation,
                             bool projective, float t) {
    Matrix result = current;
    for (int row = 0; row < 4; row++) {
        if (row < 3 ? rotation : translation) {
            for (int column = 0; column < 3; column++) {
                result[row][column] =
                    previous[row][column] + (current[row][column] - previous[row][column]) * t;
            }
        }
        if (projective) {
            result[row][3] = previous[row][3] + t * (current[row][3] - previous[row][3]);
        }
    }
    return result;
}

Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t) {
    Matrix result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            result[row][column] = a[row][column] + (b[row][column] - a[row][column]) * t;
        }
    }
    return result;
}

float matrixDifference(const Matrix& a, const Matrix& b) {
    float sum = 0.0f;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            sum += std::fabs(a[row][column] - b[row][column]);
        }
    }
    return sum;
}

Matrix translationMatrix(const Float4& translation) {
    Matrix result = Matrix::identity();
    result[3][0] = translation.x;
    result[3][1] = translation.y;
    result[3][2] = translation.z;
    return result;
}

// Turns the opposite way to the quaternion (sin(angle / 2), 0, 0, cos(angle / 2)) in
// rebuildTransform, which has +sin at [1][2]. rotationMatrixY differs in the same way.
Matrix rotationMatrixX(float angle) {
    Matrix result = Matrix::identity();
    const float c = std::cos(angle), s = std::sin(angle);
    result[1][1] = c;
    result[1][2] = -s;
    result[2][1] = s;
    result[2][2] = c;
    return result;
}

Matrix rotationMatrixY(float angle) {
    Matrix result = Matrix::identity();
    const float c = std::cos(angle), s = std::sin(angle);
    result[0][0] = c;
    result[0][2] = s;
    result[2][0] = -s;
    result[2][2] = c;
    return result;
}

Matrix3 matrix3x3(const Matrix& matrix) {
    Matrix3 result;
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 3; column++) {
            result.m[row][column] = matrix[row][column];
        }
    }
    return result;
}

// Every row must have a length above zero, as a zero row becomes NaN.
Matrix3 normalizeRows3(const Matrix3& matrix) {
    Matrix3 result;
    for (int row = 0; row < 3; row++) {
        const Float3 r = {{matrix.m[row][0], matrix.m[row][1], matrix.m[row][2]}};
        const float length = length3(r);
        for (int column = 0; column < 3; column++) {
            result.m[row][column] = r[column] / length;
        }
    }
    return result;
}

float trace3(const Matrix3& matrix) {
    return matrix.m[0][0] + matrix.m[1][1] + matrix.m[2][2];
}

float determinant3(const Matrix& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Solves z = -w in clip space for the distance along -z. With [2][2] = -2, [2][3] = -1, [3][2] =
// -3 and [3][3] = 0 this gives -3 / -3 = 1, and projectionFarPlane, which solves z = w, gives -3 /
// -1 = 3.
float projectionNearPlane(const Matrix& p) {
    return std::max((p[3][3] + p[3][2]) / (p[2][2] + p[2][3]), 1e-5f);
}

float projectionFarPlane(const Matrix& p) {
    return std::max((p[3][2] - p[3][3]) / (p[2][2] - p[2][3]), 1e-4f);
}

// In radians. For [2][3] = -1 and [1][1] = 1 it is 2 atan(1), a right angle; an orthographic
// matrix has [2][3] = 0 and gets the lower bound.
float projectionFovY(const Matrix& p) {
    return std::max(2.0f * std::atan(-p[2][3] / p[1][1]), 0.01f);
}

// Returns the weights of b and c; that of a is 1 minus both. Winding doesn't matter because the
// signs cancel in the quotient, but the triangle must have an area.
Float2 barycentric2D(const Float2& p, const Float2& a, const Float2& b, const Float2& c) {
    const auto area = [](const Float2& o, const Float2& e, const Float2& f) {
        return (e.x - o.x) * (f.y - o.y) - (e.y - o.y) * (f.x - o.x);
    };
    const float whole = area(a, b, c);
    return {area(a, p, c) / whole, area(a, b, p) / whole};
}

// Steps a linear congruential generator modulo 2^32 and returns a value in [0, 1). A float holds
// the 24 bits used exactly, so the result can't round up to 1; state 0 yields 7271263 / 16777216,
// about 0.433.
float nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state & 0xFFFFFF) * (1.0f / 16777216.0f);
}

} // namespace Lumarc
