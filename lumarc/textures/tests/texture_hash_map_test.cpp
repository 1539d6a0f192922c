// The flat hash map against std::unordered_map on random inserts, lookups and erases over a small key
// space, so that runs of colliding entries form, wrap around the array's end and are shifted back.
#include "lumarc/textures/texture_hash_map.hpp"

#include <gtest/gtest.h>
#include <random>
#include <unordered_map>

namespace Lumarc {
namespace {

TEST(TextureHashMap, AgreesWithUnorderedMapOnRandomOperations) {
    std::mt19937_64 random(29);
    for (const uint64_t keySpace : {8ull, 40ull, 600ull}) {
        TextureHashMap map;
        std::unordered_map<uint64_t, uint32_t> reference;
        for (uint32_t step = 0; step < 60000; ++step) {
            // Keys that differ only in their high bits share low bits, and the reverse.
            const uint64_t index = random() % keySpace;
            const uint64_t key = (step & 1) ? index << 40 : index * 0x9E3779B97F4A7C15ull;
            switch (random() % 3) {
            case 0:
                EXPECT_EQ(map.emplace(key, step), reference.emplace(key, step).second) << step;
                break;
            case 1:
                EXPECT_EQ(map.erase(key), reference.erase(key) == 1) << step;
                break;
            default: {
                const uint32_t* found = map.find(key);
                const auto expected = reference.find(key);
                ASSERT_EQ(found != nullptr, expected != reference.end()) << step;
                if (found != nullptr) {
                    EXPECT_EQ(*found, expected->second) << step;
                }
            }
            }
            ASSERT_EQ(map.size(), reference.size());
        }
        for (const auto& [key, slot] : reference) {
            ASSERT_NE(map.find(key), nullptr);
            EXPECT_EQ(*map.find(key), slot);
        }
    }
    TextureHashMap empty;
    EXPECT_EQ(empty.find(0), nullptr);
    EXPECT_FALSE(empty.erase(0));
}

} // namespace
} // namespace Lumarc
