/*
 * Pins the contents of the warp table: a few values at compile time, then the shape of each area,
 * the scene ids and the names at run time. The tests only read the table and share no state, so
 * their order doesn't matter. Adding or removing an area, scene or entrance breaks the counts
 * here, which have to change with the table.
 */
#include "zorvek/game/debug_warp_table.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace merva64 {
namespace {

static_assert(debug_warp_table.size() == 9);
static_assert(debug_warp_table[8].scenes[0].entrances.size() == 17);
static_assert(debug_warp_table[3].name == "Area 3");

TEST(DebugWarpTable, AreasHoldTheirScenesAndEntrancesInTableOrder) {
    struct Shape {
        size_t scenes, entrances;
        uint16_t first_scene_id, second_scene_id;
    };
    // One row per area in table order: its scenes, its entrances summed over those scenes, and the
    // ids of its first two scenes, which catch a swap that leaves the counts alone.
    const Shape shapes[] = {
        {20, 79, 0, 8},  {14, 58, 12, 4}, {15, 54, 50, 60}, {15, 87, 34, 64}, {17, 56, 32, 10},
        {2, 18, 76, 84}, {6, 31, 6, 62},  {6, 7, 2, 78},    {5, 35, 20, 46},
    };
    // Stops the test on a mismatch, since the loop indexes the table by the rows of `shapes`.
    ASSERT_EQ(debug_warp_table.size(), std::size(shapes));
    size_t scenes = 0, entrances = 0;
    for (size_t a = 0; a < std::size(shapes); ++a) {
        SCOPED_TRACE(a);
        const WarpArea& area = debug_warp_table[a];
        size_t area_entrances = 0;
        for (const WarpScene& scene : area.scenes)
            area_entrances += scene.entrances.size();
        EXPECT_EQ(area.scenes.size(), shapes[a].scenes);
        EXPECT_EQ(area_entrances, shapes[a].entrances);
        EXPECT_EQ(area.scenes[0].scene_id, shapes[a].first_scene_id);
        EXPECT_EQ(area.scenes[1].scene_id, shapes[a].second_scene_id);
        scenes += area.scenes.size();
        entrances += area_entrances;
    }
    EXPECT_EQ(scenes, 100u);
    EXPECT_EQ(entrances, 425u);
}

TEST(DebugWarpTable, SceneIdsAreEvenUniqueAndLeaveOnlyTheUnusedOnesOut) {
    std::set<uint16_t> ids;
    for (const WarpArea& area : debug_warp_table) {
        for (const WarpScene& scene : area.scenes) {
            EXPECT_EQ(scene.scene_id % 2, 0) << scene.scene_id;
            EXPECT_LE(scene.scene_id, 218) << scene.scene_id;
            // `insert` reports false for an id already in the set, so a duplicate fails here.
            EXPECT_TRUE(ids.insert(scene.scene_id).second) << scene.scene_id;
        }
    }
    std::vector<uint16_t> unused;
    // The even ids from 0 to 218 are 110; the ten unused ones leave the 100 scenes counted above.
    for (uint16_t id = 0; id <= 218; id += 2) {
        if (!ids.contains(id))
            unused.push_back(id);
    }
    EXPECT_EQ(unused, (std::vector<uint16_t>{16, 18, 22, 24, 26, 28, 30, 92, 110, 176}));
}

TEST(DebugWarpTable, NamesArePrintableLabelsOfTheirNumbers) {
    std::vector<std::string_view> names;
    for (const WarpArea& area : debug_warp_table) {
        names.push_back(area.name);
        for (const WarpScene& scene : area.scenes) {
            names.push_back(scene.name);
            names.insert(names.end(), scene.entrances.begin(), scene.entrances.end());
        }
    }
    EXPECT_EQ(names.size(), 9u + 100u + 425u);
    for (std::string_view name : names) {
        EXPECT_GE(name.size(), 4u) << name;
        EXPECT_LE(name.size(), 57u) << name;
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
            << name;
    }
    EXPECT_EQ(debug_warp_table[0].name, "Area 0");
    // 0xDA is 218, the highest id the table may hold.
    EXPECT_EQ(debug_warp_table[0].scenes[19].name, "Scene 0xDA");
    EXPECT_EQ(debug_warp_table[4].scenes[5].name, "Scene 0x5A");
    EXPECT_EQ(debug_warp_table[8].scenes[0].entrances[16], "Entrance 16");
    EXPECT_EQ(debug_warp_table[0].scenes[0].entrances[1], "Entrance 1");
}

} // namespace
} // namespace merva64
