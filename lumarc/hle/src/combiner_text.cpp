/*
 * Turns the two words of a combiner setting into readable formulas of the form (A - B) * C + D,
 * for either cycle and separately for colour and alpha. A table says where each input's bits lie,
 * the value read there is mapped to a name, and one shared template joins the four parts. Colour
 * values first pass through a common code, because the same number means different things in
 * different inputs. Nothing is kept between calls.
 */
#include "lumarc/combiner_text.hpp"

#include <array>

namespace Lumarc {
namespace {

// Where one input's field lies in the two words.
struct CombinerField {
    bool inHigh;
    uint32_t shift;
    uint32_t mask;

    uint32_t of(uint32_t high, uint32_t low) const { return ((inHigh ? high : low) >> shift) & mask; }
};

// The four inputs A, B, C, D of one formula.
using FormulaFields = std::array<CombinerField, 4>;

// The outer index is the cycle, the inner one the input. The masks also bound the values that
// reach the name lookups: at most 31 for colour C, 15 or 7 for the other colour inputs.
constexpr std::array<FormulaFields, 2> colorFields{{
    {{{true, 20, 0xF}, {false, 28, 0xF}, {true, 15, 0x1F}, {false, 15, 0x7}}},
    {{{true, 5, 0xF}, {false, 24, 0xF}, {true, 0, 0x1F}, {false, 6, 0x7}}},
}};
constexpr std::array<FormulaFields, 2> alphaFields{{
    {{{true, 12, 0x7}, {false, 12, 0x7}, {true, 9, 0x7}, {false, 9, 0x7}}},
    {{{false, 21, 0x7}, {false, 3, 0x7}, {false, 18, 0x7}, {false, 0, 0x7}}},
}};

constexpr const char* colorInputNames[] = {
    "C_COMBINED",       "C_TEXEL0",       "C_TEXEL1",       "C_PRIMITIVE",
    "C_SHADE",          "C_ENVIRONMENT",  "C_KEY_CENTER",   "C_KEY_SCALE",
    "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
    "C_SHADE_ALPHA",    "C_ENV_ALPHA",    "C_LOD_FRACTION", "C_PRIM_LOD_FRAC",
    "C_NOISE",          "C_K4",           "C_K5",           "C_ONE",
    "C_ZERO",
};
constexpr uint32_t c_one = 19;
constexpr uint32_t c_zero = 20;

// The colour input code a field value selects; values 0-5 name the same code in every input.
uint32_t colorInputCode(uint32_t input, uint32_t value) {
    if (value < 6) {
        return value;
    }
    switch (input) {
    case 0: // A
        return value == 6 ? c_one : value == 7 ? 16 : c_zero;
    case 1: // B
        return value == 6 ? 6 : value == 7 ? 17 : c_zero;
    case 2: { // C
        constexpr uint32_t fromSix[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        // Values 6 to 15 index the table from 0: 6 gives code 7, C_KEY_SCALE, and 15 gives code
        // 18, C_K5.
        return value < 16 ? fromSix[value - 6] : c_zero;
    }
    default: // D
        return value == 6 ? c_one : c_zero;
    }
}

const char* alphaInputName(uint32_t input, uint32_t value) {
    constexpr const char* names[] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                     "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
    if (input == 2 && value == 0) {
        return "A_LOD_FRACTION";
    }
    if (input == 2 && value == 6) {
        return "A_PRIM_LOD_FRAC";
    }
    // The alpha masks are all 0x7, so the value stays inside the eight names.
    return names[value];
}

template <typename NameOf>
std::string formulaText(const FormulaFields& fields, uint32_t high, uint32_t low, NameOf nameOf) {
    std::string parts[4];
    for (uint32_t input = 0; input < 4; input++) {
        const uint32_t value = fields[input].of(high, low);
        // The number printed is the raw field value, not the code, so different encodings of zero
        // stay distinct, as in C_ZERO(8) and C_ZERO(15).
        parts[input] = std::string(nameOf(input, value)) + "(" + std::to_string(value) + ")";
    }
    return "(" + parts[0] + " - " + parts[1] + ") * " + parts[2] + " + " + parts[3];
}

} // namespace

const char* colorCombinerInputName(uint32_t code) {
    return code <= c_zero ? colorInputNames[code] : "C_UNKNOWN";
}

std::string colorCombinerText(uint32_t high, uint32_t low, uint32_t cycle) {
    return formulaText(colorFields[cycle & 1], high, low, [](uint32_t input, uint32_t value) {
        return colorCombinerInputName(colorInputCode(input, value));
    });
}

std::string alphaCombinerText(uint32_t high, uint32_t low, uint32_t cycle) {
    return formulaText(alphaFields[cycle & 1], high, low, alphaInputName);
}

} // namespace Lumarc
