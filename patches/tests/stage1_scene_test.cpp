// Stage 1's opening scene, translated, driven frame by frame from its first step to the hand-over:
// the escorts and targets it places, the shots and their hits on their frames, the second field, the
// wingmen's orders, the messages, the closing countdown and what the hand-over leaves.
#include "scene_run.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zorvek::patches::testing {
namespace {

// Runs the scene's routine once a frame and compares its calls, counters and memory with what each
// frame should give. The fixture sets up the player, the escort words and the shooter's place, and
// a hook raises a flag byte before each call so that a clearing can be seen afterwards.
// watch_frame runs a frame and files new orders and cleared flags under the counter read after it;
// run_to_hand_over repeats that until the state word reads 3. The map and the set fill only
// through watch_frame, so a test that called frame directly would find them empty.
constexpr SceneRun::Section section_3{0x00E08400, 0xE850};
constexpr uint32_t scene_routine = 0x8018CD8C;
constexpr uint32_t clear_object = 0x800613C4, place_beside = 0x8018CA10, extra_escort = 0x8018CAD8;
constexpr uint32_t burst = 0x8018CCF8, explosion = 0x8007D2C8, shot = 0x8006EFA0, deactivate = 0x80060FBC;
constexpr uint32_t message = 0x800BA808, audio = 0x8001D444;
constexpr float shooter_x = 300, shooter_y = 400, shooter_z = -5000;

struct Stage1 : SceneRun {
    std::map<uint32_t, int32_t> orders; // slot: counter its +0xB8 was set
    // Counters of the frames after which player + 0x4C8 read 0.
    std::set<int32_t> flag_cleared;

    explicit Stage1(int32_t second_wingman = 1) : SceneRun(section_3, scene_routine) {
        // The opening test's expected camera rests on these: eye x 110 is this 10 plus 100, and
        // the look-at's y target 40 is the 20 below plus 20.
        h.store_f32(player + 0x74, 10);
        h.store_f32(player + 0x78, 20);
        h.store_f32(player + 0x138, -100);
        h.store_f32(player + 0x148, 1.0f);
        // Escorts 0 and 2 are present in every run; only the middle word follows the argument, so
        // Stage1(0) takes away one wingman alone.
        for (uint32_t escort = 0; escort < 3; escort++) {
            h.store_u32(escort_words + 4 * escort, escort == 1 ? static_cast<uint32_t>(second_wingman) : 1);
        }
        // Comes back as the second argument of the hand-over's one audio call, so the two values
        // must change together.
        h.store_u16(0x80177C90, 0x55);
        h.store_f32(0x801955C4, 10); // the shot's vector, untransformed by the unturned matrix
        h.store_f32(0x801955C8, 20);
        h.store_f32(0x801955CC, 30);
        // The shooter's place after the escorts' set-up, which the test's tables leave at the player.
        h.script(1, 0x800612B8, [this](Harness& g, zorvek_context& ctx) {
            // The scripted routine is called for other objects too, so the shooter is picked out
            // by the first argument. The cast compares only the low 32 bits, as a sign-extended
            // address from 0x80000000 up would not equal the unsigned one.
            if (static_cast<uint32_t>(ctx.r4) == object_slot(3) + 0x1C) {
                g.store_f32(object_slot(3) + 0x04, shooter_x);
                g.store_f32(object_slot(3) + 0x08, shooter_y);
                g.store_f32(object_slot(3) + 0x0C, shooter_z);
            }
        });
        // Raised again before every call: a 0 read after the frame was then written during that
        // frame and is not left over from an earlier one.
        before_call = [this] { h.store_u8(player + 0x4C8, 1); };
    }
    void watch_frame() {
        frame();
        for (uint32_t slot = 0; slot < 4; slot++) {
            // Only the first frame with a non-zero halfword is kept; a later change to the same
            // slot's order does not move its entry.
            if (h.load_u16(object_slot(slot) + 0xB8) != 0 && !orders.contains(slot)) {
                orders[slot] = counter();
            }
        }
        if (h.load_u8(player + 0x4C8) == 0) {
            flag_cleared.insert(counter());
        }
    }
    // The frame that sets the state to 3 is watched before the check, so its entries count as
    // well. The limit of 2000 turns a scene that never ends into a false result; a normal run
    // stops at counter 851.
    bool run_to_hand_over() {
        for (uint32_t i = 0; i < 2000; i++) {
            watch_frame();
            if (h.load_u32(player + 0x1C8) == 3) {
                return true;
            }
        }
        return false;
    }
};

// Takes the first argument of each call, in call order with duplicates kept, so one comparison
// checks both which objects were passed and in what order.
std::vector<uint32_t> first_words(const std::vector<SceneCall>& calls) {
    std::vector<uint32_t> words;
    for (const SceneCall& c : calls) {
        words.push_back(c.call.a[0]);
    }
    return words;
}

TEST(Stage1Scene, TheOpeningPlacesFourEscortsAndTenTargetsOnItsFirstFrame) {
    Stage1 scene;
    scene.watch_frame();
    EXPECT_EQ(scene.counter(), 0);
    EXPECT_EQ(scene.step(), 1u);
    std::vector<uint32_t> cleared = first_words(scene.of(1, clear_object));
    // The order counts: slots 0 to 3 first, then 5 to 14, fourteen calls in all. Slot 4 is not
    // among them; the second field fills it later.
    std::vector<uint32_t> expected = {object_slot(0), object_slot(1), object_slot(2), object_slot(3)};
    for (uint32_t slot = 5; slot < 15; slot++) {
        expected.push_back(object_slot(slot));
    }
    EXPECT_EQ(cleared, expected);
    EXPECT_EQ(scene.of(3, extra_escort).size(), 1u);
    for (uint32_t slot = 5; slot < 15; slot++) {
        EXPECT_EQ(scene.h.load_u16(object_slot(slot) + 0x02), 0xB6u);
        EXPECT_EQ(scene.h.load_u8(object_slot(slot)), 1u);
    }
    // Spot checks at both ends of the field, the first target's x and the last one's z.
    EXPECT_FLOAT_EQ(scene.h.load_f32(object_slot(5) + 0x04), -751.610779f);
    EXPECT_FLOAT_EQ(scene.h.load_f32(object_slot(14) + 0x0C), -14215.6113f);
    // The camera starts far off and eases in: eye (x + 100, y, z - 13000) before the first step.
    EXPECT_EQ(scene.h.load_f32(0x80177978), 110.0f);
    EXPECT_EQ(scene.h.load_f32(0x80177988), -13100.0f);
    EXPECT_EQ(scene.h.load_f32(0x801779B8), 40.0f) << "the look-at's y target is 20 above the player";
    EXPECT_EQ(scene.scene_float(3), 1.0f);
}

TEST(Stage1Scene, WithoutEscortWordsOnlyTheShooterIsPlaced) {
    Stage1 scene;
    // The constructor has already set these words, so they are zeroed here, before the first frame
    // places anything.
    for (uint32_t escort = 0; escort < 3; escort++) {
        scene.h.store_u32(escort_words + 4 * escort, 0);
    }
    scene.watch_frame();
    EXPECT_EQ(first_words(scene.of(1, clear_object))[0], object_slot(3));
    // The shooter and the ten targets: the opening's fourteen calls less the three escorts.
    EXPECT_EQ(scene.of(1, clear_object).size(), 11u);
}

TEST(Stage1Scene, EveryTimelineRowFiresOnItsFrameOnlyThroughToTheHandOver) {
    Stage1 scene;
    ASSERT_TRUE(scene.run_to_hand_over());
    EXPECT_EQ(scene.counter(), 851) << "811, then the closing countdown of 40";

    // The shots leave alternately from the shooter's left and right, 74 out, each aimed at its slot.
    const std::vector<SceneCall> shots = scene.of(1, shot);
    ASSERT_EQ(shots.size(), 4u);
    const int32_t shot_frames[] = {190, 230, 240, 270};
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shots[i].counter, shot_frames[i]);
        EXPECT_EQ(shots[i].call.a[0], 100u);
        // For the first shot x is 300 - 74 + 6 = 232 and for the second 300 + 74 + 6 = 380. With y
        // at 400 - 232 + 16 = 184 and z at -5000 - 1190 + 24 = -6166, all are whole numbers a
        // float holds exactly, so plain equality works.
        EXPECT_EQ(word_float(shots[i].call.a[1]), shooter_x + (i % 2 ? 74.0f : -74.0f) + 6.0f);
        EXPECT_EQ(word_float(shots[i].call.a[2]), shooter_y - 232.0f + 16.0f);
        EXPECT_EQ(word_float(shots[i].call.a[3]), shooter_z - 1190.0f + 24.0f);
        EXPECT_EQ(word_float(shots[i].call.stack[0]), 10.0f);
        EXPECT_EQ(shots[i].call.stack[5], 0u);
    }
    // Each hits when its countdown reaches 1; slot 8 goes up at 340.
    EXPECT_EQ(scene.counters_of(1, explosion), (std::vector<int32_t>{194, 232, 242, 271, 340}));
    EXPECT_EQ(first_words(scene.of(3, burst)),
              (std::vector<uint32_t>{object_slot(10), object_slot(6), object_slot(11), object_slot(12),
                                     object_slot(8)}));
    const std::vector<SceneCall> deactivated = scene.of(1, deactivate);
    ASSERT_EQ(deactivated.size(), 8u);
    // The calls are in order, so the indices split them: the first four all name one record, with
    // its address plus 0x38 as the second argument, and the last four are slots 0 to 3 on the
    // hand-over frame, with plus 0x100.
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(deactivated[i].call.a[0], 0x80174050u);
        EXPECT_EQ(deactivated[i].call.a[1], 0x80174088u);
        EXPECT_EQ(deactivated[4 + i].counter, 851);
        EXPECT_EQ(deactivated[4 + i].call.a[0], object_slot(i));
        EXPECT_EQ(deactivated[4 + i].call.a[1], object_slot(i) + 0x100);
    }

    // Objects placed beside the shooter at 600 and 660.
    const std::vector<SceneCall> beside = scene.of(3, place_beside);
    ASSERT_EQ(beside.size(), 5u);
    const struct {
        int32_t counter;
        uint32_t slot;
        float dx, dy, dz;
    } placed[] = {{600, 16, 100, 500, 1500},
                  {600, 17, 300, 400, 2000},
                  {660, 13, 1500, 200, 100},
                  {660, 14, 1200, -200, -500},
                  {660, 15, 2000, -100, -1000}};
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(beside[i].counter, placed[i].counter);
        EXPECT_EQ(beside[i].call.a[0], object_slot(placed[i].slot));
        EXPECT_EQ(beside[i].call.a[1], object_slot(3));
        // The offsets travel as raw float bits: dx and dy in the third and fourth argument words,
        // dz as the fifth argument on the stack.
        EXPECT_EQ((std::array{word_float(beside[i].call.a[2]), word_float(beside[i].call.a[3]),
                              word_float(beside[i].call.stack[0])}),
                  (std::array{placed[i].dx, placed[i].dy, placed[i].dz}));
    }
    // The shooter shifted and back in single precision.
    EXPECT_EQ(scene.h.load_f32(object_slot(3) + 0x04), (shooter_x + 1000.0f) - 1000.0f);
    EXPECT_EQ(scene.h.load_f32(object_slot(3) + 0x0C), (shooter_z + 4000.0f) - 4000.0f);
    // The second field: slots 4 to 8 from table B, the rest of the first cleared.
    for (uint32_t slot = 4; slot <= 8; slot++) {
        EXPECT_EQ(scene.h.load_u8(object_slot(slot)), 1u) << slot;
    }
    EXPECT_FLOAT_EQ(scene.h.load_f32(object_slot(4) + 0x04), 182.362061f);
    // Slots 16 and 17 were filled at 600, so a 0 here shows that the clearing came after that.
    // Slots 13 to 15, placed at 660, are left out of the list.
    for (uint32_t slot : {9u, 10u, 11u, 12u, 16u, 17u, 50u}) {
        EXPECT_EQ(scene.h.load_u8(object_slot(slot)), 0u) << slot;
    }

    // The wingmen's orders, each on its frame.
    EXPECT_EQ(scene.orders, (std::map<uint32_t, int32_t>{{3, 680}, {0, 720}, {2, 750}, {1, 780}}));
    EXPECT_EQ(scene.h.load_u16(object_slot(3) + 0xB8), 10u);
    EXPECT_EQ(scene.h.load_u16(object_slot(1) + 0xB8), 13u);
    // The scene's flag is cleared from 661 to the closing step, every frame (690 with no event).
    std::set<int32_t> cleared;
    // Both ends count, 151 frames. The countdown's 40 frames after 811 must leave the byte at the
    // 1 the hook gave it.
    for (int32_t c = 661; c <= 811; c++) {
        cleared.insert(c);
    }
    EXPECT_EQ(scene.flag_cleared, cleared);

    // Messages at 500, 600 and 700.
    EXPECT_EQ(
        scene.rows_of(1, message),
        (std::vector<SceneRun::Row>{{500, 0x8017B930, 20}, {600, 0x8017B978, 30}, {700, 0x8017B9B4, 0}}));

    // The hand-over.
    const std::vector<SceneCall> audio_calls = scene.of(1, audio);
    ASSERT_EQ(audio_calls.size(), 1u);
    EXPECT_EQ((std::array{audio_calls[0].call.a[0], audio_calls[0].call.a[1], audio_calls[0].call.a[2],
                          audio_calls[0].call.a[3]}),
              (std::array<uint32_t, 4>{0, 0x55, 0, 255}));
    EXPECT_EQ(scene.h.load_u32(0x80177838), 80u);
    EXPECT_EQ(scene.h.load_u32(0x80178488), 1u);
    EXPECT_EQ(scene.step(), 0u);
    EXPECT_EQ(scene.h.load_u32(scene.player + scene_timer), 0u);
    EXPECT_EQ(scene.h.load_f32(scene.player + 0x48), 400.0f);
    // With the constructor's y of 20 and m at 1 this is 20 + 50.
    EXPECT_EQ(scene.h.load_f32(scene.player + 0x44), 70.0f) << "y m + 50";
    EXPECT_EQ(scene.h.load_u32(0x8017835C), 4u);
}

TEST(Stage1Scene, TheFirstTwoMessagesNeedBothWingmen) {
    // A 0 in the second escort word drops the messages at 500 and 600, while the one at 700 still
    // comes and the scene still reaches its end.
    Stage1 scene(0);
    ASSERT_TRUE(scene.run_to_hand_over());
    EXPECT_EQ(scene.counters_of(1, message), (std::vector<int32_t>{700}));
}

TEST(Stage1Scene, AnUnknownStepRunsOnlyTheCommonTail) {
    Stage1 scene;
    scene.h.store_u32(scene.player + scene_step, 5);
    // One frame from 499 brings the counter to 500, the first message's row, which shows that the
    // timeline still runs when the step matches nothing.
    scene.h.store_u32(scene_counter, 499);
    scene.watch_frame();
    std::set<uint32_t> called;
    for (const SceneCall& c : scene.calls) {
        called.insert(c.call.address);
    }
    // A set folds repeated calls into one entry, so the number of approaches is checked separately
    // below.
    EXPECT_EQ(called, (std::set<uint32_t>{0x8009BC2C, message}))
        << "the camera's six approaches, the message";
    EXPECT_EQ(scene.of(1, 0x8009BC2C).size(), 6u);
    EXPECT_EQ(scene.step(), 5u);
    EXPECT_EQ(scene.h.load_u32(0x8017835C), 4u);
}

} // namespace
} // namespace zorvek::patches::testing
