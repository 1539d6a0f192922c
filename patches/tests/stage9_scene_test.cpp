// Stage 9's scene of state 7 in section 7, translated, driven frame by frame from its first step to
// the game's next screen: the half loop's explosions on their frames, the debris run and the move
// to stage 19, the arrival, the rings with the star field and the team, and the space scene of each
// variant with its messages (the variant without the byte jumping from 600 to 830) and its fade.
#include "scene_run.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zorvek::patches::testing {
namespace {

constexpr SceneRun::Section section_7{0x00E9F1D0, 0x20A10};
constexpr uint32_t scene_routine = 0x80193C4C;
constexpr uint32_t target = 0x8016F110, variant = 0x800D2F68;
constexpr uint32_t message = 0x800BA808, deactivate = 0x80060FBC;
constexpr uint32_t star_count = 0x80178410;

struct Stage9 : SceneRun {
    std::vector<std::pair<uint32_t, int32_t>> steps; // each step as it began, with the counter after
    std::map<int32_t, uint32_t> stars_at;
    bool variant_in_space = false;

    explicit Stage9(bool variant_byte) : SceneRun(section_7, scene_routine), variant_in_space(variant_byte) {
        h.call(0x80006F20); // the pool above the console's memory
        h.store_f32(target + 0x04, 100);
        h.store_f32(target + 0x08, 200);
        h.store_f32(target + 0x0C, 300);
        for (uint32_t escort = 0; escort < 3; escort++) {
            h.store_u32(escort_words + 4 * escort, escort == 1 ? 0 : 1);
        }
        // Effect records: the third and the fifth of kind 383 active, an inactive one before them.
        for (uint32_t k : {1u, 3u, 5u}) {
            h.store_u16(0x80170130 + 0x8C * k + 2, 383);
            h.store_u8(0x80170130 + 0x8C * k, k == 1 ? 1 : 2);
        }
        h.script(1, 0x800A3F50, [](Harness&, zorvek_context& ctx) { ctx.r2 = 4; });
        before_call = [this] {
            move_fill();
            h.store_u32(0x80177DB0, h.load_u32(0x80177DB0) + 1);
            if (step() == 5 && variant_in_space) {
                h.store_u8(variant, 1);
            }
        };
    }
    bool run_to_end() {
        for (uint32_t i = 0; i < 4000; i++) {
            const uint32_t before = step();
            frame();
            if (step() != before || i == 0) {
                steps.emplace_back(step(), counter());
            }
            stars_at[counter()] = h.load_u32(star_count);
            if (!of(1, 0x8001DC6C).empty()) {
                return true;
            }
        }
        return false;
    }
};

TEST(Stage9Scene, EveryStepTurnsOnItsFrameThroughToTheNextScreen) {
    Stage9 scene(false);
    ASSERT_TRUE(scene.run_to_end());
    // Step 0 and step 1 on the first frame; the counter restarts at 111, at 340 and jumps to 340 at 360.
    EXPECT_EQ(scene.steps,
              (std::vector<std::pair<uint32_t, int32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 150}, {5, 340}}));
    // The half loop's events, only between 80 and 111 and before the restart.
    std::vector<SceneCall> bursts = scene.of(1, 0x8007B344);
    ASSERT_EQ(bursts.size(), 3u);
    EXPECT_EQ((std::array{bursts[0].counter, bursts[1].counter, bursts[2].counter}),
              (std::array{80, 85, 90}));
    EXPECT_EQ(bursts[0].call.f12, 100.0f);
    EXPECT_EQ(word_float(bursts[0].call.a[3]), 250.0f);
    EXPECT_EQ(bursts[0].call.stack[0], 6u);
    EXPECT_EQ(scene.counters_of(1, 0x8007A568), (std::vector<int32_t>{80}));
    EXPECT_EQ(scene.rows_of(1, 0x8007A6F0), (std::vector<SceneRun::Row>{{80, target + 4, 0x2940C00A}}));
    const std::vector<SceneCall> removed = scene.of(1, deactivate);
    ASSERT_EQ(removed.size(), 2u) << "the target, then the first active debris record alone";
    EXPECT_EQ(removed[0].counter, 86);
    EXPECT_EQ(removed[0].call.a[1], target + 0x3FC);
    EXPECT_EQ(removed[1].call.a[0], 0x80170130u + 0x8C * 3);
    EXPECT_EQ(removed[1].call.a[1], 0x80170130u + 0x8C * 3 + 0x80);

    // The debris run's twelve objects and the stage change.
    const std::vector<SceneCall> objects = scene.of(7, 0x80193668);
    ASSERT_EQ(objects.size(), 12u);
    for (uint32_t i = 0; i < 12; i++) {
        EXPECT_EQ(objects[i].call.a[0], 0x80161B00u + 0x80 * i);
        EXPECT_EQ(objects[i].call.stack[0], i);
    }
    EXPECT_EQ(scene.h.load_u32(0x80178234), 19u);
    EXPECT_EQ(scene.h.load_u32(0x8017827C), 1u);
    EXPECT_EQ(scene.h.load_u32(0x80177880), 1u);
    std::vector<uint32_t> sizes;
    for (const SceneCall& c : scene.of(1, 0x80006F38)) {
        sizes.push_back(c.call.a[0]);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{0x44C0, 12000, 12000, 12000}))
        << "the entries, then the star field";
    EXPECT_EQ(scene.of(7, 0x80193710).size(), 1u);
    EXPECT_EQ(scene.of(1, 0x800A594C).size(), 1u);

    // The arrival: the subject's object at 40, none for the first slot without the byte; the audio at 70.
    EXPECT_EQ(scene.rows_of(7, 0x801939A0), (std::vector<SceneRun::Row>{{40, 10, 0}}));
    EXPECT_EQ(scene.counters_of(1, 0x8001D444), (std::vector<int32_t>{70}));
    // The rings: the star field at 190 with 1000 stars, the team at 200 (member 2's word is 0), 500 stars in
    // space.
    EXPECT_EQ(scene.stars_at[189], 0u);
    EXPECT_EQ(scene.stars_at[190], 1000u);
    std::vector<uint32_t> team;
    for (const SceneCall& c : scene.of(7, 0x80193AE4)) {
        EXPECT_EQ(c.counter, 200);
        team.push_back(c.call.a[0]);
    }
    EXPECT_EQ(team, (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(scene.h.load_u16(object_slot(10) + 0xB8), 101u);

    // Space without the byte: three messages, the third moving the counter from 600 to 830.
    EXPECT_EQ(
        scene.rows_of(1, message),
        (std::vector<SceneRun::Row>{{400, 0x8017E800, 30}, {500, 0x8017E82C, 20}, {600, 0x8017E858, 10}}));
    EXPECT_FALSE(scene.stars_at.contains(601)) << "the counter jumped";
    EXPECT_TRUE(scene.stars_at.contains(831));
    EXPECT_EQ(scene.counters_of(1, 0x8001DBD0), (std::vector<int32_t>{1400}));
    EXPECT_EQ(scene.h.load_u16(0x80161A32), 8u);
    EXPECT_EQ(scene.h.load_u8(0x800D3189), 5u);
    EXPECT_EQ(scene.rows_of(1, 0x8001DC6C),
              (std::vector<SceneRun::Row>{{static_cast<uint32_t>(scene.counter()), 0, 27}}));
}

TEST(Stage9Scene, TheVariantWithTheByteHasFiveMessagesAndATwinklingStar) {
    Stage9 scene(true);
    ASSERT_TRUE(scene.run_until([&] { return scene.step() == 5 && scene.counter() == 1300; }, 4000));
    const uint32_t star_x = scene.h.load_u32(0x80178288) + 4 * 1155,
                   star_y = scene.h.load_u32(0x80178290) + 4 * 1155;
    const float x = scene.h.load_f32(star_x), y = scene.h.load_f32(star_y);
    ASSERT_TRUE(scene.run_to_end());
    EXPECT_EQ(scene.rows_of(1, message), (std::vector<SceneRun::Row>{{400, 0x80182E58, 30},
                                                                     {500, 0x80182E7C, 20},
                                                                     {600, 0x80182EA0, 10},
                                                                     {800, 0x80182ECC, 30},
                                                                     {900, 0x80182EF8, 0}}));
    // Star 1155 drifts 2 across and 1 down a frame from 1301 on.
    float expected_x = x, expected_y = y;
    for (int32_t c = 1301; c <= scene.counter(); c++) {
        expected_x += 2.0f;
        expected_y += 1.0f;
    }
    EXPECT_EQ(scene.h.load_f32(star_x), expected_x);
    EXPECT_EQ(scene.h.load_f32(star_y), expected_y);
}

TEST(Stage9Scene, AStepOutsideTheScriptRunsOnlyTheFirstAndLastParts) {
    for (uint32_t unknown : {6u, 99u, 101u}) {
        Stage9 scene(false);
        scene.h.store_u32(scene.player + scene_step, unknown);
        scene.h.store_f32(scene.player + 0xC0, 2.0f);
        scene.h.store_u32(scene.player + 0x4A0, 7);
        scene.frame();
        std::set<uint32_t> called;
        for (const SceneCall& c : scene.calls) {
            called.insert(c.call.address);
        }
        EXPECT_EQ(called, (std::set<uint32_t>{0x8009BC2C, 0x8009BD38}));
        EXPECT_EQ(scene.h.load_f32(scene.player + 0x74), 2.0f) << "the velocity integrated";
        EXPECT_EQ(scene.h.load_u32(scene.player + 0x4A0), 0u);
        EXPECT_EQ(scene.step(), unknown);
    }
}

} // namespace
} // namespace zorvek::patches::testing
