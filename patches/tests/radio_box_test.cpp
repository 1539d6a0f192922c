// The radio message box, translated, against the harness: the option's alignment of the box and
// its portrait, the modes and states that skip it, and the down notice.
#include "display_list.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zorvek::patches::testing {
namespace {

// Draws the radio message box and its portrait through the translated routines and checks the
// alignment commands, the text shown and the state words left in memory. Each test creates a
// Radio, which starts the command lists and fixes the option's answer, then stores the state it
// wants and draws. The box's state and timer live in guest memory, so repeated box calls on one
// Radio advance the same message, as the page-end test relies on.
constexpr uint32_t main_section = 1;
constexpr uint32_t radio_option = 0x8F0000EC, text = 0x800A1200;
constexpr uint32_t box_state = 0x8017829C, box_timer = 0x801782AC, portrait = 0x801782A4,
                   speaker = 0x80177D68, game_mode = 0x80177834, game_state = 0x80177854;

struct Radio {
    Harness h;
    explicit Radio(bool expand) {
        start_lists(h);
        h.store_u32(0x80178280, 0x80300000);
        h.script(native_section, radio_option, [expand](Harness&, zorvek_context& ctx) { ctx.r2 = expand; });
    }
    void box() { h.call(h.address_of("patch_draw_radio_box_800bb5d0")); }
    // Within Radio this name hides the address constant portrait; the tests use the constant from
    // outside the struct.
    void portrait() { h.call(h.address_of("patch_draw_radio_portrait_8008bc80")); }
};

TEST(RadioBox, ExpandPinsTheBoxAndPortraitToTheLeftEdgeAndOriginalOnlyResets) {
    const Words reload = viewport_reload();
    for (bool expand : {false, true}) {
        Radio radio(expand);
        radio.h.store_u32(box_state, 2);
        radio.box();
        std::vector<Words> expected = {rect_reset, viewport_reset, reload};
        if (expand) {
            // Expanding only adds a left alignment in front; the closing reset is expected in both
            // settings, so later drawing is not left aligned to the edge.
            expected.insert(expected.begin(), {rect_left, viewport_left, reload});
        }
        EXPECT_EQ(alignment_commands(radio.h), expected) << expand;
        // Restarts the command list so that the portrait's commands are checked alone. The call
        // record carries on, which is why two option reads are expected below: one from the box,
        // one from the portrait.
        start_lists(radio.h);
        radio.portrait();
        EXPECT_EQ(
            alignment_commands(radio.h),
            (std::vector<Words>{{0x64000007, expand ? 0u : 0x800u, 0, 0}, reload, viewport_reset, reload}))
            << expand;
        EXPECT_EQ(radio.h.calls_of(native_section, radio_option).size(), 2u);
    }
}

TEST(RadioBox, Mode8AndTheSuppressedStateSkipWhatTheyShould) {
    const Words reload = viewport_reload();
    struct Case {
        const char* what;
        uint32_t mode, state_word;
        std::vector<Words> alignments;
        bool steps;
    };
    // Mode 8 never asks for the option, so nothing is aligned left although the option is on, but
    // the timer still goes from 5 to 4. State word 100 does the reverse: the box is aligned and
    // the timer stays at 5. With both set, mode 8 decides.
    const Case cases[] = {
        {"mode 8", 8, 0, {rect_reset, viewport_reset, reload}, true},
        {"mode 8, state word 100", 8, 100, {rect_reset, viewport_reset, reload}, true},
        {"state word 100",
         0,
         100,
         {rect_left, viewport_left, reload, rect_reset, viewport_reset, reload},
         false},
    };
    for (const Case& c : cases) {
        Radio radio(true);
        radio.h.store_u32(game_mode, c.mode);
        radio.h.store_u32(game_state, c.state_word);
        radio.h.store_u32(box_state, 2);
        radio.h.store_u32(box_timer, 5);
        radio.box();
        EXPECT_EQ(alignment_commands(radio.h), c.alignments) << c.what;
        EXPECT_EQ(radio.h.calls_of(native_section, radio_option).size(), c.mode == 8 ? 0u : 1u) << c.what;
        EXPECT_EQ(radio.h.load_u32(box_timer), c.steps ? 4u : 5u) << c.what;
    }
}

TEST(RadioBox, TheDownNoticeBlinksForACounterAtZeroButNeverAtMinusTwo) {
    struct Case {
        int32_t counter;
        uint8_t frame;
        bool notice;
    };
    // Frame 4 shows the notice and frame 3 hides it. Counters 0 and -1 qualify; -2 and 1 do not,
    // even on a showing frame.
    const Case cases[] = {{0, 4, true}, {-1, 4, true}, {-2, 4, false}, {0, 3, false}, {1, 4, false}};
    for (const Case& c : cases) {
        Radio radio(false);
        radio.h.store_u32(box_state, 8); // open at once, the selector from the speaker
        radio.h.store_f32(speaker, 20.0f);
        // A speaker of 20.0 selects the word at +8, the third in a table of 4-byte counters.
        radio.h.store_u32(0x801778B0 + 8, static_cast<uint32_t>(c.counter));
        radio.h.store_u32(0x80177DB0, c.frame);
        radio.box();
        std::vector<std::string> texts;
        // The string's address is the first argument passed on the stack, after the four in
        // registers. Its characters are read from guest memory up to the terminating zero.
        for (const Call& call : radio.h.calls_of(main_section, text)) {
            std::string shown;
            for (uint32_t at = call.stack[0]; radio.h.load_u8(at) != 0; at++) {
                shown += static_cast<char>(radio.h.load_u8(at));
            }
            texts.push_back(shown);
        }
        EXPECT_EQ(texts, c.notice ? std::vector<std::string>{"DOWN"} : std::vector<std::string>{})
            << c.counter;
        // The counter reaches this call unchanged in every case, including those without a notice.
        EXPECT_EQ(radio.h.calls_of(main_section, 0x80086110).at(0).a[2], static_cast<uint32_t>(c.counter));
    }
}

TEST(RadioBox, TheStartStateOpensTheBoxOnlyWhenTheGameAllowsIt) {
    for (uint32_t allowed : {0u, 1u}) {
        Radio radio(false);
        radio.h.store_u32(box_state, 100);
        radio.h.store_u32(0x801778A8, allowed);
        // Starts nonzero so that the 0.0 expected below proves the routine cleared it.
        radio.h.store_f32(0x80177D38, 0.5f);
        radio.box();
        // State 100 turns into 1 when allowed and 0 when not, so the flag doubles as the expected
        // state. The portrait, the cleared float and the started flag come out the same either
        // way.
        EXPECT_EQ(radio.h.load_u32(box_state), allowed);
        EXPECT_EQ(radio.h.load_u32(portrait), 1000u);
        EXPECT_EQ(radio.h.load_f32(0x80177D38), 0.0f);
        EXPECT_EQ(radio.h.load_u32(radio.h.data_address_of("patch_radio_box_started")), 1u);
    }
}

TEST(RadioBox, APageEndWaitsForTheVoiceThenTheNextMessageSpeaks) {
    Radio radio(false);
    constexpr uint32_t message = 0x80400000, list = 0x80401000;
    radio.h.store_u32(0x80178308, message);
    radio.h.store_u32(0x801782D8, 3);
    // Halfword 4 of the message, one past the current position of 3, holds the code that ends the
    // page.
    radio.h.store_u16(message + 2 * 4, 0x0F);
    radio.h.store_u32(box_state, 4);
    radio.h.store_u32(box_timer, 30);
    // While this returns 1 the voice is still speaking: the two calls below move through states 31
    // and 32 without leaving the message.
    radio.h.script(main_section, 0x8001AE78, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    radio.box();
    EXPECT_EQ(radio.h.load_u32(box_state), 31u);
    EXPECT_EQ(radio.h.load_u32(0x801782D8), 3u);
    radio.box();
    EXPECT_EQ(radio.h.load_u32(box_state), 32u);
    EXPECT_EQ(radio.h.load_u32(box_timer), 80u - 28u);
    radio.h.store_u32(list + 4, 0x80402000);
    radio.h.store_u32(0x80178720, list);
    // The voice has now ended, and a single call moves on even though 52 is still left on the
    // timer.
    radio.h.script(main_section, 0x8001AE78, [](Harness&, zorvek_context& ctx) { ctx.r2 = 0; });
    radio.h.script(main_section, 0x800C28DC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 12; });
    radio.box();
    // The list index becomes 1, so the message pointer is taken from list + 4, and the reading
    // position starts again at 0.
    EXPECT_EQ(radio.h.load_u32(0x80178724), 1u);
    EXPECT_EQ(radio.h.load_u32(0x80178308), 0x80402000u);
    EXPECT_EQ(radio.h.load_u32(box_state), 4u);
    EXPECT_EQ(radio.h.load_u32(box_timer), 24u);
    EXPECT_EQ(radio.h.load_u32(0x801782D8), 0u);
}

} // namespace
} // namespace zorvek::patches::testing
