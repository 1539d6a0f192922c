// The console's names of the values the debugger panel decodes: image formats and pixel sizes,
// texture addressing, the blender's inputs, the other-mode fields and the video interface's status
// fields, and the bit ranges of the video interface's timing registers. Values without a name are
// null and shown as "Unknown" (with the value where the panel says so).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Lumarc::DebuggerNames {

using Names4 = std::array<const char*, 4>;
using Names5 = std::array<const char*, 5>;

inline constexpr Names5 image_formats{"G_IM_FMT_RGBA", nullptr, "G_IM_FMT_CI", "G_IM_FMT_IA", "G_IM_FMT_I"};
inline constexpr Names4 pixel_sizes{"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
inline constexpr Names4 addressing{"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};

// The blender's inputs: P and M, A, B.
inline constexpr Names4 blender_colors{"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
inline constexpr Names4 blender_alphas{"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
inline constexpr Names4 blender_inverse_alphas{"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};

// Other mode low: whole lines.
inline constexpr Names4 alpha_compare{"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD",
                                      "Alpha compare: UNKNOWN", "Alpha compare: G_AC_DITHER"};
inline constexpr Names4 coverage_destination{
    "Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
    "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"};
inline constexpr Names4 z_mode{"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU",
                               "Z mode: ZMODE_DEC"};

// Other mode high: a label and the name of a two-bit field.
struct OtherModeField {
    const char* label;
    uint32_t shift;
    Names4 names;
};
inline constexpr std::array<OtherModeField, 6> other_mode_high_fields{{
    {"Cycle type:", 20, {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"}},
    {"Texture filtering:", 12, {"G_TF_POINT", nullptr, "G_TF_BILERP", "G_TF_AVERAGE"}},
    {"Texture detail:", 17, {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"}},
    {"Texture LUT:", 14, {"G_TT_NONE", nullptr, "G_TT_RGBA16", "G_TT_IA16"}},
    {"Alpha Dither:", 4, {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"}},
    {"RGB Dither:", 6, {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"}},
}};

// The video interface's status register.
inline constexpr Names4 vi_types{"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
inline constexpr Names4 vi_anti_aliasing{"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                         nullptr};

// A bit range of a register and the line that shows it.
struct BitField {
    const char* format; // one %u
    uint32_t shift;
    uint32_t width;

    constexpr uint32_t of(uint32_t value) const { return (value >> shift) & ((uint32_t{1} << width) - 1); }
};
inline constexpr std::array<BitField, 6> vi_status_flags{{{"Gamma Dither Enable: %u", 2, 1},
                                                          {"Gamma Correction Enable: %u", 3, 1},
                                                          {"Divot Enable: %u", 4, 1},
                                                          {"V Bus Clock Enable: %u", 5, 1},
                                                          {"Serrate: %u", 6, 1},
                                                          {"Test Mode: %u", 7, 1}}};
inline constexpr std::array<BitField, 4> vi_status_tail{{{"Reserved: %u", 10, 1},
                                                         {"Diagnostics: %u", 11, 1},
                                                         {"Pixel Advance: %u", 12, 4},
                                                         {"Dither Filter: %u", 16, 1}}};
inline constexpr std::array<BitField, 4> vi_burst{{{"H Sync Width: %u", 0, 8},
                                                   {"Color Width: %u", 8, 8},
                                                   {"V Sync Width: %u", 16, 4},
                                                   {"Color Start: %u", 20, 10}}};
inline constexpr std::array<BitField, 2> vi_h_sync{{{"H Sync: %u", 0, 12}, {"Leap: %u", 16, 5}}};
inline constexpr std::array<BitField, 2> vi_leap{{{"Leap A: %u", 16, 12}, {"Leap B: %u", 0, 12}}};
inline constexpr std::array<BitField, 2> vi_h_region{{{"H Start: %u", 16, 10}, {"H End: %u", 0, 10}}};
inline constexpr std::array<BitField, 2> vi_v_region{{{"V Start: %u", 16, 10}, {"V End: %u", 0, 10}}};

// The name of `value` in a table, "Unknown" when it has none; with `showValue`, "Unknown (<value>)".
template <size_t N>
std::string nameOf(const std::array<const char*, N>& names, uint32_t value, bool showValue) {
    if (value < N && names[value] != nullptr) {
        return names[value];
    }
    return showValue ? "Unknown (" + std::to_string(static_cast<int32_t>(value)) + ")" : "Unknown";
}

// Every table, for the test that walks them.
struct NamedTable {
    const char* what;
    std::span<const char* const> names;
};
inline constexpr std::array<NamedTable, 11> all_tables{{
    {"image formats", image_formats},
    {"pixel sizes", pixel_sizes},
    {"addressing", addressing},
    {"blender colours", blender_colors},
    {"blender alphas", blender_alphas},
    {"blender inverse alphas", blender_inverse_alphas},
    {"alpha compare", alpha_compare},
    {"coverage destination", coverage_destination},
    {"z mode", z_mode},
    {"video types", vi_types},
    {"video anti-aliasing", vi_anti_aliasing},
}};

} // namespace Lumarc::DebuggerNames
