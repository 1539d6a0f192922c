// Colour parsing against Chromium's computed colours. The style-sheet syntax differs from CSS on
// purpose in a few places, listed in `intended` below; everything else must agree exactly (alpha
// within one step, since Chromium keeps it as a fraction).
#include "chromium.hpp"
#include "uidoc/colour.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace uidoc::testing {
namespace {

struct Input {
    const char* text;
    const char* intended; // why the engine differs, or null where it must agree
};

// Each text becomes one div of a single page, and results are matched to it by position. An entry
// with a reason must really differ from Chromium, so a difference that disappears fails the test
// until its reason is taken out.
const Input inputs[] = {
    {"#0f8", nullptr},
    {"#0f84", nullptr},
    {"#00ff88", nullptr},
    {"#00FF88", nullptr},
    {"#12345678", nullptr},
    {"#00ff8", nullptr},
    {"#00gg88", nullptr},
    {"rgb(10, 20, 30)", nullptr},
    {"rgb(300, -5, 7)", nullptr},
    {"rgba(255, 0, 0, 0.5)", nullptr},
    {"rgba(255, 0, 0, 1)", nullptr},
    {"rgba(255, 0, 0, 255)", nullptr},
    {"rgba(0, 0, 0, 50%)", nullptr},
    {"rgba(10,20,30,0.25)", nullptr},
    {"rgb(50%, 100%, 0)", "percent channels are truncated (127), CSS rounds (128)"},
    {"rgb(10, 20, 30, 40)", "rgb() takes exactly three values"},
    {"rgba(10, 20, 30)", "rgba() takes exactly four values"},
    {"RGB(9, 8, 7)", "the function name is lower case only"},
    {"grey", nullptr},
    {"Grey", nullptr},
    {"whitesmoke", nullptr},
    {"orange", nullptr},
    {"transparent", nullptr},
    {"aqua", nullptr},
    {"rebeccapurple", "only twenty colour names are known"},
    {"nonsense", nullptr},
};

// "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" as Chromium serialises computed colours.
Colour parse_computed(const std::string& text) {
    // Alpha starts at 1 for the three-value form, on which the first scan stops at the bracket
    // without storing anything. An alpha of 0.5 gives 127.5 and rounds to 128, while a truncating
    // parser gives 127; the comparison below allows for that one step.
    float r = 0, g = 0, b = 0, a = 1;
    if (std::sscanf(text.c_str(), "rgba(%f, %f, %f, %f)", &r, &g, &b, &a) != 4)
        std::sscanf(text.c_str(), "rgb(%f, %f, %f)", &r, &g, &b);
    return Colour{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(std::lround(a * 255.0f))};
}

TEST(ColourOracle, AgreesWithChromiumComputedColours) {
    if (!chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    // Invalid values leave the inherited sentinel colour rgb(1, 2, 3).
    std::string html = "<!DOCTYPE html><html><body style=\"color: rgb(1, 2, 3)\">";
    // The texts stand inside a double-quoted style attribute, so an entry must not contain a
    // double quote.
    for (const Input& input : inputs)
        html += std::string("<div style=\"color: ") + input.text + "\"></div>";
    html += "<script>const out = []; for (const e of document.querySelectorAll('div'))"
            " out.push(getComputedStyle(e).color);"
            "const p = document.createElement('pre'); p.textContent = '@@' + JSON.stringify(out) + '@@';"
            "document.documentElement.appendChild(p);</script></body></html>";
    const auto output = run_chromium(html);
    // With Chromium installed, a missing report is a failure and not a reason to skip.
    ASSERT_TRUE(output);
    std::vector<std::string> computed;
    size_t i = 0;
    // The report is a JSON list of strings. Computed colours contain no quotes, so the text
    // between one quote and the next is a whole entry; the search then resumes after the closing
    // quote.
    while ((i = output->find('"', i)) != std::string::npos) {
        const size_t end = output->find('"', i + 1);
        computed.push_back(output->substr(i + 1, end - i - 1));
        i = end + 1;
    }
    // The loop below indexes both lists with the same number, so a lost entry has to stop the test
    // here.
    ASSERT_EQ(computed.size(), std::size(inputs));
    const Colour sentinel{1, 2, 3, 255};
    for (size_t k = 0; k < std::size(inputs); ++k) {
        const Colour theirs = parse_computed(computed[k]);
        const std::optional<Colour> ours = parse_colour(inputs[k].text);
        // A text the engine rejects takes the colour that the div inherits when Chromium rejects
        // it, so "#00ff8" agrees as rgb(1, 2, 3) on both sides.
        const Colour mine = ours.value_or(sentinel);
        const bool agree = mine.red == theirs.red && mine.green == theirs.green && mine.blue == theirs.blue &&
                           std::abs(int(mine.alpha) - int(theirs.alpha)) <= 1;
        if (inputs[k].intended != nullptr)
            EXPECT_FALSE(agree) << inputs[k].text << " was expected to differ: " << inputs[k].intended;
        else
            EXPECT_TRUE(agree) << inputs[k].text << ": engine " << int(mine.red) << "," << int(mine.green)
                               << "," << int(mine.blue) << "," << int(mine.alpha) << " chromium "
                               << computed[k];
    }
}

} // namespace
} // namespace uidoc::testing
