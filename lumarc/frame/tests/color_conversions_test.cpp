/*
 * Checks the colour and depth conversions: each 16-bit input is compared exactly with a table read
 * from a file, and the 32-bit ones are tested by round trips, rounding and clamping.
 */
#include "lumarc/frame/color_conversions.hpp"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace Lumarc {
namespace {

// Written at build time by pixel_formats.py from the console's published formats.
std::vector<float> referenceValues() {
    std::ifstream file(LUMARC_PIXEL_FORMATS_FILE, std::ios::binary);
    // Four colour floats per value come first, then one depth float per value: value 2 has its
    // colour at 8 to 11 and its depth at 262146.
    std::vector<float> values(65536 * 5);
    file.read(reinterpret_cast<char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    // A short read fails here, yet the vector keeps its full size, so later indexing stays in
    // range.
    EXPECT_TRUE(file) << "missing " << LUMARC_PIXEL_FORMATS_FILE;
    return values;
}

TEST(ColorConversions, EveryRGBA5551AndDepthValueMatchesThePublishedFormats) {
    const std::vector<float> reference = referenceValues();
    // A 16-bit counter would wrap to 0 and never end the loop.
    for (uint32_t value = 0; value < 65536; value++) {
        const Float4 color = rgba16ToFloat4(static_cast<uint16_t>(value));
        const float* expected = &reference[value * 4];
        ASSERT_EQ(color, (Float4{expected[0], expected[1], expected[2], expected[3]})) << std::hex << value;
        ASSERT_EQ(depth16ToFloat(static_cast<uint16_t>(value)), reference[65536 * 4 + value])
            << std::hex << value;
    }
    EXPECT_EQ(depth16ToFloat(0xFFFF), 1.0f);
    EXPECT_EQ(depth16ToFloat(0), 0.0f);
}

TEST(ColorConversions, RGBA32RoundTripsAndRoundsHalvesDown) {
    for (uint32_t value : {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x80FF0001u, 0xDEADBEEFu}) {
        EXPECT_EQ(float4ToRGBA32(rgba32ToFloat4(value)), value) << std::hex << value;
    }
    // Red is the top byte and alpha the lowest, so 0x80 gives 128 / 255.
    EXPECT_EQ(rgba32ToFloat4(0xFF000080u), (Float4{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    // 127.5 stays 127; just above a half rounds up; out of range clamps.
    EXPECT_EQ(float4ToRGBA32({0.5f, 0.5f, 0.5f, 0.5f}), 0x7F7F7F7Fu);
    EXPECT_EQ(float4ToRGBA32({127.6f / 255.0f, 0.0f, 0.0f, 0.0f}), 0x80000000u);
    EXPECT_EQ(float4ToRGBA32({-1.0f, 2.0f, -0.001f, 1.001f}), 0x00FF00FFu);
}

} // namespace
} // namespace Lumarc
