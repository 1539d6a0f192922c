// The debug stage skip, translated, against the harness: when it is available, the counter it
// shows, the ready rule of its cool-down, and the cool-downs counted in game frames of a divisor
// that the scheduler's reset leaves at 0.
#include "play_view.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t game_mode = 0x80177834, game_state = 0x80177854, stage_word = 0x80178234;
constexpr uint32_t buttons = 0x800DD898, divisor = 0x80137E78;
constexpr uint16_t up = 0x0800, down = 0x0400, start = 0x1000, skip_button = 0x0020;
constexpr uint32_t script_step = 0x80198F5C;

struct Skip {
    Harness h;
    PlayView view{h};

    explicit Skip(uint32_t stage) {
        h.store_u32(game_mode, 7);
        h.store_u32(game_state, 2);
        h.store_u32(stage_word, stage);
    }
    // One call with the buttons held; the counter it showed.
    uint32_t press(uint16_t held) {
        h.store_u32(buttons, uint32_t{held} << 16);
        h.call(h.address_of("patch_debug_stage_skip"));
        return h.calls_of(main_section, 0x8009FEA0).back().a[2];
    }
    size_t steps() const { return h.calls_of(7, script_step).size(); }
};

TEST(DebugSkip, ItIsAvailableOnlyInPlayFromGameState2) {
    struct Case {
        uint32_t mode, state, unavailable;
    };
    for (const Case& c : {Case{7, 2, 0}, Case{7, 100, 0}, Case{7, 1, 1}, Case{3, 5, 1}}) {
        Skip skip(5);
        skip.h.store_u32(game_mode, c.mode);
        skip.h.store_u32(game_state, c.state);
        EXPECT_EQ(skip.h.call(skip.h.address_of("patch_debug_skip_unavailable")).r2, c.unavailable);
        skip.h.call(skip.h.address_of("patch_debug_stage_skip"));
        EXPECT_EQ(skip.h.calls_of(main_section, 0x8009FEA0).empty(), c.unavailable == 1)
            << c.mode << " " << c.state;
    }
}

// A cool-down of N video frames is N / the frames' divisor game frames; a divisor of 0 counts as 1.
TEST(DebugSkip, CoolDownsCountGameFramesOfTheDivisorOr1) {
    struct Case {
        uint8_t divisor;
        uint32_t shown;
    };
    for (const Case& c : {Case{0, 200}, Case{1, 200}, Case{2, 100}, Case{3, 66}}) {
        Skip skip(5);
        skip.h.store_u8(0x8016F518, 2);
        skip.h.store_u8(divisor, c.divisor);
        skip.press(skip_button);
        EXPECT_EQ(skip.press(0), c.shown) << unsigned{c.divisor};
    }
    Skip stage_16(16);
    stage_16.press(skip_button);
    EXPECT_EQ(stage_16.h.load_u32(0x8015F928), 7660u) << "the least frame, divisor 0";
}

// A cool-down counts down a frame a call, and the skip acts again once it reaches 0; start clears it.
TEST(DebugSkip, TheSkipWaitsForItsCoolDown) {
    Skip skip(5);
    skip.h.store_u8(0x8016F518, 2);
    skip.h.store_u8(divisor, 100); // 2 game frames
    skip.press(skip_button);
    EXPECT_EQ(skip.steps(), 1u);
    EXPECT_EQ(skip.h.calls_of(7, script_step)[0].a[0], 0x8016F518u);
    skip.press(skip_button);
    EXPECT_EQ(skip.steps(), 1u) << "one frame left";
    skip.press(skip_button);
    EXPECT_EQ(skip.steps(), 2u) << "ready as it reaches 0";
    skip.press(skip_button | start);
    EXPECT_EQ(skip.steps(), 3u) << "start makes it ready";
}

TEST(DebugSkip, UpAndDownMoveThePlayerAlongItsTrack) {
    struct Case {
        uint16_t held;
        float moved;
    };
    for (const Case& c : {Case{up, 50}, Case{down, -50}, Case{up | down, 0}, Case{0, 0}}) {
        Skip skip(3);
        skip.h.store_f32(player_records + 0xD0, 10);
        skip.press(c.held);
        EXPECT_EQ(skip.h.load_f32(player_records + 0xD0), 10 + c.moved) << c.held;
        EXPECT_EQ(skip.h.load_u32(player_records + 0x498), 1000u);
    }
}

// Stage 2 alternates between its two jumps, each with its cool-down.
TEST(DebugSkip, Stage2AlternatesItsTwoJumps) {
    Skip skip(2);
    skip.h.store_u8(0x8016F110, 2);
    skip.h.store_u8(divisor, 60);
    skip.press(skip_button);
    EXPECT_EQ(skip.h.load_u16(0x8016F198), 1u);
    EXPECT_EQ(skip.press(0), 2u);
    skip.press(skip_button);
    EXPECT_EQ(skip.h.load_u16(0x8016F198), 2u);
    EXPECT_EQ(skip.press(0), 3400u / 60);
}

} // namespace
} // namespace zorvek::patches::testing
