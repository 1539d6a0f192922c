// The map panel's markers, translated, against the harness: a group per marker keyed by its entry,
// visited from the last entry down, the range limit, the hidden panel and the second mode.
#include "play_view.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t markers = 0x80175A10, marker_size = 40;

uint32_t entry(uint32_t j) {
    return markers + marker_size * j;
}

struct Map {
    Harness h;
    PlayView view{h};

    Map() {
        h.store_u32(0x80177880, 1); // the first mode's panel is up
        h.store_u32(0x80178234, 3);
    }
    void mark(uint32_t j, uint16_t kind, float x, float z) {
        h.store_u32(entry(j), 0x01000000u | kind);
        h.store_f32(entry(j) + 0x04, x);
        h.store_f32(entry(j) + 0x0C, z);
    }
    ListWalk draw() {
        h.store_u32(cursor_word, list_start);
        ListWalk walk = walk_routine(
            h, [&] { EXPECT_EQ(h.call(h.address_of("patch_draw_interpolated_8008a4dc")).r2, 0); });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        return walk;
    }
};

TEST(MapMarkers, EachActiveMarkerInRangeIsGroupedByItsEntryFromTheLastEntryDown) {
    Map map;
    map.mark(3, 0x10, 100.0f, 200.0f);
    map.mark(10, 0x10, 13500.0f, 0.0f); // exactly at the range limit: not drawn, still active
    map.mark(11, 0x10, 0.0f, -13500.0f);
    map.mark(64, 0x67, -50.0f, 50.0f);
    EXPECT_EQ(groups(map.draw()), (std::vector<Group>{{entry(64), 0x88AAD}, {entry(3), 0x88AAD}}));
    for (const auto& [j, active] : {std::pair{3u, 0u}, {10u, 1u}, {11u, 1u}, {64u, 0u}}) {
        EXPECT_EQ(map.h.load_u8(entry(j)), active) << j;
    }
    EXPECT_EQ(map.h.load_f32(entry(64) + 0x10), 45.0f); // the beacon kind's heading
    const std::vector<Call> kinds = map.h.calls_of(main_section, 0x80089E98);
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].a[0], 0x67u);
}

TEST(MapMarkers, AHiddenPanelWritesNothingAndWaitsSlidOut) {
    Map map;
    map.mark(3, 0x10, 100.0f, 200.0f);
    map.h.store_u32(0x80177838, 1);
    EXPECT_TRUE(map.draw().commands.empty());
    EXPECT_EQ(map.h.load_f32(0x800D1E10), 60.0f);
    EXPECT_TRUE(map.h.calls_of(main_section, 0x8008A240).empty());
    EXPECT_EQ(map.h.load_u8(entry(3)), 1u);
}

TEST(MapMarkers, OnlyTheFirstModeDrawsTheStagesImage) {
    for (bool second : {false, true}) {
        Map map;
        map.h.store_u32(0x80178234, 14);
        map.h.store_u32(0x801778E8, second);
        map.h.store_u32(0x80177E7C, 1);
        map.draw();
        EXPECT_EQ(map.h.calls_of(main_section, 0x8008A240).size(), 1u);
        EXPECT_EQ(map.h.calls_of(main_section, 0x8009D994).size(), second ? 0u : 1u);
    }
}

} // namespace
} // namespace zorvek::patches::testing
