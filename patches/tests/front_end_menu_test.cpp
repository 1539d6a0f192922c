// Section 8's card menu and scene, translated, against the harness and the fake game's pool, matrices
// and approach, frame by frame: where the set-up opens the menu by how it was entered and what the
// save unlocked, the cards stepped with the D-pad, the choices, A, START and B, the opening, closing
// and leaving runs to their hand-overs, the two bars and the scene's states.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace zorvek::patches::testing {
namespace {

// Drives the front-end menu's patched routines directly and judges them by what they leave in
// guest memory and by the game calls the harness records. A test builds a Menu, writes the words a
// routine reads, calls the set-up, the per-frame update, the bar draw or the scene update, and
// then compares words and recorded calls. Some tests run the set-up first, while others write the
// state word themselves and begin in the middle of a run. The constants are guest addresses shared
// by the tests, so a layout change in the game has to be followed here.
constexpr uint32_t section_8 = 8;
constexpr uint32_t cards = 0x801AE638, card_size = 0x60;
constexpr uint32_t menu_state = 0x801B912C, selected = 0x801B91A4, next_stage = 0x801B9124;
constexpr uint32_t extra_choices = 0x801B91C8, entry = 0x80161A34, progress = 0x80178870;
constexpr uint32_t fade = 0x80161A38, pad = 0x800DD898;
constexpr uint32_t a_button = 0x8000, b_button = 0x4000, start_button = 0x1000, down = 0x0400, right = 0x0100;

// The tests use k from 0 to 5, and nothing checks the range. Card 4, for example, lies at
// 0x801AE638 + 4 * 0x60 = 0x801AE7B8.
uint32_t card(uint32_t k) {
    return cards + card_size * k;
}

// A fresh menu for one case, so that the recorded calls counted by a check belong to that case
// alone. The view is built on the harness and must stay declared after it, since members are
// constructed in declaration order.
struct Menu {
    Harness h;
    PlayView view{h};

    Menu() {
        overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680);
        for (uint32_t k = 0; k < 6; k++) {
            // The angles run 60, 65, 70, 75, 80, 85. Later checks rely on these seeds, so changing
            // them means changing the expected values too.
            h.store_f32(0x801AE570 + 4 * k, 60.0f + 5.0f * k);  // angle targets
            h.store_f32(0x801AE588 + 4 * k, 150.0f + k);        // x targets, copied at the set-up
            h.store_f32(0x801AE5A0 + 4 * k, 30.0f + 20.0f * k); // y targets, copied too
            h.store_f32(0x801AE620 + 4 * k, 8.0f);
            h.store_f32(0x801AE608 + 4 * k, 8.0f);
        }
    }
    void init() { h.call(h.address_of("patch_menu_init_80191b20")); }
    // Runs one frame. The button word is rewritten on each call, so a press lasts a single frame
    // and a call without an argument clears the one before.
    void update(uint16_t pressed = 0) {
        h.store_u16(pad, pressed);
        h.call(h.address_of("patch_menu_update_80192d58"));
    }
    uint32_t state() const { return h.load_u32(menu_state); }
    // The first argument of each recorded call to the sound routine, in call order, so comparing
    // the list also checks which sound came first.
    std::vector<uint32_t> sounds() const {
        std::vector<uint32_t> ids;
        for (const Call& call : h.calls_of(main_section, 0x80019218)) {
            ids.push_back(call.a[0]);
        }
        return ids;
    }
};

TEST(FrontEndMenu, TheSetUpOpensByHowTheMenuWasEntered) {
    struct Case {
        uint16_t entry;
        uint32_t stage, open_on_2, map_result;
        uint32_t selected, next;
    };
    // The rows also settle precedence. Entry 5 opens on card 0 although the word at 0x800D2870 is
    // set, while entry 7 from stage 3 still obeys that word. For entry 5 the map result picks the
    // next-stage word: -1 gives 300 and 4 gives 200.
    const Case cases[] = {
        {7, 10, 0, 0, 1, 1000},        // back from stage 10: card 1
        {7, 3, 1, 0, 2, 2},            // entry 7 elsewhere: as any other
        {0, 0, 1, 0, 2, 2},            // the word at 0x800D2870 opens on card 2
        {0, 0, 0, 0, 0, 1000},         //
        {5, 0, 1, 0xFFFFFFFF, 0, 300}, // after a map stage that gave -1
        {5, 0, 1, 4, 0, 200},          //
        {8, 0, 0, 4, 0, 200},          //
    };
    for (const Case& c : cases) {
        Menu m;
        m.h.store_u16(entry, c.entry);
        m.h.store_u32(0x80178234, c.stage);
        m.h.store_u32(0x800D2870, c.open_on_2);
        // Stands in for the routine that yields the map result. The cast to a signed value makes
        // 0xFFFFFFFF reach the result register as -1. Capturing the case by reference is fine
        // because it outlives this iteration's menu.
        m.h.script(section_8, 0x8019C8C4,
                   [&c](Harness&, zorvek_context& ctx) { ctx.r2 = static_cast<int32_t>(c.map_result); });
        // Seeded nonzero so that the 0 expected afterwards can only come from the set-up.
        m.h.store_u32(0x801779F8, 1);
        m.init();
        EXPECT_EQ(m.h.load_u32(selected), c.selected) << c.entry << " " << c.stage;
        EXPECT_EQ(m.h.load_u32(next_stage), c.next) << c.entry << " " << c.stage;
        EXPECT_EQ(m.h.load_u32(0x801779F8), 0u);
        EXPECT_EQ(m.h.calls_of(section_8, 0x80188010).size(), c.entry == 5 || c.entry == 8 ? 1u : 0u);
        EXPECT_EQ(m.h.load_u8(fade), 255);
        EXPECT_EQ(m.h.load_u8(0x80137E78), 2) << "the frame divisor";
        // This is the copy's second entry, 150 + 1, read at 0x801AE5B8 and not from the source at
        // 0x801AE588.
        EXPECT_FLOAT_EQ(m.h.load_f32(0x801AE5B8 + 4), 151.0f) << "the x targets copied";
        EXPECT_EQ(m.h.load_u32(card(0) + 0x08), 0x08003B50u);
        EXPECT_EQ(m.h.load_u32(card(4) + 0x14), 10u);
        EXPECT_FLOAT_EQ(m.h.load_f32(0x80178420), 320.0f);
        EXPECT_NE(m.h.load_u32(0x80178288), 0u) << "the star field built";
        if (c.selected == 2) {
            // The selected card stands at 90 and not at its seeded angle 60 + 5 * 2 = 70, while
            // card 3 has its seeded 60 + 5 * 3 = 75.
            EXPECT_FLOAT_EQ(m.h.load_f32(card(2) + 0x3C), 90.0f);
            EXPECT_FLOAT_EQ(m.h.load_f32(card(3) + 0x3C), 75.0f);
            EXPECT_FLOAT_EQ(m.h.load_f32(card(2) + 0x18), 145.0f);
            EXPECT_EQ(m.h.load_u32(card(2) + 0x58), 1u);
            EXPECT_EQ(m.h.load_u32(card(1) + 0x58), 0u);
        }
        const std::vector<Call> music = m.h.calls_of(main_section, 0x8001D444);
        ASSERT_EQ(music.size(), 1u);
        EXPECT_EQ(music[0].a[1], 0x24u);
    }
}

// Entering after a finished run records it in the save's progress: the variant's bits or the plain
// ones, the save's write called even when the bits were already there. A slot past the run's arrays
// writes neither array's words but still records the bits.
TEST(FrontEndMenu, AFinishedRunSetsItsProgressBitsAndTheExtraChoicesFollowThem) {
    struct Case {
        uint8_t ending, variant, before;
        uint32_t byte;
        uint8_t after;
        size_t writes;
        // Slot 2 unless a row names another, which is why the first rows stop at the write count.
        uint32_t slot = 2;
    };
    // Ending 2 turns 0x02 into 0x1E with the variant and into 0x07 without it, and ending 3
    // changes nothing and writes nothing. Slot 7 is the last one inside the arrays and slot 8 the
    // first outside. Slot 0x40000008 catches a bound tested after scaling, since 4 * 0x40000008
    // wraps to 0x20 in 32 bits, the same offset as slot 8.
    for (const Case& c : {Case{2, 1, 0x02, 0x0F, 0x1E, 1}, Case{2, 0, 0x02, 0x0F, 0x07, 1},
                          Case{1, 1, 0x00, 0x0E, 0x0C, 1}, Case{1, 0, 0x05, 0x0E, 0x05, 1},
                          Case{3, 1, 0x00, 0x0E, 0x00, 0}, Case{2, 0, 0x02, 0x0F, 0x07, 1, 7},
                          Case{2, 0, 0x02, 0x0F, 0x07, 1, 8}, Case{2, 0, 0x02, 0x0F, 0x07, 1, 0x40000008}}) {
        Menu m;
        m.h.store_u16(entry, 8);
        m.h.store_u8(0x800D3189, c.ending);
        m.h.store_u32(0x801779F8, c.variant);
        m.h.store_u32(0x80177B48, c.slot);
        m.h.store_u8(progress + c.byte, c.before);
        m.h.store_u32(m.h.data_address_of("patch_side_bar_counter"), 77);
        m.init();
        EXPECT_EQ(m.h.load_u8(progress + c.byte), c.after) << int{c.ending} << " " << int{c.variant};
        EXPECT_EQ(m.h.calls_of(main_section, 0x800C3084).size(), c.writes);
        // The sixteen words are two runs of eight. For slot 2, word 2 must hold 13 and word 10
        // must hold 1, the latter after ending 2 only, and the remaining words stay 0.
        for (uint32_t word = 0; word < 16; word++) {
            // The bound on the slot matters here too: without it, slot 8 would be expected to
            // write word 8, which is the first word of the second run.
            const bool state = c.slot < 8 && word == c.slot, extra = c.slot < 8 && word == 8 + c.slot;
            EXPECT_EQ(m.h.load_u32(0x80177B90 + 4 * word), state                    ? 13u
                                                           : extra && c.ending == 2 ? 1u
                                                                                    : 0u)
                << "slot " << c.slot << " word " << word;
        }
        EXPECT_EQ(m.h.load_u32(m.h.data_address_of("patch_side_bar_counter")), 0u);
    }
    // Clears bit 0x02 in one byte at a time. Bytes 0x00, 0x0D and 0x0F are each needed for the
    // extra choices and byte 0x0E is not. The value 0x10 lies past the sixteen bytes filled, so it
    // is the case with none missing.
    for (uint32_t missing : {0x00u, 0x0Du, 0x0Eu, 0x0Fu, 0x10u}) {
        Menu m;
        for (uint32_t i = 0; i < 16; i++) {
            // 0xFD has every bit except 0x02, so a test for merely nonzero bytes would be caught.
            m.h.store_u8(progress + i, i == missing ? 0xFD : 0x02);
        }
        m.init();
        EXPECT_EQ(m.h.load_u32(extra_choices), missing == 0x0E || missing == 0x10 ? 1u : 0u) << missing;
    }
}

TEST(FrontEndMenu, TheCardsOpenUntilTheSelectedOneReachesItsAngle) {
    Menu m;
    m.init();
    m.h.store_u32(0x801B9244, 1);
    m.update();
    ASSERT_EQ(m.state(), 1000u);
    int frames = 0;
    // The cap makes a menu that never opens fail at the state check below instead of looping
    // forever.
    while (m.state() == 1000 && frames < 200) {
        m.update();
        frames++;
    }
    EXPECT_EQ(m.state(), 1u);
    EXPECT_GT(frames, 5);
    for (uint32_t k = 0; k < 6; k++) {
        EXPECT_FLOAT_EQ(m.h.load_f32(card(k) + 0x20), 1.0f);
        EXPECT_FLOAT_EQ(m.h.load_f32(card(k) + 0x18), m.h.load_f32(0x801AE5B8 + 4 * k)) << k;
    }
    EXPECT_EQ(m.h.load_u8(fade), 255);
    EXPECT_EQ(m.h.load_u32(0x801B91BC), 1u);
}

TEST(FrontEndMenu, TheInputStepsCardsAndChoicesAndTakesAStartAndB) {
    struct Case {
        uint32_t from, flag;
        uint16_t pressed;
        uint32_t selected_after, state_after;
        std::vector<uint32_t> sounds;
    };
    // On card 3 with A and B together, the sounds show A handled first, and B's state 100 then
    // replaces the 11 that START alone leads to.
    const Case cases[] = {
        {0, 0, down, 1, 1, {0x49000022}},
        {5, 0, down, 0, 1, {0x49000022}},                              // wraps
        {2, 0, a_button | b_button, 2, 1, {}},                         // card 2: nothing, B not looked at
        {2, 0, b_button, 2, 100, {0x49000021}},                        // B alone still leaves
        {3, 0, start_button, 3, 11, {0x49000020}},                     //
        {3, 0, a_button | b_button, 3, 100, {0x49000020, 0x49000021}}, // both sounds, ends leaving
        {0, 0, right, 0, 1, {}},                                       // no choices without the flag
        {0, 1, right, 0, 1, {0x49000022}},                             // card 0's choice
    };
    for (const Case& c : cases) {
        Menu m;
        // The state is written directly, without the set-up, so each row tests a single update of
        // the waiting menu.
        m.h.store_u32(menu_state, 1);
        m.h.store_u32(selected, c.from);
        m.h.store_u32(extra_choices, c.flag);
        m.update(c.pressed);
        EXPECT_EQ(m.h.load_u32(selected), c.selected_after) << c.from << " " << c.pressed;
        EXPECT_EQ(m.state(), c.state_after) << c.from << " " << c.pressed;
        EXPECT_EQ(m.sounds(), c.sounds) << c.from << " " << c.pressed;
        // Only the last row sets the flag, and these values are those of card 0's choice. Another
        // flagged row would need its own expectations.
        if (c.flag) {
            EXPECT_EQ(m.h.load_u32(0x801779F8), 1u);
            EXPECT_EQ(m.h.load_u32(card(0) + 0x08), 0x08004C50u);
            EXPECT_EQ(m.h.load_u32(card(0) + 0x10), 0x50u);
            EXPECT_FLOAT_EQ(m.h.load_f32(card(0) + 0x18), 125.0f);
        }
    }
    // Card 4's choice 1 gives its own texture and, once chosen, the next-stage word 6.
    Menu m;
    m.h.store_u32(menu_state, 1);
    m.h.store_u32(selected, 4);
    m.h.store_u32(extra_choices, 1);
    m.update(right);
    EXPECT_EQ(m.h.load_u32(0x801B91AC), 1u);
    // The set-up leaves 10 in this word, so 12 shows that the choice replaced it.
    EXPECT_EQ(m.h.load_u32(card(4) + 0x14), 12u);
    EXPECT_FLOAT_EQ(m.h.load_f32(card(4) + 0x1C), 151.0f);
    m.update(a_button);
    ASSERT_EQ(m.state(), 11u);
    m.update();
    ASSERT_EQ(m.state(), 12u);
    EXPECT_EQ(m.h.load_u8(fade), 16);
    // The overlay counts the two counters down; once the second is 0 the card swings up.
    int frames = 0;
    while (m.h.calls_of(section_8, 0x801924C4).empty() && frames < 300) {
        // Only the menu's update is called here, so the test lowers the counters itself, before
        // each update. They stop at 0 because an unsigned word would otherwise wrap to 0xFFFFFFFF.
        for (uint32_t counter : {0x801B9178u, 0x801B917Cu}) {
            const uint32_t v = m.h.load_u32(counter);
            m.h.store_u32(counter, v > 0 ? v - 1 : 0);
        }
        m.update();
        frames++;
    }
    // Also fails when the loop ran out of its 300 frames without the hand-over.
    ASSERT_EQ(m.h.calls_of(section_8, 0x801924C4).size(), 1u);
    EXPECT_EQ(m.h.load_u32(next_stage), 6u);
    EXPECT_FLOAT_EQ(m.h.load_f32(card(4) + 0x3C), 90.0f);
    EXPECT_FLOAT_EQ(m.h.load_f32(card(4) + 0x1C), 25.0f);
    EXPECT_EQ(m.h.load_u32(0x801B9214), 1u);
}

TEST(FrontEndMenu, LeavingGrowsItsCounterBy18ThenHandsTheGameToState2) {
    Menu m;
    m.h.store_u32(menu_state, 100);
    m.h.store_u32(0x80178410, 500);
    std::vector<uint32_t> counters;
    for (int frame = 0; frame < 8; frame++) {
        m.update();
        counters.push_back(m.h.load_u32(0x801B8284));
    }
    // Seven frames reach 7 * 18 = 126. The eighth does not show 144: the counter is back at 0, and
    // the words checked below hold the hand-over.
    EXPECT_EQ(counters, (std::vector<uint32_t>{18, 36, 54, 72, 90, 108, 126, 0}));
    EXPECT_EQ(m.h.load_u32(0x80177834), 2u);
    EXPECT_EQ(m.h.load_u32(0x800DD8B4), 3u);
    EXPECT_EQ(m.h.load_u32(0x80178410), 0u);
}

TEST(FrontEndMenu, TheTwoBarsAreScaledUnderTheirOwnMatrices) {
    Menu m;
    // The last two values of each row feed the scale: the first bar expects 3 * 4 = 12 and 4 + 2.5
    // = 6.5, the second 0.5 * 4 = 2 and -1 + 2.5 = 1.5. Distinct values expose a bar that reads
    // the other's words.
    const float bars[2][4] = {{10, 20, 3, 4}, {-5, 7, 0.5f, -1}};
    const uint32_t addresses[2][4] = {{0x801AF100, 0x801AF104, 0x801AF118, 0x801AF11C},
                                      {0x801AF10C, 0x801AF110, 0x801AF124, 0x801AF128}};
    for (uint32_t bar = 0; bar < 2; bar++) {
        for (uint32_t i = 0; i < 4; i++) {
            m.h.store_f32(addresses[bar][i], bars[bar][i]);
        }
    }
    const ListWalk walk =
        walk_from_start(m.h, [&] { m.h.call(m.h.address_of("patch_draw_menu_bars_80197914")); });
    size_t calls = 0;
    for (const ListCommand& command : walk.commands) {
        calls +=
            command.extended == nullptr && command.words[0] == 0x06000000 && command.words[1] == 0x801AEF30;
    }
    EXPECT_EQ(calls, 2u);
    const std::vector<Call> scales = m.h.calls_of(main_section, 0x80005C34);
    ASSERT_EQ(scales.size(), 2u);
    for (uint32_t bar = 0; bar < 2; bar++) {
        // Recorded arguments are raw register words, so the float is recovered from its bits. A
        // numeric conversion would give a different value.
        EXPECT_FLOAT_EQ(std::bit_cast<float>(scales[bar].a[1]), bars[bar][2] * 4.0f);
        EXPECT_FLOAT_EQ(std::bit_cast<float>(scales[bar].a[2]), bars[bar][3] + 2.5f);
    }
}

TEST(FrontEndMenu, TheScenesOrbitingStatesTurnTheStarField) {
    // Indexed by scene state, so the order must stay as it is although the addresses are not
    // sorted.
    const uint32_t steps[8] = {0x801A0954, 0x801A1528, 0x801A1C14, 0x801AD11C,
                               0x801A5E80, 0x801A2B8C, 0x801A4AE8, 0x801A36A8};
    // State 8 has no entry in the table, and must therefore call none of the eight routines.
    for (uint32_t state = 0; state < 9; state++) {
        Menu m;
        m.h.store_u32(0x801CD944, state);
        m.h.store_f32(0x801CD9F4 + 8, 100.0f); // the eye behind the look-at point
        // A marker value: states that do not orbit must leave the 7 untouched.
        m.h.store_f32(0x80178420, 7.0f);
        m.h.call(m.h.address_of("patch_menu_scene_update_8019ff48"));
        for (uint32_t s = 0; s < 8; s++) {
            EXPECT_EQ(m.h.calls_of(section_8, steps[s]).size(), s == state ? 1u : 0u) << state;
        }
        const bool orbiting = state == 0 || state == 1 || state == 3 || state == 7;
        EXPECT_EQ(m.h.calls_of(section_8, 0x801AD718).size(), orbiting ? 1u : 0u) << state;
        EXPECT_EQ(m.h.load_f32(0x80178420) != 7.0f, orbiting) << "the scroll set from the camera";
        // State 7 orbits as well but expects 0 in both this word and the next one checked, so the
        // two speeds do not follow from orbiting alone.
        EXPECT_FLOAT_EQ(m.h.load_f32(0x8017842C), state == 0 ? 0.09f : 0.0f);
        EXPECT_FLOAT_EQ(m.h.load_f32(0x801CDA1C), state == 1 || state == 3 ? 0.03f : 0.0f);
        EXPECT_EQ(m.h.load_u32(0x80177DB0), 1u);
        EXPECT_EQ(m.h.calls_of(section_8, 0x801A6694).size(), 1u);
    }
}

} // namespace
} // namespace zorvek::patches::testing
