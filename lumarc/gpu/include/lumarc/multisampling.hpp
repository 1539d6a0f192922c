// The multisampling record of every multisampled target and pipeline: the configured sample count
// with fixed sample positions where the device can place them, else one sample.
#pragma once

#include <cstdint>
#include <quarn/render_interface_types.hpp>

namespace Lumarc {

quarn::RenderMultisampling makeRenderMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

} // namespace Lumarc
