// Stage 7's opening scene of state 2, translated, run frame by frame through its dispatcher against
// the harness from step 0 to the hand-over: every timed event on its frame only, every step change
// on its frame, the periodic effects on their frames, and the player given back in state 3.
#include "scenes.hpp"

#include <bit>
#include <cstdio>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t section = 4, dispatcher = 0x8004A52C;
constexpr uint32_t global_frame = 0x80177DB0, fill_target = 0x80178358;

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
std::string word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The scene's timed calls, each as text: what it is and its arguments.
std::string describe(const Call& call, uint32_t player) {
    const auto f = [](uint32_t bits) { return number(std::bit_cast<float>(bits)); };
    const auto object = [&](uint32_t record) -> std::string {
        if (record >= 0x80170130 && record < 0x80170130 + 100 * 0x8C) {
            return "table " + std::to_string((record - 0x80170130) / 0x8C);
        }
        return "slot " + std::to_string((record - 0x80163FE0) / 0x2F4);
    };
    switch (call.address) {
    case 0x80004FC8:
        return "seed " + std::to_string(call.a[0]) + " " + std::to_string(call.a[1]) + " " +
               std::to_string(call.a[2]);
    case 0x801A0DF8:
        return "spawn " + number(call.f12) + " " + number(call.f14) + " " + f(call.a[2]) + " " +
               std::to_string(call.a[3]) + " " + f(call.stack[0]);
    case 0x80019218:
        return "sound " + word(call.a[0]) +
               (call.a[1] == player + 0x460 ? " player " : " " + word(call.a[1]) + " ") +
               std::to_string(call.a[2]);
    case 0x80060FBC:
        return "remove " + object(call.a[0]) +
               (call.a[1] - call.a[0] == (call.a[0] >= 0x80170130 ? 0x80u : 0x100u) ? ""
                                                                                    : " with another source");
    case 0x801A0FD4:
        return "start " + object(call.a[0]) + " " + std::to_string(call.a[1]);
    case 0x8001A55C:
        return "stop " + word(call.a[1]) + (call.a[0] == player + 0x460 ? " player" : " elsewhere");
    case 0x8001D444:
        return "music " + std::to_string(call.a[0]) + " " + word(call.a[1]) + " " +
               std::to_string(call.a[2]) + " " + std::to_string(call.a[3]);
    case 0x80057814:
        return call.a[0] == player ? "player routine" : "player routine of another record";
    case 0x8001C8B8:
        return "bank " + std::to_string(call.a[0]);
    case 0x800BA808:
        return "message " + word(call.a[0]) + " " + std::to_string(call.a[1]);
    case 0x800A6028:
        return "command " + word(call.a[1]) + (call.a[0] == player + 0x460 ? " player" : " elsewhere");
    case 0x800A6148:
        return "scene end";
    case 0x8001D1C8:
        return "fade " + std::to_string(call.a[0]) + " " + std::to_string(call.a[1]);
    default:
        return {};
    }
}

struct SceneRun {
    std::vector<std::pair<int32_t, std::string>> events; // by scene frame
    std::vector<std::pair<int32_t, int32_t>> steps;      // the step each change leads to, by frame
    std::vector<int32_t> effect_frames[2];               // the global frames of the high and low effects
    std::vector<float> eye_z;                            // after each frame
    int32_t hand_over = -1;
};

// The game around the scene: the countdowns before each call, the fill eased by its step after it,
// the global frame count.
SceneRun play(Scene& scene, int32_t frames) {
    Harness& h = scene.h;
    SceneRun run;
    int32_t step = static_cast<int32_t>(h.load_u32(scene.player + scene_step));
    for (int32_t n = 0; n < frames && h.load_u32(scene.player + player_state) == 2; n++) {
        scene.frame(dispatcher);
        const int32_t c = scene.counter();
        const int32_t step_run = step;
        for (const Call& call : h.calls()) {
            if (call.address == 0x8019E8B8) {
                run.effect_frames[step_run == 1 ? 0 : 1].push_back(
                    static_cast<int32_t>(h.load_u32(global_frame)));
            } else if (std::string text = describe(call, scene.player); !text.empty()) {
                run.events.emplace_back(c, text);
            }
        }
        h.forget_calls();
        step = static_cast<int32_t>(h.load_u32(scene.player + scene_step));
        if (run.steps.empty() || run.steps.back().second != step) {
            run.steps.emplace_back(c, step);
        }
        run.eye_z.push_back(h.load_f32(scene.player + 0x48));
        if (h.load_u32(scene.player + player_state) == 3) {
            run.hand_over = c;
        }
        after_scene_frame(h);
    }
    return run;
}

struct Opening : Scene {
    Opening() : Scene(section) {
        h.store_u32(stage_word, 7);
        h.store_u32(player + player_state, 2);
        h.store_u32(scene_frame_counter, 0x12345);
        h.store_u8(0x801778A3, 9); // the sound bank
    }
};

TEST(Overlay4Opening, EveryTimedEventFiresOnItsFrameFromTheStartToTheHandOver) {
    Opening scene;
    const SceneRun run = play(scene, 1000);
    ASSERT_GE(run.hand_over, 0) << "the scene handed the player over";
    std::vector<std::pair<int32_t, std::string>> expected = {
        {0, "seed 1 29100 9786"},           {0, "spawn -750 -2600 300 2 1"},
        {0, "sound 3140807E player 0"},     {100, "remove slot 4"},
        {140, "spawn -400 -2000 45 3 1"},   {240, "remove slot 5"},
        {280, "spawn -1730 -2300 250 1 1"}, {380, "remove slot 6"},
    };
    for (int i = 0; i < 100; i++) {
        expected.emplace_back(380, "remove table " + std::to_string(i));
    }
    const std::vector<std::pair<int32_t, std::string>> later = {
        {380, "spawn 400 -2800 340 1 1"},
        {410, "start slot 0 0"},
        {410, "start slot 1 1"},
        {410, "start slot 2 2"},
        {410, "stop 3140807E player"},
        {410, "music 0 33 0 255"},
        {410, "player routine"},
        {410, "bank 9"},
        {525, "message 8017F94C 0"},
        {550, "remove slot 5"},
        {550, "spawn 30 -1500 160 3 2"},
        {615, "command 9000002 player"},
        {run.hand_over, "music 0 800B 0 255"},
        {run.hand_over, "scene end"},
        {run.hand_over, "fade 255 3"},
        {run.hand_over, "sound 4100C023 800C5D28 4"},
    };
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(run.events, expected);

    // Step 2 ends on the first frame after the one that eased the eye to -2465 or below.
    ASSERT_EQ(run.steps.size(), 5u);
    EXPECT_EQ(run.steps[0], (std::pair<int32_t, int32_t>{0, 1}));
    EXPECT_EQ(run.steps[1], (std::pair<int32_t, int32_t>{410, 2}));
    const int32_t low_pass = run.steps[2].first;
    EXPECT_EQ(run.steps[2].second, 3);
    EXPECT_GT(low_pass, 411);
    EXPECT_LT(low_pass, 615);
    EXPECT_LE(run.eye_z[low_pass - 1], -2465.0f);
    EXPECT_GT(run.eye_z[low_pass - 2], -2465.0f);
    EXPECT_EQ(run.steps[3], (std::pair<int32_t, int32_t>{615, 4}));
    EXPECT_EQ(run.steps[4], (std::pair<int32_t, int32_t>{run.hand_over, 0}));
    // The fade starts once +0x1F8, set to 3 at 615, has run out (at 618), and takes 11 frames of 24.
    EXPECT_EQ(run.hand_over, 618 + 11);

    // The scattered effects: every 8th global frame of step 1, every 4th of step 3.
    ASSERT_FALSE(run.effect_frames[0].empty());
    ASSERT_FALSE(run.effect_frames[1].empty());
    for (int32_t frame : run.effect_frames[0]) {
        EXPECT_EQ(frame % 8, 0) << frame;
        EXPECT_GT(frame, 0);
        EXPECT_LT(frame, 411);
    }
    EXPECT_EQ(run.effect_frames[0].size(), 410u / 8);
    for (int32_t frame : run.effect_frames[1]) {
        EXPECT_EQ(frame % 4, 0) << frame;
        EXPECT_GE(frame, low_pass);
        EXPECT_LE(frame, 615);
    }

    Harness& h = scene.h;
    EXPECT_EQ(h.load_u32(scene.player + 0x1F8), 15u);
    EXPECT_EQ(h.load_u32(0x80177838), 50u);
    EXPECT_EQ(h.load_u32(0x80178488), 1u);
    EXPECT_EQ(h.load_f32(0x80177950), 1.0f);
    EXPECT_EQ(h.load_u32(scene.player + 0x264), 255u);
    EXPECT_EQ(h.load_u32(fill_target), 0u);
    EXPECT_EQ(h.load_f32(scene.player + 0x78), 350.0f);
    EXPECT_EQ(h.load_f32(scene.player + 0x7C), 0.0f) << "no speed after the hand-over here";
}

// Steps 5 to 9, 11 and negative ones leave the scene alone while the countdowns still count, the
// camera still eases and the player still moves.
TEST(Overlay4Opening, StepsOutsideTheScriptOnlyEaseTheCameraAndMoveThePlayer) {
    for (int32_t step : {5, 9, 11, -1}) {
        Opening scene;
        Harness& h = scene.h;
        h.store_u32(scene.player + scene_step, static_cast<uint32_t>(step));
        h.store_f32(scene.player + 0xD0, 10.0f); // the speed
        h.store_f32(0x80177A48, 0.5f);           // the easing rate
        h.store_f32(0x80177978, 100.0f);         // eye x's target
        h.store_u32(0x80177A10, 2);
        h.store_u32(0x80177A14, 0);
        scene.frame(dispatcher);
        EXPECT_EQ(h.load_u32(scene.player + scene_step), static_cast<uint32_t>(step));
        EXPECT_EQ(h.load_f32(scene.player + 0x40), 50.0f) << "eye x eased half way";
        EXPECT_NEAR(h.load_f32(scene.player + 0x7C), -10.0f, 1e-4f)
            << "turned by 180 degrees, the player moves along -z";
        EXPECT_NEAR(h.load_f32(scene.player + 0x138), -10.0f, 1e-4f);
        EXPECT_EQ(h.load_u32(0x80177A10), 1u);
        EXPECT_EQ(h.load_u32(0x80177A14), 0u) << "a countdown stops at 0";
        EXPECT_EQ(h.load_f32(0x80177CE8), 0.0f);
    }
}

// The hand-over sets the main controller's own float of the four; a controller word past them
// writes none, where the float landed on the look-at target after them or further on.
TEST(Overlay4Opening, TheHandOverSetsOnlyAKnownControllersFloat) {
    for (uint32_t controller : {0u, 3u, 4u, 100u}) {
        Opening scene;
        Harness& h = scene.h;
        h.store_u32(scene.player + scene_step, 4);
        h.store_u32(0x80177AF8, controller);
        scene.frame(dispatcher);
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(h.load_f32(0x801779A8 + 4 * i), i == controller ? 60.0f : 0.0f) << controller;
        }
        EXPECT_NE(h.load_f32(0x801779B8), 60.0f) << controller;
        EXPECT_EQ(h.load_u32(0x801779A8 + 4 * 100), 0u) << controller;
    }
}

} // namespace
} // namespace zorvek::patches::testing
