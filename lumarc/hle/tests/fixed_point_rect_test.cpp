#include "lumarc/fixed_point_rect.hpp"

#include <climits>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

constexpr int32_t lowest = INT32_MIN;
constexpr int32_t highest = INT32_MAX;

TEST(FixedPointRect, EdgesAtTheInt32BoundsRoundInSixtyFourBits) {
    const FixedPointRect widest{lowest, lowest, highest, highest};
    EXPECT_FALSE(widest.isNull());
    EXPECT_EQ(widest.left(false), -536870912);
    EXPECT_EQ(widest.left(true), -536870912);
    EXPECT_EQ(widest.right(true), 536870912);
    EXPECT_EQ(widest.right(false), 536870911);
    EXPECT_EQ(widest.width(false, true), 1073741824);
    EXPECT_EQ(widest.height(true, false), 1073741823);
}

TEST(FixedPointRect, ScalingSaturatesAtTheBoundsAndKeepsNullRectsNull) {
    struct Case {
        FixedPointRect rect;
        float scale;
        FixedPointRect expected;
    };
    constexpr int32_t top = (highest >> 2) * 4; // the largest whole pixel in 10.2
    const Case cases[] = {
        {{lowest, lowest, highest, highest}, 1.0f, {lowest, lowest, top, top}},
        {{lowest, 0, highest, 4}, 4.0f, {lowest, 0, top, 16}},
        {{0, 0, highest - 2, 8}, 0.5f, {0, 0, 1073741824, 4}},
        {{-4, -4, 5, 5}, 2.0f, {-8, -8, 16, 16}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.scaled(c.scale, c.scale), c.expected) << c.rect.lrx << " x " << c.scale;
    }
    // The reset value and rects that did not meet stay null whatever the scale.
    EXPECT_EQ(FixedPointRect{}.scaled(3.0f, 3.0f), FixedPointRect{});
    EXPECT_TRUE((FixedPointRect{40, 40, 4, 4}).scaled(0.5f, 2.0f).isNull());
}

} // namespace
} // namespace Lumarc
