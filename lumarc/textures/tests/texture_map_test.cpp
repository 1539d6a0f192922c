// The texture map and the replacement pool on fake textures: no GPU is needed, a texture's deletion
// shows through the counted stand-in for its GPU object.
#include "lumarc/textures/texture_map.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <tuple>

namespace Lumarc {
namespace {

constexpr uint64_t MiB = 1 << 20;

struct CountedRenderTexture : quarn::RenderTexture {
    explicit CountedRenderTexture(int* deleted) : deleted(deleted) {}
    ~CountedRenderTexture() override { ++*deleted; }
    std::unique_ptr<quarn::RenderTextureView>
    createTextureView(const quarn::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    int* deleted;
};

class TextureMapTest : public ::testing::Test {
protected:
    std::unique_ptr<Texture> fake(uint32_t width = 32, uint32_t height = 16, uint32_t mipmaps = 1,
                                  uint64_t memorySize = 0) {
        auto texture = std::make_unique<Texture>();
        texture->texture = std::make_unique<CountedRenderTexture>(&deleted);
        texture->width = width;
        texture->height = height;
        texture->mipmaps = mipmaps;
        texture->memorySize = memorySize;
        return texture;
    }

    bool use(uint64_t hash, uint64_t frame) {
        lookup = {};
        return map.use(hash, frame, lookup.slot, lookup.scale, lookup.dimensions, lookup.replaced,
                       lookup.hasMipmaps, lookup.shiftHalf);
    }

    bool cached(uint64_t hash) const { return map.hashMap.find(hash) != nullptr; }
    uint32_t slotOf(uint64_t hash) const { return *map.hashMap.find(hash); }

    struct Lookup {
        uint32_t slot = 99;
        std::array<float, 2> scale = {7, 7};
        std::array<float, 3> dimensions = {7, 7, 7};
        bool replaced = true;
        bool hasMipmaps = true;
        bool shiftHalf = true;
    } lookup;
    std::vector<uint64_t> evicted;
    TextureMap map;
    int deleted = 0;
};

TEST_F(TextureMapTest, AMissReportsSlotZeroAndChangesNothing) {
    map.add(0xA, 0, fake());
    map.add(0xB, 0, fake());
    const AccessList order = map.accessList;
    const uint32_t globalVersion = map.globalVersion;
    EXPECT_FALSE(use(0xC, 5));
    EXPECT_EQ(lookup.slot, 0u);
    EXPECT_EQ(lookup.scale, (std::array<float, 2>{1, 1}));
    EXPECT_FALSE(lookup.hasMipmaps);
    EXPECT_FALSE(lookup.shiftHalf);
    EXPECT_EQ(map.globalVersion, globalVersion);
    EXPECT_EQ(map.accessList.front, order.front);
    EXPECT_EQ(map.accessList.towardsBack, order.towardsBack);
    EXPECT_EQ(map.accessList.lastUse, order.lastUse);
}

TEST_F(TextureMapTest, TexturesLiveByTheirAge) {
    struct Case {
        uint64_t created;
        uint64_t lastUse;
        uint64_t survives;
        uint64_t evictedAt;
    };
    // At least 8 frames after the last use, as long as it was in use when longer, at most 128.
    const Case cases[] = {{100, 100, 107, 108}, {0, 50, 99, 100}, {0, 500, 627, 628}, {10, 20, 29, 30}};
    uint64_t hash = 1;
    for (const Case& entry : cases) {
        map.add(hash, entry.created, fake());
        if (entry.lastUse != entry.created) {
            ASSERT_TRUE(use(hash, entry.lastUse));
        }
        EXPECT_FALSE(map.evict(entry.survives, evicted)) << entry.created << "/" << entry.lastUse;
        EXPECT_TRUE(cached(hash));
        EXPECT_TRUE(map.evict(entry.evictedAt, evicted)) << entry.created << "/" << entry.lastUse;
        EXPECT_EQ(evicted, std::vector<uint64_t>{hash});
        EXPECT_FALSE(use(hash, entry.evictedAt));
        ++hash;
    }
}

TEST_F(TextureMapTest, EvictionStopsAtTheFirstTextureUsedThisFrame) {
    map.add(0xA, 0, fake());
    ASSERT_TRUE(use(0xA, 20));
    // Queued long ago and added only now: old enough, but nearer the front than A.
    map.add(0xB, 0, fake());
    EXPECT_FALSE(map.evict(20, evicted));
    EXPECT_TRUE(cached(0xB));
    // On an empty cache the result list is emptied all the same.
    TextureMap empty;
    evicted = {1, 2, 3};
    EXPECT_FALSE(empty.evict(1000, evicted));
    EXPECT_TRUE(evicted.empty());
}

TEST_F(TextureMapTest, TheLastFreedSlotIsReusedFirstWithAHigherVersion) {
    map.add(0xA, 0, fake());
    map.add(0xB, 0, fake());
    map.add(0xC, 0, fake());
    ASSERT_TRUE(use(0xB, 10));
    const uint32_t versionOfC = map.versions[2];
    // From the least recently used end: A, then C; B was used at frame 10.
    ASSERT_TRUE(map.evict(10, evicted));
    EXPECT_EQ(evicted, (std::vector<uint64_t>{0xA, 0xC}));
    EXPECT_EQ(map.versions[2], versionOfC); // eviction itself leaves the version
    EXPECT_EQ(map.slotHashes[0], 0u);
    EXPECT_EQ(map.cachedTextures[0], nullptr);
    map.add(0xD, 10, fake());
    EXPECT_EQ(slotOf(0xD), 2u);
    EXPECT_EQ(map.versions[2], versionOfC + 1);
    map.add(0xE, 10, fake());
    EXPECT_EQ(slotOf(0xE), 0u);
    map.add(0xF, 10, fake());
    EXPECT_EQ(slotOf(0xF), 3u);
    EXPECT_EQ(map.slotCount(), 4u);
}

TEST_F(TextureMapTest, ReplacementsScaleTheLookupAndCanBeHidden) {
    map.add(0xA, 0, fake(32, 16));
    auto withMips = fake(128, 32, 3);
    auto single = fake(64, 64, 1);
    const uint32_t versionBefore = map.versions[0];
    map.replace(0xA, withMips.get(), true, false);
    EXPECT_EQ(map.versions[0], versionBefore + 1);
    ASSERT_TRUE(use(0xA, 1));
    EXPECT_TRUE(lookup.replaced);
    EXPECT_EQ(lookup.scale, (std::array<float, 2>{4, 2}));
    EXPECT_EQ(lookup.dimensions, (std::array<float, 3>{128, 32, 3}));
    EXPECT_TRUE(lookup.hasMipmaps);
    EXPECT_TRUE(lookup.shiftHalf);

    // The same replacement again only changes the half-texel bit.
    const uint32_t globalVersion = map.globalVersion;
    map.replace(0xA, withMips.get(), false, false);
    EXPECT_EQ(map.globalVersion, globalVersion);
    ASSERT_TRUE(use(0xA, 1));
    EXPECT_FALSE(lookup.shiftHalf);

    map.replace(0xA, single.get(), false, false);
    ASSERT_TRUE(use(0xA, 1));
    EXPECT_FALSE(lookup.hasMipmaps);

    map.replacementsEnabled = false;
    ASSERT_TRUE(use(0xA, 2));
    EXPECT_FALSE(lookup.replaced);
    EXPECT_EQ(lookup.scale, (std::array<float, 2>{1, 1}));
    EXPECT_EQ(lookup.dimensions, (std::array<float, 3>{32, 16, 1}));
    EXPECT_FALSE(lookup.hasMipmaps);
    EXPECT_EQ(map.replacements[0], single.get());
    map.replacementsEnabled = true;
    ASSERT_TRUE(use(0xA, 3));
    EXPECT_TRUE(lookup.replaced);

    // A hash that is not cached takes no replacement.
    map.replace(0xB, single.get(), true, false);
    EXPECT_FALSE(cached(0xB));
}

// The batched lookups of a frame give what one lookup per draw gives, in the same order: the same
// results, and the same access order, which the eviction of a later frame shows.
TEST_F(TextureMapTest, BatchedLookupsMatchOneLookupPerDraw) {
    TextureMap single;
    std::vector<std::unique_ptr<Texture>> replacements;
    for (uint64_t i = 0; i < 300; ++i) {
        for (TextureMap* target : {&map, &single}) {
            target->add(i * 3 + 1, i % 20, fake(8 + i % 5, 4 + i % 3));
        }
        if (i % 7 == 0) {
            replacements.push_back(fake(64, 32, 1 + i % 3));
            for (TextureMap* target : {&map, &single}) {
                target->replace(i * 3 + 1, replacements.back().get(), i % 2 == 0, false);
            }
        }
    }
    std::mutex mutex;
    for (uint64_t frame = 20; frame < 26; ++frame) {
        // 1,000 lookups (past several batches), some of hashes that are not cached.
        std::vector<TextureUse> uses(1000);
        for (size_t call = 0; call < uses.size(); ++call) {
            uses[call].hash = (call * 7919 + frame * 31) % 1000;
            uses[call].dimensions = {5, 6, 7};
        }
        map.replacementsEnabled = frame != 23;
        single.replacementsEnabled = frame != 23;
        useTextures(map, mutex, frame, uses);
        for (const TextureUse& use : uses) {
            TextureUse plain;
            plain.hash = use.hash;
            plain.dimensions = {5, 6, 7};
            plain.found = single.use(plain.hash, frame, plain.slot, plain.scale, plain.dimensions,
                                     plain.replaced, plain.hasMipmaps, plain.shiftHalf);
            ASSERT_EQ(std::tie(use.found, use.slot, use.scale, use.dimensions, use.replaced, use.hasMipmaps,
                               use.shiftHalf),
                      std::tie(plain.found, plain.slot, plain.scale, plain.dimensions, plain.replaced,
                               plain.hasMipmaps, plain.shiftHalf))
                << std::hex << use.hash;
        }
    }
    std::vector<uint64_t> evictedSingle;
    EXPECT_TRUE(map.evict(40, evicted));
    single.evict(40, evictedSingle);
    EXPECT_EQ(evicted, evictedSingle);
}

class ReplacementPoolTest : public TextureMapTest {
protected:
    // A streamed image of the first pack, in the pool and requested.
    Texture* stream(const std::string& path, uint64_t size) {
        map.replacementMap.requestedPaths.resize(1);
        map.replacementMap.requestedPaths[0].insert(path);
        map.replacementMap.addLoadedTexture(fake(64, 64, 1, size), 0, path, true);
        return map.replacementMap.getLoadedTexture(0, path);
    }
    ReplacementMap& pool = map.replacementMap;
};

TEST_F(ReplacementPoolTest, SlotsHoldOneReferenceOnTheirTrackedReplacement) {
    Texture* first = stream("a.dds", 10 * MiB);
    Texture* second = stream("b.dds", 20 * MiB);
    EXPECT_EQ(pool.cachedBytes, 30 * MiB);
    EXPECT_EQ(pool.usedBytes, 0u);
    map.add(0xA, 0, fake());
    map.add(0xB, 0, fake());
    map.replace(0xA, first, false, true);
    map.replace(0xB, first, false, true);
    EXPECT_EQ(pool.loadedByTexture.at(first)->references, 2u);
    EXPECT_EQ(pool.usedBytes, 10 * MiB); // counted once however many slots show it
    EXPECT_EQ(pool.unreferencedTextures, std::list<Texture*>{second});
    // Another replacement releases the old reference; eviction of the slot releases the last one.
    map.replace(0xA, second, false, true);
    EXPECT_EQ(pool.loadedByTexture.at(first)->references, 1u);
    EXPECT_EQ(pool.usedBytes, 30 * MiB);
    ASSERT_TRUE(use(0xA, 10));
    ASSERT_TRUE(map.evict(10, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{0xB});
    EXPECT_EQ(pool.unreferencedTextures, std::list<Texture*>{first});
    EXPECT_EQ(pool.usedBytes, 20 * MiB);
    // An untracked replacement takes no reference.
    map.replace(0xA, first, false, false);
    EXPECT_EQ(pool.loadedByTexture.at(second)->references, 0u);
    EXPECT_EQ(pool.usedBytes, 0u);
}

TEST_F(ReplacementPoolTest, ThePoolEvictsTheTexturesReleasedLongestAgo) {
    pool.maxBytes = 100 * MiB;
    // A preloaded image larger than the limit on its own: counted by the caller, never evicted.
    pool.addLoadedTexture(fake(64, 64, 1, 120 * MiB), 0, "preloaded.dds", false);
    pool.usedBytes += 120 * MiB;
    pool.cachedBytes += 120 * MiB;
    std::vector<Texture*> streamed;
    for (int i = 0; i < 15; ++i) {
        streamed.push_back(stream("s" + std::to_string(i) + ".dds", 10 * MiB));
    }
    // s0 is shown by a slot; the others were released in the order they arrived, s1 longest ago.
    map.add(0xA, 0, fake());
    map.replace(0xA, streamed[0], false, true);
    pool.evictToPoolLimit(map.evictedTextures);
    // Everything evictable goes, since the preloaded image alone exceeds the limit.
    EXPECT_EQ(map.evictedTextures.size(), 14u);
    EXPECT_EQ(pool.cachedBytes, 130 * MiB);
    EXPECT_NE(pool.getLoadedTexture(0, "s0.dds"), nullptr);
    EXPECT_NE(pool.getLoadedTexture(0, "preloaded.dds"), nullptr);
    EXPECT_EQ(pool.requestedPaths[0], std::unordered_set<std::string>{"s0.dds"});

    // Without the preloaded image: 150 MiB of unreferenced streams come down to 100 MiB, oldest first.
    map.replacementMap = {};
    map.evictedTextures.clear();
    pool.maxBytes = 100 * MiB;
    for (int i = 0; i < 15; ++i) {
        stream("s" + std::to_string(i) + ".dds", 10 * MiB);
    }
    pool.evictToPoolLimit(map.evictedTextures);
    EXPECT_EQ(pool.cachedBytes, 100 * MiB);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(pool.getLoadedTexture(0, "s" + std::to_string(i) + ".dds") != nullptr, i >= 5) << i;
        EXPECT_EQ(pool.requestedPaths[0].count("s" + std::to_string(i) + ".dds") != 0, i >= 5) << i;
    }
}

TEST_F(ReplacementPoolTest, EvictedTexturesAreDeletedWhenTheLockCounterGoesFromOneToZero) {
    map.add(0xA, 0, fake());
    map.add(0xB, 0, fake());
    map.incrementLock();
    map.incrementLock();
    ASSERT_TRUE(map.evict(100, evicted));
    EXPECT_EQ(map.evictedTextures.size(), 2u);
    map.decrementLock(); // 2 -> 1
    EXPECT_EQ(deleted, 0);
    map.decrementLock(); // 1 -> 0
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(map.evictedTextures.empty());

    // Evicted while no work is recorded: they wait for the next pair.
    map.add(0xC, 100, fake());
    stream("p.dds", 10 * MiB);
    ASSERT_TRUE(map.evict(200, evicted));
    pool.evictToPoolLimit(map.evictedTextures);
    EXPECT_EQ(map.evictedTextures.size(), 2u);
    EXPECT_EQ(deleted, 2);
    map.incrementLock();
    EXPECT_EQ(deleted, 2);
    map.decrementLock();
    EXPECT_EQ(deleted, 4);
}

} // namespace
} // namespace Lumarc
