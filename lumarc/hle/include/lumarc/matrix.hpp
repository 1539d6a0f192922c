// 4 x 4 float matrices as the renderer keeps them: rows of four floats, used with row vectors
// (p' = p x M), so A x B applies A first; translation is row 3 and the projective part column 3.
// Also the console's fixed-point matrix: 16 signed integer halves, then 16 unsigned fraction
// halves, row after row.
#pragma once

#include <cstdint>

namespace Lumarc {

struct alignas(16) Matrix {
    float m[4][4];

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }
    bool operator==(const Matrix&) const = default;

    static Matrix identity();
    static Matrix zero();
};
static_assert(sizeof(Matrix) == 64);

// a x b: a applied first.
Matrix multiply(const Matrix& a, const Matrix& b);
Matrix transpose(const Matrix& a);
// The general inverse (cofactors over the determinant); a singular matrix gives non-finite values.
Matrix inverse(const Matrix& a);
// Whether every element is finite.
bool isFiniteMatrix(const Matrix& a);
// The transpose of the inverse, which carries normals. A matrix whose inverse is not finite (a
// singular one) gives its cofactor matrix instead: the same directions up to the determinant's
// scale, so normals stay finite.
Matrix inverseTranspose(const Matrix& a);

// The 64 bytes of a fixed-point matrix as they lie in guest memory (host-order words, so a
// halfword at offset o is at o ^ 2).
Matrix fixedMatrixToFloat(const uint8_t* guestBytes);
// Replace the integer (or fraction) half of one element, keeping the other half; return the new
// element.
float setMatrixInteger(Matrix& matrix, int row, int column, uint32_t integer);
float setMatrixFraction(Matrix& matrix, int row, int column, uint32_t fraction);

// |m[3][3]| >= 1e-6 and |1 - m[3][3]| >= 1e-6: a merged view-projection matrix.
bool isNotZeroOrOne(const Matrix& matrix);
// [0][3], [1][3], [2][3] exactly 0 and [3][3] exactly 1.
bool isIdentityProjection(const Matrix& matrix);
bool isIdentityMatrix(const Matrix& matrix);

// Splits a merged view x (symmetric perspective) projection into estimates of both; when any
// element of the estimates is not finite, the view is the identity and the projection the merged
// matrix.
void estimateViewProjection(const Matrix& merged, Matrix& view, Matrix& projection);

} // namespace Lumarc
