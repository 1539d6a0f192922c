// Stage 7's closing scene of section 4, translated, driven frame by frame from its first step to the
// hand-over to state 6 with the game's fade moving the screen fill: each step's turn on its frame,
// the timeline's rows, the wingmen's calls by their words, and the climb's and orbit's edges.
#include "scene_run.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zorvek::patches::testing {
namespace {

// Plays the scene with a chosen set of escort words and checks when each step, call and camera
// value changes. Before every call the hook moves the screen fill and saves the player's z; after
// it, run_to_hand_over samples the step, the distance and a flag byte until the state word reads
// 6. Tests look these samples up by counter and the calls through of and at. The step, distance
// and flag records fill only in run_to_hand_over, so a test that steps with frame or run_until can
// rely on z_before and level_seen alone.
constexpr SceneRun::Section section_4{0x00E16C50, 0x3AD20};
constexpr uint32_t scene_routine = 0x801A7930;
constexpr uint32_t remove_object = 0x80060FBC, message = 0x800BA808, wingman = 0x80048AC0;
constexpr uint32_t audio_word = 0x800182F4, stage_setup = 0x800A6148, place_object = 0x801A0DF8;
constexpr uint32_t approach = 0x8009BC2C;
constexpr uint32_t distance = 0x80177CE8, scroll = 0x80177D20;
constexpr float scroll_offset = 1000;

struct Stage7 : SceneRun {
    std::map<uint32_t, int32_t> step_began; // step: counter it was first seen after a call
    // Read with operator[] in the tests, like distance_after: a counter that was never sampled
    // yields a new entry of 0 and no error.
    std::map<int32_t, float> z_before;
    std::map<int32_t, float> distance_after;
    std::set<int32_t> flag_set;
    // The fill's level as the latest frame's hook returned it, so after a full run it is the level
    // the hand-over frame saw.
    int32_t level_seen = 0;

    // The words are signed, and the cast keeps a negative one's bits; the tests use positive, zero
    // and negative words because the scene treats a positive one differently.
    Stage7(int32_t first, int32_t second, int32_t third) : SceneRun(section_4, scene_routine) {
        h.store_u32(escort_words + 0, static_cast<uint32_t>(first));
        h.store_u32(escort_words + 4, static_cast<uint32_t>(second));
        h.store_u32(escort_words + 8, static_cast<uint32_t>(third));
        h.store_f32(scroll, scroll_offset);
        // A non-zero halfword here is what spares slot 12 when the first frame removes slots 10 to
        // 59.
        h.store_u16(object_slot(12) + 0xB6, 1);
        // Answers the call with 7: r2 is the MIPS register that carries a result.
        h.script(1, 0x800A3F50, [](Harness&, zorvek_context& ctx) { ctx.r2 = 7; });
        // The game's fade, once a frame before the scene.
        before_call = [this] {
            // The fill moves before the routine runs, so the scene sees this frame's level. Moved
            // afterwards, the hand-over, which waits for a full fade, would see each level a frame
            // late.
            level_seen = move_fill();
            z_before[counter()] = h.load_f32(player + 0x7C);
        };
    }
    bool run_to_hand_over() {
        for (uint32_t i = 0; i < 3000; i++) {
            frame();
            // try_emplace keeps the first counter for a step and ignores the later frames spent in
            // it. Step 0 gets no entry, as the first frame already ends in step 1.
            step_began.try_emplace(step(), counter());
            distance_after[counter()] = h.load_f32(distance);
            if (h.load_u8(0x80177830) != 0) {
                flag_set.insert(counter());
            }
            if (h.load_u32(player + 0x1C8) == 6) {
                return true;
            }
        }
        return false;
    }
    // Picks the section from the address, so callers need not know it: place_object at 0x801A0DF8
    // lies in the overlay's range and is looked up in section 4, approach at 0x8009BC2C in section
    // 1.
    std::vector<SceneCall> at(int32_t c, uint32_t address) const {
        std::vector<SceneCall> found;
        for (const SceneCall& call : of(address >= 0x80187520 && address < 0x80800000 ? 4 : 1, address)) {
            if (call.counter == c) {
                found.push_back(call);
            }
        }
        return found;
    }
};

TEST(Stage7Scene, EveryStepTurnsOnItsFrameThroughToTheHandOverToState6) {
    // One positive, one negative and one zero word, so a single run shows both a called wingman
    // and the messages that replace the other two.
    Stage7 scene(1, -1, 0);
    ASSERT_TRUE(scene.run_to_hand_over());
    EXPECT_EQ(scene.step_began, (std::map<uint32_t, int32_t>{{1, 0}, {2, 400}, {3, 420}, {4, 700}}));
    EXPECT_EQ(scene.level_seen, 255) << "the hand-over on the first frame the fade is full";
    // Only a lower bound, since the last frame depends on the fade; the checks below use
    // scene.counter() in place of a fixed number.
    EXPECT_GE(scene.counter(), 1531);
    EXPECT_EQ(scene.h.load_u32(0x8017837C), 4u);
    EXPECT_EQ(scene.h.load_u8(0x800D3187), 8u);
    EXPECT_EQ(scene.h.load_u32(scene.player + scene_timer), 0u);
    EXPECT_EQ(scene.counters_of(1, 0x8001DBD0), (std::vector<int32_t>{scene.counter()}));
    EXPECT_EQ(scene.counters_of(1, 0x8001CA24), (std::vector<int32_t>{400, scene.counter()}));
    EXPECT_EQ(scene.counters_of(1, stage_setup), (std::vector<int32_t>{400, 420, 1560}));

    // The first frame removes the objects of slots 10 to 59 but the one that holds a behaviour, then 2 to 4.
    std::vector<uint32_t> removed;
    for (const SceneCall& c : scene.of(1, remove_object)) {
        if (c.frame == 0) {
            removed.push_back(c.call.a[0]);
            EXPECT_EQ(c.call.a[1], c.call.a[0] + 0x100);
        }
    }
    std::vector<uint32_t> expected;
    // 49 slots from this range and then three more, 52 removals, compared in call order.
    for (uint32_t slot = 10; slot < 60; slot++) {
        if (slot != 12) {
            expected.push_back(object_slot(slot));
        }
    }
    for (uint32_t slot = 2; slot <= 4; slot++) {
        expected.push_back(object_slot(slot));
    }
    EXPECT_EQ(removed, expected);
    std::vector<int32_t> later_removals;
    for (const SceneCall& c : scene.of(1, remove_object)) {
        if (c.frame != 0) {
            later_removals.push_back(c.counter);
        }
    }
    // The last two come 100 frames after the placements at 450 and 545.
    EXPECT_EQ(later_removals, (std::vector<int32_t>{420, 420, 550, 645}));

    // The timeline.
    EXPECT_EQ(scene.counters_of(1, audio_word), (std::vector<int32_t>{230, 230, 1500, 1500}));
    // The rows at 728 and 875 stand where the second and third wingmen would be called; their
    // words are -1 and 0, so messages come instead. The first word is 1, so 1021 has a call and no
    // message.
    EXPECT_EQ(
        scene.rows_of(1, message),
        (std::vector<SceneRun::Row>{{640, 0x801833C0, 0}, {728, 0x80184B2C, 90}, {875, 0x80184C1C, 90}}));
    const std::vector<SceneCall> called = scene.of(1, wingman);
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called[0].counter, 1021);
    EXPECT_EQ(called[0].call.a[0], 1u);
    std::set<int32_t> flagged;
    // The end is exclusive: the byte reads non-zero after 1186 to 1385, 200 frames.
    for (int32_t c = 1186; c < 1386; c++) {
        flagged.insert(c);
    }
    EXPECT_EQ(scene.flag_set, flagged);
    EXPECT_EQ(scene.h.load_u32(0x80177840), 100u);
    EXPECT_EQ(scene.counters_of(1, 0x80019218).back(), 1460);
    // Only the first escort word is positive: the spawn rebuilds slot 2 alone, ordered on at 1440.
    EXPECT_EQ(scene.h.load_u16(object_slot(2) + 0xB8), 2u);
    EXPECT_EQ(scene.h.load_u8(object_slot(0)), 0u);
    const std::vector<SceneCall> placed = scene.of(4, place_object);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].counter, 450);
    // The first two float arguments arrive in f12 and f14, the third as raw bits in the third
    // argument word, and the fifth argument on the stack. With the scroll at 1000, f14 is -(1000 +
    // 2500) = -3500.
    EXPECT_EQ(placed[0].call.f12, -1200.0f);
    EXPECT_EQ(placed[0].call.f14, -(scroll_offset + 2500.0f));
    EXPECT_EQ(word_float(placed[0].call.a[2]), 90.0f);
    EXPECT_EQ(placed[0].call.a[3], 2u);
    EXPECT_EQ(word_float(placed[0].call.stack[0]), 1.0f);
    EXPECT_EQ(placed[1].counter, 545);
    EXPECT_EQ(placed[1].call.a[3], 3u);
    const std::vector<SceneCall> audio = scene.of(1, 0x8001D444);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].counter, 420);
    EXPECT_EQ(audio[0].call.a[1], 0x26u);
}

TEST(Stage7Scene, APositiveWingmanWordCallsTheWingmanWithoutAMessage) {
    Stage7 scene(3, 3, 3);
    ASSERT_TRUE(scene.run_to_hand_over());
    EXPECT_EQ(scene.counters_of(1, message), (std::vector<int32_t>{640}));
    std::vector<uint32_t> wingmen;
    for (const SceneCall& c : scene.of(1, wingman)) {
        wingmen.push_back(c.call.a[0]);
    }
    // The order is the timeline's, second, third, then first, and not that of the escort words.
    EXPECT_EQ(wingmen, (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(scene.counters_of(1, wingman), (std::vector<int32_t>{728, 875, 1021}));
    for (uint32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(scene.h.load_u16(object_slot(slot) + 0xB8), 2u) << slot;
    }
}

TEST(Stage7Scene, TheClimbAndTheOrbitEaseAsTheirFramesSay) {
    Stage7 scene(1, 1, 1);
    ASSERT_TRUE(scene.run_to_hand_over());
    const uint32_t x = scene.player + 0x74, y = scene.player + 0x78;
    // Collects the targets of one frame's approach calls on a single address, in call order. Two
    // entries mean that two eases worked on the same value in that frame.
    auto targets = [&](int32_t c, uint32_t address) {
        std::vector<float> found;
        for (const SceneCall& call : scene.at(c, approach)) {
            if (call.call.a[0] == address) {
                found.push_back(word_float(call.call.a[1]));
            }
        }
        return found;
    };
    // At 590 the x eases toward 400 and then home, with no climb; at 610 home and the climb.
    EXPECT_EQ(targets(590, x), (std::vector<float>{400.0f, 0.0f}));
    EXPECT_TRUE(targets(590, y).empty());
    EXPECT_EQ(targets(610, x), (std::vector<float>{0.0f}));
    EXPECT_EQ(targets(610, y), (std::vector<float>{950.0f}));
    // The white wait: only the distance grows, 60 a frame.
    for (int32_t c = 401; c < 420; c++) {
        EXPECT_EQ(scene.distance_after[c] - scene.distance_after[c - 1], 60.0f) << c;
        EXPECT_TRUE(scene.at(c, remove_object).empty());
    }
    EXPECT_EQ(scene.distance_after[100] - scene.distance_after[99], 30.0f);
}

TEST(Stage7Scene, TheRiseTurnsItsRoll30AFrameBeforeFrame14) {
    Stage7 scene(1, 1, 1);
    for (int i = 0; i < 14; i++) {
        scene.frame();
    }
    EXPECT_EQ(scene.counter(), 13);
    // Fourteen frames give thirteen turns, 390 in all, and the sum is not wrapped at 360.
    EXPECT_EQ(scene.h.load_f32(scene.player + 0xEC), 13 * 30.0f);
}

TEST(Stage7Scene, TheOrbitsLookAtPullsBackFrom1400) {
    Stage7 scene(1, 1, 1);
    // Stops right at 1460, because the look-at is read from memory and later frames would
    // overwrite it.
    ASSERT_TRUE(scene.run_until([&] { return scene.counter() == 1460; }, 3000));
    const float z = scene.z_before[1460];
    // Uses the z saved before the call, not the one left after it. The 480 is the pull-back over
    // the 60 frames since 1400, 8 a frame on average.
    EXPECT_EQ(scene.h.load_f32(0x801779C0), z + scroll_offset + 200.0f - 480.0f);
}

} // namespace
} // namespace zorvek::patches::testing
