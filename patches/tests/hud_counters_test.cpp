// The HUD's counters and status panels, translated, against the harness: the hit counter's digit
// flips, the sliding gauge's reset, the stock counter's clamp and the tally's lives.
#include "display_list.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Each test seeds the game's variables by address on a fresh harness, calls a translated routine
// by its symbol, then compares the variables it stored, the alignment commands it wrote and the
// game routines it called. start_lists comes before the call because the command checks read the
// lists it sets up. Where one test calls the hit counter repeatedly, it notes the length of the
// call log first, and drawn_digits reads from there on.
constexpr uint32_t main_section = 1;
constexpr uint32_t plain_image = 0x8009D994;
constexpr uint32_t shown_hits = 0x8016172C, hit_target = 0x80161A98, fractions = 0x80161720,
                   milestone = 0x80161A62;

struct Digit {
    uint32_t digit;
    float x_scale;
    bool operator==(const Digit&) const = default;
};

// The digits one call of the hit counter drew, left to right.
std::vector<Digit> drawn_digits(const Harness& h, size_t from) {
    std::vector<Digit> digits;
    for (size_t i = from; i < h.calls().size(); i++) {
        const Call& call = h.calls()[i];
        if (call.address == plain_image) {
            // Digit images lie 0xF0 bytes apart from 0x05009F60, so 0x0500A320 gives 0x3C0 / 0xF0
            // = 4. The horizontal scale arrives as raw float bits in the third stack word.
            digits.push_back({(call.a[1] - 0x05009F60) / 0xF0, bits_f32(call.stack[2])});
        }
    }
    return digits;
}

TEST(HudCounters, TheHitCountersOnesDigitFlipsOverFiveCallsAndThenCounts) {
    Harness h;
    start_lists(h);
    h.store_u32(shown_hits, 41);
    h.store_u32(hit_target, 43);
    const uint32_t counter = h.address_of("patch_draw_hit_counter_80094d20");
    // The scales follow |1 - f| with f growing by 0.4 a call: 0.4 gives 0.6, 0.8 gives 0.2, 1.2
    // gives 0.2, 1.6 gives 0.6 and 2.0 gives 1.0. The next digit's image takes over once f is past
    // 1, where the image is narrowest.
    const Digit ones[] = {{1, 0.6f}, {1, 0.2f}, {2, 0.2f}, {2, 0.6f}, {2, 1.0f}};
    for (size_t n = 0; n < std::size(ones); n++) {
        const size_t before = h.calls().size();
        h.call(counter, {}, {10.0f, 20.0f});
        const std::vector<Digit> digits = drawn_digits(h, before);
        ASSERT_EQ(digits.size(), 3u) << n;
        EXPECT_EQ(digits[0], (Digit{0, 1.0f})) << n; // a leading zero
        EXPECT_EQ(digits[1], (Digit{4, 1.0f})) << n;
        EXPECT_EQ(digits[2].digit, ones[n].digit) << n;
        EXPECT_NEAR(digits[2].x_scale, ones[n].x_scale, 1e-5f) << n;
        // The stored count lags behind the picture: digit 2 is drawn from the third call, but 41
        // becomes 42 in the fifth, when the flip ends.
        EXPECT_EQ(h.load_u32(shown_hits), n < 4 ? 41u : 42u) << n;
        EXPECT_EQ(alignment_commands(h), (std::vector<Words>{rect_left, rect_reset}));
        // Fresh lists keep the next round's alignment check to the commands of one call.
        start_lists(h);
    }
    EXPECT_EQ(h.load_f32(fractions + 8), 0.0f);
    const size_t before = h.calls().size();
    h.call(counter, {}, {10.0f, 20.0f});
    EXPECT_NEAR(drawn_digits(h, before).at(2).x_scale, 0.6f, 1e-5f); // the flip from 2 to 3 starts
}

// The game marks counts 3, 8, 13, 18, 23 and 28 as they are reached: from 8 to 9 stores 9, from 9
// to 10 nothing.
TEST(HudCounters, TheHitCounterMarksTheCountsTheGameWatches) {
    struct Case {
        uint32_t from;
        uint16_t marked;
        bool tens_flip;
    };
    for (const Case& c : {Case{8, 9, false}, Case{9, 0xFFFF, true}}) {
        Harness h;
        start_lists(h);
        h.store_u32(shown_hits, c.from);
        h.store_u32(hit_target, c.from + 1);
        // A value neither case would store, so an untouched milestone can be told from a written
        // one.
        h.store_u16(milestone, 0xFFFF);
        // Going from 9 to 10 changes the tens digit too, so both flips have to end in this call;
        // from 8 to 9 the tens digit is at rest.
        h.store_f32(fractions + 4, c.tens_flip ? 1.6f : 0.0f); // the flips about to end
        h.store_f32(fractions + 8, 1.6f);
        h.call(h.address_of("patch_draw_hit_counter_80094d20"), {}, {10.0f, 20.0f});
        EXPECT_EQ(h.load_u32(shown_hits), c.from + 1);
        EXPECT_EQ(h.load_u16(milestone), c.marked) << c.from;
    }
}

TEST(HudCounters, TheSlidingGaugeOutOfPlayOnlyResetsItsFloats) {
    Harness h;
    start_lists(h);
    h.store_u32(0x80161734, 0);
    for (uint32_t at : {0x801616BCu, 0x801616C0u, 0x801616C4u, 0x801616C8u}) {
        // Any value other than the expected -1 and 0 will do here; it proves that the routine
        // wrote all four floats.
        h.store_f32(at, 7.0f);
    }
    h.call(h.address_of("patch_draw_sliding_gauge_8008de68"));
    EXPECT_EQ(commands(h), (std::vector<Words>{rect_left, rect_reset}));
    EXPECT_TRUE(h.calls().empty());
    EXPECT_EQ(h.load_f32(0x801616BC), -1.0f);
    for (uint32_t at : {0x801616C0u, 0x801616C4u, 0x801616C8u}) {
        EXPECT_EQ(h.load_f32(at), 0.0f);
    }
}

TEST(HudCounters, TheStockCounterStoresBackAStockAboveNine) {
    Harness h;
    start_lists(h);
    h.store_u32(0x801778A0, 1);
    // Stocks are words indexed by the player number set above, so player 1's lies 4 bytes in. The
    // 12 must come back as 9 in this slot as well as in the shown value.
    h.store_u32(0x80177DA0 + 4, 12);
    h.store_u32(0x800D19F8, 0); // the first step takes the stock as shown
    h.call(h.address_of("patch_draw_stock_counter_8008ea14"), {}, {250.0f, 20.0f});
    EXPECT_EQ(h.load_u32(0x80177DA0 + 4), 9u);
    EXPECT_EQ(h.load_u32(0x800D19F4), 9u);
    EXPECT_EQ(h.load_u32(0x800D19F8), 1u);
    EXPECT_EQ(alignment_commands(h),
              (std::vector<Words>{rect_right, viewport_right, rect_reset, viewport_reset}));
    // Five or more shown: one icon, the cross and the count.
    const Call count = h.calls_of(main_section, 0x8008DD78).at(0);
    EXPECT_EQ(count.f12, 279.0f);
    EXPECT_EQ(count.a[2], 9u);
}

TEST(HudCounters, TheTallyAddsALifeForEveryHundredOfScoreAndHitsUpTo99) {
    struct Case {
        int32_t score, hits;
        int16_t lives, after;
    };
    // Lives grow by the hundreds crossed: 150 + 70 = 220 crosses one, 150 + 29 = 179 none, and 99
    // + 960 = 1059 crosses ten, where 95 + 10 = 105 is held at 99.
    const Case cases[] = {{150, 70, 3, 4}, {150, 29, 3, 3}, {99, 960, 95, 99}};
    for (const Case& c : cases) {
        Harness h;
        start_lists(h);
        h.store_u8(0x80177830, 1);
        h.store_u32(0x80178280, 0x80300000); // the player record the icon count reads
        h.store_u32(0x80161714, static_cast<uint32_t>(c.score));
        h.store_u32(0x80161A98, static_cast<uint32_t>(c.hits));
        h.store_u16(0x80161AA0, static_cast<uint16_t>(c.lives));
        h.call(h.address_of("patch_draw_status_hud_80087b5c"));
        EXPECT_EQ(static_cast<int16_t>(h.load_u16(0x80161AA0)), c.after) << c.score << " " << c.hits;
        EXPECT_EQ(h.load_u32(0x80161714), static_cast<uint32_t>(c.score + c.hits));
        EXPECT_EQ(h.load_u32(0x801617C0), 1u);
        // Half the hits, rounded down: 29 gives 14.
        EXPECT_EQ(h.load_u32(0x801617D0), static_cast<uint32_t>(c.hits / 2));
        // One number between rect Left and rect Reset; the bar gauge brackets its own.
        EXPECT_EQ(alignment_commands(h), (std::vector<Words>{rect_left,
                                                             rect_reset,
                                                             rect_right,
                                                             {0x64000007, 0x400, 0xFB0003C0, 0},
                                                             rect_reset,
                                                             viewport_reset,
                                                             rect_left,
                                                             rect_reset}));
    }
}

} // namespace
} // namespace zorvek::patches::testing
