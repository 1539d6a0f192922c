// Stage 0's opening scene of section 2, translated, driven frame by frame from its first step to the
// hand-over to state 3 with the game's fade moving the screen fill: each step's turn on its
// countdown, the messages and sounds on their frames, the escorts peeling away, and the background
// scrolled by the camera's turn with its caps and wrap.
#include "scene_run.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace zorvek::patches::testing {
namespace {

constexpr SceneRun::Section section_2{0x00DF4260, 0x141A0};
constexpr uint32_t scene_routine = 0x8018F880;
constexpr uint32_t message = 0x800BA808, sound = 0x800A6028, scroll_texture = 0x80099A2C;
constexpr uint32_t atan2_routine = 0x80005100, degrees_routine = 0x8009F768;

// The game's approach as the scenes rely on it: a fraction of the way, between the smallest and the
// largest step; the step applied in f0.
void approach_applying(Harness& h, zorvek_context& ctx) {
    const uint32_t address = static_cast<uint32_t>(ctx.r4);
    const float target = word_float(static_cast<uint32_t>(ctx.r5)),
                fraction = word_float(static_cast<uint32_t>(ctx.r6));
    const float largest = word_float(static_cast<uint32_t>(ctx.r7));
    const float value = h.load_f32(address), remaining = target - value;
    float step = std::clamp(remaining * fraction, -largest, largest);
    if (std::fabs(step) >= std::fabs(remaining)) {
        step = remaining;
    }
    h.store_f32(address, value + step);
    return_f32(ctx, step);
}

struct Stage0 : SceneRun {
    std::map<uint32_t, int32_t> step_began;
    std::map<uint32_t, int32_t> peeled; // slot: counter its +0x7C became 2
    std::map<int32_t, float> x_after;
    int32_t level_seen = 0;

    Stage0() : SceneRun(section_2, scene_routine) {
        h.store_f32(player + 0x7C, 1000.0f);
        h.store_f32(player + 0x148, 1.0f);
        h.store_u16(0x80177C90, 0x33);
        h.script(1, 0x8009BC2C, approach_applying);
        h.script(1, degrees_routine, [](Harness&, zorvek_context& ctx) {
            float degrees =
                std::fmod(word_float(static_cast<uint32_t>(fpr_u32(ctx, 12))) * 57.29578f, 360.0f);
            return_f32(ctx, degrees < 0 ? degrees + 360.0f : degrees);
        });
        before_call = [this] { level_seen = move_fill(); };
    }
    bool run_to_hand_over() {
        for (uint32_t i = 0; i < 4000; i++) {
            frame();
            step_began.try_emplace(step(), counter());
            x_after[counter()] = h.load_f32(player + 0x74);
            for (uint32_t slot = 0; slot < 3; slot++) {
                if (h.load_u32(object_slot(slot) + 0x7C) == 2) {
                    peeled.try_emplace(slot, counter());
                }
            }
            if (h.load_u32(player + 0x1C8) == 3) {
                return true;
            }
        }
        return false;
    }
};

TEST(Stage0Scene, EveryStepTurnsOnItsCountdownThroughToTheHandOverToState3) {
    Stage0 scene;
    ASSERT_TRUE(scene.run_to_hand_over());
    const std::map<uint32_t, int32_t>& began = scene.step_began;
    ASSERT_EQ(began.size(), 10u) << "steps 1 to 9, and 0 again at the end";
    EXPECT_EQ(began.at(0), scene.counter());
    EXPECT_EQ(began.at(1), 0);
    EXPECT_EQ(began.at(2), 600);
    EXPECT_EQ(began.at(3), 730);
    const int32_t arrived = began.at(4);
    EXPECT_GT(arrived, 731) << "slot 0 eases in over frames";
    EXPECT_EQ(began.at(5), arrived + 190);
    EXPECT_EQ(began.at(6), arrived + 195);
    EXPECT_EQ(began.at(7), arrived + 385);
    EXPECT_EQ(began.at(8), arrived + 575);
    EXPECT_EQ(began.at(9), arrived + 875);
    EXPECT_EQ(scene.level_seen, 255);
    EXPECT_EQ(scene.counter(), arrived + 875 + 3 + 6) << "the countdown of 3, then 6 fill steps of 48 to 255";

    const int32_t peel = arrived + 575;
    EXPECT_EQ(scene.rows_of(1, message),
              (std::vector<SceneRun::Row>{{330, 0x8017AC04, 0},
                                          {710, 0x8017AC28, 0},
                                          {static_cast<uint32_t>(arrived + 110), 0x8017AC6C, 10},
                                          {static_cast<uint32_t>(arrived + 305), 0x8017ACA0, 30},
                                          {static_cast<uint32_t>(arrived + 495), 0x8017ACE4, 20},
                                          {static_cast<uint32_t>(peel + 100), 0x8017AD14, 0}}));
    const uint32_t source = scene.player + 0x460;
    EXPECT_EQ(scene.rows_of(1, sound),
              (std::vector<SceneRun::Row>{{420, source, 0x09000007},
                                          {480, source, 0x09000013},
                                          {static_cast<uint32_t>(peel + 230), source, 0x09000002},
                                          {static_cast<uint32_t>(peel + 250), source, 0x09000002},
                                          {static_cast<uint32_t>(peel + 270), source, 0x09000002},
                                          {static_cast<uint32_t>(peel + 300), source, 0x09000002}}));
    // Each escort is marked on the first frame of its window, ordered off with its number.
    EXPECT_EQ(scene.peeled, (std::map<uint32_t, int32_t>{{0, peel + 221}, {1, peel + 241}, {2, peel + 261}}));
    for (uint32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(scene.h.load_u16(object_slot(slot) + 0xB8), slot + 1);
        EXPECT_EQ(scene.h.load_f32(object_slot(slot) + 0x188), 5.0f);
        EXPECT_EQ(scene.h.load_u32(object_slot(slot) + 0x88), slot + 2);
    }
    // The player's x: 0.1 from the start, 0 from t = 315, 0.1 again from t = 80 of step 7.
    EXPECT_EQ(scene.x_after[284], 0.1f);
    EXPECT_EQ(scene.x_after[285], 0.0f);
    EXPECT_EQ(scene.x_after[arrived + 494], 0.0f);
    EXPECT_EQ(scene.x_after[arrived + 495], 0.1f);
    EXPECT_EQ(scene.of(2, 0x8018F678).size(), static_cast<size_t>(scene.frames));

    // The hand-over.
    const std::vector<SceneCall> audio = scene.of(1, 0x8001D444);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].call.a[1], 0x33u);
    EXPECT_EQ(scene.of(1, 0x80060FBC).size(), 3u);
    EXPECT_EQ(scene.h.load_u32(0x80177838), 80u);
    EXPECT_EQ(scene.h.load_u32(0x80178488), 1u);
    EXPECT_EQ(scene.step(), 0u);
    EXPECT_EQ(scene.h.load_u32(scene.player + scene_timer), 15u);
    EXPECT_EQ(scene.h.load_f32(0x80177950), 1.0f);
    EXPECT_EQ(scene.h.load_u32(fill_target), 0u);
    EXPECT_EQ(scene.h.load_f32(scene.player + 0x78), 350.0f - 3.0f) << "then the descent of the tail";
}

// The background turns with the camera: two steps every frame, then one per 0.2 degrees of yaw and
// 0.3 of pitch turned since the last frame, the shorter way round, at most 40 of each a frame.
TEST(Stage0Scene, TheBackgroundScrollsByTheCamerasTurnCappedAndTheShorterWayRound) {
    const struct {
        float last_yaw, yaw;
        uint32_t yaw_steps, direction;
        float left;
    } cases[] = {{11.0f, 10.0f, 5, 3, 0.0f}, {20.0f, 10.0f, 40, 3, 2.0f}, {359.0f, 0.1f, 5, 2, 0.1f}};
    for (const auto& c : cases) {
        Stage0 scene;
        scene.h.store_u32(scene.player + scene_step, 10); // no step: the per-frame parts alone
        const float radians = -c.yaw / 57.29578f;         // degrees(-yaw) is the yaw in degrees
        int answer = 0;
        scene.h.script(1, atan2_routine, [&](Harness&, zorvek_context& ctx) {
            return_f32(ctx, answer++ == 0 ? radians : 0.0f);
        });
        scene.h.store_f32(scene_floats + 0x10, c.last_yaw);
        scene.frame();
        std::vector<uint32_t> directions;
        for (const SceneCall& call : scene.of(1, scroll_texture)) {
            EXPECT_EQ(call.call.a[0], 0x030184D8u);
            EXPECT_EQ(call.call.a[1], 64u);
            EXPECT_EQ(call.call.a[2], 32u);
            directions.push_back(call.call.a[3]);
        }
        std::vector<uint32_t> expected(2, radians > 0 ? 3u : 2u);
        expected.insert(expected.end(), c.yaw_steps, c.direction);
        EXPECT_EQ(directions, expected) << c.last_yaw << " to " << c.yaw;
        EXPECT_NEAR(scene.scene_float(6), c.left, 0.01f);
        EXPECT_NEAR(scene.scene_float(4), c.yaw, 0.001f);
        EXPECT_EQ(scene.step(), 10u);
        EXPECT_TRUE(scene.of(1, message).empty());
    }
}

} // namespace
} // namespace zorvek::patches::testing
