// Section 9's sequence routines, translated, against the harness: the update's states frame by frame
// with its pacing table, the scene draw's routines per state, the model draw's matrix and list, and
// the fade's alpha, a ramp of no length included.
#include "scenes.hpp"

#include <bit>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Every Scene in these tests is built with this number, the condition's script is registered under
// it, and the scene draw test uses it to pick this section's routines out of all those reached.
constexpr uint32_t section = 9;
constexpr uint32_t update = 0x8018A96C, scene_draw = 0x8018AAC4, model_draw = 0x80190648, fade = 0x8018D398;
// The tests write sequence_counter themselves: the update compares it with 2800 to leave state 1,
// and the model draw with 1700 to stop calling its list. draw_counter moves on by one with each
// scene draw.
constexpr uint32_t sequence_state = 0x80196D00, draw_counter = 0x80196D04, sequence_counter = 0x80192E70;
constexpr uint32_t phase = 0x80177820, frame_counter = 0x80177DB0, game_mode = 0x80177834;
constexpr uint32_t condition = 0x8018BCB0;
// Every state in the update cases ends its frame with these three, in this order, after whatever
// the state itself reached.
constexpr Routine steps[] = {{9, 0x8018A8FC}, {9, 0x8018B3D8}, {9, 0x8018ABE8}};
// Reached in state 6, and already in the frame that moves state 5 on to 6.
constexpr Routine state_6_step{9, 0x8018A570};

// Pairs of frame number and video frames. The update writes the divisor only on a listed frame, so
// a value holds until the next entry: 5 at frame 1 lasts one frame because frame 2 sets 2 again,
// while the 3 of frame 4986 lasts until frame 6779.
const std::vector<std::pair<uint32_t, uint32_t>> sequence_pacing = {
    {0, 2},    {1, 5},    {2, 2},    {277, 3},  {278, 2},  {340, 3},  {397, 2},  {537, 3},
    {538, 2},  {548, 3},  {549, 2},  {568, 3},  {569, 2},  {620, 3},  {623, 2},  {803, 3},
    {806, 2},  {814, 3},  {823, 2},  {1282, 3}, {1284, 2}, {3703, 5}, {3704, 2}, {3904, 4},
    {3905, 2}, {4782, 3}, {4783, 2}, {4785, 3}, {4820, 2}, {4986, 3}, {6779, 2}, {6780, 5},
    {6781, 2}, {6785, 3}, {6786, 4}, {6793, 3}, {6799, 2}};

TEST(Sequence9, ThePacingTableHoldsItsEntriesAsBytes) {
    Harness h;
    EXPECT_EQ(pacing_entries(h, "pacing_sequence_9", sequence_pacing.size()), sequence_pacing);
}

// From the sequence's start (state 0 restarts the frame count at 0) every frame's video frames are
// the table's, one-frame entries included; past frame 6799 the divisor is left alone.
TEST(Sequence9, TheUpdateFollowsItsPacingFrameByFrameAndStopsAfterTheLastFrame) {
    // One scene serves the whole run, since the update must carry its state and frame count from
    // call to call.
    Scene scene(section);
    Harness& h = scene.h;
    std::map<uint32_t, uint32_t> at_frame(sequence_pacing.begin(), sequence_pacing.end());
    // No entry of the table is 0x55, so finding it after the call proves that the update wrote no
    // divisor on that frame.
    constexpr uint8_t untouched = 0x55;
    // Frames 6800 and 6801 lie past the last entry and must leave the sentinel in place.
    for (uint32_t frame = 0; frame <= 6801; frame++) {
        h.store_u8(video_frames, untouched);
        h.call(update);
        // Checked before the lookup, because the expected entry is found by the loop's number and
        // means nothing once the game's count differs from it.
        ASSERT_EQ(h.load_u32(frame_counter), frame);
        const auto found = at_frame.find(frame);
        ASSERT_EQ(h.load_u8(video_frames), found != at_frame.end() ? found->second : untouched) << frame;
        h.forget_calls();
    }
    // The run leaves state 1 in place because nothing here raises the sequence counter, so the
    // pacing is tested without a change of state.
    EXPECT_EQ(h.load_u32(sequence_state), 1u) << "the sequence counter never reached 2800";
}

struct UpdateCase {
    int32_t state, sequence_count;
    uint32_t condition_holds;
    int32_t state_after;
    uint32_t phase_after;
    bool scene_counter_restarted, step_word_cleared;
    std::vector<Routine> reached; // before the three steps
};

TEST(Sequence9, EachStateOfTheUpdateMovesOnAsItsTestsSay) {
    // Differs from what the update writes to these words (0 and 2), so an untouched word can be
    // told from a written one.
    constexpr uint32_t kept = 0x77;
    // A state may pass on within one frame. State 3 with its condition met ends in 5 with phase 2,
    // just as a start in state 4 does, but state 5's own work waits for the next update:
    // state_6_step is not reached and the step word is kept. State 4 no longer asks the condition,
    // and state 7 runs only the common steps.
    const UpdateCase cases[] = {
        {1, 2799, 1, 1, kept, false, false, {}},
        // At 2800 states 2 and 3 pass in the same frame, and state 3's test runs at once.
        {1, 2800, 0, 3, kept, true, false, {{9, condition}}},
        {1, 2800, 1, 5, 2, true, false, {{9, condition}}},
        {2, 0, 0, 3, kept, true, false, {{9, condition}}},
        {3, 0, 0, 3, kept, false, false, {{9, condition}}},
        {3, 0, 1, 5, 2, false, false, {{9, condition}}},
        {4, 0, 1, 5, 2, false, false, {}},
        {5, 0, 1, 6, kept, false, true, {state_6_step}},
        {6, 0, 1, 6, kept, false, false, {state_6_step}},
        {7, 0, 1, 7, kept, false, false, {}},
    };
    for (const UpdateCase& c : cases) {
        Scene scene(section);
        Harness& h = scene.h;
        h.store_u32(sequence_state, static_cast<uint32_t>(c.state));
        h.store_u32(sequence_counter, static_cast<uint32_t>(c.sequence_count));
        h.store_u32(phase, kept);
        h.store_u32(0x80196F8C, kept);
        // Both counters start at 40, so a plain frame leaves 41 in each. A restarted scene counter
        // must read 0, not 1: the frame that restarts it does not also count it. The sequence's
        // frame counter goes to 41 even then.
        h.store_u32(scene_frame_counter, 40);
        h.store_u32(frame_counter, 40);
        // The game routine returns its answer in r2, so the script decides there whether state 3
        // may move on.
        h.script(section, condition, [&](Harness&, zorvek_context& ctx) { ctx.r2 = c.condition_holds; });
        h.call(update);
        const std::string row =
            "state " + std::to_string(c.state) + " count " + std::to_string(c.sequence_count);
        EXPECT_EQ(static_cast<int32_t>(h.load_u32(sequence_state)), c.state_after) << row;
        EXPECT_EQ(h.load_u32(phase), c.phase_after) << row;
        EXPECT_EQ(h.load_u32(scene_frame_counter), c.scene_counter_restarted ? 0u : 41u) << row;
        EXPECT_EQ(h.load_u32(0x80196F8C), c.step_word_cleared ? 0u : kept) << row;
        EXPECT_EQ(h.load_u32(frame_counter), 41u) << row;
        std::vector<Routine> expected = c.reached;
        expected.insert(expected.end(), std::begin(steps), std::end(steps));
        // Compares the order as well as the set, so a state's own routines must come before the
        // common steps.
        EXPECT_EQ(scene.reached(), expected) << row;
    }
}

TEST(Sequence9, TheFirstUpdateStartsTheCameraAndTheCounts) {
    Scene scene(section);
    Harness& h = scene.h;
    // Nonzero values go in first, so that a float the update failed to reset would show. The scene
    // draw takes its eye from the first three of these addresses and its look-at point from the
    // last three.
    for (uint32_t camera : {0x80177978u, 0x80177980u, 0x80177988u, 0x801779A0u, 0x801779B8u, 0x801779C0u}) {
        h.store_f32(camera, 5.0f);
    }
    h.store_u32(0x8017829C, 9);
    h.store_u32(phase, 9);
    h.store_u32(frame_counter, 500);
    h.call(update);
    EXPECT_EQ(h.load_u32(sequence_state), 1u);
    EXPECT_EQ(h.load_u32(frame_counter), 0u);
    EXPECT_EQ(h.load_u32(0x8017829C), 0u);
    EXPECT_EQ(h.load_u32(phase), 0u);
    for (uint32_t camera : {0x80177978u, 0x80177980u, 0x80177988u, 0x801779A0u, 0x801779B8u}) {
        EXPECT_EQ(h.load_f32(camera), 0.0f) << std::hex << camera;
    }
    // With the other five at 0, the camera stands at the origin and looks at (0, 0, -100).
    EXPECT_EQ(h.load_f32(0x801779C0), -100.0f);
    // The entry is looked up after the restart: the count was 500 before the call, and 500 has no
    // entry.
    EXPECT_EQ(h.load_u8(video_frames), 2u) << "frame 0's entry";
}

// The look-at matrix from the camera floats, the state's draw, the counter's draw, the message box
// and, in mode 8 only, the side bars; the display matrix as it was found.
TEST(Sequence9, TheSceneDrawDrawsEachStatesRoutineUnderItsCamera) {
    struct Case {
        uint32_t state, mode;
        std::vector<Routine> state_draws;
        bool side_bars;
    };
    // States 1 and 7 share one draw, and 0, 2, 4 and 5 have none of their own. The bars depend on
    // the mode alone: state 5 draws nothing yet has them in mode 8.
    const Case cases[] = {
        {0, 7, {}, false},
        {1, 7, {{9, 0x801926D4}}, false},
        {7, 8, {{9, 0x801926D4}}, true},
        {3, 8, {{9, 0x8018C21C}}, true},
        {6, 7, {{9, 0x8018A828}}, false},
        {2, 7, {}, false},
        {4, 0, {}, false},
        {5, 8, {}, true},
    };
    for (const Case& c : cases) {
        Scene scene(section);
        Harness& h = scene.h;
        h.store_u32(sequence_state, c.state);
        h.store_u32(game_mode, c.mode);
        h.store_u32(draw_counter, 12);
        // Six different values, so that a swapped pair of camera floats would change the argument
        // list.
        const float camera[] = {1, 2, 3, 4, 5, 6};
        const uint32_t at[] = {0x80177978, 0x80177980, 0x80177988, 0x801779A0, 0x801779B8, 0x801779C0};
        for (int i = 0; i < 6; i++) {
            h.store_f32(at[i], camera[i]);
        }
        const uint32_t depth = scene.view.display_depth();
        walk_from_start(h, [&] { h.call(scene_draw); });
        EXPECT_EQ(scene.view.display_depth(), depth) << "state " << c.state;
        const std::vector<Call> look_at = h.calls_of(main_section, 0x80006E3C);
        ASSERT_EQ(look_at.size(), 1u);
        // The matrix, then eye, look-at and up (0, 100, 0); the mode lies past the recorded words.
        std::vector<float> arguments;
        // The first four argument words are in registers and the rest on the stack. Word 0 is the
        // matrix, so the eye is in words 1 to 3 and the six stack words hold the look-at point and
        // up. Floats arrive as raw bits, hence the bit_cast.
        for (uint32_t word : {look_at[0].a[1], look_at[0].a[2], look_at[0].a[3]}) {
            arguments.push_back(std::bit_cast<float>(word));
        }
        for (uint32_t word : look_at[0].stack) {
            arguments.push_back(std::bit_cast<float>(word));
        }
        EXPECT_EQ(arguments, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 100, 0}));
        std::vector<Routine> drawn;
        // Main-section routines such as the look-at are reached too; only the section's own are
        // compared, in order.
        for (const Routine& r : scene.reached()) {
            if (r.section == section) {
                drawn.push_back(r);
            }
        }
        std::vector<Routine> expected = c.state_draws;
        expected.push_back({9, 0x8018CE20});
        EXPECT_EQ(drawn, expected) << "state " << c.state;
        // The counter's draw gets the value from before the increment: 12 is passed and 13 is
        // stored.
        EXPECT_EQ(h.calls_of(9, 0x8018CE20)[0].a[0], 12u);
        EXPECT_EQ(h.load_u32(draw_counter), 13u);
        EXPECT_EQ(h.load_u32(h.data_address_of("patch_side_bar_counter")), c.side_bars ? 1u : 0u)
            << "state " << c.state << ": the side bars count only while drawn";
    }
}

TEST(Sequence9, TheModelDrawsItsListOnlyBeforeSequenceCount1700) {
    // 1699 and 1700 are the two sides of the limit.
    for (int32_t count : {0, 1699, 1700}) {
        Scene scene(section);
        Harness& h = scene.h;
        constexpr uint32_t record = 0x80400000;
        // The set-up is the signed halfword at +8, which is the upper half of this word. 0xFFFB
        // must reach the routine sign-extended, as 0xFFFFFFFB.
        h.store_u32(record + 0x08, 0xFFFB0000); // set-up -5
        for (uint32_t i = 0; i < 3; i++) {
            h.store_f32(record + 0x18 + 4 * i, 10.0f + i);
            h.store_f32(record + 0x30 + 4 * i, 2.0f + i);
        }
        // Angles are stored in degrees and passed in radians, 180 becoming about 3.14159. The
        // three differ so that each turn can be traced to its own word.
        h.store_f32(0x801985F0, 90.0f);
        h.store_f32(0x801985F4, 180.0f);
        h.store_f32(0x801985F8, 45.0f);
        h.store_u32(sequence_counter, static_cast<uint32_t>(count));
        const ListWalk list = walk_from_start(h, [&] { h.call(model_draw, {0, record}); });
        // Asserted for every count: at 1700 the set-up and the matrix calls are still made, and
        // only the list call drops out.
        ASSERT_EQ(h.calls_of(main_section, 0x800B8DD0).size(), 1u);
        EXPECT_EQ(h.calls_of(main_section, 0x800B8DD0)[0].a[1], 0xFFFFFFFBu);
        struct Turn {
            uint32_t routine;
            float radians;
            uint32_t mode;
        };
        for (const Turn& t :
             {Turn{0x80005E90, 180.0f * 0.017453292f, 0}, Turn{0x80005D44, 90.0f * 0.017453292f, 1},
              Turn{0x80005FE0, 45.0f * 0.017453292f, 1}}) {
            const std::vector<Call> calls = h.calls_of(main_section, t.routine);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(std::bit_cast<float>(calls[0].a[1]), t.radians);
            EXPECT_EQ(calls[0].a[2], t.mode);
        }
        const Call translate = h.calls_of(main_section, 0x80005B00).at(0);
        const Call scale = h.calls_of(main_section, 0x80005C34).at(0);
        EXPECT_EQ(
            (std::vector<float>{std::bit_cast<float>(translate.a[1]), std::bit_cast<float>(translate.a[2]),
                                std::bit_cast<float>(translate.a[3])}),
            (std::vector<float>{10, 11, 12}));
        EXPECT_EQ((std::vector<float>{std::bit_cast<float>(scale.a[1]), std::bit_cast<float>(scale.a[2]),
                                      std::bit_cast<float>(scale.a[3])}),
                  (std::vector<float>{2, 3, 4}));
        const bool called = !list.commands.empty() &&
                            list.commands.back().words == std::vector<uint32_t>{0x06000000, 0x07002120};
        EXPECT_EQ(called, count < 1700) << count;
    }
}

// alpha = 255 but in the ramps: (time - start) * 255 / in before start + in, (end - time) * 255 / out
// after end - out, the later winning where they overlap; a ramp of no length is no ramp.
TEST(Sequence9, TheFadesAlphaFollowsItsRampsAndARampOfNoLengthLeavesItFull) {
    struct Case {
        uint32_t time, start, duration;
        int16_t fade_in, fade_out;
        uint32_t alpha;
    };
    // The product is divided as integers: at 105, 5 * 255 / 10 gives 127. Both limits are
    // exclusive, so 110 and 190 are already full. In the overlapping case the fade-in would give 4
    // * 255 / 8 = 127, but the fade-out's 6 * 255 / 8 = 191 replaces it.
    const Case cases[] = {
        {100, 100, 100, 10, 10, 0},
        {105, 100, 100, 10, 10, 127},
        {110, 100, 100, 10, 10, 255},
        {150, 100, 100, 10, 10, 255},
        {190, 100, 100, 10, 10, 255},
        {195, 100, 100, 10, 10, 127},
        {200, 100, 100, 10, 10, 0},
        // Overlapping windows: the fade-out's value.
        {104, 100, 10, 8, 8, (110 - 104) * 255 / 8},
        // No fade-in before the start, no fade-out after the end: the alpha stays full.
        {90, 100, 100, 0, 10, 255},
        {100, 100, 100, 0, 10, 255},
        {210, 100, 100, 10, 0, 255},
        {150, 100, 100, 0, 0, 255},
    };
    for (const Case& c : cases) {
        Scene scene(section);
        Harness& h = scene.h;
        constexpr uint32_t record = 0x80400000;
        h.store_u32(record + 0x0C, c.start);
        h.store_u32(record + 0x10, c.duration);
        // Two halfwords share this word, the fade-in in the upper half at +0x64 and the fade-out
        // in the lower at +0x66.
        h.store_u32(record + 0x64,
                    static_cast<uint16_t>(c.fade_in) << 16 | static_cast<uint16_t>(c.fade_out));
        // The top three bytes must come out as separate red, green and blue arguments; alpha is
        // checked against the ramps below.
        h.store_u32(record + 0x6C, 0x102030FF);
        // Seeded with a nonzero value so that the words the fade clears stand out from the one it
        // must leave.
        for (uint32_t fill = 0x80178340; fill <= 0x8017835C; fill += 4) {
            h.store_u32(fill, 0x99);
        }
        h.call(fade, {c.time, record});
        const std::vector<Call> rects = h.calls_of(main_section, 0x8009F574);
        ASSERT_EQ(rects.size(), 1u);
        const Call& r = rects[0];
        // The rectangle covers 320 by 240 from the origin whatever the alpha, and is drawn even
        // when the alpha is 0.
        EXPECT_EQ(
            (std::vector<uint32_t>{r.a[1], r.a[2], r.a[3], r.stack[0], r.stack[1], r.stack[2], r.stack[3]}),
            (std::vector<uint32_t>{0, 0, 320, 240, 0x10, 0x20, 0x30}));
        EXPECT_EQ(r.stack[4], c.alpha) << "time " << c.time << " in " << c.fade_in << " out " << c.fade_out;
        for (uint32_t fill : {0x80178340u, 0x80178348u, 0x80178350u, 0x80178354u, 0x80178358u, 0x8017835Cu}) {
            EXPECT_EQ(h.load_u32(fill), 0u);
        }
        EXPECT_EQ(h.load_u32(0x80178344), 0x99u) << "only the six fill words";
    }
}

} // namespace
} // namespace zorvek::patches::testing
