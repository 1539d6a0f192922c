/*
 * A table of texts goes through parse_colour, and each result is compared channel by channel with
 * the expected colour, or with no value where the text must be rejected. No browser is needed, so
 * the exact rounding and clamping are pinned here on any machine.
 */
#include "uidoc/colour.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

struct ColourCase {
    const char* text;
    std::optional<Colour> expected;
};

TEST(Colour, ParsesTheStyleSheetSyntax) {
    // Fractions and percentages truncate: 0.5 * 255 = 127.5 gives 127. Alpha is a fraction that
    // clamps at 1, so 128 and 255 both mean opaque. Short hex digits are doubled: in "#0f84" the 8
    // is 0x88 = 136 and the 4 is 0x44 = 68. A missing closing bracket is accepted, a missing
    // opening one is not.
    const ColourCase cases[] = {
        {"rgba(255, 0, 0, 0.5)", Colour{255, 0, 0, 127}},
        {"rgba(255, 0, 0, 1)", Colour{255, 0, 0, 255}},
        {"rgba(255, 0, 0, 255)", Colour{255, 0, 0, 255}},
        {"rgba(255, 0, 0, 128)", Colour{255, 0, 0, 255}},
        {"rgba(0, 0, 0, 50%)", Colour{0, 0, 0, 127}},
        {"rgb(50%, 100%, 0)", Colour{127, 255, 0, 255}},
        {"rgb(10, 20, 30)", Colour{10, 20, 30, 255}},
        {"rgb(10, 20, 30, 40)", std::nullopt},
        {"rgba(10, 20, 30)", std::nullopt},
        {"rgb(300, -5, 7)", Colour{255, 0, 7, 255}},
        // Numbers beyond every integer type clamp like any other out-of-range channel.
        {"rgb(4294967295, 0, 99999999999999999999)", Colour{255, 0, 255, 255}},
        {"rgb(-99999999999999999999, 1, 2)", Colour{0, 1, 2, 255}},
        {"rgb(1e30%, -1e30%, nan%)", Colour{255, 0, 0, 255}},
        {"rgba(0, 0, 0, 1e300)", Colour{0, 0, 0, 255}},
        {"rgba(0, 0, 0, -inf)", Colour{0, 0, 0, 0}},
        {"rgb 1, 2, 3", std::nullopt},
        {"rgb(1, 2, 3", Colour{1, 2, 3, 255}},
        {"#0f8", Colour{0, 255, 136, 255}},
        {"#0f84", Colour{0, 255, 136, 68}},
        {"#00ff88", Colour{0, 255, 136, 255}},
        {"#00FF88", Colour{0, 255, 136, 255}},
        {"#00ff8844", Colour{0, 255, 136, 68}},
        {"#00ff8", std::nullopt},
        {"#00gg88", std::nullopt},
        {"#", std::nullopt},
        {"Grey", Colour{128, 128, 128, 255}},
        {"grey", Colour{128, 128, 128, 255}},
        {"whitesmoke", Colour{245, 245, 245, 255}},
        {"transparent", Colour{0, 0, 0, 0}},
        {"RGB(1, 2, 3)", std::nullopt},
        {"rebeccapurple", std::nullopt},
        {"", std::nullopt},
    };
    for (const ColourCase& c : cases) {
        const auto parsed = parse_colour(c.text);
        // Stops the test on a mismatch, so the channel checks below can read the expected colour
        // whenever a colour was parsed.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->red, c.expected->red) << c.text;
            EXPECT_EQ(parsed->green, c.expected->green) << c.text;
            EXPECT_EQ(parsed->blue, c.expected->blue) << c.text;
            EXPECT_EQ(parsed->alpha, c.expected->alpha) << c.text;
        }
    }
}

} // namespace
} // namespace uidoc
