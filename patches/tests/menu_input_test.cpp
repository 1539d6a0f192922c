// The menu input steps, translated, against the harness, frame by frame as the menus call them: the
// held stick's repeat frames, the D-pad beside the stick, diagonals refused, wrapping and clamping,
// the slider's whole-unit first step, its deflection steps and held buttons, and the sounds of the
// steps that change what a player sees.
#include "harness/harness.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t pad_records = 0x800DD898, hold_records = 0x800DD880, main_controller = 0x80177AF8;
constexpr uint32_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100;
constexpr uint32_t selection = 0x80400000, repeat_state = 0x80400010, slider_value = 0x80400020;
constexpr uint32_t sound = 0x80019218, menu_sound_source = 0x800C5D28;

struct Menu {
    Harness h;

    // Controller n's stick and newly pressed (or held) buttons.
    void pad(uint32_t n, int8_t x, int8_t y, uint16_t buttons = 0) {
        h.store_u16(pad_records + 6 * n, buttons);
        h.store_u8(pad_records + 6 * n + 2, static_cast<uint8_t>(x));
        h.store_u8(pad_records + 6 * n + 3, static_cast<uint8_t>(y));
    }
    void hold(uint32_t n, uint16_t buttons) { h.store_u16(hold_records + 6 * n, buttons); }

    // The section-8 menu's step: dead zone 20, repeat wait 5, first extra delay 4.
    int32_t step(int32_t last, uint32_t axis, bool clamp, uint32_t controller = 0) {
        return static_cast<int32_t>(h.call(h.address_of("patch_menu_step_8019c418"),
                                           std::vector<uint32_t>{selection, static_cast<uint32_t>(last), axis,
                                                                 clamp, 20, 5, 4, controller, repeat_state})
                                        .r2);
    }
    int32_t selected() const { return static_cast<int32_t>(h.load_u32(selection)); }
    int32_t call(const char* routine, std::initializer_list<uint32_t> words = {}) {
        return static_cast<int32_t>(h.call(h.address_of(routine), words).r2);
    }
    int32_t slide(float minimum, float maximum) {
        return call("patch_menu_slider_8019c66c", {slider_value, std::bit_cast<uint32_t>(minimum),
                                                   std::bit_cast<uint32_t>(maximum), repeat_state});
    }
    // The menu sounds queued, by id, at the fixed source with mode 4.
    std::vector<uint32_t> sounds() const {
        std::vector<uint32_t> ids;
        for (const Call& c : h.calls_of(1, sound)) {
            EXPECT_EQ(c.a[1], menu_sound_source);
            EXPECT_EQ(c.a[2], 4u);
            ids.push_back(c.a[0]);
        }
        return ids;
    }
};

// The frames of 25 on which a held stick steps the selection, on the axis read.
std::vector<int> stepping_frames(uint32_t axis, int8_t x, int8_t y) {
    Menu m;
    m.h.store_u32(repeat_state, 4);
    m.pad(0, x, y);
    std::vector<int> frames;
    for (int frame = 0; frame < 25; frame++) {
        const int32_t before = m.selected();
        const int32_t changed = m.step(5, axis, false);
        EXPECT_EQ(changed, m.selected() != before) << frame;
        if (changed) {
            frames.push_back(frame);
        }
    }
    return frames;
}

TEST(MenuInput, AHeldStickStepsOnFrames0_9_14_19AndEveryFifthFrameAfter) {
    const std::vector<int> expected = {0, 9, 14, 19, 24};
    EXPECT_EQ(stepping_frames(1, 0, -60), expected) << "vertical, stick down";
    EXPECT_EQ(stepping_frames(0, 60, 0), expected) << "horizontal, stick right";
    EXPECT_EQ(stepping_frames(2, -60, 0), expected) << "horizontal stick only";
    // Within the dead zone, or on the other axis, nothing moves.
    EXPECT_TRUE(stepping_frames(1, 0, 19).empty());
    EXPECT_TRUE(stepping_frames(0, 0, 40).empty());
}

TEST(MenuInput, TheStepWrapsOrClampsAtBothEndsWithTheStickAndTheDPad) {
    struct Case {
        uint32_t axis;
        int8_t x, y;
        uint16_t buttons;
        int32_t from;
        bool clamp;
        int32_t to, result;
    };
    const Case cases[] = {
        {1, 0, 60, 0, 0, false, 3, 1},        // stick up from 0 wraps to the last
        {1, 0, 60, 0, 0, true, 0, 0},         // clamped stays, no change reported
        {1, 0, -60, 0, 3, false, 0, 1},       // stick down from the last wraps to 0
        {1, 0, -60, 0, 3, true, 3, 0},        //
        {1, 0, 0, down, 3, false, 0, 1},      // D-pad down, on the first controller's record
        {1, 0, 0, up, 0, true, 0, 0},         //
        {1, 0, 0, up | down, 1, false, 1, 0}, // down then up: back where it was
        {0, 0, 0, right, 3, true, 3, 0},      //
        {0, 0, 0, left, 0, false, 3, 1},      //
        {0, 0, 0, up, 1, false, 1, 0},        // the other axis's buttons
        {2, 0, 0, right, 1, false, 1, 0},     // axis 2 reads no D-pad
        {0, 60, 0, right, 0, false, 2, 1},    // stick and D-pad both step on one frame
    };
    for (const Case& c : cases) {
        Menu m;
        m.h.store_u32(selection, static_cast<uint32_t>(c.from));
        m.pad(0, c.x, c.y, c.buttons);
        EXPECT_EQ(m.step(3, c.axis, c.clamp), c.result) << c.axis << " " << c.from << " " << c.buttons;
        EXPECT_EQ(m.selected(), c.to) << c.axis << " " << c.from << " " << c.buttons;
    }
}

TEST(MenuInput, ADiagonalStickRefusesTheWholeStepDPadAndCountdownIncluded) {
    struct Case {
        uint32_t axis;
        int8_t x, y;
        uint16_t buttons;
    };
    for (const Case& c : {Case{1, 41, 0, down}, Case{1, -41, -60, up}, Case{0, 0, 41, right},
                          Case{0, 60, -41, left}, Case{2, 60, 41, 0}}) {
        Menu m;
        m.h.store_u32(selection, 1);
        m.h.store_u32(repeat_state + 4, 3);
        m.pad(0, c.x, c.y, c.buttons);
        EXPECT_EQ(m.step(3, c.axis, false), 0);
        EXPECT_EQ(m.selected(), 1);
        EXPECT_EQ(m.h.load_u32(repeat_state + 4), 3u) << "the countdown is not counted either";
    }
    // A last index of 0 is no menu to step.
    Menu m;
    m.pad(0, 0, 0, down);
    EXPECT_EQ(m.step(0, 1, false), 0);
    EXPECT_EQ(m.selected(), 0);
}

TEST(MenuInput, TheStickComesFromTheMenusControllerAndTheDPadFromTheFirst) {
    Menu m;
    m.h.store_u32(selection, 1);
    m.pad(0, 0, 60, down); // the first controller's stick is not read
    m.pad(2, 0, -60, up);  // the third's buttons are not read
    EXPECT_EQ(m.step(3, 1, false, 2), 1);
    EXPECT_EQ(m.selected(), 3) << "stick down from controller 2, then D-pad down from controller 0";
}

TEST(MenuInput, TheSlidersFirstStickStepIsOneUnitThenItsDeflectionBeyond10Over20) {
    Menu m;
    m.h.store_f32(slider_value, 5.0f);
    m.h.store_u32(repeat_state, 7);
    m.pad(0, 50, 0);
    std::vector<float> values;
    for (int frame = 0; frame < 10; frame++) {
        m.slide(0.0f, 100.0f);
        values.push_back(m.h.load_f32(slider_value));
    }
    // One unit, seven frames of wait, then 40 / 20 every frame.
    const std::vector<float> expected = {6, 6, 6, 6, 6, 6, 6, 8, 10, 12};
    EXPECT_EQ(values, expected);
    // Back to neutral the state resets: the next push is one unit again.
    m.pad(0, 0, 0);
    m.slide(0.0f, 100.0f);
    m.pad(0, -11, 0);
    m.slide(0.0f, 100.0f);
    EXPECT_FLOAT_EQ(m.h.load_f32(slider_value), 11.0f);
    // A stick off the slider's axis (|y| of 11 or more) does nothing.
    m.pad(0, 0, 11, left);
    EXPECT_EQ(m.slide(0.0f, 100.0f), 0);
    EXPECT_FLOAT_EQ(m.h.load_f32(slider_value), 11.0f);
}

TEST(MenuInput, TheSliderReportsAndSoundsOnlyAChangeOfItsWholePart) {
    struct Case {
        float from;
        int8_t x;
        uint16_t pressed;
        float minimum, maximum, to;
        int32_t result;
    };
    const Case cases[] = {
        {2.3f, 22, 0, 0, 10, 2.9f, 0},   // 12 / 20 within the same whole part
        {2.5f, 22, 0, 0, 10, 3.1f, 1},   //
        {2.0f, 0, left, 0, 10, 1.0f, 1}, //
        {0.5f, 0, left, 0, 10, 0.0f, 0}, // clamped at the minimum, same whole part
        {9.5f, 0, right, 0, 10, 10.0f, 1}, {3.0f, 0, left | right, 0, 10, 2.0f, 1}, // left wins
        {7.0f, 0, right, 0, 5, 5.0f, 1}, // above the maximum: clamped down
        {7.0f, 0, right, 8, 5, 8.0f, 1}, // the maximum first, then the minimum
    };
    for (const Case& c : cases) {
        Menu m;
        m.h.store_f32(slider_value, c.from);
        m.pad(0, c.x, 0, c.pressed);
        EXPECT_EQ(m.slide(c.minimum, c.maximum), c.result) << c.from << " " << int{c.x};
        EXPECT_FLOAT_EQ(m.h.load_f32(slider_value), c.to) << c.from << " " << int{c.x};
        EXPECT_EQ(m.sounds(), c.result ? std::vector<uint32_t>{0x49004007} : std::vector<uint32_t>{});
    }
}

TEST(MenuInput, HoldingLeftOrRightOnTheMainControllerStepsEveryFrameFromThe16th) {
    Menu m;
    m.h.store_u32(main_controller, 1);
    m.h.store_f32(slider_value, 50.0f);
    m.hold(1, right);
    m.hold(0, left); // the first controller's held buttons are not the main controller's
    std::vector<float> values;
    for (int frame = 0; frame < 18; frame++) {
        m.pad(1, 0, 0, frame == 16 ? right : 0);
        m.slide(0.0f, 100.0f);
        values.push_back(m.h.load_f32(slider_value));
    }
    std::vector<float> expected(15, 50.0f);
    expected.insert(expected.end(), {51.0f, 53.0f, 54.0f}); // frame 16 also takes its newly pressed step
    EXPECT_EQ(values, expected);
    m.hold(1, 0);
    m.slide(0.0f, 100.0f);
    EXPECT_EQ(m.h.load_u32(m.h.data_address_of("slider_hold_frames")), 0u);
}

TEST(MenuInput, TheVerticalStepMovesEverySecondFrameOfAHeldStickAndOncePerDPadPress) {
    Menu m;
    constexpr uint32_t record = 0x80400040;
    m.h.store_u32(0x8017797C, record);
    const auto frames = [&](int8_t y, uint16_t buttons, int count) {
        m.h.store_u8(record + 3, static_cast<uint8_t>(y));
        m.h.store_u16(pad_records, buttons);
        std::vector<int32_t> results;
        for (int i = 0; i < count; i++) {
            results.push_back(m.call("patch_menu_vertical_step_800886b8"));
        }
        return results;
    };
    EXPECT_EQ(frames(60, 0, 4), (std::vector<int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(frames(0, 0, 1), (std::vector<int32_t>{0})) << "released: the latch clears";
    EXPECT_EQ(frames(-30, 0, 3), (std::vector<int32_t>{-1, 0, -1}));
    EXPECT_EQ(frames(29, 0, 2), (std::vector<int32_t>{0, 0})) << "within 30";
    EXPECT_EQ(frames(0, up | down, 3), (std::vector<int32_t>{1, 0, 0})) << "up wins; the latch holds";
    EXPECT_EQ(frames(0, 0, 1), (std::vector<int32_t>{0}));
    EXPECT_EQ(frames(0, down, 1), (std::vector<int32_t>{-1}));
    // While the second word is set a moved stick is ignored and nothing is cleared.
    m.h.store_u32(0x80161820, 1);
    EXPECT_EQ(frames(60, 0, 1), (std::vector<int32_t>{0}));
    EXPECT_EQ(m.h.load_u32(0x80161820), 1u);
    EXPECT_EQ(frames(0, 0, 1), (std::vector<int32_t>{0}));
    EXPECT_EQ(m.h.load_u32(0x80161820), 0u);
}

TEST(MenuInput, TheToggleTakesTheDPadOrStickThenWaitsFiveFrames) {
    struct Case {
        int32_t from;
        int8_t x, y;
        uint16_t buttons;
        int32_t to, result;
        uint32_t countdown;
    };
    const Case cases[] = {
        {1, 0, 0, right, 0, 1, 5},   {0, 0, 0, right, 0, 0, 5},
        {0, 0, 0, left, 1, -1, 5},   {0, -30, 0, right, 1, -1, 5}, // the stick overrides the D-pad
        {1, 29, 0, 0, 1, 0, 0},                                    // within 29: no input
        {1, 60, 41, right, 1, 0, 0},                               // diagonal
    };
    for (const Case& c : cases) {
        Menu m;
        m.h.store_u32(selection, static_cast<uint32_t>(c.from));
        m.pad(0, c.x, c.y, c.buttons);
        EXPECT_EQ(m.call("patch_menu_toggle_8019c5a0", {selection}), c.result) << c.from << " " << c.buttons;
        EXPECT_EQ(m.selected(), c.to);
        EXPECT_EQ(m.h.load_u32(0x801B91A0), c.countdown);
    }
    Menu m;
    m.h.store_u32(0x801B91A0, 2);
    m.pad(0, 0, 0, left);
    EXPECT_EQ(m.call("patch_menu_toggle_8019c5a0", {selection}), 0);
    EXPECT_EQ(m.h.load_u32(0x801B91A0), 1u);
    EXPECT_EQ(m.selected(), 0);
}

TEST(MenuInput, TheScrollStepSoundsOnTheFirstFrameOfEachStep) {
    Menu m;
    struct Frame {
        int8_t y;
        uint16_t buttons;
        int32_t result;
        int32_t stored;
    };
    const Frame frames[] = {{0, down, 1, -30}, {0, down, 0, -30}, {0, 0, 0, 0},     {0, up | down, 1, -30},
                            {39, 0, 0, 0},     {40, 0, 1, 40},    {-90, 0, 0, -90}, {0, 0, 0, 0}};
    int sounds = 0;
    for (const Frame& f : frames) {
        m.pad(0, 0, f.y, f.buttons);
        EXPECT_EQ(m.call("patch_menu_scroll_step_801a5770"), f.result) << int{f.y} << " " << f.buttons;
        EXPECT_EQ(static_cast<int32_t>(m.h.load_u32(0x801CEFD4)), f.stored);
        sounds += f.result;
    }
    EXPECT_EQ(m.sounds(), std::vector<uint32_t>(sounds, 0x49000002));
}

} // namespace
} // namespace zorvek::patches::testing
