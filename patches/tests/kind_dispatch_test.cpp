// The object draw by draw kind, translated, against the harness: the table walked whole (every kind
// of it reaches its row, every other kind draws nothing), and the rows with state or arithmetic of
// their own.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t object = 0x80500000;

// `h` must stay declared above `view`, which is built from it. Memory written by one draw stays
// for the next on the same fixture, so tests of a single kind take a fresh one.
struct Dispatch {
    Harness h;
    PlayView view{h};

    // The load spans 0x80187520 up to 0x801C2240, which takes in 0x801BE0F0, the routine that the
    // row of kind 41 looks for.
    Dispatch() { overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); } // section 4, for kind 41
    ListWalk draw(uint32_t kind) {
        h.store_u16(object + 0xB6, static_cast<uint16_t>(kind));
        h.store_u32(cursor_word, list_start);
        ListWalk walk =
            walk_routine(h, [&] { h.call(h.address_of("patch_draw_object_by_kind_8004fec0"), {object}); });
        // Checked on each draw, so a badly formed list fails a test even where its own
        // expectations hold.
        EXPECT_TRUE(walk.faults.empty()) << kind << walk.report();
        return walk;
    }
};

std::set<uint32_t> lists_called(const ListWalk& walk) {
    std::set<uint32_t> lists;
    for (const ListCommand& command : walk.commands) {
        // The whole first word is compared: a display-list branch, 0x06010000, is not counted as a
        // call. Repeated calls collapse in the set, so only presence can be tested.
        if (command.extended == nullptr && command.words[0] == 0x06000000) {
            lists.insert(command.words[1]);
        }
    }
    return lists;
}

TEST(KindDispatch, EveryKindOfTheTableReachesItsRowAndEveryOtherKindDrawsNothing) {
    struct Row {
        uint32_t kind;
        uint32_t list;    // a display list only the row calls, or 0
        uint32_t routine; // else a game routine only it calls
        uint32_t section = 1;
    };
    // Kinds 20 and 28 expect the same list, as do 35 and 39; the scale of 0.125 in the next test
    // is what marks out 35.
    const Row rows[] = {
        {0, 0x030194E0, 0},     {1, 0x0E003AB0, 0},  {10, 0x06020810, 0}, {11, 0, 0x800BA170},
        {20, 0x0400AAE0, 0},    {24, 0x0D009A40, 0}, {25, 0x06001360, 0}, {26, 0x06004FE0, 0},
        {28, 0x0400AAE0, 0},    {30, 0x0600BAA0, 0}, {31, 0x0101ABD0, 0}, {32, 0x06008770, 0},
        {33, 0x0600E050, 0},    {34, 0x06001530, 0}, {35, 0x060097E0, 0}, {36, 0x0601D730, 0},
        {37, 0x01024AC0, 0},    {38, 0, 0x8009BEEC}, {39, 0x060097E0, 0}, {40, 0x060132A0, 0},
        {41, 0, 0x801BE0F0, 4}, {42, 0x06014A40, 0}, {43, 0, 0x80005100}, {44, 0, 0x8009AA20},
        {45, 0x0600EEF0, 0},    {46, 0x0601DE60, 0}, {47, 0x0602B4C0, 0}, {1000, 0x040018A0, 0},
    };
    std::set<uint32_t> table;
    for (const Row& row : rows) {
        Dispatch d;
        const ListWalk walk = d.draw(row.kind);
        if (row.list != 0) {
            EXPECT_TRUE(lists_called(walk).count(row.list)) << row.kind << walk.report();
        } else {
            EXPECT_FALSE(d.h.calls_of(row.section, row.routine).empty()) << row.kind;
        }
        table.insert(row.kind);
    }
    // The neighbours of 1000 and the largest halfword, beyond the run from 0 to 60 that the loop
    // fills in from whatever the rows leave out.
    std::vector<uint32_t> others = {999, 1001, 2000, 0xFFFF};
    for (uint32_t kind = 0; kind <= 60; kind++) {
        if (table.count(kind) == 0) {
            others.push_back(kind);
        }
    }
    for (uint32_t kind : others) {
        Dispatch d;
        const ListWalk walk = d.draw(kind);
        // Calls must be empty too: an unlisted kind may not even run a set-up routine.
        EXPECT_TRUE(walk.commands.empty() && d.h.calls().empty()) << kind;
    }
}

TEST(KindDispatch, Kind35DrawsKind39AtAnEighth) {
    Dispatch d;
    d.draw(35);
    const std::vector<Call> scales = d.h.calls_of(main_section, 0x80005C34);
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_EQ(std::bit_cast<float>(scales[0].a[1]), 0.125f);
    EXPECT_EQ(d.h.calls_of(main_section, 0x8004FCB8).at(0).a[1], 4u);
}

TEST(KindDispatch, Kinds38And44KeyTheSameObjectsLimbsApart) {
    std::vector<uint32_t> ids;
    for (uint32_t kind : {38u, 44u}) {
        Dispatch d;
        const ListWalk walk = d.draw(kind);
        ASSERT_EQ(walk.groups.size(), 1u) << kind << walk.report(); // the fixture skeleton's one limb
        ids.push_back(walk.groups[0].id);
    }
    // The object's low half is 0, so the ids are 0x80000000 and 0x80000040. Equal ids would make
    // the two draws one group.
    EXPECT_EQ(ids[0], 0x80000000u | (object & 0xFFFF));
    EXPECT_EQ(ids[1], 0x80000000u | ((object + 0x40) & 0xFFFF));
}

// The beacon starts black and moves at most 20 a component a call toward the quarter's colour.
TEST(KindDispatch, TheBeaconsColourStartsBlackAndEasesTwentyACall) {
    // One fixture serves all three draws, because each colour eases on from the one before.
    Dispatch d;
    // Stands in for the game's easing routine: r4 points at the value, r5 and r7 carry the bits of
    // the target and the largest step. The clamp works both ways and never overshoots.
    d.h.script(main_section, 0x8009BC2C, [](Harness& g, zorvek_context& ctx) {
        const auto at = static_cast<uint32_t>(ctx.r4);
        const float value = g.load_f32(at), target = std::bit_cast<float>(static_cast<uint32_t>(ctx.r5));
        const float largest = std::bit_cast<float>(static_cast<uint32_t>(ctx.r7));
        g.store_f32(at, value + std::clamp(target - value, -largest, largest));
    });
    std::vector<uint32_t> colours;
    for (uint32_t frame : {0u, 1u, 8u}) {
        d.h.store_u32(0x80177DB0, frame);
        for (const ListCommand& command : d.draw(30).commands) {
            if (command.words[0] == 0xFA000000) {
                colours.push_back(command.words[1]);
            }
        }
    }
    // twice toward red (255, 0, 0), then toward green: red falls back as green rises
    EXPECT_EQ(colours, (std::vector<uint32_t>{0x14000080, 0x28000080, 0x14140080}));
}

TEST(KindDispatch, OnStage18Kind1WritesTheFogPositionAndANearPlaneAtTheFarOneDividesByOne) {
    struct Case {
        int32_t near;
        uint32_t word;
    };
    // The divisor is 1005 less the near plane. For 5 it is 1000: 128000 / 1000 = 128 (0x80) and
    // 126720 / 1000 = 126 (0x7E), giving 0x0080007E. At 1005 it would be 0, so 1 is passed. For
    // 900 the second half is -975, and the mask keeps its sign bits out of the upper half.
    const auto position = [](int32_t near, int32_t divisor) {
        return static_cast<uint32_t>(128000 / divisor) << 16 |
               (static_cast<uint32_t>((128000 - near * 256) / divisor) & 0xFFFF);
    };
    for (const Case& c :
         {Case{5, 0x0080007E}, Case{1005, position(1005, 1)}, Case{900, position(900, 105)}}) {
        Dispatch d;
        d.h.store_u32(0x80178234, 18);
        d.h.store_u32(0x801783D8, static_cast<uint32_t>(c.near));
        const ListWalk walk = d.draw(1);
        ASSERT_FALSE(walk.commands.empty());
        EXPECT_EQ(walk.commands[0].words, (std::vector<uint32_t>{0xBC000008, c.word})) << c.near;
        EXPECT_EQ(d.h.load_u8(object + 0x3C), 1u);
    }
}

} // namespace
} // namespace zorvek::patches::testing
