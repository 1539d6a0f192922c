// Section 6's scripted scene of state 7, translated, run frame by frame through the state-7
// dispatcher against the harness from step 0 to the hand-over to state 6: every step change and
// every timeline row on its frame only, the bursts' debris and the periodic explosions, the swing
// and its stop; then the timeline's variants, the segmented slot word, the drift and the end test.
#include "scenes.hpp"

#include <array>
#include <bit>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t section = 6, dispatcher = 0x8004C930, scene_routine = 0x801AF8F4;
constexpr uint32_t fill_level = 0x80178340, fill_target = 0x80178358, easing_rate = 0x80177A48;
constexpr uint32_t escort_words = 0x801778B4, events_enabled = 0x800D3188, result_byte = 0x800D318B;
constexpr uint32_t objects = 0x80163FE0, object_size = 0x2F4;
constexpr uint32_t message = 0x800BA808, slot_set_up = 0x801AF27C, debris = 0x801AF70C,
                   explosion = 0x8007D0E0;

uint32_t slot(uint32_t k) {
    return objects + object_size * k;
}

struct Event {
    int32_t counter;
    uint32_t vram, a0, a1;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << e.counter << ", 0x" << std::hex << e.vram << ", 0x" << e.a0 << ", 0x" << e.a1
               << std::dec << "}";
}

TEST(Overlay6Scene, RunsFromItsEntryToTheHandOverWithEveryEventOnItsFrame) {
    Overlay6Scene scene;
    Harness& h = scene.h;
    scene.escorts({2, -1, 0});
    h.script(main_section, 0x800A3F50, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    const std::set<uint32_t> timed = {message,    slot_set_up, 0x801AF44C, 0x8001D444,
                                      0x800182F4, 0x80060FBC,  0x8001CA24, 0x8001A838,
                                      0x8001A55C, 0x80019218,  0x800A6148, 0x8001DBD0};
    const std::set<uint32_t> one_word = {0x800182F4, 0x8001A838, 0x8001CA24, 0x8001DBD0};
    std::vector<Event> events;
    std::vector<std::pair<int32_t, int32_t>> steps;
    std::map<int32_t, int> debris_at, explosions_at;
    std::vector<int32_t> explosion_frames; // the global frames of step 6's periodic explosions
    int32_t hand_over = -1;
    float easing_at_2120 = -1;
    for (int n = 0; n < 3000 && h.load_u32(scene.player + player_state) == 7; n++) {
        const int32_t step_before = scene.step();
        scene.frame(dispatcher);
        const int32_t c = scene.counter();
        for (const Call& call : h.calls()) {
            if (timed.count(call.address) != 0 && call.section != native_section) {
                // The routines of fewer words leave what the registers held.
                const uint32_t words = call.address == 0x800A6148 ? 0 : one_word.count(call.address) ? 1 : 2;
                events.push_back({c, call.address, words > 0 ? call.a[0] : 0, words > 1 ? call.a[1] : 0});
            } else if (call.address == debris && call.section == section) {
                debris_at[c]++;
            } else if (call.address == explosion && step_before == 6) {
                explosions_at[c]++;
            }
        }
        h.forget_calls();
        if (steps.empty() || steps.back().second != scene.step()) {
            steps.emplace_back(c, scene.step());
        }
        if (c == 2120) {
            easing_at_2120 = h.load_f32(easing_rate);
        }
        if (h.load_u32(scene.player + player_state) == 6) {
            hand_over = c;
        }
        after_scene_frame(h);
    }
    EXPECT_EQ(steps, (std::vector<std::pair<int32_t, int32_t>>{
                         {0, 1}, {70, 2}, {160, 3}, {389, 4}, {416, 5}, {630, 6}, {940, 7}}));
    // The fill, full at 940 and down by 8 a frame, rises again by 8 from 2501 and is full at 2533.
    EXPECT_EQ(hand_over, 2533);
    EXPECT_EQ(h.load_u8(result_byte), 2u) << "the result routine said 1";
    EXPECT_EQ(h.load_u32(0x8017837C), 4u);
    EXPECT_EQ(easing_at_2120, 0.0f) << "eased toward 1 and then stopped in the same call";

    const uint32_t p = slot(1), player = scene.player;
    const std::vector<Event> expected = {
        {0, 0x800182F4, 0x101E00FF, 0},
        {0, 0x800182F4, 0x111E00FF, 0},
        {340, message, 0x801820E8, 190},
        {389, 0x8001A838, 0x31078085, 0},
        {389, 0x80019218, 0x31408095, p + 0x100},
        {520, message, 0x8018211C, 190},
        {630, 0x8001A55C, p + 0x100, 0x31408095},
        {630, 0x80019218, 0x2940C00A, p + 0x100},
        {880, 0x80019218, 0x2940F026, p + 0x100},
        {910, 0x8001D444, 0, 0x26},
        {940, 0x800A6148, 0, 0},
        {1040, message, 0x801833C0, 0},
        // Escort 1's word is -1: no set-up at 1060, its lost message at 1130.
        {1130, message, 0x80184A4C, 90},
        // Escort 2's is 0: no set-up at 1240, its absent message at 1350.
        {1350, message, 0x80184C1C, 90},
        // Escort 0's is 2: its slot is set up at 1640, its own message at 1660.
        {1640, slot_set_up, slot(7), 2},
        {1660, message, 0x80181D54, 10},
        {1810, 0x80060FBC, slot(8), slot(8) + 0x100},
        {1960, slot_set_up, slot(3), 3},
        {2160, 0x8001CA24, 0, 0},
        {2160, 0x80019218, 0x01008016, player + 0x460},
        {2440, 0x800182F4, 0x103C00FF, 0},
        {2440, 0x800182F4, 0x113C00FF, 0},
        {2533, 0x800A6148, 0, 0},
        {2533, 0x8001DBD0, 10, 0},
    };
    EXPECT_EQ(events, expected);

    // Eight debris pairs a burst, eleven at 845.
    EXPECT_EQ(debris_at, (std::map<int32_t, int>{
                             {710, 8}, {800, 8}, {820, 8}, {835, 8}, {845, 11}, {853, 8}, {860, 8}}));
    // The opening burst's explosion at 710, then rows A to D from their counters on every 8th frame.
    for (const auto& [c, count] : explosions_at) {
        const uint32_t frame = static_cast<uint32_t>(c); // the global frame ran with the counter
        if (c == 710) {
            EXPECT_EQ(count, 1);
            continue;
        }
        EXPECT_EQ(frame % 8, 0u) << c;
        EXPECT_EQ(count, c >= 756 ? 4 : c >= 741 ? 3 : c >= 726 ? 2 : 1) << c;
    }
    EXPECT_GE(explosions_at.size(), 25u);
    EXPECT_EQ(h.load_u32(0x80178480), 20u) << "the last burst's 20 after 853's 30";
    EXPECT_EQ(h.load_u16(slot(5) + 0xB8), 1u);
    EXPECT_EQ(h.load_u16(slot(6) + 0xB8), 1u);
    EXPECT_EQ(h.load_u16(slot(7) + 0xB8), 1u);
    EXPECT_EQ(h.load_u16(slot(3) + 0xB8), 1u);
}

// A scene step past the script's runs only the timeline, drift, follow and end test: one call at a
// chosen counter.
struct AtCounter : Overlay6Scene {
    void call_at(int32_t c, int32_t step = 9) {
        h.store_u32(player + scene_step, static_cast<uint32_t>(step));
        h.store_u32(scene_frame_counter, static_cast<uint32_t>(c));
        h.call(scene_routine, {player});
    }
    std::vector<std::pair<uint32_t, uint32_t>> messages() const {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const Call& call : h.calls_of(main_section, message)) {
            found.emplace_back(call.a[0], call.a[1]);
        }
        return found;
    }
};

// Step 1 waits for counter 70, where the first of slots 0 to 59 of kind 0xDF steps on; step 2 gives
// way to step 3 at 160, whose work at 160 is only the forward speed taken from P.
TEST(Overlay6Scene, TheWaitEndsAt70OnTheFirstSlotOfItsKindAndTheEaseInAt160) {
    for (int32_t c : {69, 70, 71}) {
        AtCounter scene;
        Harness& h = scene.h;
        for (uint32_t k : {10u, 20u, 60u}) {
            h.store_u32(slot(k), 0x000000DF); // the kind halfword at +0x02
        }
        h.store_u32(0x80161734, 9);
        scene.call_at(c, 1);
        EXPECT_EQ(h.load_u32(0x80161734), 0u);
        EXPECT_EQ(scene.step(), c == 70 ? 2 : 1) << c;
        EXPECT_EQ(h.load_u16(slot(10) + 0xB8), c == 70 ? 1u : 0u) << c;
        EXPECT_EQ(h.load_u16(slot(20) + 0xB8), 0u);
        EXPECT_EQ(h.load_u16(slot(60) + 0xB8), 0u);
    }
    for (int32_t c : {159, 160}) {
        AtCounter scene;
        Harness& h = scene.h;
        h.store_f32(slot(1) + 0xF0, 12.0f); // P's forward speed
        scene.call_at(c, 2);
        EXPECT_EQ(scene.step(), c == 160 ? 3 : 2) << c;
        EXPECT_EQ(h.load_f32(scene.player + 0xC8), c == 160 ? 12.0f : 0.0f) << "held still before 160";
        EXPECT_EQ(h.load_f32(scene.player + 0x140), 0.0f) << "the ride starts at 252";
    }
}

// Before 160 the ease-in holds P and Q in place by their slot words; a word past the 60 slots names
// no object and is left alone, where it wrote over the record after the table.
TEST(Overlay6Scene, TheEaseInHoldsOnlyObjectsOfTheTable) {
    for (uint16_t slot_word : {uint16_t{1}, uint16_t{59}, uint16_t{60}, uint16_t{0xFFFF}}) {
        AtCounter scene;
        Harness& h = scene.h;
        h.store_u16(0x801BE314, slot_word);
        h.store_u16(0x801BE316, slot_word);
        h.store_f32(slot(slot_word) + 0xF0, 12.0f);
        scene.call_at(100, 2);
        const bool known = slot_word < 60;
        EXPECT_EQ(h.load_f32(slot(slot_word) + 0x04), known ? -864.0f : 0.0f) << slot_word;
        EXPECT_EQ(h.load_f32(slot(slot_word) + 0x0C), known ? -109864.0f : 0.0f) << slot_word;
        EXPECT_EQ(h.load_f32(slot(slot_word) + 0xF0), known ? 0.0f : 12.0f) << slot_word;
    }
}

TEST(Overlay6Scene, EachEscortsWordChoosesItsMessageAndItsSlotsSetUp) {
    struct Case {
        int32_t counter;
        uint32_t escort;
        int32_t word;
        std::vector<std::pair<uint32_t, uint32_t>> messages;
        size_t set_ups;
    };
    const Case cases[] = {
        {1130, 1, 2, {{0x80181DA4, 20}}, 0},
        {1130, 1, -1, {{0x80184A4C, 90}}, 0},
        {1130, 1, 0, {{0x80184C68, 90}}, 0},
        {1350, 2, 7, {{0x80181D10, 30}}, 0},
        {1350, 2, -1, {{0x80184A04, 90}}, 0},
        {1660, 0, -2, {{0x80181D54, 10}}, 0},
        {1660, 0, 0, {{0x80184B7C, 90}}, 0},
        {1060, 1, 1, {}, 1},
        {1060, 1, 0, {}, 0},
        {1240, 2, 3, {}, 1},
        {1240, 2, -1, {}, 0},
        {1640, 0, 1, {}, 1},
    };
    for (const Case& c : cases) {
        AtCounter scene;
        scene.h.store_u32(escort_words + 4 * c.escort, static_cast<uint32_t>(c.word));
        scene.call_at(c.counter);
        EXPECT_EQ(scene.messages(), c.messages) << c.counter << " word " << c.word;
        EXPECT_EQ(scene.h.calls_of(section, slot_set_up).size(), c.set_ups)
            << c.counter << " word " << c.word;
    }
    for (uint8_t enabled : {0, 1}) {
        AtCounter scene;
        scene.h.store_u8(events_enabled, enabled);
        scene.call_at(1420);
        EXPECT_EQ(scene.h.calls_of(section, 0x801AF44C).size(), enabled);
        scene.call_at(1500);
        EXPECT_EQ(scene.messages().size(), enabled);
    }
}

// At 1960 slot 3's word +0x028 is the game's address 0x800CBF34 through segment 0; a base that puts
// it outside guest memory leaves the word as it was.
TEST(Overlay6Scene, TheSlotWordAt1960IsStoredOnlyInsideGuestMemory) {
    struct Case {
        uint32_t segment_0, word;
    };
    for (const Case& c : {Case{0x00000000, 0x800CBF34}, Case{0x00100000, 0x801CBF34},
                          Case{0x7F000000, 0x5A5A5A5A}, Case{0x20000000, 0x5A5A5A5A}}) {
        AtCounter scene;
        scene.h.store_u32(0x800E1FD0, c.segment_0);
        scene.h.store_u32(slot(3) + 0x28, 0x5A5A5A5A);
        scene.call_at(1960);
        EXPECT_EQ(scene.h.load_u32(slot(3) + 0x28), c.word) << std::hex << c.segment_0;
    }
}

TEST(Overlay6Scene, TheDriftEasesWhileItsTimerRunsThenOnlyItsSway) {
    AtCounter scene;
    Harness& h = scene.h;
    const uint32_t player = scene.player;
    h.store_u32(player + 0x210, 1);
    h.store_f32(player + 0x118, -10.0f);
    h.store_f32(player + 0xB8, 100.0f);
    h.store_f32(player + 0xB4, 5.0f);
    h.store_u32(0x801779E4, 0x55);
    h.store_u32(0x801779F4, 0x55);
    scene.call_at(300);
    EXPECT_EQ(h.load_u32(player + 0x210), 0u);
    EXPECT_EQ(h.load_f32(player + 0xAC), 4.5f)
        << "the full drift ran on the timer's last frame, at the rate eased to 4.5";
    EXPECT_NE(h.load_u32(0x801779E4), 0x55u) << "the drift's answers are kept";
    EXPECT_NE(h.load_u32(0x801779F4), 0x55u);
    const float drift = h.load_f32(player + 0xAC), sway = h.load_f32(player + 0x114);
    scene.call_at(301);
    EXPECT_EQ(h.load_f32(player + 0xAC), drift) << "then only +0x114 eases, toward 0";
    EXPECT_LT(h.load_f32(player + 0x114), sway);
}

TEST(Overlay6Scene, TheEyeLiftsOnlyFromStepSix) {
    for (int32_t step : {5, 6, 9}) {
        AtCounter lifted;
        lifted.h.store_f32(0x8017847C, 2.0f);
        lifted.h.store_f32(0x80177A48, 0.0f); // no easing: the eye moves by the lift alone
        lifted.call_at(950, step);
        const float eye_y = lifted.h.load_f32(lifted.player + 0x44);
        if (step == 5) {
            EXPECT_EQ(eye_y, 0.0f) << "no lift below step 6";
        } else {
            EXPECT_EQ(eye_y, 20.0f) << "step " << step;
        }
    }
}

TEST(Overlay6Scene, FromCounter2501TheFadeIsAskedForUntilItIsFull) {
    for (uint32_t level : {0u, 254u, 255u}) {
        AtCounter scene;
        scene.h.store_u32(scene.player + player_state, 7);
        scene.h.store_u32(fill_level, level);
        scene.h.store_u32(0x80178348, 9);
        scene.call_at(2501);
        EXPECT_EQ(scene.h.load_u32(fill_target), 255u);
        EXPECT_EQ(scene.h.load_u32(0x80178348), 0u);
        EXPECT_EQ(scene.h.load_u32(scene.player + player_state), level == 255 ? 6u : 7u) << level;
        EXPECT_EQ(scene.h.load_u8(result_byte), level == 255 ? 1u : 0u) << "1 + the result routine's 0";
    }
    AtCounter early;
    early.h.store_u32(fill_level, 255);
    early.call_at(2500);
    EXPECT_EQ(early.h.load_u32(fill_target), 0u);
    EXPECT_EQ(early.h.load_u32(early.player + player_state), 7u);
}

} // namespace
} // namespace zorvek::patches::testing
