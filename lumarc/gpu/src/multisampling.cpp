/*
 * Builds a multisampling record from a sample count by copying a fixed table of positions into it.
 * Without device support the record keeps its defaults and the requested count is ignored.
 */
#include "lumarc/multisampling.hpp"

#include <span>

namespace Lumarc {
namespace {

// Sixteenths of a pixel from the pixel centre, in sample order.
constexpr quarn::RenderMultisamplingLocation positions2[] = {{2, 2}, {6, 6}};
constexpr quarn::RenderMultisamplingLocation positions4[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
constexpr quarn::RenderMultisamplingLocation positions8[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1},
                                                             {1, 6}, {0, 3}, {5, 7}, {7, 0}};

// A count without a table gives an empty span. The tables are static, so the returned view stays
// valid.
std::span<const quarn::RenderMultisamplingLocation> samplePositions(uint32_t sampleCount) {
    switch (sampleCount) {
    case 2:
        return positions2;
    case 4:
        return positions4;
    case 8:
        return positions8;
    default:
        return {};
    }
}

} // namespace

quarn::RenderMultisampling makeRenderMultisampling(uint32_t sampleCount, bool sampleLocationsSupported) {
    quarn::RenderMultisampling multisampling;
    if (!sampleLocationsSupported) {
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    std::span<const quarn::RenderMultisamplingLocation> positions = samplePositions(sampleCount);
    for (size_t i = 0; i < positions.size(); i++) {
        multisampling.sampleLocations[i] = positions[i];
    }
    // A supported count without a table, such as 1, keeps its count but leaves custom locations
    // off.
    multisampling.sampleLocationsEnabled = !positions.empty();
    return multisampling;
}

} // namespace Lumarc
