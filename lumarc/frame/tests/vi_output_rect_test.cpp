/*
 * Checks on the CPU how VIRenderer::computeOutputRect fits an image into a window, without a
 * device. Both tests start from the same VI registers and vary the window, the scales, the divisor
 * or the visible lines, then compare the scissor and parts of the viewport with rectangles worked
 * out by hand.
 */
#include "lumarc/frame/vi_renderer.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

VI visible320x240() {
    VI vi{};
    vi.status = 2;
    vi.width = 320;
    // The two halves, 0x6C and 0x2EC, lie 640 apart; the xScale of 0x200, a half where 0x400 is
    // one, brings that to the 320 of width.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(VIOutputRect, TheImageFitsTheWindowCentred) {
    struct Case {
        uint32_t width;
        uint32_t height;
        float scaleX;
        float scaleY;
        uint32_t divisor;
        quarn::RenderRect scissor;
    };
    // At 4:3 a height of 1080 gives a width of 1440, leaving (1920 - 1440) / 2 = 240 on each side;
    // a width of 1080 gives a height of 810 and bars of 555. Only the ratio of the scales matters:
    // 6 / 4.5 widens 4:3 to 16:9.
    const Case cases[] = {
        {1920, 1080, 4.5f, 4.5f, 1, {240, 0, 1680, 1080}}, // 4:3 in 16:9: bars left and right
        {1920, 1200, 1.0f, 1.0f, 1, {160, 0, 1760, 1200}},
        {1080, 1920, 1.0f, 1.0f, 1, {0, 555, 1080, 1365}}, // bars above and below
        {1920, 1080, 6.0f, 4.5f, 1, {0, 0, 1920, 1080}},   // widened to 16:9
        {1920, 1080, 9.0f, 9.0f, 2, {240, 0, 1680, 1080}}, // the divisor does not change the shape
        {1920, 1080, 9.0f, 9.0f, 0, {240, 0, 1680, 1080}}, // nor a divisor of 0
    };
    for (const Case& c : cases) {
        quarn::RenderViewport viewport;
        quarn::RenderRect scissor;
        VIRenderer::computeOutputRect(c.width, c.height, visible320x240(), c.scaleX, c.scaleY, c.divisor,
                                      false, viewport, scissor);
        EXPECT_EQ(scissor.left, c.scissor.left) << c.width << "x" << c.height;
        EXPECT_EQ(scissor.top, c.scissor.top) << c.width << "x" << c.height;
        EXPECT_EQ(scissor.right, c.scissor.right) << c.width << "x" << c.height;
        EXPECT_EQ(scissor.bottom, c.scissor.bottom) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(viewport.x, static_cast<float>(c.scissor.left));
        EXPECT_FLOAT_EQ(viewport.width, static_cast<float>(c.scissor.right - c.scissor.left));
        EXPECT_EQ(viewport.minDepth, 0.0f);
        EXPECT_EQ(viewport.maxDepth, 1.0f);
    }
}

TEST(VIOutputRect, TheVISizeWhenAskedAndTheConsolesWithoutOne) {
    VI wide = visible320x240();
    wide.vStart = 0x002501B3; // 200 lines: 320 x 200
    quarn::RenderViewport viewport;
    quarn::RenderRect scissor;
    // 320 x 200 has the ratio of 1600 x 1000, so the image fills the window.
    VIRenderer::computeOutputRect(1600, 1000, wide, 1.0f, 1.0f, 1, true, viewport, scissor);
    EXPECT_EQ(scissor.left, 0);
    EXPECT_EQ(scissor.right, 1600);
    EXPECT_EQ(scissor.top, 0);
    EXPECT_EQ(scissor.bottom, 1000);
    VIRenderer::computeOutputRect(1600, 1000, wide, 1.0f, 1.0f, 1, false, viewport, scissor);
    // 1000 x 4 / 3 is 1333.3, which leaves 133.3 on each side, cut to 133.
    EXPECT_EQ(scissor.left, 133) << "the console's 4:3 without useVISize";

    // A VI that shows nothing has no size: the image is then 320 x 240 rather than 0 x 0.
    for (VI blank : {VI{}, visible320x240()}) {
        // The second VI keeps its status, width and horizontal range, so having no lines is enough
        // to trigger the fallback.
        blank.vStart = 0;
        VIRenderer::computeOutputRect(1920, 1080, blank, 1.0f, 1.0f, 1, true, viewport, scissor);
        EXPECT_EQ(scissor.left, 240);
        EXPECT_EQ(scissor.right, 1680);
        EXPECT_EQ(scissor.bottom, 1080);
        EXPECT_FLOAT_EQ(viewport.height, 1080.0f);
    }
}

} // namespace
} // namespace Lumarc
