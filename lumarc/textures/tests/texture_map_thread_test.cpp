// The texture map under ThreadSanitizer: the renderer front flips replacementsEnabled on a debug key
// without the map's lock while the workload thread looks textures up under it, and the upload
// thread publishes under the lock the batched lookups take.
#include "lumarc/textures/texture_map.hpp"

#include <atomic>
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

// The workload thread's batched lookups take the lock the upload thread publishes under: textures
// added meanwhile are found by later frames, never half added.
TEST(TextureMapThreads, BatchedLookupsRunWhileUploadsArePublished) {
    TextureMap map;
    std::mutex textureMapMutex;
    std::atomic<uint64_t> published = 0;
    std::thread uploads([&] {
        for (uint64_t hash = 1; hash <= 2000; ++hash) {
            auto texture = std::make_unique<Texture>();
            texture->width = 4;
            texture->height = 2;
            std::lock_guard lock(textureMapMutex);
            map.add(hash, 0, std::move(texture));
            published = hash;
        }
    });
    for (uint64_t frame = 1; published < 2000; ++frame) {
        const uint64_t seen = published;
        std::vector<TextureUse> uses(300);
        for (size_t i = 0; i < uses.size(); ++i) {
            uses[i].hash = 1 + (i * 13 + frame) % 2000;
        }
        useTextures(map, textureMapMutex, frame, uses);
        for (const TextureUse& use : uses) {
            if (use.hash <= seen) {
                ASSERT_TRUE(use.found) << use.hash;
            }
            if (use.found) {
                EXPECT_EQ(use.dimensions, (std::array<float, 3>{4, 2, 1}));
            }
        }
    }
    uploads.join();
}

} // namespace
} // namespace Lumarc
