// The single effect records, translated, against the harness: each subtype's draw in the group of
// the effect list's tag with the subtype added (a negative one lowering the id and drawing nothing),
// and the ring's segments in groups of their own while every segment still moves the next.
#include "play_view.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t record = 0x80500000;

struct Effect {
    Harness h;
    PlayView view{h};

    Effect() {
        h.store_u32(record, 0x02000000 | 0x123); // kind 0x123
        h.store_u32(record + 0x40, 4);           // slot
        h.store_f32(record + 0x70, 2.0f);
        h.store_u32(0x80178234, 8); // stage
    }
    ListWalk draw(const char* routine) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), {record}); });
    }
};

TEST(EffectRecords, EachSubtypeDrawsInTheGroupOfItsKindSlotAndSubtype) {
    struct Case {
        uint16_t subtype;
        std::vector<uint32_t> lists;
        uint32_t game_routine = 0; // a game routine only it calls
    };
    const Case cases[] = {
        {0, {0x01024AC0}},    {1, {0x0101C2E0}, 0x8005980C},
        {2, {0x01024AC0}},    {3, {0x0601A120}, 0x800B9B38},
        {4, {0x01023750}},    {5, {0x06016880}},
        {6, {0x01023750}},    {7, {0x06016880}},
        {8, {0x01024AC0}},    {9, {0x01024AC0}},
        {10, {0x06012550}},   {11, {0x01024AC0}},
        {12, {}, 0x8007A3C0}, {13, {}},
        {0xFFFF, {}},
    };
    for (const Case& c : cases) {
        for (bool cut : {false, true}) {
            Effect e;
            e.h.store_u32(e.h.data_address_of("camera_cut_flag"), cut);
            e.h.store_u16(record + 0x4E, c.subtype);
            const ListWalk walk = e.draw("patch_draw_effect_80082f78");
            const uint32_t id = 0x61230400 + static_cast<uint32_t>(int32_t{static_cast<int16_t>(c.subtype)});
            EXPECT_EQ(groups(walk), (std::vector<Group>{{id, 0x88AAD}})) << c.subtype;
            EXPECT_EQ(segmented_lists_called(walk), c.lists) << c.subtype;
            if (c.game_routine != 0) {
                EXPECT_FALSE(e.h.calls_of(main_section, c.game_routine).empty()) << c.subtype;
            }
            // The close follows the render set-up 0x40 on every path.
            ASSERT_GE(walk.commands.size(), 3u);
            EXPECT_EQ(walk.commands[walk.commands.size() - 2].words,
                      (std::vector<uint32_t>{0x06000000, 0x800D31B0 + 72 * 0x40}));
            if (c.lists.empty() && c.game_routine == 0) {
                EXPECT_EQ(walk.commands.size(), 3u) << c.subtype;
            }
        }
    }
}

TEST(EffectRecords, SubtypeTenScrollsItsTextureUnlessTheGameStopsIt) {
    for (uint32_t state : {0u, 100u}) {
        Effect e;
        e.h.store_u16(record + 0x4E, 10);
        e.h.store_u32(0x80177854, state);
        // Segment 6's base, its list's set-tile-size command 0x30 bytes in.
        e.h.store_u32(0x800E1FD0 + 4 * 6, 0x00400000);
        e.h.store_u32(0x80412580, 0xF2000000);
        e.h.store_u32(0x80412584, 0x0003C03C);
        e.draw("patch_draw_effect_80082f78");
        EXPECT_EQ(e.h.load_u32(0x80412584) != 0x0003C03C, state != 100) << state;
    }
}

// Segments 3 to 6 of ten are drawn, each in its group; every segment moves and turns the next.
TEST(EffectRecords, TheRingDrawsItsRangeOfSegmentsAndEverySegmentMovesTheNext) {
    for (bool cut : {false, true}) {
        Effect e;
        e.h.store_u32(e.h.data_address_of("camera_cut_flag"), cut);
        e.h.store_u16(record + 0x48, 3);
        e.h.store_u16(record + 0x46, 7);
        e.h.store_u8(record + 0x4C, 1);
        for (uint32_t n = 0; n < 10; n++) {
            e.h.store_f32(0x800D1534 + 40 + 4 * n, static_cast<float>(n + 1));
        }
        const ListWalk walk = e.draw("patch_draw_effect_ring_800780f8");
        std::vector<Group> expected;
        for (uint32_t n = 3; n < 7; n++) {
            expected.push_back({0x61230400 | n, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected);
        EXPECT_EQ(segmented_lists_called(walk), std::vector<uint32_t>(4, 0x0102F5E0));
        std::vector<float> turns;
        for (const Call& call : e.h.calls_of(main_section, 0x80005FE0)) {
            turns.push_back(std::bit_cast<float>(call.a[1]));
        }
        ASSERT_EQ(turns.size(), 10u);
        for (uint32_t n = 0; n < 10; n++) {
            EXPECT_FLOAT_EQ(turns[n], static_cast<float>(n + 1) * 0.017453292f);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
