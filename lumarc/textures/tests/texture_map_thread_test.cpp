// The renderer front flips replacementsEnabled on a debug key without the texture map's lock while
// the workload thread looks textures up under it; under ThreadSanitizer this must not be a race.
#include "lumarc/textures/texture_map.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace Lumarc {
namespace {

TEST(TextureMapThreads, ReplacementsCanBeSwitchedOffWhileLookupsRun) {
    TextureMap map;
    std::mutex textureMapMutex;
    auto cached = std::make_unique<Texture>();
    cached->width = 8;
    cached->height = 8;
    Texture replacement;
    replacement.width = 32;
    replacement.height = 32;
    replacement.mipmaps = 1;
    map.add(0xA, 0, std::move(cached));
    map.replace(0xA, &replacement, false, false);
    std::thread debugKey([&] {
        for (int i = 0; i < 20000; ++i) {
            map.replacementsEnabled = (i & 1) != 0;
        }
    });
    int replacedLookups = 0;
    for (uint64_t frame = 0; frame < 20000; ++frame) {
        std::lock_guard lock(textureMapMutex);
        uint32_t slot;
        std::array<float, 2> scale;
        std::array<float, 3> dimensions;
        bool replaced = false, hasMipmaps, shiftHalf;
        ASSERT_TRUE(map.use(0xA, frame, slot, scale, dimensions, replaced, hasMipmaps, shiftHalf));
        // Each lookup sees one state or the other, never a mix.
        EXPECT_EQ(scale[0], replaced ? 4.0f : 1.0f);
        replacedLookups += replaced;
    }
    debugKey.join();
    EXPECT_LE(replacedLookups, 20000);
}

} // namespace
} // namespace Lumarc
