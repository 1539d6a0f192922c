// Section 8's animated sequence, translated, run frame by frame as the overlay's update runs it (its
// timers counted down first) with the screen's display routine after each frame: every step change
// on its frame, the emitters' sounds in turn, and the two camera jumps as exactly two cut frames of
// the screen's projection group.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t section_8 = 8;
constexpr uint32_t phase = 0x801B82C4, step = 0x801B82C0, counter = 0x801B82B4;
constexpr uint32_t timers[] = {0x801B82A8, 0x801B82AC};
constexpr uint32_t emitters = 0x801B84E8, emitter_size = 0x5C;
constexpr uint32_t emitter_sound = 0x1950107A;

struct Sequence {
    Harness h;
    PlayView view{h};
    std::vector<uint32_t> cut_frames;
    std::map<uint32_t, int> step_changes;  // frame: the step entered
    std::vector<std::vector<float>> eased; // per frame, each emitter's second eased value

    Sequence() {
        overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680);
        h.script(section_8, 0x801918FC, [](Harness& g, zorvek_context&) {
            g.store_u32(display_matrix, g.load_u32(display_matrix) + matrix_size);
        });
        h.store_u32(phase, 4);
        for (uint32_t i = 0; i < 4; i++) {
            h.store_f32(emitter(i) + 0x10, 0.1f);
            h.store_f32(emitter(i) + 0x24, 50.0f);
            h.store_f32(emitter(i) + 0x28, 30.0f);
        }
    }
    static uint32_t emitter(uint32_t i) { return emitters + emitter_size * i; }

    // The overlay's frame: its timers down, the sequence while the phase is 4, then the screen's draw.
    void run(uint32_t frames) {
        for (uint32_t frame = 0; frame < frames && h.load_u32(phase) == 4; frame++) {
            for (uint32_t timer : timers) {
                const auto value = static_cast<int32_t>(h.load_u32(timer));
                if (value > 0) {
                    h.store_u32(timer, static_cast<uint32_t>(value - 1));
                }
            }
            const uint32_t before = h.load_u32(step);
            h.call(h.address_of("patch_ovl8_sequence_8018b5c4"));
            if (h.load_u32(step) != before) {
                step_changes[frame] = static_cast<int>(h.load_u32(step));
            }
            std::vector<float> values;
            for (uint32_t i = 0; i < 4; i++) {
                values.push_back(h.load_f32(emitter(i) + 0x24));
            }
            eased.push_back(values);
            walk_from_start(h, [&] { h.call(0x801878D8); });
            if (h.load_u32(h.data_address_of("camera_cut_flag")) != 0) {
                cut_frames.push_back(frame);
            }
        }
    }
};

TEST(FrontEndSequence, RunsItsStepsOnTheirFramesAndCutsTheCameraExactlyTwice) {
    Sequence s;
    s.run(1000);
    // 30 frames of wait; 226 of emitters; the fill from ramp counter 61 to 128 (188); 7 frames to the
    // flash; 4 more and ten calls to the hand-over.
    const std::map<uint32_t, int> expected = {{0, 10}, {30, 1}, {257, 2}, {445, 3}, {452, 4}, {465, 0}};
    EXPECT_EQ(s.step_changes, expected);
    EXPECT_EQ(s.h.load_u32(phase), 5u);
    EXPECT_EQ(s.cut_frames, (std::vector<uint32_t>{257, 465}));
    EXPECT_EQ(s.h.load_u32(s.h.data_address_of("screen_skip_count")), 2u);
    EXPECT_EQ(s.h.load_u32(s.h.data_address_of("screen_skip_request")), 0u) << "the screen took both";
    EXPECT_EQ(s.h.load_u32(0x801B7BEC), 466u) << "the frame counter counts from the start step";
    EXPECT_EQ(s.h.load_u32(0x80178340), 0u) << "the fill, forced to 255 at 128, is cleared by the flash";
    // The jump's light words and the ramp's ease toward (240, 240, 255) in the first three.
    EXPECT_EQ(s.h.load_u32(0x8017855C), 46u);
    EXPECT_EQ(s.h.load_u32(0x80178554), 35u);
    EXPECT_GT(s.h.load_u32(0x80178548), 60u);
    EXPECT_EQ(s.h.load_u32(0x80178410), 800u);

    // The camera routine takes the six target addresses with its values between them: the jump's
    // values in the call of frame 257, the ramp's distance plus 9 after.
    std::vector<Call> cameras = s.h.calls_of(section_8, 0x801914AC);
    ASSERT_FALSE(cameras.empty());
    EXPECT_FLOAT_EQ(cameras[0].f12, 105.0f);
    EXPECT_EQ(cameras[0].a[3], 0x80177978u);
    EXPECT_EQ(cameras[0].stack[0], 0x80177980u);
    EXPECT_EQ(cameras[0].stack[2], std::bit_cast<uint32_t>(36.0f));
    EXPECT_EQ(cameras[0].stack[5], 0x801779C0u);
    EXPECT_FLOAT_EQ(cameras[1].f12, 105.0f + 9.0f);
    // Once the step is back at 0, the next phase-4 entry starts the sequence again.
    EXPECT_EQ(s.h.calls_of(main_section, 0x8001D400).size(), 2u);
}

TEST(FrontEndSequence, EmittersFireFromTheLastDownEachSoundingAtOneAndStoppingWhenSettled) {
    Sequence s;
    s.run(257);
    // Step 1 starts at frame 31; a start timer t comes to 1 on its (t - 1)-th call.
    const uint32_t start_timers[] = {171, 132, 102, 70};
    std::vector<std::pair<uint32_t, uint32_t>> sounds; // source, id in call order
    for (const Call& call : s.h.calls_of(main_section, 0x80019218)) {
        if (call.a[0] == emitter_sound) {
            EXPECT_EQ(call.a[2], 0u);
            sounds.emplace_back(call.a[1], call.a[0]);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t i = 4; i-- > 0;) {
        expected.emplace_back(Sequence::emitter(i) + 0x50, emitter_sound);
    }
    EXPECT_EQ(sounds, expected) << "emitter 3 first: the shortest start timer";
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t easing_from = 31 + start_timers[i] - 1;
        EXPECT_FLOAT_EQ(s.eased[easing_from - 1][i], 50.0f) << i;
        EXPECT_LT(s.eased[easing_from][i], 50.0f) << i;
        // Its sound stops on the first call its second value no longer moves.
        uint32_t settled = easing_from;
        while (s.eased[settled][i] != 0.0f) {
            settled++;
        }
        uint32_t stops = 0;
        for (const Call& call : s.h.calls_of(main_section, 0x8001A55C)) {
            stops += call.a[0] == Sequence::emitter(i) + 0x50 && call.a[1] == emitter_sound;
        }
        EXPECT_EQ(stops, 257 - settled) << "emitter " << i << " settled at frame " << settled;
    }
}

} // namespace
} // namespace zorvek::patches::testing
