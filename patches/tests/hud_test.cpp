// The HUD's small members, translated, against the harness: the alignments each writes around its
// drawing, in order, and what it passes to the game's 2D routines.
#include "display_list.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Each test builds a Hud, seeds the game variables its routine reads, calls the routine by name
// and checks two records: the words written to the display list, and the arguments logged for the
// game's own drawing routines. Where a result depends on what a game routine does, that routine is
// scripted before the call. The command lists are compared whole and in order, so an extra,
// missing or moved alignment fails the test. Floats passed in integer registers or on the stack
// are logged as raw bits and converted before comparing.
constexpr uint32_t main_section = 1;
constexpr uint32_t player_pointer = 0x80178280, player = 0x80300000, multi_view = 0x801778E8;
constexpr uint32_t setup = 0x800B8DD0, small_number = 0x8009FC0C, image = 0x8009C320;

// One instance per case gives each its own memory, lists and call log. The constructor points the
// game's player pointer at a scratch record, so tests can set player fields relative to it.
struct Hud {
    Harness h;
    Hud() {
        start_lists(h);
        h.store_u32(player_pointer, player);
    }
    void call(const char* name, std::initializer_list<uint32_t> words = {},
              std::pair<float, float> floats = {}) {
        h.call(h.address_of(name), words, floats);
    }
};

TEST(Hud, TheBarGaugeDrawsBetweenLeftAndResetInTheGamesColours) {
    Hud hud;
    // Red is deliberately wider than a byte: only its low byte, 0x12, may reach the colour
    // 0x123456FF, without spilling into the neighbouring channels.
    hud.h.store_u32(0x800D1EB4, 0x112);
    hud.h.store_u32(0x800D1EB8, 0x34);
    hud.h.store_u32(0x800D1EBC, 0x56);
    hud.h.store_f32(0x801617A8, 0.5f);
    hud.call("patch_draw_bar_gauge_8008b5b0", {}, {20.0f, 18.0f});
    EXPECT_EQ(commands(hud.h),
              (std::vector<Words>{rect_left, render_setup(0x4B), primitive_color(0xFFFFFFFF),
                                  render_setup(0x4C), primitive_color(0x123456FF), rect_reset}));
    std::vector<uint32_t> setups;
    for (const Call& call : hud.h.calls_of(main_section, setup)) {
        // The setup routine is handed the address of the list cursor, not the cursor's value.
        EXPECT_EQ(call.a[0], main_cursor);
        setups.push_back(call.a[1]);
    }
    EXPECT_EQ(setups, (std::vector<uint32_t>{0x4B, 0x4C}));
    const Call gauge = hud.h.calls_of(main_section, 0x800856C0).at(0);
    EXPECT_EQ(gauge.f12, 28.0f);
    EXPECT_EQ(gauge.f14, 20.0f);
    // The filled end past the length: (0.5 x 6) x 8 + 27.
    EXPECT_EQ(hud.h.calls_of(main_section, 0x800855C4).at(0).f12, 51.0f);
    // The gauge length in units, 0.5 x 6 = 3, passed as a float in an integer register.
    EXPECT_EQ(bits_f32(hud.h.calls_of(main_section, 0x8008566C).at(0).a[2]), 3.0f);
}

TEST(Hud, TheIconCountShowsItsCountClampedAndSkipsItsOpeningInState7) {
    struct Case {
        int32_t count;
        uint32_t player_state;
        uint32_t shown, number_x;
    };
    // With x = 100, a two-digit number stands at 100 + 11 = 111 and a one-digit number 4 further
    // right, at 115. The width is judged after clamping, so -5 is drawn as 0 at 115 and 150 as 99
    // at 111.
    const Case cases[] = {
        {-5, 0, 0, 115}, // below 1: 0, moved right as a one-digit count
        {7, 0, 7, 115},  // one digit: 4 pixels right
        {150, 0, 99, 111},
        {7, 7, 7, 115}, // state 7: no opening alignment, both resets
    };
    for (const Case& c : cases) {
        Hud hud;
        hud.h.store_u32(player + 0x1C8, c.player_state);
        hud.call("patch_draw_icon_count_80087530", {0, 0, static_cast<uint32_t>(c.count)}, {100.0f, 50.0f});
        std::vector<Words> expected;
        // State 7 drops both opening commands, yet the two resets are still written.
        if (c.player_state != 7) {
            expected = {rect_right, {0x64000007, 0x400, 0xFB0003C0, 0}};
        }
        expected.insert(expected.end(), {rect_reset, viewport_reset});
        EXPECT_EQ(alignment_commands(hud.h), expected) << c.count;
        const Call number = hud.h.calls_of(main_section, small_number).at(0);
        EXPECT_EQ((Words{number.a[0], number.a[1], number.a[2]}), (Words{c.number_x, 49, c.shown}))
            << c.count;
        ASSERT_EQ(hud.h.calls_of(main_section, image).size(), 2u);
        const Call second = hud.h.calls_of(main_section, image)[1];
        EXPECT_EQ((Words{second.a[1], second.a[2], second.a[3], second.stack[0]}),
                  (Words{0x01011ED0, 0x01011F08, 16, 7}));
        EXPECT_EQ(bits_f32(second.stack[1]), 116.0f);
        EXPECT_EQ(bits_f32(second.stack[2]), 59.0f);
    }
}

TEST(Hud, TheChargeGaugeTakesItsSlotFromTheViewAndItsGreyFromTheApproach) {
    struct Case {
        bool multi;
        uint32_t player_index;
        float frame_x, frame_y;
    };
    // Both cases pass the same position, 30 and 40. A single view uses it as given, while in multi
    // view player 3 gets the place of its own slot, 270 and 136.
    const Case cases[] = {{false, 0, 30.0f, 40.0f}, {true, 3, 270.0f, 136.0f}};
    for (const Case& c : cases) {
        Hud hud;
        hud.h.store_u32(multi_view, c.multi);
        hud.h.store_u32(0x801778A0, c.player_index);
        const uint32_t record = player + 0x4E0 * c.player_index;
        hud.h.store_f32(record + 0x2BC, 45.0f); // half full
        // The brightness row has one float per player in multi view and a fifth, index 4, for the
        // single view: player 3 uses 0x800D19B8, the single view 0x800D19BC.
        const uint32_t brightness = 0x800D19AC + 4 * (c.multi ? c.player_index : 4);
        hud.h.script(main_section, 0x8009BC2C, [](Harness& h, zorvek_context& ctx) {
            // The fraction shows how the grey is converted: 200.7 must be cut to 200, which is
            // 0xC8 in each channel, where rounding would give 0xC9.
            h.store_f32(static_cast<uint32_t>(ctx.r4), 200.7f);
        });
        hud.call("patch_draw_charge_gauge_8008d4f0", {}, {30.0f, 40.0f});
        EXPECT_EQ(commands(hud.h),
                  (std::vector<Words>{rect_right, viewport_right, render_setup(0x4E),
                                      primitive_color(0xC8C8C8FF), render_setup(0x4C),
                                      primitive_color(0xFFFFFFFF), rect_reset, viewport_reset}));
        const Call approach = hud.h.calls_of(main_section, 0x8009BC2C).at(0);
        EXPECT_EQ(approach.a[0], brightness);
        EXPECT_EQ(bits_f32(approach.a[1]), 255.0f);
        const Call frame = hud.h.calls_of(main_section, 0x80085740).at(0);
        EXPECT_EQ(frame.f12, c.frame_x);
        EXPECT_EQ(frame.f14, c.frame_y);
        EXPECT_EQ(hud.h.calls_of(main_section, 0x80085890).size(), 1u);
        EXPECT_EQ(hud.h.calls_of(main_section, 0x800857DC).size(), 1u);
    }
}

// The map panel's closing viewport alignment keeps its +320/+240 offsets with no origin.
TEST(Hud, TheMapPanelIsAlignedInSingleViewOnly) {
    for (bool multi : {false, true}) {
        Hud hud;
        hud.h.store_u32(multi_view, multi);
        hud.h.store_u32(0x80177880, 1); // the map panel is up in either mode: its background draws where
        hud.h.store_u32(0x80177E7C, 1); // the map does
        hud.h.script(main_section, 0x8008A240, [](Harness& h, zorvek_context&) {
            const uint32_t at = h.load_u32(main_cursor);
            h.store_u32(at, 0xDE000000);
            h.store_u32(main_cursor, at + 8);
        });
        hud.call("patch_draw_aligned_model_8008e5e8");
        // Multi view must leave the marker alone in the list. In single view the closing command
        // packs its offsets into one word, 0x0140 = 320 above 0x00F0 = 240, and carries origin
        // 0x800, meaning none.
        const std::vector<Words> expected = multi ? std::vector<Words>{{0xDE000000, 0}}
                                                  : std::vector<Words>{rect_right,
                                                                       viewport_right,
                                                                       viewport_reload(),
                                                                       {0xDE000000, 0},
                                                                       {0x64000007, 0x800, 0x014000F0, 0},
                                                                       rect_reset};
        EXPECT_EQ(commands(hud.h), expected) << multi;
        EXPECT_EQ(hud.h.calls_of(main_section, 0x8008DC34).size(), multi ? 1u : 0u);
    }
}

TEST(Hud, TheSection2CounterDrawsNothingAtAllAtZero) {
    for (uint32_t value : {0u, 37u}) {
        Hud hud;
        hud.h.store_u32(0x80177E80, value);
        hud.call("patch_draw_counter_801988e0");
        if (value == 0) {
            EXPECT_TRUE(commands(hud.h).empty());
            EXPECT_TRUE(hud.h.calls().empty());
            continue;
        }
        // The render setup and colour come before the alignment opens, so just the number is drawn
        // inside it.
        EXPECT_EQ(commands(hud.h), (std::vector<Words>{render_setup(0x53), primitive_color(0xFFFFFFFF),
                                                       rect_right, rect_reset}));
        EXPECT_EQ(hud.h.calls_of(main_section, setup).at(0).a[1], 0x53u);
        const Call number = hud.h.calls_of(main_section, 0x800869A0).at(0);
        EXPECT_EQ(number.f12, 250.0f);
        EXPECT_EQ(number.f14, 50.0f);
        EXPECT_EQ((Words{number.a[2], number.a[3], number.stack[0], number.stack[1]}),
                  (Words{37, f32_bits(1.0f), 0, 999}));
    }
}

// Every viewport alignment is kept where a later draw can restore it, and a new frame's pool starts
// from the renderer's default.
TEST(Hud, TheViewportAlignmentInForceIsKeptAndEachPoolResetsIt) {
    Hud hud;
    const uint32_t kept = hud.h.data_address_of("patch_viewport_alignment");
    hud.h.store_u32(multi_view, 0);
    hud.call("patch_draw_aligned_model_8008e5e8");
    // Origin, x offset and y offset, the same values as in the panel's closing command. They also
    // leave something other than the default for the next call to clear.
    EXPECT_EQ((Words{hud.h.load_u32(kept), hud.h.load_u32(kept + 4), hud.h.load_u32(kept + 8)}),
              (Words{0x800, 320, 240}));
    hud.h.call(0x80003DC0, {1});
    EXPECT_EQ((Words{hud.h.load_u32(kept), hud.h.load_u32(kept + 4), hud.h.load_u32(kept + 8)}),
              (Words{0x800, 0, 0}));
}

} // namespace
} // namespace zorvek::patches::testing
