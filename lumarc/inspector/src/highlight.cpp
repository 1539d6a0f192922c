/*
 * Packs a highlight colour of four floats into 32 bits.
 */
#include "highlight.hpp"

#include "lumarc/frame/color_conversions.hpp"

namespace Lumarc {

uint32_t packHighlight(const std::array<float, 4>& color) {
    return float4ToRGBA32(color);
}

} // namespace Lumarc
