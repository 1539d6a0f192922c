// The console's pixel and depth encodings as float colours, and back. Free of state; any thread.
#pragma once

#include "lumarc/float4.hpp"

#include <cstdint>

namespace Lumarc {

// RGBA5551 (red in bits 11-15, green 6-10, blue 1-5, coverage in bit 0): each 5-bit channel c is
// widened to (c << 3) | (c >> 2) and divided by 255; alpha is exactly 1 or 0.
Float4 rgba16ToFloat4(uint16_t value);
// RGBA8888 packed with red in the top byte; each byte over 255.
Float4 rgba32ToFloat4(uint32_t value);
// Back to RGBA8888: each channel times 255 clamped to [0, 255]; a fraction above one half rounds up,
// exactly one half rounds down.
uint32_t float4ToRGBA32(const Float4& color);
// The console's compressed 16-bit depth (exponent in bits 13-15, mantissa in bits 2-12, the delta-z
// bits 0-1 ignored) decompressed to 18 bits and scaled to [0, 1].
float depth16ToFloat(uint16_t value);

} // namespace Lumarc
