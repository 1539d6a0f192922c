// The scene dispatchers of player states 7 and 2, translated, against the harness: the scene routine
// and the common updates each stage, sub-stage, mode word and scene kind reaches, in order and with
// the player; the pacing tables' bytes; and every table run through its dispatcher frame by frame.
#include "scenes.hpp"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <set>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t state_7_dispatcher = 0x8004C930, state_2_dispatcher = 0x8004A52C;
constexpr uint32_t overlay_6_selector = 0x80177930;
// These two words hold pointers: set() stores the addresses of the pad records in them. The
// records lie 8 bytes apart, and the button test reads and writes them directly at first_pad and
// second_pad.
constexpr uint32_t first_pad_word = 0x80177974, second_pad_word = 0x8017797C;
constexpr uint32_t first_pad = 0x800DD898, second_pad = 0x800DD8A0;
constexpr Routine rotations{1, 0x800AA800}, state_7_update{1, 0x800B2130}, overlay_6_update{1, 0x80046358},
    effective_z{1, 0x8004990C}, audio{1, 0x8001D444};

// One row's inputs to a dispatcher. A field left out is zero, not unspecified, and a stage must be
// named. The fields are signed where rows pass negatives, such as stage -1 or step -5. Designated
// initializers must follow declaration order, so moving a field breaks the rows that name it.
struct SceneSetting {
    int32_t stage, sub_stage = 0;
    uint32_t mode = 0;
    int32_t kind = 0, step = 0;
    uint8_t selector = 0;
};

// Writes every input, zeros included, so nothing from an earlier setting survives in these words.
// It leaves the frame counter alone: callers that need a certain frame store it themselves. Kind
// and step go into the player's record, the rest into fixed words.
void set(Scene& scene, const SceneSetting& s) {
    // The cast keeps the bit pattern, so stage -1 is stored as 0xFFFFFFFF and reads back as -1
    // only in a signed load.
    scene.h.store_u32(stage_word, static_cast<uint32_t>(s.stage));
    scene.h.store_u32(sub_stage_word, static_cast<uint32_t>(s.sub_stage));
    scene.h.store_u32(mode_word, s.mode);
    scene.h.store_u32(scene.player + scene_kind, static_cast<uint32_t>(s.kind));
    scene.h.store_u32(scene.player + scene_step, static_cast<uint32_t>(s.step));
    scene.h.store_u8(overlay_6_selector, s.selector);
    scene.h.store_u32(first_pad_word, first_pad);
    scene.h.store_u32(second_pad_word, second_pad);
}

// The routines are listed in the order they must run. An empty list is a claim of its own: the
// dispatcher makes no recorded call at all and only advances the counter.
struct RoutingCase {
    SceneSetting setting;
    uint32_t section; // the overlay the scene lies in
    std::vector<Routine> reached;
};

// The scenes the patch set replaces are patch functions the harness does not record: each is seen
// by a word it changes on every call (a countdown, the fill's step, a player's float).
struct PatchScene {
    // For the proof to work, before and after must differ, and no two scenes that share a word may
    // have the same after value.
    Routine routine;
    uint32_t word, before, after;
};
// The scenes at 0x801A7930 and 0x8018F880 both write player_records + 0xF4, and their results tell
// them apart: 8.0 for the first, 3.0 for the second. With the first one run, the word is not 3.0,
// so the check that the second stayed idle still holds.
const PatchScene patch_scenes[] = {
    {{4, 0x801A10F4}, 0x80177A10, 5, 4},
    {{3, 0x8018CD8C}, 0x8017835C, 5, 4},
    {{4, 0x801A7930}, player_records + 0xF4, 0, std::bit_cast<uint32_t>(8.0f)},
    {{6, 0x801AF8F4}, player_records + 0x210, 5, 4},
    {{2, 0x8018F880}, player_records + 0xF4, 0, std::bit_cast<uint32_t>(3.0f)},
    {{7, 0x80193C4C}, player_records + 0x4A0, 5, 0},
};

// Runs each row in a fresh Scene and checks three things: the recorded calls in order, the words
// changed by patch scenes, and the counter. Recorded and patched routines need separate proofs, so
// a row's list is split between them below.
void expect_routes(uint32_t dispatcher, const std::vector<RoutingCase>& cases) {
    // The calls the dispatcher makes itself: the scenes and updates of any row.
    std::set<std::pair<uint32_t, uint32_t>> dispatched;
    // The set is the union over all rows, so a row also fails when it reaches a routine that
    // belongs to another row. For example, stage 3 in state 7 fails if the common scene 0x8004B368
    // runs as well. Calls to routines that no row names are left out of the comparison.
    for (const RoutingCase& c : cases) {
        for (const Routine& r : c.reached) {
            dispatched.insert({r.section, r.vram});
        }
    }
    for (const RoutingCase& c : cases) {
        Scene scene(c.section);
        set(scene, c.setting);
        // All the words are primed, not just those of the row's own scene, because the last loop
        // needs a known starting value for the scenes that must not run. This has to come before
        // the dispatcher call.
        for (const PatchScene& patch : patch_scenes) {
            scene.h.store_u32(patch.word, patch.before);
        }
        // The dispatcher advances the counter by one whatever it routes to, so 40 must read 41 at
        // the end, also in rows that reach nothing.
        scene.h.store_u32(scene_frame_counter, 40);
        scene.h.call(dispatcher, {scene.player});
        const SceneSetting& s = c.setting;
        const std::string row = "stage " + std::to_string(s.stage) + " sub-stage " +
                                std::to_string(s.sub_stage) + " mode " + std::to_string(s.mode) + " kind " +
                                std::to_string(s.kind) + " step " + std::to_string(s.step) + " selector " +
                                std::to_string(s.selector);
        std::vector<Routine> reached;
        // Recorded calls are kept in the order they were made and repeats are not merged, so a
        // routine called twice fails the comparison as surely as one called too late.
        for (const Call& call : scene.h.calls()) {
            if (dispatched.count({call.section, call.address}) != 0) {
                reached.push_back({call.section, call.address});
                EXPECT_EQ(call.a[0], scene.player) << row << ": every scene and update takes the player";
            }
        }
        // Takes the patch scenes out of the row's list, since they leave no recorded call. For
        // state 7, stage 7, the list {0x801A7930, rotations, state_7_update} becomes {rotations,
        // state_7_update}, and the first entry is proven by its word reading 8.0.
        std::vector<Routine> expected;
        for (const Routine& r : c.reached) {
            bool patched = false;
            for (const PatchScene& patch : patch_scenes) {
                if (patch.routine == r) {
                    patched = true;
                    EXPECT_EQ(scene.h.load_u32(patch.word), patch.after)
                        << row << ": the patch set's scene ran";
                }
            }
            if (!patched) {
                expected.push_back(r);
            }
        }
        EXPECT_EQ(reached, expected) << row;
        // This looks at the unfiltered calls, so it is stricter than the comparison above: a call
        // to a routine that no row lists also fails here.
        if (c.reached.empty()) {
            EXPECT_EQ(scene.h.calls().size(), 0u) << row << ": nothing but the counter";
        }
        // A patch scene that ran by mistake would not show among the recorded calls, so its word
        // must be checked for each scene the row does not name.
        for (const PatchScene& patch : patch_scenes) {
            if (std::find(c.reached.begin(), c.reached.end(), patch.routine) == c.reached.end()) {
                EXPECT_NE(scene.h.load_u32(patch.word), patch.after)
                    << row << ": no patch scene of another row";
            }
        }
        EXPECT_EQ(scene.counter(), 41) << row;
    }
}

TEST(SceneDispatch, State7ReachesEachStagesSceneThenItsCommonUpdates) {
    const Routine overlay_7_scene{7, 0x80193C4C}, second_part{1, 0x80048E40}, common{1, 0x8004B368};
    // Neighbouring rows differ in one input to pin down what selects the scene. Stage 19 plays
    // stage 9's scene only in the sub-stage 1 row, while 0 and 2 go to 0x80196D88. The rotations
    // update is not common to every stage: stages 1, 2, 3, 9 and 18 go straight from scene to
    // state_7_update.
    std::vector<RoutingCase> cases = {
        {{.stage = 9, .step = 1}, 7, {overlay_7_scene, state_7_update}},
        {{.stage = 9, .step = 4}, 7, {overlay_7_scene, state_7_update}},
        {{.stage = 9, .step = 6}, 7, {overlay_7_scene, state_7_update}},
        {{.stage = 9, .step = -5}, 7, {overlay_7_scene, state_7_update}},
        {{.stage = 19, .sub_stage = 1, .step = 2}, 7, {overlay_7_scene, state_7_update}},
        {{.stage = 19}, 7, {{7, 0x80196D88}, rotations, state_7_update}},
        {{.stage = 19, .sub_stage = 2}, 7, {{7, 0x80196D88}, rotations, state_7_update}},
        {{.stage = 2}, 3, {{3, 0x80194728}, state_7_update}},
        {{.stage = 2, .sub_stage = 1}, 1, {second_part, state_7_update}},
        {{.stage = 3}, 4, {{4, 0x8018ED78}, state_7_update}},
        {{.stage = 5}, 7, {{7, 0x8019EE60}, rotations, state_7_update}},
        {{.stage = 7, .step = 5}, 4, {{4, 0x801A7930}, rotations, state_7_update}},
        {{.stage = 8}, 4, {{4, 0x8019D76C}, rotations, state_7_update}},
        {{.stage = 14}, 1, {{1, 0x8004C90C}, rotations, state_7_update}},
        {{.stage = 16}, 5, {{5, 0x80197290}, rotations, state_7_update}},
        {{.stage = 17}, 5, {{5, 0x8018F94C}, rotations, state_7_update}},
        {{.stage = 18}, 5, {{5, 0x8019C85C}, state_7_update}},
        {{.stage = 1}, 3, {{3, 0x8018E084}, state_7_update}},
        {{.stage = 1, .sub_stage = 1}, 1, {second_part, state_7_update}},
        {{.stage = 0, .mode = 1}, 2, {{2, 0x80191160}, rotations, state_7_update}},
        // Scene kind 1: the overlay-6 scenes, then their one update.
        {{.stage = 12, .kind = 1, .selector = 1}, 6, {{6, 0x801882CC}, overlay_6_update}},
        {{.stage = 3, .kind = 1, .step = 9, .selector = 1}, 6, {{6, 0x801AF8F4}, overlay_6_update}},
        {{.stage = 3, .kind = 1}, 6, {{6, 0x801B3D04}, overlay_6_update}},
        // Scene kind 2 only on stage 13; other kinds touch only the counter.
        {{.stage = 13, .kind = 2}, 1, {{1, 0x80095604}}},
        {{.stage = 12, .kind = 2}, 1, {}},
        {{.stage = 9, .kind = 3}, 7, {}},
        {{.stage = 13, .kind = 7}, 1, {}},
        {{.stage = 5, .kind = -1}, 7, {}},
    };
    // Every stage without a scene of its own plays the common stage scene.
    for (SceneSetting common_stage :
         {SceneSetting{.stage = 0}, SceneSetting{.stage = 0, .mode = 2}, SceneSetting{.stage = 4},
          SceneSetting{.stage = 6}, SceneSetting{.stage = 10}, SceneSetting{.stage = 11},
          SceneSetting{.stage = 12}, SceneSetting{.stage = 13}, SceneSetting{.stage = 15},
          SceneSetting{.stage = 20}, SceneSetting{.stage = -1}}) {
        // Section 1 is enough here because the common scene and both updates lie in it. Stages 12
        // and 13 appear with kind 0, which sends them here instead of to their kind 1 or kind 2
        // scenes.
        cases.push_back({common_stage, 1, {common, rotations, state_7_update}});
    }
    // The rows must all be added before this call, because the set of watched routines is built
    // from the complete list.
    expect_routes(state_7_dispatcher, cases);
}

TEST(SceneDispatch, State2ReachesEachStagesSceneAndTheEffectiveZOnlyWithModeWordZero) {
    // Mode word 0x100 on stage 18 has a zero low byte, so that row tells a test of the whole word
    // from a test of its low byte. Stage 15 with a mode set reaches nothing, although it lies
    // between stages that have scenes.
    std::vector<RoutingCase> cases = {
        {{.stage = 0, .step = 99}, 2, {{2, 0x8018F880}, rotations, effective_z}},
        {{.stage = 1, .step = 5}, 3, {{3, 0x8018CD8C}, effective_z}},
        {{.stage = 2}, 3, {{3, 0x80193A30}, effective_z}},
        {{.stage = 3}, 4, {{4, 0x8018DF74}, effective_z}},
        {{.stage = 5}, 7, {{7, 0x801A0AC0}, effective_z}},
        {{.stage = 6}, 2, {{2, 0x801988B8}, rotations, effective_z}},
        {{.stage = 7, .step = 10}, 4, {{4, 0x801A10F4}, effective_z}},
        {{.stage = 8}, 4, {{4, 0x8019D428}, effective_z}},
        {{.stage = 11}, 6, {{6, 0x801AC754}, effective_z}},
        {{.stage = 12}, 6, {{6, 0x8018769C}, rotations, effective_z}},
        {{.stage = 13}, 1, {{1, 0x800935E8}, effective_z}},
        {{.stage = 14, .mode = 1}, 1, {{1, 0x8002ED60}, rotations}},
        {{.stage = 15, .mode = 1}, 1, {}},
        {{.stage = 16, .mode = 1}, 5, {{5, 0x80192E20}, rotations}},
        {{.stage = 17, .mode = 1}, 5, {{5, 0x8018EF6C}, rotations}},
        {{.stage = 18, .mode = 0x100}, 5, {{5, 0x8019BA64}}},
        {{.stage = 19, .mode = 1}, 7, {{7, 0x80196BF8}, rotations}},
        // Not even the effective z with the mode word set and a stage outside 14 to 19.
        {{.stage = 3, .mode = 1}, 4, {}},
        {{.stage = 13, .mode = 1}, 1, {}},
        {{.stage = 20, .mode = 1}, 1, {}},
        {{.stage = -1, .mode = 1}, 1, {}},
    };
    // Stages 14 and 19 have scenes in the mode 1 rows above, but with mode word zero they reach
    // only the effective z, like stages that have no scene here.
    for (int32_t only_effective_z : {4, 9, 10, 14, 15, 19, 20, -1}) {
        cases.push_back({{.stage = only_effective_z}, 1, {effective_z}});
    }
    expect_routes(state_2_dispatcher, cases);
}

// The common stage scene starts its music cue at its frame 170, before the scene runs.
TEST(SceneDispatch, TheCommonStageSceneCuesItsAudioAtFrame170Only) {
    // The counter is advanced before it is compared, so 169 is the value that reaches frame 170.
    // Starting from 168 and 170 gives frames 169 and 171, which catches a cue that is one frame
    // off or repeats.
    for (int32_t old : {168, 169, 170}) {
        Scene scene;
        set(scene, {.stage = 4});
        scene.h.store_u32(scene_frame_counter, static_cast<uint32_t>(old));
        scene.h.call(state_7_dispatcher, {scene.player});
        const std::vector<Routine> scene_and_updates = {{1, 0x8004B368}, rotations, state_7_update};
        std::vector<Routine> expected = scene_and_updates;
        // Inserting at the front makes the order part of the check: the cue must come before the
        // scene routine, not merely in the same frame.
        if (old == 169) {
            expected.insert(expected.begin(), audio);
            const std::vector<Call> cues = scene.h.calls_of(audio.section, audio.vram);
            ASSERT_EQ(cues.size(), 1u);
            EXPECT_EQ((std::vector<uint32_t>(cues[0].a, cues[0].a + 4)),
                      (std::vector<uint32_t>{0, 0x26, 0, 0xFF}));
        }
        EXPECT_EQ(scene.reached(), expected) << "from counter " << old;
    }
}

// Through an overlay-6 scene and its update both records' buttons read 0; after them they are back,
// while the second record's stick stays cleared and the first's is left alone.
TEST(SceneDispatch, OverlaySixScenesHideTheButtonsAndClearTheSecondStick) {
    for (const SceneSetting& setting :
         {SceneSetting{.stage = 12, .kind = 1}, SceneSetting{.stage = 3, .kind = 1, .step = 9, .selector = 1},
          SceneSetting{.stage = 3, .kind = 1}}) {
        Scene scene(6);
        Harness& h = scene.h;
        set(scene, setting);
        // Memory is read big-endian, so the halfword at the record's address is the upper half,
        // 0xA5A5, and the two stick bytes follow it.
        h.store_u32(first_pad, 0xA5A51234);  // buttons, stick x 0x12, stick y 0x34
        h.store_u32(second_pad, 0x5A5A5678); // likewise
        std::vector<uint32_t> seen;
        // The update runs after the scene but before the buttons are put back, so a script on it
        // can see the hidden state. If the update is never reached, seen stays empty and fails
        // against the three zeros.
        h.script(overlay_6_update.section, overlay_6_update.vram, [&](Harness& g, zorvek_context&) {
            seen = {g.load_u16(first_pad), g.load_u16(second_pad), g.load_u32(second_pad)};
        });
        h.call(state_7_dispatcher, {scene.player});
        EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0, 0})) << "stage " << setting.stage;
        // The first record must come back whole, stick included. In the second only the upper half
        // returns, so 0x5A5A5678 ends as 0x5A5A0000.
        EXPECT_EQ(h.load_u32(first_pad), 0xA5A51234u);
        EXPECT_EQ(h.load_u32(second_pad), 0x5A5A0000u);
    }
}

// Ties a table to the settings that must select it. The entries serve twice: as the expected
// contents of the table and as the expected video frames when the dispatcher runs.
struct PacedScene {
    const char* table;
    std::vector<std::pair<uint32_t, uint32_t>> entries; // frame -> video frames
    uint32_t dispatcher;
    std::vector<SceneSetting> settings; // each one paced by the table
    uint32_t section;
};

const std::vector<PacedScene>& paced_scenes() {
    // Some entries repeat the value before them, such as frames 509 and 589 of the overlay 6
    // scene, both 2. They cannot be merged, because the table's contents are compared entry by
    // entry. The stage 9 settings mark the split by step: -1 and 2 take the opening table, 3 and 5
    // the closing one, so the step is compared as signed.
    static const std::vector<PacedScene> scenes = {
        {"pacing_common_scene",
         {{0, 2},
          {2, 3},
          {16, 4},
          {50, 3},
          {58, 4},
          {67, 5},
          {68, 4},
          {71, 5},
          {73, 4},
          {74, 5},
          {106, 4},
          {146, 3},
          {194, 2}},
         state_7_dispatcher,
         {{.stage = 4}, {.stage = 0, .mode = 3}, {.stage = 20}},
         1},
        {"pacing_stage_0",
         {{0, 2},
          {1, 3},
          {5, 2},
          {7, 3},
          {52, 2},
          {78, 3},
          {103, 4},
          {125, 3},
          {153, 2},
          {155, 3},
          {157, 2},
          {158, 3},
          {160, 2}},
         state_7_dispatcher,
         {{.stage = 0, .mode = 1}},
         2},
        {"pacing_stage_1", {{0, 2}, {200, 3}, {224, 2}}, state_7_dispatcher, {{.stage = 1}}, 3},
        {"pacing_overlay_6_scene",
         {{0, 2},
          {2, 3},
          {31, 2},
          {400, 3},
          {418, 2},
          {433, 3},
          {435, 4},
          {444, 3},
          {509, 2},
          {589, 2},
          {714, 3},
          {821, 4},
          {849, 5},
          {942, 2}},
         state_7_dispatcher,
         {{.stage = 3, .kind = 1, .step = 9, .selector = 1}},
         6},
        {"pacing_stage_5", {{0, 2}, {129, 3}, {230, 2}}, state_7_dispatcher, {{.stage = 5}}, 7},
        {"pacing_stage_9_opening",
         {{0, 3},   {8, 2},   {19, 3},  {35, 2},  {156, 3}, {166, 2}, {193, 3}, {198, 4}, {199, 3},
          {201, 4}, {205, 3}, {207, 4}, {215, 3}, {234, 4}, {237, 4}, {239, 3}, {244, 4}, {246, 4},
          {274, 4}, {292, 4}, {301, 4}, {304, 4}, {307, 4}, {334, 4}, {339, 2}},
         state_7_dispatcher,
         {{.stage = 9, .step = 2}, {.stage = 9, .step = -1}, {.stage = 19, .sub_stage = 1}},
         7},
        {"pacing_stage_9_closing",
         {{0, 4},   {1, 2},   {2, 5},   {3, 2},   {42, 3},  {43, 2},  {57, 3},  {58, 2},  {63, 3},  {69, 2},
          {158, 3}, {161, 4}, {163, 5}, {182, 4}, {185, 3}, {189, 4}, {193, 5}, {205, 4}, {207, 3}, {211, 2}},
         state_7_dispatcher,
         {{.stage = 9, .step = 3}, {.stage = 9, .step = 5}, {.stage = 19, .sub_stage = 1, .step = 4}},
         7},
        {"pacing_stage_7_opening",
         {{0, 2},
          {94, 3},
          {105, 2},
          {362, 3},
          {377, 4},
          {379, 3},
          {381, 4},
          {382, 2},
          {443, 3},
          {444, 2},
          {456, 3},
          {492, 2},
          {494, 3},
          {499, 2},
          {552, 3},
          {629, 2}},
         state_2_dispatcher,
         {{.stage = 7, .step = 10}},
         4},
    };
    return scenes;
}

TEST(ScenePacing, EveryTableHoldsItsEntriesAsBytes) {
    Harness h;
    for (const PacedScene& scene : paced_scenes()) {
        EXPECT_EQ(pacing_entries(h, scene.table, scene.entries.size()), scene.entries) << scene.table;
    }
}

TEST(ScenePacing, EveryTableSetsTheVideoFramesAtItsFramesThroughItsDispatcher) {
    for (const PacedScene& paced : paced_scenes()) {
        for (const SceneSetting& setting : paced.settings) {
            // A new Scene for each setting keeps the counter and player words of one run out of
            // the next.
            Scene scene(paced.section);
            expect_paced_by(scene, paced.dispatcher, paced.entries, paced.table,
                            [&] { set(scene, setting); });
        }
    }
}

// The scenes that no table paces leave the video frames alone whatever the counter.
TEST(ScenePacing, UnpacedScenesNeverTouchTheVideoFrames) {
    struct Unpaced {
        uint32_t dispatcher;
        SceneSetting setting;
        uint32_t section;
    };
    // Several rows sit next to a paced setting: stage 9 at step 6 is past the closing table's
    // steps, stage 3 with kind 1 lacks the step and selector of the paced scene, and stage 1 is
    // paced only in sub-stage 0.
    const Unpaced unpaced[] = {{state_7_dispatcher, {.stage = 9, .step = 6}, 7},
                               {state_7_dispatcher, {.stage = 3, .kind = 1}, 6},
                               {state_7_dispatcher, {.stage = 8}, 4},
                               {state_7_dispatcher, {.stage = 1, .sub_stage = 1}, 1},
                               {state_2_dispatcher, {.stage = 6}, 2},
                               {state_2_dispatcher, {.stage = 17, .mode = 1}, 5}};
    for (const auto& [dispatcher, setting, section] : unpaced) {
        Scene scene(section);
        set(scene, setting);
        // Each value is one below a frame with an entry in some table, so a table applied by
        // mistake would write on that call: 93 leads to 94 in the stage 7 table, 199 to 200 in
        // stage 1's, and 399 and 848 to 400 and 849 in overlay 6's.
        for (int32_t old : {-1, 0, 1, 2, 93, 199, 399, 848}) {
            // The tables hold only values from 2 to 5, so 0x55 cannot be mistaken for a paced
            // value. It is stored again before each call so that every counter value is judged
            // alone.
            scene.h.store_u8(video_frames, 0x55);
            scene.h.store_u32(scene_frame_counter, static_cast<uint32_t>(old));
            scene.h.call(dispatcher, {scene.player});
            EXPECT_EQ(scene.h.load_u8(video_frames), 0x55u) << "stage " << setting.stage << " from " << old;
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
