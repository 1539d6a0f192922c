// The object-table walks, translated, against the harness: one group per drawn record keyed by its
// table, kind and slot (or address), the same ids in the mirrored pass and on a cut, the late boss
// kind in the second walk only, which records each table draws, and the items' fog range.
#include "play_view.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t wide_scenery_table = 0x80420000;
constexpr uint32_t scenery = 0x80161B00, bosses = 0x8016F110, sprites = 0x80163400, actors = 0x80163FE0,
                   items = 0x801737E0, effects = 0x80170130;
constexpr uint32_t callback = 0x80077404; // a game routine taking the record, standing in for its draw

struct Lists {
    Harness h;
    PlayView view{h};

    Lists() {
        h.store_u32(0x801782A8, wide_scenery_table);
        h.store_u32(0x80177880, 1); // view mode
        h.store_u32(0x80178234, 3); // stage
        h.script(main_section, 0x80060FE4, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    }
    // A drawn record (state 2) of a kind and slot, drawing through the stand-in callback.
    void place(uint32_t record, uint16_t kind, uint32_t slot, uint8_t state = 2) {
        h.store_u32(record, uint32_t{state} << 24 | kind);
        h.store_u32(record + 0x40, slot);
        h.store_u32(record + 0x1C, callback);
        h.store_f32(record + 0x0C, -500.0f);
    }
    void place_one_of_each() {
        place(wide_scenery_table + 0x58 * 3, 0x90, 0);
        place(scenery + 0x80 * 2, 0x05, 1);
        place(bosses + 0x408, 0x139, 2);
        place(sprites + 0x4C * 4, 0xA5, 0);
        place(actors + 0x2F4 * 7, 0xC4, 9);
        place(items + 0x6C, 0x12, 3);
    }
    void cut(bool on) { h.store_u32(h.data_address_of("camera_cut_flag"), on); }
    ListWalk draw(const char* routine, int32_t pass) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), {static_cast<uint32_t>(pass)}); });
    }
    ListWalk frame(int32_t pass) { return draw("patch_draw_object_lists_8005fb70", pass); }
    ListWalk effect_walk(int32_t pass) { return draw("patch_draw_effects_8006046c", pass); }
};

TEST(ObjectLists, EveryTableKeysItsRecordsAndTheMirroredPassAndACutKeepTheIds) {
    const std::vector<uint32_t> expected = {
        0x50000000 | ((wide_scenery_table + 0x58 * 3) & 0x0FFFFFFF),
        0x40050100,
        0x31390200,
        (sprites + 0x4C * 4) & 0x0FFFFFFF,
        0x10C40900,
        0x70120300,
    };
    for (int32_t pass : {1, -1}) {
        for (bool cut : {false, true}) {
            Lists lists;
            lists.place_one_of_each();
            lists.cut(cut);
            const ListWalk walk = lists.frame(pass);
            EXPECT_EQ(group_ids(walk), expected) << pass << " " << cut;
            for (const OpenedGroup& group : walk.groups) {
                EXPECT_EQ(group.flags, cut ? 0x8005u : 0x88AADu) << std::hex << group.id;
                EXPECT_EQ(group.depth, 1u);
            }
        }
    }
}

TEST(ObjectLists, EachTableDrawsTheRecordsOfItsStatesAndModes) {
    struct Case {
        const char* what;
        uint32_t record;
        uint16_t kind;
        uint8_t state;
        uint32_t view_mode, stage;
        bool grouped;
    };
    const uint32_t wide = wide_scenery_table;
    const Case cases[] = {
        {"wide scenery in state 2", wide, 0x90, 2, 1, 3, true},
        {"wide scenery in state 3", wide, 0x90, 3, 1, 3, false},
        {"wide scenery of the skipped kind", wide, 0x93, 2, 1, 3, false},
        {"wide scenery outside view mode 1", wide, 0x90, 2, 0, 3, false},
        {"wide scenery on stage 16", wide, 0x90, 2, 1, 0x10, false},
        {"scenery in state 3", scenery, 0x05, 3, 0, 3, true},
        {"scenery in state 1", scenery, 0x05, 1, 0, 3, false},
        {"an actor in view mode 3", actors, 0xC4, 2, 3, 3, true},
        {"an item in state 7", items, 0x12, 7, 1, 3, true},
    };
    for (const Case& c : cases) {
        Lists lists;
        lists.place(c.record, c.kind, 1, c.state);
        lists.h.store_u32(0x80177880, c.view_mode);
        lists.h.store_u32(0x80178234, c.stage);
        const ListWalk walk = lists.frame(1);
        EXPECT_EQ(walk.groups.size(), c.grouped ? 1u : 0u) << c.what;
    }
}

// An actor in a view mode other than 0, 1 and 2: its group and its fog or colour set-up, nothing drawn.
TEST(ObjectLists, AnActorInAnUnknownViewModeGetsItsGroupAndSetUpOnly) {
    for (uint8_t flashing : {0, 1}) {
        Lists lists;
        lists.place(actors, 0xC4, 1);
        lists.h.store_u8(actors + 0xC7, flashing);
        lists.h.store_u32(0x80177880, 3);
        const ListWalk walk = lists.frame(1);
        ASSERT_EQ(group_ids(walk), std::vector<uint32_t>{0x10C40100});
        EXPECT_TRUE(lists.h.calls_of(main_section, 0x8005DBC0).empty());
        EXPECT_TRUE(lists.h.calls_of(main_section, 0x8005D954).empty());
        EXPECT_EQ(lists.h.calls_of(main_section, 0x800BA400).size(), flashing);
        // The fog set-up of the walk's start, and the actor's own when it is not flashing.
        EXPECT_EQ(lists.h.calls_of(main_section, 0x800BA1D0).size(), 2u - flashing);
        // Inside the group only the flashing colour (the set-ups are the game's stand-ins, writing none).
        const size_t open = walk.groups[0].command;
        ASSERT_GT(walk.commands.size(), open + 1 + flashing);
        if (flashing != 0) {
            EXPECT_EQ(walk.commands[open + 1].words, (std::vector<uint32_t>{0xFA000000, 0xFF0000FF}));
        }
        EXPECT_TRUE(walk.commands[open + 1 + flashing].is(Lumarc::ExtendedCommand::PopMatrixGroup));
    }
}

TEST(ObjectLists, TheLateBossKindIsDrawnOnlyByTheEffectsWalk) {
    Lists lists;
    lists.place(bosses, 0x136, 1);
    lists.place(bosses + 0x408 * 2, 0x139, 2);
    EXPECT_EQ(group_ids(lists.frame(1)), std::vector<uint32_t>{0x31390200});
    EXPECT_EQ(group_ids(lists.effect_walk(1)), std::vector<uint32_t>{0x31360100});
    EXPECT_EQ(group_ids(lists.effect_walk(-1)), std::vector<uint32_t>{0x31360100});
}

TEST(ObjectLists, EffectsAreKeyedByKindAndSlotAndCameraFacingOnesTurnToTheCamera) {
    Lists lists;
    lists.place(effects + 0x8C * 5, 0x176, 4);
    lists.place(effects + 0x8C * 9, 0x180, 6);
    lists.h.store_u16(effects + 0x8C * 9 + 0x30, 1);
    lists.h.store_f32(lists.view.player(0) + 0x58, 0.5f);
    lists.h.store_f32(lists.view.player(0) + 0x5C, -0.25f);
    for (int32_t pass : {1, -1}) {
        EXPECT_EQ(group_ids(lists.effect_walk(pass)), (std::vector<uint32_t>{0x61760400, 0x61800600}));
    }
    EXPECT_FLOAT_EQ(lists.h.load_f32(effects + 0x8C * 9 + 0x14), 0.5f * -180.0f / 3.14159265f);
    EXPECT_FLOAT_EQ(lists.h.load_f32(effects + 0x8C * 9 + 0x10), -0.25f * 180.0f / 3.14159265f);
    EXPECT_EQ(lists.h.load_f32(effects + 0x8C * 5 + 0x14), 0.0f);
}

// The fog position's divisor is far - near; equal words count as a range of 1.
TEST(ObjectLists, TheItemsFogRangeCountsEqualNearAndFarAsOne) {
    struct Case {
        int32_t near, far;
    };
    for (const Case& c : {Case{900, 1000}, Case{0, 1000}, Case{996, 996}, Case{1000, 900}}) {
        Lists lists;
        lists.h.store_u32(0x801783D8, static_cast<uint32_t>(c.near));
        lists.h.store_u32(0x801783DC, static_cast<uint32_t>(c.far));
        for (uint32_t i = 0; i < 4; i++) {
            lists.h.store_u32(0x80178320 + 8 * i, 0x10 + i);
        }
        const ListWalk walk = lists.frame(1);
        const int32_t range = c.far - c.near != 0 ? c.far - c.near : 1;
        const uint32_t position = static_cast<uint32_t>(0x1F400 / range) << 16 |
                                  (static_cast<uint32_t>((0x1F400 - c.near * 256) / range) & 0xFFFF);
        std::vector<std::vector<uint32_t>> fog;
        for (const ListCommand& command : walk.commands) {
            if (command.words[0] == 0xF8000000 || command.words[0] == 0xBC000008) {
                fog.push_back(command.words);
            }
        }
        EXPECT_EQ(fog, (std::vector<std::vector<uint32_t>>{{0xF8000000, 0x10111213}, {0xBC000008, position}}))
            << c.near << " " << c.far;
    }
}

} // namespace
} // namespace zorvek::patches::testing
