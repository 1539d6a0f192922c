// The combiner formulas against the console's public combiner tables: the inputs each field value
// selects (the graphics library's G_CCMUX_ and G_ACMUX_ names) and the set-combine command's
// field layout as its encoding macro packs it.
#include "lumarc/combiner_text.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

// The G_CCMUX_ / G_ACMUX_ name of each value of an input, as the library's header defines them
// ("1" and "0" for its constants one and zero).
using Inputs = std::vector<std::string>;
const Inputs commonColor = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT"};
Inputs withTail(Inputs inputs, std::initializer_list<const char*> tail, size_t size) {
    inputs.insert(inputs.end(), tail.begin(), tail.end());
    inputs.resize(size, "0");
    return inputs;
}
const std::array<Inputs, 4> colorInputs = {
    withTail(commonColor, {"1", "NOISE"}, 16),
    withTail(commonColor, {"CENTER", "K4"}, 16),
    withTail(commonColor,
             {"SCALE", "COMBINED_ALPHA", "TEXEL0_ALPHA", "TEXEL1_ALPHA", "PRIMITIVE_ALPHA", "SHADE_ALPHA",
              "ENV_ALPHA", "LOD_FRACTION", "PRIM_LOD_FRAC", "K5"},
             32),
    withTail(commonColor, {"1"}, 8),
};
const std::array<Inputs, 4> alphaInputs = {
    Inputs{"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "0"},
    Inputs{"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "0"},
    Inputs{"LOD_FRACTION", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "PRIM_LOD_FRAC", "0"},
    Inputs{"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "0"},
};

// The formula text's name of a library input name.
std::string textName(char prefix, const std::string& input) {
    static const std::pair<const char*, const char*> renamed[] = {
        {"1", "ONE"}, {"0", "ZERO"}, {"CENTER", "KEY_CENTER"}, {"SCALE", "KEY_SCALE"}};
    std::string name = input;
    for (const auto& [from, to] : renamed) {
        if (name == from) {
            name = to;
        }
    }
    return std::string(1, prefix) + "_" + name;
}

// One cycle's fields: colour a, b, c, d, then alpha a, b, c, d.
using CycleFields = std::array<uint32_t, 8>;

// The words of the set-combine command, packed as the library's encoding macro packs them.
std::pair<uint32_t, uint32_t> combineWords(const CycleFields& c0, const CycleFields& c1) {
    const uint32_t high = (c0[0] << 20) | (c0[2] << 15) | (c0[4] << 12) | (c0[6] << 9) | (c1[0] << 5) | c1[2];
    const uint32_t low = (c0[1] << 28) | (c1[1] << 24) | (c1[4] << 21) | (c1[6] << 18) | (c0[3] << 15) |
                         (c0[5] << 12) | (c0[7] << 9) | (c1[3] << 6) | (c1[5] << 3) | c1[7];
    return {high, low};
}

std::string expectedFormula(char prefix, const std::array<Inputs, 4>& inputs, const uint32_t* values) {
    std::string parts[4];
    for (int i = 0; i < 4; i++) {
        parts[i] = textName(prefix, inputs[i][values[i]]) + "(" + std::to_string(values[i]) + ")";
    }
    return "(" + parts[0] + " - " + parts[1] + ") * " + parts[2] + " + " + parts[3];
}

TEST(CombinerText, EveryValueOfEveryFieldOfBothCyclesNamesItsInput) {
    const CycleFields largest = {15, 15, 31, 7, 7, 7, 7, 7};
    for (uint32_t cycle = 0; cycle < 2; cycle++) {
        for (uint32_t field = 0; field < 8; field++) {
            const bool color = field < 4;
            const size_t values = color ? colorInputs[field].size() : 8;
            for (uint32_t value = 0; value < values; value++) {
                SCOPED_TRACE(testing::Message()
                             << "cycle " << cycle << " field " << field << " value " << value);
                // The other cycle's fields at their largest, so that reading one of them shows.
                CycleFields tested = {1, 2, 3, 4, 1, 2, 3, 4};
                tested[field] = value;
                const auto [high, low] =
                    cycle == 0 ? combineWords(tested, largest) : combineWords(largest, tested);
                EXPECT_EQ(colorCombinerText(high, low, cycle),
                          expectedFormula('C', colorInputs, tested.data()));
                EXPECT_EQ(alphaCombinerText(high, low, cycle),
                          expectedFormula('A', alphaInputs, tested.data() + 4));
            }
        }
    }
}

TEST(CombinerText, TheExampleOfTheTextureTimesShade) {
    const auto [high, low] = combineWords({1, 15, 4, 7, 1, 7, 4, 7}, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(colorCombinerText(high, low, 0), "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
    EXPECT_EQ(alphaCombinerText(high, low, 0), "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)");
    EXPECT_EQ(colorCombinerText(high, low, 1),
              "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)");
    EXPECT_EQ(alphaCombinerText(0xFFFFFFFF, 0xFFFFFFFF, 1), "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_ZERO(7)")
        << "the first word's top byte is no field";
}

TEST(CombinerText, InputCodesPastTheLastNameAreUnknown) {
    EXPECT_STREQ(colorCombinerInputName(0), "C_COMBINED");
    EXPECT_STREQ(colorCombinerInputName(20), "C_ZERO");
    EXPECT_STREQ(colorCombinerInputName(21), "C_UNKNOWN");
    EXPECT_STREQ(colorCombinerInputName(0xFFFFFFFF), "C_UNKNOWN");
}

} // namespace
} // namespace Lumarc
