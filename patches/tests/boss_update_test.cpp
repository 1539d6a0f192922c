// The section-3 boss's update, translated, run frame by frame as the game's per-object update runs it
// (the object's timers counted down before each call) against the harness and the grouping skeleton
// draw: its states in order on their frames, the stage timeline, the two health pools' hits with
// their sounds, the hitboxes (not written where their table lies outside guest memory), the smoke,
// and a skeleton posed only while START is not held.
#include "boss_fixture.hpp"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t section_3 = 3;
constexpr uint32_t player = player_records;
constexpr uint32_t stage_counter = 0x801613A0, segment_table = boss_segment_table;
constexpr uint32_t deflect = 0x29121007, damage = 0x2903300E;

uint32_t hitbox_table(uint32_t segmented) {
    return 0x80000000 + segment_6_base + (segmented & 0xFFFFFF);
}

struct Boss : BossFixture {
    std::map<uint32_t, uint32_t> state_changes; // frame: state entered

    uint32_t state() const { return h.load_u16(boss + 0x4E); }
    int16_t s16(uint32_t offset) const { return static_cast<int16_t>(h.load_u16(boss + offset)); }

    void run(uint32_t frames) {
        for (uint32_t f = 0; f < frames; f++) {
            const uint32_t before = state();
            frame();
            if (state() != before) {
                state_changes[f] = state();
            }
        }
    }
    // The ids of the sounds asked for, at a position (0x8007A6F0) or at a source (0x80019218), in order.
    std::vector<uint32_t> sounds() const {
        std::vector<uint32_t> ids;
        for (const Call& call : h.calls()) {
            if (call.section == main_section && call.address == 0x8007A6F0) {
                ids.push_back(call.a[1]);
            } else if (call.section == main_section && call.address == 0x80019218) {
                ids.push_back(call.a[0]);
            }
        }
        return ids;
    }
    std::vector<uint32_t> messages() const {
        std::vector<uint32_t> records;
        for (const Call& call : h.calls_of(main_section, 0x800BA808)) {
            records.push_back(call.a[0]);
        }
        return records;
    }
};

// State 0 sets the boss up and hands over to the arms drawn in (450 ticks), the entry pose, then the
// head's attack cycle 1, 2, 3, 1, each ending with its own animation.
TEST(BossUpdate, TheEntryAndTheHeadsAttackCycleChangeStateOnTheirFrames) {
    Boss b;
    b.run(1100);
    const std::map<uint32_t, uint32_t> expected = {
        {0, 90},  {450, 100}, {500, 1}, {560, 2},  {630, 3},  {720, 1},
        {780, 2}, {850, 3},   {940, 1}, {1000, 2}, {1070, 3},
    };
    EXPECT_EQ(b.state_changes, expected);
    EXPECT_EQ(b.s16(0x8E), 400);
    EXPECT_EQ(b.s16(0x60), 300);
    EXPECT_EQ(b.h.load_u32(0x80178284), 1u);
    const std::vector<Call> music = b.h.calls_of(main_section, 0x8001D444);
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].a[3], 255u);
    // The stage timeline on the counter before each frame, and the first cycle's message when state 1
    // ends; the health display from counter 557 on.
    const std::vector<uint32_t> timeline = {0x8017CDF8, 0x8017CEA0, 0x8017B270, 0x8017CEC8, 0x8017CF08};
    const std::vector<uint32_t> messages = b.messages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(messages.begin(), messages.begin() + 5), timeline);
    EXPECT_EQ(b.h.load_u32(stage_counter), 1100u);
    EXPECT_EQ(b.h.load_u32(0x80161734), 1u);
    EXPECT_EQ(b.h.load_u32(0x80177848), static_cast<uint32_t>(700 / 2.73f));
    EXPECT_EQ(b.h.load_u32(0x80178570), 20u);
}

TEST(BossUpdate, TheTimelineFiresEachMessageOnItsCounterValueOnly) {
    struct Row {
        uint32_t counter, record, value;
    };
    for (const Row& row : {Row{174, 0x8017CDF8, 0}, Row{299, 0x8017CEA0, 150}, Row{399, 0x8017B270, 20},
                           Row{539, 0x8017CEC8, 150}}) {
        for (uint32_t counter : {row.counter - 1, row.counter, row.counter + 1}) {
            Boss b;
            b.h.store_u16(boss + 0x4E, 50); // a state of no entry: only the common steps
            b.h.store_u32(stage_counter, counter);
            b.frame();
            const std::vector<Call> calls = b.h.calls_of(main_section, 0x800BA808);
            ASSERT_EQ(calls.size(), counter == row.counter ? 1u : 0u) << counter;
            if (!calls.empty()) {
                EXPECT_EQ(calls[0].a[0], row.record);
                EXPECT_EQ(calls[0].a[1], row.value);
            }
        }
    }
    // The health display, from the counter's value 557 on.
    for (uint32_t counter : {555u, 556u, 3000u}) {
        Boss b;
        b.h.store_u16(boss + 0x4E, 50);
        b.h.store_u16(boss + 0x60, 100);
        b.h.store_u16(boss + 0x8E, 173);
        b.h.store_u32(0x80177848, 0xFFFFFFFF);
        b.h.store_u32(stage_counter, counter);
        b.frame();
        EXPECT_EQ(b.h.load_u32(0x80177848), counter + 1 >= 557 ? 100u : 0xFFFFFFFFu) << counter;
    }
}

TEST(BossUpdate, HitsCountOnlyWhereTheBossIsVulnerable) {
    struct Case {
        uint16_t vulnerable, deflected;
        float yaw;
        int16_t head, body, damage;
        std::vector<uint32_t> sounds;
        int16_t head_after, body_after;
        uint32_t state_after;
    };
    const Case cases[] = {
        {2, 1, 0, 400, 300, 50, {deflect, deflect}, 400, 300, 50},   // deflected: the deflect sound twice
        {2, 0, 0, 400, 300, 50, {deflect, damage}, 400, 250, 50},    // deflect, then damage
        {1, 0, 100.0f, 400, 300, 50, {deflect}, 400, 300, 50},       // head turned within [45, 315]
        {1, 0, 30.0f, 400, 300, 50, {damage}, 350, 300, 50},         //
        {1, 0, 330.0f, 400, 300, 50, {damage}, 350, 300, 50},        //
        {1, 1, 30.0f, 400, 300, 50, {deflect}, 400, 300, 50},        //
        {1, 0, 30.0f, 40, 300, 50, {damage, 0x2940C00A}, -10, 1, 7}, // the head destroyed: body at 1
        {2, 0, 0, 400, 30, 50, {deflect, damage, 0x2940D09A}, 400, -20, 20}, // the body destroyed
        {0, 0, 0, 400, 300, 50, {deflect}, 400, 300, 50},                    //
    };
    for (const Case& c : cases) {
        Boss b;
        b.h.store_u16(boss + 0x4E, 50);
        b.h.store_u16(boss + 0x88, c.vulnerable);
        b.h.store_u16(boss + 0x66, c.deflected);
        b.h.store_f32(boss + 0xE8, c.yaw);
        b.h.store_u16(boss + 0x96, 1);
        b.h.store_u16(boss + 0x8E, static_cast<uint16_t>(c.head));
        b.h.store_u16(boss + 0x60, static_cast<uint16_t>(c.body));
        b.h.store_u16(boss + 0x64, static_cast<uint16_t>(c.damage));
        b.h.store_u8(boss + 0x62, 1);
        // The head follows a player straight ahead of it, so its yaw stays where the case put it.
        b.h.store_f32(player + 0x074, 0.0f);
        b.h.store_f32(player + 0x138, 1000.0f);
        b.h.store_f32(boss + 0x08, -334.0f - 50.0f);
        b.frame();
        const std::string what = std::to_string(c.vulnerable) + " " + std::to_string(c.deflected) + " " +
                                 std::to_string(c.yaw) + " " + std::to_string(c.head) + " " +
                                 std::to_string(c.body);
        EXPECT_EQ(b.sounds(), c.sounds) << what;
        EXPECT_EQ(b.s16(0x8E), c.head_after) << what;
        EXPECT_EQ(b.s16(0x60), c.body_after) << what;
        EXPECT_EQ(b.state(), c.state_after) << what;
        EXPECT_EQ(b.h.load_u8(boss + 0x62), 0) << "the hit flag is cleared";
    }
}

TEST(BossUpdate, DestroyingTheHeadLeadsThroughTheBodysPhasesToTheSpinAttack) {
    Boss b;
    b.h.store_u16(boss + 0x4E, 50);
    b.h.store_u16(boss + 0x88, 1);
    b.h.store_u16(boss + 0x8E, 10);
    b.h.store_u16(boss + 0x64, 10);
    b.h.store_u8(boss + 0x62, 1);
    b.h.store_f32(boss + 0xE8, 0.0f);
    b.run(1);
    ASSERT_EQ(b.state(), 7u);
    EXPECT_EQ(b.h.load_u32(boss + 0x28), hitbox_table(0x06032550)) << "the head's table, then the normal one";
    EXPECT_EQ(b.h.load_u16(0x80161A60), 5);
    // 7 for its 30 frames, 75 for 120 ticks, 8 (40), 9 (80), then 10 (33), whose end finds the body
    // at 300: 8 again.
    b.run(500);
    std::vector<uint32_t> order;
    for (const auto& [frame, state] : b.state_changes) {
        order.push_back(state);
    }
    const std::vector<uint32_t> expected = {7, 75, 8, 9, 10, 8, 9, 10};
    ASSERT_GE(order.size(), expected.size());
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + expected.size()), expected);
    EXPECT_EQ(b.s16(0x60), 300) << "state 75 restores the body's health";
    // With the body below 151 at the end of state 10, the spin attack starts with a side chosen.
    while (b.state() != 10) {
        b.frame();
    }
    b.h.store_u16(boss + 0x60, 150);
    while (b.state() == 10) {
        b.frame();
    }
    EXPECT_EQ(b.state(), 35u);
    EXPECT_EQ(b.s16(0x50), 400);
    EXPECT_LE(b.s16(0x9A), 1);
}

// The body's loss runs the defeat to its hand-over: timer 300 counted down, the last blast at 230,
// the boss hidden at 210, the player handed to state 7 and the boss removed at 120, each on its frame.
TEST(BossUpdate, TheDefeatHandsThePlayerToState7OnItsFrame) {
    Boss b;
    b.h.store_u16(boss + 0x4E, 50);
    b.h.store_u16(boss + 0x88, 2);
    b.h.store_u16(boss + 0x60, 5);
    b.h.store_u16(boss + 0x64, 10);
    b.h.store_u8(boss + 0x62, 1);
    b.h.store_u8(boss + 0x95, 0x5A);
    b.h.store_u32(0x80161734, 1);
    b.run(1);
    ASSERT_EQ(b.state(), 20u);
    EXPECT_EQ(b.s16(0x50), 300);
    EXPECT_EQ(b.h.calls_of(main_section, 0x80042EC0).size(), 1u);
    std::map<uint32_t, std::string> events;
    for (uint32_t f = 1; f <= 300; f++) {
        const size_t blasts = b.h.calls_of(main_section, 0x8007A568).size();
        const size_t removals = b.h.calls_of(main_section, 0x80060FBC).size();
        const uint16_t hidden = b.h.load_u16(boss + 0x92);
        const uint32_t state = b.h.load_u32(player + 0x1C8);
        b.frame();
        if (b.h.calls_of(main_section, 0x8007A568).size() != blasts) {
            events[f] += "blast ";
        }
        if (b.h.load_u16(boss + 0x92) != hidden) {
            events[f] += "hidden ";
        }
        if (b.h.load_u32(player + 0x1C8) != state) {
            events[f] += "player ";
        }
        if (b.h.calls_of(main_section, 0x80060FBC).size() != removals) {
            events[f] += "removed ";
        }
    }
    const std::map<uint32_t, std::string> expected = {
        {70, "blast "}, {90, "hidden "}, {180, "player removed "}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(b.state(), 20u) << "the defeat never leaves";
    EXPECT_EQ(b.h.load_u32(player + 0x1C8), 7u);
    EXPECT_EQ(b.h.load_u32(player + 0x234), 1u);
    EXPECT_EQ(b.h.load_u8(0x80177930), 0x5A);
    EXPECT_EQ(b.h.load_u32(0x80161734), 0u);
    EXPECT_EQ(b.s16(0x5A) > 0, true);
    EXPECT_EQ(b.h.load_u32(0x8017796C), 0xFFFFFFFFu);
}

// While the first controller holds START the skeleton is not posed, and the rest still runs.
TEST(BossUpdate, HoldingStartSkipsOnlyThePose) {
    for (bool start : {false, true}) {
        Boss b;
        b.h.store_u16(boss + 0x4E, 50);
        b.h.store_u16(0x800DD898, start ? 0x1000 : 0);
        b.h.store_f32(boss + 0x118, 10.0f);
        b.h.store_u32(cursor_word, list_start);
        b.h.store_u32(matrix_pool_cursor, matrix_pool);
        const ListWalk walk = walk_routine(b.h, [&] { b.h.call(boss_routine, {boss}); });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        EXPECT_EQ(walk.groups.empty(), start);
        for (const OpenedGroup& group : walk.groups) {
            EXPECT_EQ(group.id & 0xFFFF, boss & 0xFFFF) << "keyed by the boss object";
        }
        EXPECT_EQ(b.h.calls_of(section_3, 0x80192AF0).empty(), start);
        EXPECT_FLOAT_EQ(b.h.load_f32(hitbox_table(0x06032550) + 0xAC), 10.0f - 211.0f);
        EXPECT_EQ(b.h.load_u32(0x80195640), 1u);
        EXPECT_EQ(b.h.load_u32(stage_counter), 1u);
    }
}

TEST(BossUpdate, HitboxesFollowTheOffsetsWithArmsWideOutsideStates2_3And10) {
    struct Case {
        uint16_t state;
        bool wide;
    };
    for (const Case& c : {Case{50, true}, Case{2, false}, Case{3, false}, Case{10, false}, Case{1, true}}) {
        Boss b;
        b.h.store_u16(boss + 0x4E, c.state);
        for (uint32_t offset = 0xF8; offset <= 0x124; offset += 4) {
            b.h.store_f32(boss + offset, static_cast<float>(offset));
        }
        b.frame();
        const uint32_t table = hitbox_table(0x06032550);
        EXPECT_EQ(b.h.load_u32(boss + 0x28), table);
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xBC), b.h.load_f32(boss + 0x110) + 442.0f);
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xD4), b.h.load_f32(boss + 0x11C) - 442.0f);
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xDC), b.h.load_f32(boss + 0x100));
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0x104), b.h.load_f32(boss + 0x104));
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xE0), 200.0f);
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xE8), c.wide ? 100.0f : 200.0f) << c.state;
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0xF0), c.wide ? 70.0f : 100.0f) << c.state;
        EXPECT_FLOAT_EQ(b.h.load_f32(table + 0x108), c.wide ? 70.0f : 100.0f) << c.state;
    }
    // The spin's table is pointed to and left as it is.
    Boss spin;
    spin.h.store_u16(boss + 0x4E, 35);
    spin.h.store_u16(boss + 0x50, 200);
    spin.frame();
    EXPECT_EQ(spin.h.load_u32(boss + 0x28), hitbox_table(0x06032768));
    EXPECT_EQ(spin.h.load_u32(hitbox_table(0x06032550) + 0xE0), 0u);
}

// A segment base the game never filled would put the table outside guest memory: nothing is written
// there, and the pointer keeps what it held.
TEST(BossUpdate, AHitboxTableOutsideGuestMemoryIsNotWritten) {
    for (uint32_t base : {0x1FFFF000u, 0x7FFFF000u}) {
        Boss b;
        b.h.store_u32(segment_table + 4 * 6, base);
        b.h.store_u16(boss + 0x4E, 50);
        b.h.store_u32(boss + 0x28, 0x80123450);
        b.frame();
        EXPECT_EQ(b.h.load_u32(boss + 0x28), 0x80123450u);
        EXPECT_EQ(b.h.load_u32(stage_counter), 1u) << "the rest of the frame ran";
    }
}

TEST(BossUpdate, SmokeRisesFromFrame41WhileTheHeadFacesAwayAndRestartsPast50) {
    Boss b;
    b.h.store_u16(boss + 0x4E, 50);
    b.h.store_u16(boss + 0x8A, 1);
    b.h.store_u16(boss + 0x8E, 100);
    std::vector<size_t> spawning;
    for (uint32_t f = 0; f < 60; f++) {
        b.h.store_f32(boss + 0xE8, 10.0f); // the yaw, held away from the player
        const size_t before = b.h.calls_of(main_section, 0x8007F11C).size();
        b.frame();
        if (b.h.calls_of(main_section, 0x8007F11C).size() == before + 2) {
            spawning.push_back(f);
        }
    }
    std::vector<size_t> expected;
    for (size_t f = 39; f <= 49; f++) {
        expected.push_back(f); // counters 41 to 51, the last setting it to 0
    }
    EXPECT_EQ(spawning, expected);
    EXPECT_EQ(b.h.load_u16(boss + 0x8A), 0);
    // A head turned toward the player puts the smoke out.
    b.h.store_u16(boss + 0x8A, 5);
    b.h.store_f32(boss + 0xE8, 180.0f);
    b.frame();
    EXPECT_EQ(b.h.load_u16(boss + 0x8A), 0);
}

} // namespace
} // namespace zorvek::patches::testing
