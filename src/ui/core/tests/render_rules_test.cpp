/*
 * Checks the arithmetic behind drawing the UI with plain numbers: buffer growth, texture upload
 * layout, scissor clamping, the projection matrix, the sample count and the checks on raw images.
 * Each test calls free functions and compares their results, and no state passes from one test to
 * another. Several cases go past 32 bits to show that sizes are worked out in a wider type.
 */
#include "render_rules.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvekui::render_rules;

TEST(UiRenderRules, GeometryBuffersGrowToHalfAgainWhatTheDrawNeeds) {
    // 600 vertices of 20 bytes do not fit the first vertex buffer.
    EXPECT_GT(600 * vertex_bytes, initial_vertex_capacity);
    EXPECT_EQ(grown_capacity(600 * vertex_bytes), 18000u);
    // Sizes past 32 bits stay exact.
    EXPECT_EQ(grown_capacity(3'000'000'000ull), 4'500'000'000ull);
}

TEST(UiRenderRules, UploadsAlignRowsTo256BytesAndGrowTheBufferByHalf) {
    // A row is width * 4 bytes rounded up to a multiple of 256: width 100 gives 400, pitched at
    // 512, so 100 rows need 51200. one_piece holds when the rounding adds nothing, as with width
    // 64, whose 256 bytes are already a multiple.
    const struct {
        uint32_t width, height;
        uint64_t row_pitch, needed;
        bool one_piece;
    } cases[] = {
        {100, 100, 512, 51200, false},
        {64, 10, 256, 2560, true},
        {1, 1, 256, 256, false},
        {65, 2, 512, 1024, false},
        {40000, 40000, 160000, 6'400'000'000ull, true}, // wraps in 32 bits
    };
    for (const auto& c : cases) {
        const UploadLayout layout = upload_layout(c.width, c.height);
        EXPECT_EQ(layout.row_bytes, uint64_t(c.width) * 4) << c.width;
        EXPECT_EQ(layout.row_pitch, c.row_pitch) << c.width;
        EXPECT_EQ(layout.needed, c.needed) << c.width;
        EXPECT_EQ(layout.one_piece, c.one_piece) << c.width;
    }
    EXPECT_EQ(upload_capacity(0, 51200), 76800u);
    EXPECT_EQ(upload_capacity(76800, 51200), 76800u); // never shrinks
    // One byte over the old capacity makes it grow: 76801 plus its half, 38400 with the fraction
    // dropped, is 115201.
    EXPECT_EQ(upload_capacity(76800, 76801), 115201u);
    EXPECT_EQ(upload_capacity(0, 6'400'000'000ull), 9'600'000'000ull);
}

TEST(UiRenderRules, ScissorsAreClampedToTheTargetAndEmptyOnesSkipTheDraw) {
    // Regions are x, y, width and height while the result holds edges, so {-10, -5, 30, 40} ends
    // at 20, 35 once its start is clamped to 0, 0. With the scissor off the region is ignored and
    // the whole 640 x 480 target comes back.
    const struct {
        bool enabled;
        ScissorRegion region;
        std::optional<quarn::RenderRect> expected;
    } cases[] = {
        {false, {10, 20, 30, 40}, quarn::RenderRect{0, 0, 640, 480}},
        {true, {10, 20, 30, 40}, quarn::RenderRect{10, 20, 40, 60}},
        {true, {-10, -5, 30, 40}, quarn::RenderRect{0, 0, 20, 35}},
        {true, {600, 450, 100, 100}, quarn::RenderRect{600, 450, 640, 480}},
        {true, {-100, 0, 50, 50}, std::nullopt},
        {true, {700, 0, 10, 10}, std::nullopt},
        {true, {10, 10, 0, 10}, std::nullopt},
        {true, {10, 10, -5, 10}, std::nullopt},
        {true, {0x7FFFFFF0, 0, 0x7FFFFFF0, 10}, std::nullopt}, // x + width past 32 bits
    };
    for (const auto& c : cases) {
        const std::optional<quarn::RenderRect> rect = draw_scissor(c.enabled, c.region, 640, 480);
        // Has to stop the test on a mismatch, since the lines below read c.expected as soon as
        // rect is set.
        ASSERT_EQ(rect.has_value(), c.expected.has_value()) << c.region.x << ", " << c.region.y;
        if (rect) {
            EXPECT_EQ(rect->left, c.expected->left);
            EXPECT_EQ(rect->top, c.expected->top);
            EXPECT_EQ(rect->right, c.expected->right);
            EXPECT_EQ(rect->bottom, c.expected->bottom);
        }
    }
}

TEST(UiRenderRules, TheProjectionMapsTheWindowCornersToClipCorners) {
    const Matrix projected = projection(1280, 720);
    const auto apply = [&](float x, float y) {
        // Column-major: elements 12 and 13 hold the translation. The y axis flips, so the top of
        // the window lands at +1.
        return std::pair{projected[0] * x + projected[4] * y + projected[12],
                         projected[1] * x + projected[5] * y + projected[13]};
    };
    EXPECT_EQ(apply(0, 0), (std::pair{-1.0f, 1.0f}));
    EXPECT_EQ(apply(1280, 720), (std::pair{1.0f, -1.0f}));
    EXPECT_EQ(apply(640, 360), (std::pair{0.0f, 0.0f}));
    // The product applies the right matrix first: a translation then the projection.
    Matrix shift = identity();
    // Applied first, the 640 pixels become 640 * 2 / 1280 = 1 and cancel the -1 offset; applied
    // last, they would be added in clip units.
    shift[12] = 640.0f;
    const Matrix combined = multiply(projected, shift);
    EXPECT_FLOAT_EQ(combined[12], 0.0f);
    EXPECT_FLOAT_EQ(combined[13], 1.0f);
    EXPECT_EQ(multiply(projected, identity()), projected);
}

TEST(UiRenderRules, EightSamplesWhereOfferedElseOneUnlessForced) {
    using namespace quarn::RenderSampleCount;
    EXPECT_EQ(sample_count(COUNT_1 | COUNT_2 | COUNT_4 | COUNT_8, 0), 8u);
    // Four samples are on offer here, yet without a forced count the choice is between 8 and 1.
    EXPECT_EQ(sample_count(COUNT_1 | COUNT_4, 0), 1u); // lavapipe
    EXPECT_EQ(sample_count(COUNT_1 | COUNT_4, 4), 4u);
}

TEST(UiRenderRules, RawImagesNeedTheirExactByteCountAndASizeTheDeviceTakes) {
    const auto image = [](int32_t width, int32_t height, size_t bytes) {
        zorvekui::ImageFromBytes made;
        made.type = zorvekui::ImageFromBytes::Rgba32;
        made.width = width;
        made.height = height;
        made.bytes.resize(bytes);
        return made;
    };
    EXPECT_TRUE(rgba32_image_usable(image(2, 3, 24), 4096));
    EXPECT_FALSE(rgba32_image_usable(image(2, 3, 23), 4096));
    EXPECT_FALSE(rgba32_image_usable(image(2, 3, 25), 4096));
    EXPECT_FALSE(rgba32_image_usable(image(0, 3, 0), 4096));
    // Two negative sides multiply to a matching 24 bytes, so the sign needs a check of its own.
    EXPECT_FALSE(rgba32_image_usable(image(-2, -3, 24), 4096));
    EXPECT_TRUE(rgba32_image_usable(image(4096, 1, 4096 * 4), 4096));
    EXPECT_FALSE(rgba32_image_usable(image(4097, 1, 4097 * 4), 4096));
    // 65536 x 65536 x 4 wraps to 0 in 32 bits.
    EXPECT_FALSE(rgba32_image_usable(image(65536, 65536, 0), 1u << 20));
}

} // namespace
