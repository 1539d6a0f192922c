// The frame records and the matrix helpers, against double-precision references where there are
// products.
#include "lumarc/frame_records.hpp"
#include "lumarc/matrix.hpp"
#include "support/hle_harness.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <xxhash.h>

namespace Lumarc {
namespace {

using testing::Harness;

// Element i lands in row i / 4, column i % 4, so a flat array reads like the matrix written out
// row by row. Values narrow to float here, so a value with no exact float form has to be compared
// within a tolerance.
Matrix matrixOf(const double elements[16]) {
    Matrix result;
    for (int i = 0; i < 16; i++) {
        result.m[i / 4][i % 4] = static_cast<float>(elements[i]);
    }
    return result;
}

// Each element is a row of a times a column of b, summed in double. out must not overlap a or b,
// because the inputs are read again after the first element is written. For the arrays of the
// first test, element 0 is 0.5 * 1 + 1.25 * -0.5 = -0.125.
void multiplyReference(const double a[16], const double b[16], double out[16]) {
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                sum += a[row * 4 + k] * b[k * 4 + column];
            }
            out[row * 4 + column] = sum;
        }
    }
}

TEST(Matrix, ProductsAndInverseMatchADoubleReference) {
    const double a[16] = {0.5, 1.25, -2, 0, 3, 0.75, 1, 0, -1, 2, 0.25, 0, 10, -20, 30, 1};
    const double b[16] = {1, 0.5, 0, 0.1, -0.5, 2, 1, 0, 0, 1, 3, -1, 4, 5, 6, 1};
    double reference[16];
    multiplyReference(a, b, reference);
    const Matrix product = multiply(matrixOf(a), matrixOf(b));
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(product.m[i / 4][i % 4], reference[i], 1e-4) << i;
    }
    // The inverse has no reference of its own: it is checked by multiplying it back. i % 5 == 0
    // picks elements 0, 5, 10 and 15, the diagonal.
    const Matrix identity = multiply(matrixOf(a), inverse(matrixOf(a)));
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(identity.m[i / 4][i % 4], i % 5 == 0 ? 1.0 : 0.0, 1e-5) << i;
    }
}

TEST(Matrix, FixedPointHalvesAsGuestMemoryHoldsThem) {
    Harness harness;
    double elements[16] = {};
    elements[0] = -1.5; // integer -2, fraction 0x8000
    elements[1] = 2.25;
    // This is -1/65536, the smallest negative step: both halves are 0xFFFF. It comes out right
    // only if the integer half is sign-extended and the fraction is added as an unsigned value.
    elements[6] = -0.0000152587890625;
    elements[15] = 1.0;
    harness.writeFixedMatrix(0x1000, elements);
    const Matrix matrix = fixedMatrixToFloat(harness.rdram() + 0x1000);
    for (int i = 0; i < 16; i++) {
        // Exact equality is meant: these inputs are multiples of 1/65536 with few significant
        // bits, so float holds them without rounding.
        EXPECT_EQ(matrix.m[i / 4][i % 4], static_cast<float>(elements[i])) << i;
    }
}

TEST(Matrix, SetIntegerAndFractionKeepTheOtherHalf) {
    Matrix matrix = Matrix::zero();
    // Row and column differ on purpose. With the indices swapped, the kept half would come from a
    // zero element and the first result would be 3.0 instead of 3.5.
    matrix[1][2] = 1.5f; // 0x00018000
    // The calls build on each other: each one stores its result in the matrix as well as returning
    // it, so the 3 set here is the integer half the next line keeps.
    EXPECT_EQ(setMatrixInteger(matrix, 1, 2, 3), 3.5f);
    EXPECT_EQ(setMatrixFraction(matrix, 1, 2, 0x14000), 3.25f); // the fraction keeps its low 16 bits
    EXPECT_EQ(setMatrixInteger(matrix, 1, 2, 0xFFFF), -0.75f);  // integer -1, fraction 0x4000
}

// A multiplied or float-loaded element can lie outside the fixed-point range: the half it keeps is
// that of the nearest end of the range (nothing for NaN).
TEST(Matrix, AHalfReplacedInAnElementOutsideTheFixedPointRangeKeepsTheNearestEnd) {
    struct Case {
        float element;
        bool integerHalf;
        uint32_t half;
        float expected;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // The range ends are 0x7FFFFFFF and 0x80000000. 1e6 therefore keeps integer 32767 or fraction
    // 0xFFFF, and -1e6 keeps integer -32768 or fraction 0. That gives -32768 + 0.5 = -32767.5 when
    // the fraction becomes 0x8000, and exactly 5.0 when the integer becomes 5.
    const Case cases[] = {
        {1e6f, false, 0, 32767.0f},
        {infinity, false, 0x8000, 32767.5f},
        {-1e6f, false, 0x8000, -32767.5f},
        {-infinity, false, 0, -32768.0f},
        {std::numeric_limits<float>::quiet_NaN(), false, 0x4000, 0.25f},
        {1e6f, true, 5, 5.0f + 65535.0f / 65536.0f},
        {-1e6f, true, 5, 5.0f},
    };
    for (const Case& c : cases) {
        Matrix matrix = Matrix::zero();
        matrix[2][1] = c.element;
        const float element =
            c.integerHalf ? setMatrixInteger(matrix, 2, 1, c.half) : setMatrixFraction(matrix, 2, 1, c.half);
        EXPECT_EQ(element, c.expected) << c.element << (c.integerHalf ? " integer " : " fraction ") << c.half;
    }
}

TEST(Matrix, Classifications) {
    Matrix matrix = Matrix::identity();
    EXPECT_TRUE(isIdentityMatrix(matrix));
    EXPECT_TRUE(isIdentityProjection(matrix));
    EXPECT_FALSE(isNotZeroOrOne(matrix));
    // The matrix still holds nothing but zeros and ones, so this separates the two questions: it
    // stops being an identity projection without gaining an element that is neither 0 nor 1.
    matrix[3][3] = 0.0f;
    EXPECT_FALSE(isNotZeroOrOne(matrix));
    EXPECT_FALSE(isIdentityProjection(matrix));
    matrix[3][3] = 0.5f;
    EXPECT_TRUE(isNotZeroOrOne(matrix));
}

// A view (rotation about y and a translation) times a symmetric perspective projection.
TEST(Matrix, ViewProjectionEstimateSplitsAMergedMatrix) {
    const double angle = 0.3, c = std::cos(angle), s = std::sin(angle);
    // Vectors are rows here, so the translation sits in the last row and the view comes first in
    // the product.
    const double view[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 5, -2, -40, 1};
    const double n = 10, f = 1000, sx = 1.2, sy = 1.6;
    // The -1 in the third row puts the negated view depth into w. The last column of the merged
    // matrix is thus s, 0, -c, 40: the view's depth axis and translation, negated, which a split
    // can recover.
    const double projection[16] = {
        sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    double merged[16];
    multiplyReference(view, projection, merged);
    Matrix estimatedView, estimatedProjection;
    estimateViewProjection(matrixOf(merged), estimatedView, estimatedProjection);
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(estimatedView.m[i / 4][i % 4], view[i], 1e-4) << i;
        EXPECT_NEAR(estimatedProjection.m[i / 4][i % 4], projection[i], 1e-3) << i;
    }
}

TEST(Matrix, ViewProjectionEstimateFallsBackWhenItIsNotANumber) {
    // Like the identity, this matrix has 0, 0, 0, 1 as its last column, so w carries no depth axis
    // from which to derive a view.
    Matrix orthographic = Matrix::identity();
    orthographic[0][0] = 0.01f;
    orthographic[3][0] = -1.0f;
    for (const Matrix& merged : {Matrix::identity(), orthographic}) {
        Matrix view, projection;
        estimateViewProjection(merged, view, projection);
        // In the fallback the whole input becomes the projection, so view times projection still
        // equals the merged matrix exactly.
        EXPECT_EQ(view, Matrix::identity());
        EXPECT_EQ(projection, merged);
    }
}

TEST(FixedPointRect, EmptyNullAndEdges) {
    FixedPointRect rect{0, 0, 0, 0};
    // Empty and null are different states: a rectangle of zero size at the origin is empty but
    // set, and its edges count as inside. Only the default-constructed one is tested as null
    // below.
    EXPECT_TRUE(rect.isEmpty());
    EXPECT_FALSE(rect.isNull());
    EXPECT_TRUE(rect.containsPoint(0, 0));
    FixedPointRect unset;
    EXPECT_TRUE(unset.isNull());
    // Merging into a null rectangle takes the other one unchanged. Treating null as zeros would
    // wrongly stretch the result to the origin.
    unset.merge({4, 8, 12, 16});
    EXPECT_EQ(unset, (FixedPointRect{4, 8, 12, 16}));
    EXPECT_EQ(FixedPointRect{}.intersection(unset), FixedPointRect{});
    EXPECT_TRUE((FixedPointRect{4, 4, 20, 20}.intersection({30, 30, 40, 40})).isNull());
    // Coordinates are in quarter pixels and the flag asks for rounding up: 1 is 0.25 pixel, giving
    // 1 or 0. The -1 below rounds down to -1, not towards zero.
    EXPECT_EQ((FixedPointRect{1, 0, -1, 0}).left(true), 1);
    EXPECT_EQ((FixedPointRect{1, 0, -1, 0}).left(false), 0);
    EXPECT_EQ((FixedPointRect{1, 0, -1, 0}).right(false), -1);
    // The far edges round up to whole pixels before scaling: 5 is 1.25 pixels, becomes 2, doubles
    // to 4 and is stored as 16. Scaling first would give 10, or 12 once rounded.
    EXPECT_EQ((FixedPointRect{4, 4, 5, 5}).scaled(2.0f, 2.0f), (FixedPointRect{8, 8, 16, 16}));
}

TEST(FramebufferTile, HashCoversTheZeroFilledRecord) {
    FramebufferTile tile{};
    // The hash runs over the 32 raw bytes of the record, so any byte left unset would change it.
    // Tiles to be compared by hash must start from {} as here.
    EXPECT_EQ(tile.hash(), XXH3_64bits(std::vector<uint8_t>(32).data(), 32));
    FramebufferTile other{};
    tile.address = other.address = 0x100000;
    tile.right = other.right = 320;
    EXPECT_EQ(tile.hash(), other.hash());
}

TEST(Workload, PairsAreReusedWhileEmpty) {
    Workload workload;
    workload.begin(7);
    EXPECT_EQ(workload.submissionFrame, 7u);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0u);
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 1u);
    // False means no pair was appended: the current one has no draw calls yet, so it is
    // overwritten in place and takes the new colour address.
    EXPECT_FALSE(workload.addFramebufferPair(0x180000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 1u);
    EXPECT_EQ(workload.fbPairs[0].colorAddress, 0x180000u);
    // A nonzero count alone marks the pair as used, which makes the next add append a second one.
    workload.fbPairs[0].drawCallCount = 1;
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 1u);

    FramebufferPair& pair = workload.fbPairs[1];
    EXPECT_FALSE(pair.findLastProjection(0, ProjectionKind::Perspective));
    EXPECT_EQ(pair.addProjection(3, ProjectionKind::Perspective), 0u);
    EXPECT_TRUE(pair.findLastProjection(3, ProjectionKind::Perspective));
    // A lookup has to match both the index and the kind.
    EXPECT_FALSE(pair.findLastProjection(3, ProjectionKind::Orthographic));

    const DrawData& data = workload.drawData;
    // These entries are there although the test added none, so index 0 can be used before any
    // transform is recorded.
    ASSERT_EQ(data.viewportClipRatios.size(), 4u);
    EXPECT_EQ(data.viewportClipRatios[2], -1);
    ASSERT_EQ(data.transformGroups.size(), 1u);
    EXPECT_EQ(data.transformGroups[0], TransformGroup{});
    EXPECT_EQ(data.worldTransforms[0], Matrix::identity());
}

// The command builder culls and clips projections by their scissor, which only the added draw
// calls give them; the pair's flags and dither counts come from the same calls.
TEST(FramebufferPair, AddedDrawCallsWidenTheirProjectionAndCountThePair) {
    constexpr uint64_t fill_mode = 3ull << 52, depth_compare = 0x10, depth_update = 0x20;
    constexpr uint64_t no_dither = 3ull << 38, bayer = 1ull << 38;
    FramebufferPair pair;
    pair.reset();
    // Draw calls go to the projection added last, so the order of addProjection and add below
    // decides which scissor union grows.
    const auto add = [&](FixedPointRect scissor, uint64_t otherMode) {
        DrawCall call = makeDrawCall();
        call.scissorRect = scissor;
        call.otherMode = otherMode;
        pair.addDrawCall(call);
    };
    pair.addProjection(0, ProjectionKind::Rectangle);
    add({0, 0, 40, 40}, fill_mode | no_dither);
    add({}, fill_mode | no_dither); // a null scissor leaves the union alone
    add({20, 8, 80, 32}, fill_mode | no_dither);
    EXPECT_EQ(pair.projections[0].scissorRect, (FixedPointRect{0, 0, 80, 40}));
    EXPECT_EQ(pair.fillRectanglesOnly, 1);
    EXPECT_EQ(pair.depthRead | pair.depthWrite, 0);

    pair.addProjection(1, ProjectionKind::Perspective);
    // Depth compare sets the read flag and depth update, two lines on, the write flag. Each flag
    // stays set for the pair once one call has raised it.
    add({}, bayer | depth_compare);
    EXPECT_TRUE(pair.projections[1].scissorRect.isNull());
    add({100, 100, 200, 200}, fill_mode | depth_update); // fill mode outside a rectangle projection
    EXPECT_EQ(pair.projections[1].scissorRect, (FixedPointRect{100, 100, 200, 200}));
    EXPECT_EQ(pair.projections[0].scissorRect, (FixedPointRect{0, 0, 80, 40}));
    EXPECT_EQ(pair.fillRectanglesOnly, 0);
    EXPECT_EQ(pair.depthRead, 1);
    EXPECT_EQ(pair.depthWrite, 1);
    EXPECT_EQ(pair.drawCallCount, 5u);
    // The index is the two-bit field at bit 38: three calls with value 3, one with 1, and the last
    // call, which sets no dither bits, counts under 0.
    EXPECT_EQ(std::vector<uint32_t>(std::begin(pair.ditherCounts), std::end(pair.ditherCounts)),
              (std::vector<uint32_t>{1, 1, 0, 3}));
}

// An added draw call is the given one to the last byte, over a kept element and appended alike.
TEST(FramebufferPair, AddedDrawCallsAreByteCopies) {
    FramebufferPair pair;
    pair.reset();
    pair.addProjection(0, ProjectionKind::Perspective);
    // The pattern covers padding as well as members, and every byte differs between the three
    // calls, so both a member-by-member copy that skips padding and a mixed-up element would show.
    std::vector<DrawCall> given(3);
    for (size_t k = 0; k < given.size(); k++) {
        auto* bytes = reinterpret_cast<uint8_t*>(&given[k]);
        for (size_t i = 0; i < sizeof(DrawCall); i++) {
            bytes[i] = static_cast<uint8_t>(i * 7 + k + 1);
        }
    }
    for (const DrawCall& call : given) {
        pair.addDrawCall(call);
    }
    pair.projections[0].reset(); // the three elements are kept for reuse
    pair.addDrawCall(given[2]);
    const std::vector<DrawCall>& stored = pair.projections[0].drawCalls;
    for (size_t k : {0, 1, 2}) {
        // After the reset the new call overwrites element 0, while elements 1 and 2 still hold the
        // earlier calls. The vector's size is therefore not the number of live draw calls.
        const DrawCall& expected = k == 0 ? given[2] : given[k];
        EXPECT_EQ(std::memcmp(&stored[k], &expected, sizeof(DrawCall)), 0) << k;
    }
}

// A pair replaces its colour image unless its one draw call is a rectangle whose blender reads the
// colour in memory (one fewer cycle without force blend).
TEST(FramebufferPair, RectanglesIgnoreMemoryColorUnlessOneBlendedRectangleReadsIt) {
    constexpr uint32_t forceBlend = 0x4000, oneCycle = 0, twoCycle = 0x100000, fill = 0x300000;
    struct Case {
        uint32_t otherModeL;
        uint32_t otherModeH;
        ProjectionKind kind;
        uint32_t drawCalls;
        bool ignores;
    };
    // The first two rows differ only in force blend: without it one-cycle mode has no blending
    // cycle left. In the two-cycle pair, dropping it leaves the first cycle alone, which does not
    // read memory. Fill mode, a second draw call or another projection kind each give true even
    // with force blend set.
    const Case cases[] = {
        {0xC840000 | forceBlend, oneCycle, ProjectionKind::Rectangle, 1, false},
        {0xC840000, oneCycle, ProjectionKind::Rectangle, 1, true},
        {0xC840000 | forceBlend, fill, ProjectionKind::Rectangle, 1, true},
        {0x3210000 | forceBlend, twoCycle, ProjectionKind::Rectangle, 1, false},
        {0x3210000, twoCycle, ProjectionKind::Rectangle, 1, true},
        {0xC840000 | forceBlend, oneCycle, ProjectionKind::Rectangle, 2, true},
        {0xC840000 | forceBlend, oneCycle, ProjectionKind::Perspective, 1, true},
    };
    for (const Case& c : cases) {
        FramebufferPair pair;
        pair.addProjection(0, c.kind);
        DrawCall draw = makeDrawCall();
        // The widening has to come before the shift, as shifting a 32-bit value by 32 is
        // undefined. The fill constant lands on 3ull << 52, the fill mode used above.
        draw.otherMode = (uint64_t{c.otherModeH} << 32) | c.otherModeL;
        for (uint32_t i = 0; i < c.drawCalls; i++) {
            pair.addDrawCall(draw);
        }
        EXPECT_EQ(pair.rectanglesIgnoreMemoryColor(), c.ignores)
            << std::hex << c.otherModeL << " " << c.otherModeH << " draws " << c.drawCalls;
    }
    // With no draw calls nothing reads the colour in memory, so an empty pair answers true.
    EXPECT_TRUE(FramebufferPair{}.rectanglesIgnoreMemoryColor());
}

TEST(RDRAMCopyBuffer, FindsTheLatestCopyWithinTheFence) {
    RDRAMCopyBuffer buffer;
    const uint8_t first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
    buffer.add(1, 0x1000, first, 4);
    buffer.add(3, 0x1000, second, 4);
    // The assertion stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(buffer.find(3, 0x1000));
    EXPECT_EQ(buffer.data(*buffer.find(3, 0x1000))[0], 5);
    // Copies with a later fence than the one asked for are passed over: fence 2 skips the copy of
    // fence 3 and finds that of fence 1, and fence 0 finds none.
    EXPECT_EQ(buffer.data(*buffer.find(2, 0x1000))[0], 1);
    EXPECT_FALSE(buffer.find(0, 0x1000));
    buffer.reset();
    EXPECT_FALSE(buffer.find(3, 0x1000));
}

} // namespace
} // namespace Lumarc
