/*
 * Compares the count, the enable flag and all the sample positions of the record for supported and
 * unsupported devices.
 */
#include "lumarc/multisampling.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace Lumarc {
namespace {

// Turns the locations into integer pairs, which compare directly as a vector. Unused slots are
// included.
std::vector<std::pair<int, int>> positions(const quarn::RenderMultisampling& multisampling) {
    std::vector<std::pair<int, int>> result;
    for (auto location : multisampling.sampleLocations) {
        result.emplace_back(location.x, location.y);
    }
    return result;
}

TEST(Multisampling, FixedPositionsWhereTheDeviceCanPlaceThem) {
    struct Case {
        uint32_t samples;
        bool capability;
        uint32_t expectedCount;
        bool enabled;
        std::vector<std::pair<int, int>> first;
    };
    // With support, a count of 1 still leaves locations disabled. Without it, requests for 4 and 8
    // both fall back to one sample.
    const Case cases[] = {
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {4, false, 1, false, {}},
        {8, false, 1, false, {}},
    };
    for (const Case& test : cases) {
        quarn::RenderMultisampling multisampling = makeRenderMultisampling(test.samples, test.capability);
        EXPECT_EQ(multisampling.sampleCount, test.expectedCount) << test.samples;
        EXPECT_EQ(multisampling.sampleLocationsEnabled, test.enabled) << test.samples;
        std::vector<std::pair<int, int>> expected = test.first;
        // Padding to 16 entries with zeros also checks that slots beyond the table were left
        // untouched.
        expected.resize(16, {0, 0});
        EXPECT_EQ(positions(multisampling), expected) << test.samples << " " << test.capability;
    }
}

} // namespace
} // namespace Lumarc
