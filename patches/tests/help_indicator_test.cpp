// The help indicator, translated, against the harness: its blink timer, the in-view test through
// the game's matrix routines, and the arrows and texts pinned to the screen's edges.
#include "display_list.hpp"

#include <array>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t caller_pointer = 0x800CA234, blink_timer = 0x800CA238;
constexpr uint32_t caller = 0x80310000, player = 0x80300000;
constexpr uint32_t transform = 0x80006970, text = 0x800A1200, translate = 0x80005B00, rotate_z = 0x80005FE0;

// Sets up a state in which the indicator is drawn: a caller whose first byte is 2, a blink timer
// at rest and a transformed point in view. Tests then change single words before call(). The
// script captures this, so the object has to stay where it was built.
struct Help {
    Harness h;
    std::array<float, 3> relative{}; // what the in-view test transformed
    explicit Help(std::array<float, 3> seen = {0.0f, 0.0f, -100.0f}) {
        start_lists(h);
        h.store_u32(0x80178280, player);
        h.store_u32(caller_pointer, caller);
        h.store_u8(caller, 2);
        h.store_u32(player + 0x1C8, 3);
        h.store_u16(caller + 0xE4, 1);
        // Replaces the game's transform: the input vector at a1 is kept for the test, and the
        // output at a2 receives the chosen point. Each component is read before its counterpart is
        // written, so the record holds even if both are one buffer.
        h.script(main_section, transform, [this, seen](Harness& h, zorvek_context& ctx) {
            for (uint32_t i = 0; i < 3; i++) {
                relative[i] = h.load_f32(static_cast<uint32_t>(ctx.r5) + 4 * i);
                h.store_f32(static_cast<uint32_t>(ctx.r6) + 4 * i, seen[i]);
            }
        });
    }
    void call() { h.call(h.address_of("patch_draw_hud_80051b30")); }
    // The text routine's first argument is the x position, and the calls are kept in drawing
    // order.
    std::vector<uint32_t> text_xs() const {
        std::vector<uint32_t> xs;
        for (const Call& call : h.calls_of(main_section, text)) {
            xs.push_back(call.a[0]);
        }
        return xs;
    }
};

TEST(HelpIndicator, TheBlinkTimerCountsDownHidesOnBit2AndEndsTheNoticeAtZero) {
    struct Case {
        uint32_t timer, after;
        bool caller_kept, draws;
    };
    // The bit is tested on the counted-down value: 5 becomes 4, which has bit 2 set, and nothing
    // is drawn; 4 becomes 3 and is drawn. Reaching 0 from 1 also clears the caller pointer,
    // whereas a timer already at 0 leaves it alone.
    const Case cases[] = {
        {0, 0, true, true}, // steady, never counted
        {1, 0, false, false},
        {5, 4, true, false}, // bit 2 set: blinked off
        {4, 3, true, true},
    };
    for (const Case& c : cases) {
        Help help;
        help.h.store_u32(blink_timer, c.timer);
        help.call();
        EXPECT_EQ(help.h.load_u32(blink_timer), c.after) << c.timer;
        EXPECT_EQ(help.h.load_u32(caller_pointer), c.caller_kept ? caller : 0u) << c.timer;
        EXPECT_EQ(commands(help.h).empty(), !c.draws) << c.timer;
    }
}

TEST(HelpIndicator, ACallerThatStopsCallingClearsBothWords) {
    Help help;
    help.h.store_u8(caller, 1);
    // A running timer shows that it is cleared outright, not counted down to 8.
    help.h.store_u32(blink_timer, 9);
    help.call();
    EXPECT_EQ(help.h.load_u32(caller_pointer), 0u);
    EXPECT_EQ(help.h.load_u32(blink_timer), 0u);
    EXPECT_TRUE(commands(help.h).empty());
}

TEST(HelpIndicator, InViewBothSidesAreDrawnOutOfViewOnlyTheCallersSide) {
    const Words reload = viewport_reload();
    struct Case {
        const char* what;
        std::array<float, 3> seen;
        float side;
        std::vector<Words> alignments;
        std::vector<uint32_t> text_xs;
        std::vector<float> arrow_offsets, arrow_angles;
    };
    const float quarter_turn = 1.5707964f;
    // At depth -100 a sideways 30 is in view and 41 is not; depth -12000 and points behind are out
    // as well. Out of view, a side of 1 picks the right edge, while -1 and 0 pick the left. Arrows
    // go right before left but texts left before right, and each arrow's angle changes sign
    // between in view and out of view.
    const Case cases[] = {
        {"in view",
         {30.0f, 0.0f, -100.0f},
         0.0f,
         {viewport_right, reload, viewport_left, reload, viewport_reset, reload, rect_left, rect_right,
          rect_reset},
         {24, 258},
         {20.0f, -20.0f},
         {-quarter_turn, quarter_turn}},
        {"at the far limit, to the right",
         {0.0f, 0.0f, -12000.0f},
         1.0f,
         {viewport_right, reload, viewport_reset, reload, rect_right, rect_reset},
         {258},
         {20.0f},
         {quarter_turn}},
        {"beside the cone, to the left",
         {41.0f, 0.0f, -100.0f},
         -1.0f,
         {viewport_left, reload, viewport_reset, reload, rect_left, rect_reset},
         {24},
         {-20.0f},
         {-quarter_turn}},
        {"behind",
         {0.0f, 0.0f, 5.0f},
         0.0f,
         {viewport_left, reload, viewport_reset, reload, rect_left, rect_reset},
         {24},
         {-20.0f},
         {-quarter_turn}},
    };
    for (const Case& c : cases) {
        Help help(c.seen);
        help.h.store_f32(caller + 0x100, c.side);
        help.h.store_f32(caller + 0x04, 100.0f);
        help.h.store_f32(player + 0x40, 40.0f);
        help.h.store_f32(caller + 0x0C, -500.0f);
        help.h.store_f32(0x80177D20, 25.0f);
        help.h.store_f32(player + 0x48, -75.0f);
        help.call();
        EXPECT_EQ(alignment_commands(help.h), c.alignments) << c.what;
        EXPECT_EQ(help.text_xs(), c.text_xs) << c.what;
        std::vector<float> offsets, angles;
        for (const Call& call : help.h.calls_of(main_section, translate)) {
            // After a first argument that is not a float, the console's calling convention passes
            // floats in integer registers, so a1 holds the raw bits.
            offsets.push_back(bits_f32(call.a[1]));
        }
        for (const Call& call : help.h.calls_of(main_section, rotate_z)) {
            angles.push_back(bits_f32(call.a[1]));
        }
        EXPECT_EQ(offsets, c.arrow_offsets) << c.what;
        EXPECT_EQ(angles, c.arrow_angles) << c.what;
        // Caller minus player, with the float at 0x80177D20 added to the last component: 100 - 40
        // = 60, and -500 + 25 + 75 = -400.
        EXPECT_EQ(help.relative, (std::array<float, 3>{60.0f, 0.0f, -400.0f})) << c.what;
    }
}

// A colour number outside 1 to 3 leaves the colour set before: no colour command at all.
TEST(HelpIndicator, OnlyColourNumbers1To3SetTheArrowsColour) {
    struct Case {
        uint16_t number;
        std::vector<Words> colors;
    };
    // The closing 0xFFFF00FF is set whatever the number is, so only an extra command before it
    // shows that the number was accepted. 0 and 4 sit just outside the valid range.
    const Case cases[] = {{0, {primitive_color(0xFFFF00FF)}},
                          {2, {primitive_color(0x00B343FF), primitive_color(0xFFFF00FF)}},
                          {4, {primitive_color(0xFFFF00FF)}}};
    for (const Case& c : cases) {
        Help help;
        help.h.store_u16(caller + 0xE4, c.number);
        help.call();
        std::vector<Words> colors;
        for (const Words& command : commands(help.h)) {
            if (command[0] == 0xFA000000) {
                colors.push_back(command);
            }
        }
        EXPECT_EQ(colors, c.colors) << c.number;
    }
}

} // namespace
} // namespace zorvek::patches::testing
