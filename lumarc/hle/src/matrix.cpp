/*
 * Matrix arithmetic for 4 x 4 float matrices indexed by row and column, and conversion from the
 * guest's 16.16 fixed-point form. Both inverses share one adjugate and differ in what they do when
 * the determinant cannot be divided by. The two setters patch half of an element by going back to
 * fixed point, and estimateViewProjection splits a combined matrix into two factors.
 */
#include "lumarc/matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Lumarc {

Matrix Matrix::identity() {
    Matrix result = zero();
    for (int i = 0; i < 4; i++) {
        result[i][i] = 1.0f;
    }
    return result;
}

Matrix Matrix::zero() {
    Matrix result;
    std::memset(&result, 0, sizeof(result));
    return result;
}

// With row vectors, the product applies a first and b second. It is built in a local, so the
// result may be assigned over either operand.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                sum += a[row][k] * b[k][column];
            }
            result[row][column] = sum;
        }
    }
    return result;
}

Matrix transpose(const Matrix& a) {
    Matrix result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            result[row][column] = a[column][row];
        }
    }
    return result;
}

namespace {

// The adjugate (transposed cofactors) of a matrix, and its determinant, from the twelve 2 x 2
// minors of its upper and lower row pairs.
float adjugate(const Matrix& a, float inv[16]) {
    // The s minors come from rows 0 and 1, the c minors from rows 2 and 3. Equal numbers mean
    // equal column pairs: 0 is columns 0 and 1, then 02, 03, 12, 13, and 5 is columns 2 and 3.
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    inv[0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
    inv[1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
    inv[2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
    inv[3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
    inv[4] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
    inv[5] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
    inv[6] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
    inv[7] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
    inv[8] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
    inv[9] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
    inv[10] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
    inv[11] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
    inv[12] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
    inv[13] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
    inv[14] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
    inv[15] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
    // Each upper minor meets the lower minor of the two columns it leaves out, which is why the
    // numbers in a pair add up to 5.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

} // namespace

// A singular matrix is not caught here: dividing by a zero determinant leaves infinities or NaNs,
// which isFiniteMatrix can detect.
Matrix inverse(const Matrix& a) {
    float inv[16];
    const float determinant = adjugate(a, inv);
    Matrix result;
    for (int i = 0; i < 16; i++) {
        (&result.m[0][0])[i] = inv[i] / determinant;
    }
    return result;
}

bool isFiniteMatrix(const Matrix& a) {
    const float* elements = &a.m[0][0];
    return std::all_of(elements, elements + 16, [](float element) { return std::isfinite(element); });
}

// Falls back to the unscaled cofactors when the scaled result is not finite, which keeps
// directions but not lengths. For a diagonal of 1, 1, 0, 1 the determinant is 0 and the result has
// a single 1 at [2][2], so the flattened axis still has a usable normal.
Matrix inverseTranspose(const Matrix& a) {
    float inv[16];
    const float determinant = adjugate(a, inv);
    const float scale = 1.0f / determinant;
    Matrix result;
    bool finite = std::isfinite(scale);
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            // The swapped index does the transposing, since inv is stored row by row.
            result[row][column] = inv[column * 4 + row] * scale;
            finite &= std::isfinite(result[row][column]);
        }
    }
    if (!finite) {
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                result[row][column] = inv[column * 4 + row];
            }
        }
    }
    return result;
}

namespace {

// Halfword `index` of a run of halfwords that starts at a word boundary in guest memory.
uint16_t guestHalf(const uint8_t* words, int index) {
    uint16_t half;
    // Words are in host order, so the two halves of each are exchanged: index 0 is read at byte 2
    // and index 1 at byte 0.
    std::memcpy(&half, words + 2 * (index ^ 1), sizeof(half));
    return half;
}

// An element outside the fixed-point range (from a product or a float matrix) takes the nearest end.
int32_t fixedBits(float element) {
    // Double holds both the scaled value and INT32_MAX exactly; float would round that limit up to
    // 2^31, outside int32_t.
    const double scaled = static_cast<double>(element) * 65536.0;
    // Clamping would let a NaN through, and converting one to an integer is undefined.
    if (std::isnan(scaled)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(scaled, double{INT32_MIN}, double{INT32_MAX}));
}

} // namespace

// Reads 64 bytes: sixteen signed integer halves, then sixteen fraction halves from byte 32.
// Integer 0xFFFF with fraction 0x8000 gives bits 0xFFFF8000, which is -32768 / 65536 = -0.5.
Matrix fixedMatrixToFloat(const uint8_t* guestBytes) {
    constexpr float scale = 1.0f / 65536.0f;
    Matrix result;
    for (int i = 0; i < 16; i++) {
        const auto integer = static_cast<int16_t>(guestHalf(guestBytes, i));
        const uint16_t fraction = guestHalf(guestBytes + 32, i);
        const auto bits = static_cast<int32_t>(static_cast<uint32_t>(integer) << 16 | fraction);
        result.m[i / 4][i % 4] = static_cast<float>(bits) * scale;
    }
    return result;
}

// Replaces the upper 16 bits and keeps the fraction bits: 1.5 is 0x00018000, and integer 3 makes
// it 0x00038000, or 3.5. In two's complement -0.5 has integer part -1, so writing 0 gives 0.5.
float setMatrixInteger(Matrix& matrix, int row, int column, uint32_t integer) {
    const auto bits = static_cast<uint32_t>(fixedBits(matrix[row][column]));
    const auto merged = static_cast<int32_t>((integer << 16) | (bits & 0xFFFF));
    matrix[row][column] = static_cast<float>(merged) * (1.0f / 65536.0f);
    return matrix[row][column];
}

// Keeps the integer half: 1.5 with fraction 0x4000 becomes 1.25. The merged value is stored as a
// float, so low fraction bits of large elements can be rounded away.
float setMatrixFraction(Matrix& matrix, int row, int column, uint32_t fraction) {
    const auto bits = static_cast<uint32_t>(fixedBits(matrix[row][column]));
    const auto merged = static_cast<int32_t>((bits & 0xFFFF0000u) | (fraction & 0xFFFF));
    matrix[row][column] = static_cast<float>(merged) * (1.0f / 65536.0f);
    return matrix[row][column];
}

// Looks at the [3][3] element alone, with a tolerance of 1e-6 around both values.
bool isNotZeroOrOne(const Matrix& matrix) {
    const float w = matrix[3][3];
    return std::fabs(w) >= 1e-6f && std::fabs(1.0f - w) >= 1e-6f;
}

// Tests only the last column, exactly: such a matrix leaves a w of 1 unchanged, whatever its other
// columns hold.
bool isIdentityProjection(const Matrix& matrix) {
    return matrix[0][3] == 0.0f && matrix[1][3] == 0.0f && matrix[2][3] == 0.0f && matrix[3][3] == 1.0f;
}

bool isIdentityMatrix(const Matrix& matrix) {
    return matrix == Matrix::identity();
}

// Solves merged = view * projection for a centred perspective projection whose output w is minus
// the view-space z. The view's first two axes are taken to be of unit length, so the column
// lengths of merged give the projection's scales.
void estimateViewProjection(const Matrix& merged, Matrix& view, Matrix& projection) {
    view = Matrix::identity();
    projection = Matrix::identity();
    projection[2][3] = -1.0f;
    projection[3][3] = 0.0f;
    for (int i = 0; i < 4; i++) {
        view[i][2] = -merged[i][3];
    }
    // The view's last column is 0, 0, 0, 1, so row 0 gives the depth scale alone and row 3 then
    // gives the offset. With view[0][2] = 0.6 and merged[0][2] = -1.2 the scale is -2; with
    // view[3][2] = -5 and merged[3][2] = 6 the offset is 6 - 10 = -4.
    projection[2][2] = merged[0][2] / view[0][2];
    projection[3][2] = merged[3][2] - projection[2][2] * view[3][2];
    // Row 3 is left out because it holds the translation, which is no part of the axis length.
    const float sx =
        std::sqrt(merged[0][0] * merged[0][0] + merged[1][0] * merged[1][0] + merged[2][0] * merged[2][0]);
    const float sy =
        std::sqrt(merged[0][1] * merged[0][1] + merged[1][1] * merged[1][1] + merged[2][1] * merged[2][1]);
    projection[0][0] = sx;
    projection[1][1] = sy;
    for (int i = 0; i < 4; i++) {
        view[i][0] = merged[i][0] / sx;
        view[i][1] = merged[i][1] / sy;
    }
    // A zero view[0][2] or a zero column length makes the divisions above non-finite. The identity
    // view with merged as projection still multiplies back to merged.
    if (!isFiniteMatrix(view) || !isFiniteMatrix(projection)) {
        view = Matrix::identity();
        projection = merged;
    }
}

} // namespace Lumarc
