// Highlight colours packed as draw calls carry them. Apart from the rest: the frame processing's
// colour helpers and the interpolation's vector type share a name.
#pragma once

#include <array>
#include <cstdint>

namespace Lumarc {

uint32_t packHighlight(const std::array<float, 4>& color);

} // namespace Lumarc
