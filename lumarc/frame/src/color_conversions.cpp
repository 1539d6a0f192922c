/*
 * Unpacks 16- and 32-bit colours and 16-bit depth into floats from 0 to 1, and packs float colours
 * back into 32 bits.
 */
#include "lumarc/frame/color_conversions.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {
namespace {

float channel5(uint32_t value) {
    const uint32_t c = value & 0x1F;
    // Repeating the top three bits at the bottom makes 31 reach 255 exactly; a plain shift would
    // stop at 248.
    return static_cast<float>((c << 3) | (c >> 2)) / 255.0f;
}

float channel8(uint32_t value) {
    return static_cast<float>(value & 0xFF) / 255.0f;
}

uint32_t toByte(float value) {
    const float scaled = std::clamp(value * 255.0f, 0.0f, 255.0f);
    const float whole = std::floor(scaled);
    // 1.9999999 keeps a fraction of exactly one half from rounding up.
    return static_cast<uint32_t>(whole) + static_cast<uint32_t>((scaled - whole) * 1.9999999f);
}

} // namespace

Float4 rgba16ToFloat4(uint16_t value) {
    return {channel5(value >> 11), channel5(value >> 6), channel5(value >> 1), (value & 1) ? 1.0f : 0.0f};
}

Float4 rgba32ToFloat4(uint32_t value) {
    return {channel8(value >> 24), channel8(value >> 16), channel8(value >> 8), channel8(value)};
}

uint32_t float4ToRGBA32(const Float4& color) {
    return (toByte(color.x) << 24) | (toByte(color.y) << 16) | (toByte(color.z) << 8) | toByte(color.w);
}

float depth16ToFloat(uint16_t value) {
    const uint32_t exponent = value >> 13;
    const uint32_t mantissa = (value >> 2) & 0x7FF;
    const uint32_t shift = exponent <= 6 ? 6 - exponent : 0;
    // The exponents' ranges join up: 6 ends at 0x3F7FF and 7 starts at 0x3F800, where a full
    // mantissa gives 262143, or 1.0.
    const uint32_t z = (mantissa << shift) + 0x40000 - (0x40000 >> exponent);
    return static_cast<float>(z) / 262143.0f;
}

} // namespace Lumarc
