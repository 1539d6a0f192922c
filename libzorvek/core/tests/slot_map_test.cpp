#include "zorvek/slot_map.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Map = zorvekui::SlotMap<uint32_t>;

TEST(SlotMap, EmptyMapValidatesNoKey) {
    Map map;
    for (Map::Key key : {0u, 0x00100000u, 0x00200000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(map.get(key), nullptr) << std::hex << key;
        EXPECT_FALSE(map.erase(key)) << std::hex << key;
    }
}

TEST(SlotMap, KeysNameSlotAndVersion) {
    Map map;
    EXPECT_EQ(map.emplace(10u), 0x00100000u);
    EXPECT_EQ(map.emplace(11u), 0x00100001u);
    EXPECT_EQ(map.emplace(12u), 0x00100002u);
    EXPECT_EQ(*map.get(0x00100001), 11u);
    // Bits 30 and 31 are the caller's: they neither change the lookup nor the erase.
    EXPECT_EQ(*map.get(0x40100002), 12u);
    EXPECT_TRUE(map.erase(0x40100002));
    EXPECT_EQ(map.get(0x00100002), nullptr);
    // Version 0 never validates; an index past the highest one issued is invalid in an open page.
    EXPECT_EQ(map.get(0x00000000), nullptr);
    EXPECT_FALSE(map.erase(0x00000001));
    EXPECT_EQ(map.get(0x00100003), nullptr);
}

TEST(SlotMap, ErasedSlotsReturnOldestFirstOnlyOnceMoreThan64Wait) {
    Map map;
    std::vector<Map::Key> keys;
    for (uint32_t i = 0; i < 70; ++i)
        keys.push_back(map.emplace(i));
    EXPECT_TRUE(map.erase(keys[0]));
    EXPECT_FALSE(map.erase(keys[0]));
    EXPECT_EQ(map.get(keys[0]), nullptr);
    // One waiting key: the next value takes a fresh slot.
    EXPECT_EQ(map.emplace(100u), 0x00100000u + 70);
    for (uint32_t i = 1; i < 65; ++i)
        map.erase(keys[i]);
    // 65 wait now: the first one erased comes back with its next version.
    EXPECT_EQ(map.emplace(101u), 0x00200000u);
    EXPECT_EQ(*map.get(0x00200000), 101u);
    EXPECT_EQ(map.get(0x00100000), nullptr);
    EXPECT_EQ(map.size(), 70u - 65u + 2u);
}

TEST(SlotMap, PageOneOpensAtThe4097thValue) {
    Map map;
    for (uint32_t i = 0; i < 4096; ++i)
        map.emplace(i);
    EXPECT_EQ(map.emplace(4096u), 0x00101000u);
    EXPECT_EQ(*map.get(0x00101000), 4096u);
}

TEST(SlotMap, VersionWrapsFrom1023To1AcrossReuses) {
    Map map;
    std::vector<Map::Key> keys;
    for (uint32_t i = 0; i < 65; ++i)
        keys.push_back(map.emplace(i));
    for (Map::Key key : keys)
        map.erase(key);
    // Slot 0 now waits at version 2 at the head of the queue. Each round takes the head and puts
    // its slot back at the tail, so slot 0 comes round every 65 rounds with one version more.
    std::vector<uint32_t> slot0_versions;
    for (int round = 0; round < 65 * 1023; ++round) {
        const Map::Key key = map.emplace(uint32_t(round));
        ASSERT_NE(map.get(key), nullptr);
        if (Map::slot_of(key) == 0)
            slot0_versions.push_back(Map::version_of(key));
        ASSERT_TRUE(map.erase(key));
        ASSERT_EQ(map.get(key), nullptr);
    }
    ASSERT_EQ(slot0_versions.size(), 1023u);
    EXPECT_EQ(slot0_versions.front(), 2u);
    EXPECT_EQ(slot0_versions[1021], 1023u);
    EXPECT_EQ(slot0_versions[1022], 1u); // after 1023 comes 1, never 0
}

TEST(SlotMap, IterationVisitsLiveValuesInSlotOrderAndClearStartsOver) {
    Map map;
    for (uint32_t i = 0; i < 5; ++i)
        map.emplace(i * 10);
    map.erase(0x00100001);
    map.erase(0x00100003);
    std::vector<std::pair<Map::Key, uint32_t>> seen;
    map.for_each([&](Map::Key key, uint32_t& value) { seen.emplace_back(key, value); });
    EXPECT_EQ(seen, (std::vector<std::pair<Map::Key, uint32_t>>{
                        {0x00100000, 0}, {0x00100002, 20}, {0x00100004, 40}}));
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.get(0x00100000), nullptr);
    EXPECT_EQ(map.emplace(7u), 0x00100000u);
    EXPECT_EQ(map.take_first(), std::optional<uint32_t>(7u));
}

// Values that can be neither copied nor moved are built in their slot and destroyed there, by
// erase, by clear (in slot order) and by the map's end.
TEST(SlotMap, ValuesLiveInPlaceUntilErasedClearedOrTheMapEnds) {
    struct Pinned {
        std::vector<int>* log;
        int id;
        std::mutex lock; // neither copyable nor movable, as a UI context is
        Pinned(std::vector<int>* l, int i) : log(l), id(i) {}
        ~Pinned() { log->push_back(id); }
    };
    std::vector<int> destroyed;
    {
        zorvekui::SlotMap<Pinned> map;
        const auto first = map.emplace(&destroyed, 1);
        Pinned* address = map.get(first);
        for (int i = 2; i <= 5000; ++i)
            map.emplace(&destroyed, i); // a second page: the first value stays where it was
        EXPECT_EQ(map.get(first), address);
        map.erase(first);
        EXPECT_EQ(destroyed, std::vector<int>{1});
        map.clear();
        ASSERT_EQ(destroyed.size(), 5000u);
        EXPECT_EQ(destroyed[1], 2);
        EXPECT_EQ(destroyed.back(), 5000);
        destroyed.clear();
        map.emplace(&destroyed, 9);
    }
    EXPECT_EQ(destroyed, std::vector<int>{9});
}

} // namespace
