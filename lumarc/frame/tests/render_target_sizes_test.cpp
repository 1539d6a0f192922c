// The scaled sizes of render targets, without a device.
#include "lumarc/frame/render_target.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// Checks the scale arithmetic through static functions, so no target is made. A case gives a size
// with a scale per side and expects each scaled side within 1 to 16384: 320 * 100 = 32000 becomes
// 16384, and 240 * 0.004 = 0.96 becomes 1.
TEST(RenderTargetSizes, ScaledSizeClampsEachSideAndFindsTheMisalignment) {
    struct Case {
        uint32_t width, height;
        float scale[2];
        uint32_t scaledWidth, scaledHeight;
        int32_t misalignment;
    };
    const Case cases[] = {
        {320, 240, {4.0f, 3.0f}, 1280, 720, 2}, // wy 960, d 160, k 3
        {320, 240, {3.0f, 3.0f}, 960, 720, 0},  {320, 240, {0.004f, 0.004f}, 1, 1, 0},
        {320, 240, {0.0f, 0.0f}, 1, 1, 0},      {320, 240, {100.0f, 100.0f}, 16384, 16384, 0},
    };
    for (const Case& c : cases) {
        uint32_t scaledWidth = 0, scaledHeight = 0;
        // None of the starting values is an expected result, so an output left unwritten fails.
        int32_t misalignment = -1;
        RenderTarget::computeScaledSize(c.width, c.height, c.scale, scaledWidth, scaledHeight, misalignment);
        EXPECT_EQ(scaledWidth, c.scaledWidth) << c.scale[0];
        EXPECT_EQ(scaledHeight, c.scaledHeight) << c.scale[1];
        EXPECT_EQ(misalignment, c.misalignment) << c.scale[0];
    }
}

TEST(RenderTargetSizes, FixedResolutionScaleMakesTheScaledWidthEven) {
    float scale[2] = {0.5f, 2.0f};
    RenderTarget::computeFixedResolutionScale(321, scale);
    // 321 * 0.5 = 160.5 goes up to the even 162, and the new scale is that width over 321.
    EXPECT_EQ(scale[0], 162.0f / 321.0f);
    EXPECT_EQ(scale[1], 2.0f);
    float even[2] = {2.0f, 2.0f};
    RenderTarget::computeFixedResolutionScale(320, even);
    EXPECT_EQ(even[0], 2.0f);
}

} // namespace
} // namespace Lumarc
