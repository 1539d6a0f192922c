// The play view's frame routine and the camera continuity test, translated, against the harness:
// the routine's calls in order, the camera-cut decision in the projection group, the flag and the
// printed lines, the frame pacing tables, and the display matrix stack left as it was found.
#include "play_view.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t frame_routine = 0x80057D00;
constexpr uint32_t eye = 0x801779D8, look_at = 0x801779E8;
constexpr uint32_t game_state = 0x80177854, view_mode = 0x80177880, stage = 0x80178234;
constexpr uint32_t video_frames = 0x80137E78;

struct Vec {
    float x, y, z;
};

// A play view of one player whose camera is its record's eye and look-at point.
struct PlayFrame {
    Harness h;
    PlayView view{h};

    PlayFrame() {
        h.store_u32(0x801778A8, 1); // one player, the viewing one
        h.store_u32(view_mode, 1);  // the camera is the record's eye and look-at point
        h.store_u32(stage, 2);
        place({0, 0, 0}, {0, 0, -100});
    }
    void place(Vec at, Vec looking_at) {
        const uint32_t p = view.player(0);
        for (auto [offset, v] : {std::pair{0x40u, at}, std::pair{0x4Cu, looking_at}}) {
            h.store_f32(p + offset, v.x);
            h.store_f32(p + offset + 4, v.y);
            h.store_f32(p + offset + 8, v.z);
        }
    }
    ListWalk draw() {
        return walk_from_start(h, [this] { h.call(frame_routine); });
    }
    uint32_t cut_flag() const { return h.load_u32(h.data_address_of("camera_cut_flag")); }
};

TEST(MainDisplay, AFrameCallsTheGamesRoutinesInItsFixedOrder) {
    PlayFrame frame;
    Harness& h = frame.h;
    PlayView& view = frame.view;
    h.store_u8(0x800CA224, 1);              // the viewing player is drawn
    h.store_u32(0x800D2860, 1);             // with its front markers
    h.store_u32(view.player(0) + 0x1CC, 3); // and the marker kind 3 draw
    frame.draw();
    std::vector<uint32_t> called;
    for (const Call& call : h.calls()) {
        if (call.section != native_section) {
            called.push_back(call.address);
        }
    }
    // The game's routines in order; the patch set's own draws (backdrop, ground, particles, effect
    // records, markers, HUD) run among them with calls of their own.
    const std::vector<uint32_t> expected = {
        0x80005708, 0x8009BC2C, 0x80005FE0, 0x80005C34, 0x80005FE0, 0x80005C34, 0x80005708, // wobble
        0x800B73E0, 0x8000372C,                                                             // set-up 1
        0x80005100, 0x80005100, 0x80005E90, 0x80005D44, 0x80005FE0, 0x80006970,             // view, up
        0x80040450, 0x80005708, 0x80006E3C,                         // after the backdrop, the look-at
        0x8000372C, 0x8005F670, 0x800564C0, 0x80057814,             // set-up 2, the players
        0x8000372C, 0x80060714, 0x8003DA0C, 0x8006089C,             // the object lists, the scene pass
        0x80056E2C, 0x80055B58, 0x80056230,                         // the flagged players
        0x80005740, 0x800B99C0, 0x80052584, 0x80040954, 0x80005740, // point sprites' set-up, the marker draw
    };
    size_t next = 0;
    for (size_t i = 0; i < called.size() && next < expected.size(); i++) {
        next += called[i] == expected[next];
    }
    EXPECT_EQ(next, expected.size()) << "the routines from " << std::hex
                                     << expected[std::min(next, expected.size() - 1)]
                                     << " on are missing or out of order";
    EXPECT_EQ(called.back(), 0x80005740u);
    const std::vector<Group> drawn = groups(frame.draw());
    ASSERT_EQ(drawn.size(), 1u + 100u);
    EXPECT_EQ(drawn[0].id, 0xFFFF1992u);
    EXPECT_EQ(drawn[1].id, 0x600u) << "then the particles";
    EXPECT_EQ(view.display_depth(), 0u);
    EXPECT_EQ(h.load_u8(0x800CA224), 0u) << "the viewing player's draw flag is cleared";
}

// The projection group is re-tagged first thing in the list; a jump cuts for one frame, printed with
// the continuity test's measures and the count of cuts from 0.
TEST(MainDisplay, ACameraJumpCutsForExactlyOneFrame) {
    PlayFrame frame;
    PlayView& view = frame.view;
    struct Step {
        Vec eye, look_at;
        uint32_t flags, flag;
    };
    const Step steps[] = {{{0, 0, 0}, {0, 0, -100}, 0xA82A, 0},
                          {{0, 0, 0}, {0, 0, -100}, 0xA82A, 0},
                          {{1000, 0, 0}, {1000, 0, -100}, 0x8002, 1},
                          {{1000, 0, 0}, {1000, 0, -100}, 0xA82A, 0},
                          {{1001, 0, 0}, {1001, 0, -100}, 0xA82A, 0}};
    for (const Step& step : steps) {
        frame.place(step.eye, step.look_at);
        const ListWalk list = frame.draw();
        ASSERT_FALSE(list.commands.empty());
        EXPECT_EQ(list.commands[0].words, (std::vector<uint32_t>{0x6400000C, 0xFFFF1992, step.flags, 0}))
            << step.eye.x;
        EXPECT_EQ(frame.cut_flag(), step.flag) << step.eye.x;
    }
    EXPECT_EQ(view.printed, "velocity_diff: 0.000000\n at_dist: 1000.000000\n eye_dist: 1000.000000\n"
                            "CAMERA 1 SKIPED: 0\n");
    EXPECT_EQ(Lumarc::describeExtendedCommand(frame.draw().commands[0].words.data()),
              "EXTENDED MatrixGroup groupId=0xFFFF1992 push=0x0 projection=0x1 "
              "decompose=0x0 position=0x1 rotation=0x1 scale=0x0 skew=0x0 "
              "perspective=0x1 vertex=0x1 tile=0x1 ordering=0x0 editable=0x0 "
              "aspect=0x0 texcoord=0x0 lookAt=0x0");
}

// Between the game states 2 and 100 the game changes shots with the camera standing still.
TEST(MainDisplay, SwitchingBetweenGameStates2And100CutsAndNoOtherChangeDoes) {
    struct Case {
        std::vector<int32_t> states;
        std::vector<uint32_t> cuts;
    };
    const Case cases[] = {{{2, 100}, {0, 1}},
                          {{100, 2}, {0, 1}},
                          {{2, 5}, {0, 0}},
                          {{100, 5, 2}, {0, 0, 0}},
                          {{2, 100, 100, 2}, {0, 1, 0, 1}}};
    for (const Case& c : cases) {
        PlayFrame frame;
        std::vector<uint32_t> cuts;
        for (int32_t state : c.states) {
            frame.h.store_u32(game_state, static_cast<uint32_t>(state));
            const ListWalk list = frame.draw();
            cuts.push_back(frame.cut_flag());
            EXPECT_EQ(groups(list)[0].flags, cuts.back() ? 0x8002u : 0xA82Au);
        }
        EXPECT_EQ(cuts, c.cuts) << c.states.size();
    }
}

TEST(MainDisplay, TheStarFieldIsScrolledAndDrawnOnlyWithStars) {
    PlayFrame frame;
    Harness& h = frame.h;
    PlayView& view = frame.view;
    constexpr uint32_t scroll_x = 0x80178420, star_count = 0x80178410;
    h.store_f32(scroll_x, 12.5f);
    frame.draw();
    EXPECT_EQ(h.load_f32(scroll_x), 12.5f);
    EXPECT_TRUE(h.calls_of(main_section, 0x800032B4).empty());

    h.store_u32(star_count, 1);
    h.store_f32(view.player(0) + 0x34, 90.0f);
    h.store_u32(0x80178288, 0x80400000);
    h.store_u32(0x80178290, 0x80404000);
    h.store_u32(0x80178298, 0x80408000);
    frame.draw();
    EXPECT_NE(h.load_f32(scroll_x), 12.5f);
    EXPECT_EQ(h.calls_of(main_section, 0x800032B4).size(), 1u);
    EXPECT_FLOAT_EQ(h.load_f32(0x80178428), 3.14159265f / 2);
}

// The mirrored passes push and pop their own levels whatever the number of players, and the routine
// leaves both its levels of the wobble and the look-at's popped.
TEST(MainDisplay, TheDisplayStackIsLeftAsFoundWithTheMirroredPasses) {
    for (uint32_t players : {1u, 3u}) {
        PlayFrame frame;
        Harness& h = frame.h;
        h.store_u32(0x801778A8, players);
        h.store_u32(0x80161A88, 2);
        for (uint32_t i = 0; i < players; i++) {
            h.store_u8(0x800CA224 + i, 1);
        }
        frame.draw();
        EXPECT_EQ(frame.view.display_depth(), 0u) << players;
        EXPECT_EQ(h.calls_of(main_section, 0x80005708).size(), h.calls_of(main_section, 0x80005740).size());
        EXPECT_EQ(h.calls_of(main_section, 0x800564C0).size(), 2 * players)
            << "each player is drawn once plainly and once mirrored";
    }
}

// Sequence A restarts at 1 whenever record 0's counter is 0 in state 8 and sets the video frames per
// game frame at its frames; past its last frame it sets nothing.
TEST(MainDisplay, PacingTableAFollowsItsFramesAndStopsAfterTheLast) {
    PlayFrame frame;
    Harness& h = frame.h;
    PlayView& view = frame.view;
    const uint32_t q = view.player(0);
    h.store_u32(q + 0x1C8, 8);
    std::vector<uint32_t> frames;
    for (int n = 1; n <= 9; n++) {
        h.store_u32(q + 0x1D0, n == 1 ? 0 : 1);
        frame.draw();
        frames.push_back(h.load_u8(video_frames));
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{2, 2, 3, 4, 4, 4, 4, 3, 2}));
    for (int n = 10; n <= 230; n++) {
        frame.draw();
    }
    EXPECT_EQ(h.load_u8(video_frames), 2u);
    h.store_u8(video_frames, 7);
    frame.draw();
    EXPECT_EQ(h.load_u8(video_frames), 7u) << "frame 231";
}

TEST(MainDisplay, PacingTableBRunsOnlyInItsStage3SequenceAndCountsUp) {
    PlayFrame frame;
    Harness& h = frame.h;
    const uint32_t counter = h.data_address_of("pacing_counter_b");
    h.store_u32(stage, 3);
    h.store_u8(0x8016F110, 2);
    frame.draw();
    EXPECT_EQ(h.load_u8(video_frames), 0u) << "not while the boss's state is other than 11";
    EXPECT_EQ(h.load_u32(counter), 0u);
    h.store_u32(0x8016F15C, 11); // the halfword at 0x8016F15E
    struct Case {
        uint32_t counter;
        uint8_t video_frames;
    };
    for (const Case& c : {Case{0, 3}, Case{6, 5}, Case{170, 2}, Case{171, 0x55}, Case{400, 0x55}}) {
        h.store_u8(video_frames, 0x55);
        h.store_u32(counter, c.counter);
        frame.draw();
        EXPECT_EQ(h.load_u8(video_frames), c.video_frames) << c.counter;
        EXPECT_EQ(h.load_u32(counter), c.counter + 1);
    }
}

// The helper visits every entry (the later of two at one frame wins) and does nothing for no
// entries or past the last one's frame.
TEST(PacingTable, TheLastMatchingEntryWinsAndEmptyOrFinishedTablesDoNothing) {
    Harness h;
    constexpr uint32_t table = 0x80400000, counter = 0x80400100;
    const uint32_t entries[] = {0x02000005, 0x03000005, 0x04000009};
    for (uint32_t i = 0; i < 3; i++) {
        h.store_u32(table + 4 * i, entries[i]);
    }
    struct Case {
        int32_t count, counter;
        uint8_t video_frames;
    };
    const Case cases[] = {{3, 5, 3},    {3, 9, 4},     {3, 10, 0x55}, {3, -1, 0x55},
                          {0, 5, 0x55}, {-1, 5, 0x55}, {1, 5, 2}};
    for (const Case& c : cases) {
        h.store_u8(video_frames, 0x55);
        h.store_u32(counter, static_cast<uint32_t>(c.counter));
        h.call(h.address_of("patch_apply_pacing_table"), {table, static_cast<uint32_t>(c.count), counter});
        EXPECT_EQ(h.load_u8(video_frames), c.video_frames) << c.count << " " << c.counter;
    }
}

// The continuity test on its own, with a history of its own.
struct Camera {
    Harness h;
    PlayView view{h};
    static constexpr uint32_t at_eye = 0x80400000, at_look_at = 0x8040000C, motion_excused = 0x80178480;

    uint32_t judge(Vec e, Vec a) {
        const float values[] = {e.x, e.y, e.z, a.x, a.y, a.z};
        for (uint32_t i = 0; i < 6; i++) {
            h.store_f32(at_eye + 4 * i, values[i]);
        }
        return static_cast<uint32_t>(
            h.call(h.address_of("patch_camera_continuous"), {at_eye, at_look_at}).r2);
    }
};

Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(float k, Vec a) {
    return {k * a.x, k * a.y, k * a.z};
}

// Once its steps are known (two excused frames), a camera moving at constant velocity is predicted
// exactly: e = a = 0, and the velocity difference is the difference of the two points' steps.
TEST(CameraContinuity, AConstantVelocityIsContinuousAtAnySpeedWhenBothPointsMoveAlike) {
    struct Case {
        Vec eye_step, look_step;
        uint32_t continuous;
    };
    const Case cases[] = {{{1, 0, 0}, {1, 0, 0}, 1},
                          {{250, 0, 0}, {250, 0, 0}, 1},
                          {{5000, 0, 5000}, {5000, 0, 5000}, 1},
                          {{0, 0, 0}, {2.5f, 0, 0}, 1},
                          {{0, 0, 0}, {250, 0, 0}, 1}};
    for (const Case& c : cases) {
        Camera camera;
        const Vec eye{100, 200, 300}, look_at{100, 200, 200};
        std::vector<uint32_t> results;
        for (int i = 0; i < 5; i++) {
            camera.h.store_u32(Camera::motion_excused, i < 2 ? 1 : 0);
            results.push_back(camera.judge(eye + float(i) * c.eye_step, look_at + float(i) * c.look_step));
        }
        const uint32_t k = c.continuous;
        EXPECT_EQ(results, (std::vector<uint32_t>{1, 1, k, k, k})) << c.eye_step.x << " " << c.look_step.y;
    }
}

// Both points jumping from rest: a cut unless record 0's state or the game's word excuses it, or the
// jump is within stage 5's wider limits.
TEST(CameraContinuity, AJumpOfBothPointsCutsUnlessExcusedOrWithinStage5sLimits) {
    struct Case {
        float jump;
        uint32_t stage, state, excused;
        uint32_t continuous;
    };
    const Case cases[] = {{1000, 2, 0, 0, 0},          {1000, 2, 9, 0, 1}, {1000, 2, 0, 1, 1},
                          {1000, 2, 0, 0xFFFFFFFF, 0}, {400, 5, 0, 0, 1},  {400, 2, 0, 0, 0},
                          {600, 5, 0, 0, 0},           {140, 2, 0, 0, 1}};
    for (const Case& c : cases) {
        Camera camera;
        camera.h.store_u32(0x80178280, player_records);
        camera.h.store_u32(player_records + 0x1C8, c.state);
        camera.h.store_u32(0x80178234, c.stage);
        camera.h.store_u32(Camera::motion_excused, c.excused);
        const Vec eye{0, 0, 0}, look_at{0, 0, -10}, jump{c.jump, 0, 0};
        ASSERT_EQ(camera.judge(eye, look_at), 1u);
        EXPECT_EQ(camera.judge(eye + jump, look_at + jump), c.continuous)
            << c.jump << " stage " << c.stage << " state " << c.state << " excused " << c.excused;
        EXPECT_EQ(camera.view.printed.empty(), c.continuous == 1);
    }
}

// A cut zeroes the steps: the camera is then expected to stay where the cut put it.
TEST(CameraContinuity, AfterACutACameraAtRestIsContinuousAndTheCutIsPrinted) {
    Camera camera;
    EXPECT_EQ(camera.judge({0, 0, 0}, {0, 0, -10}), 1u);
    EXPECT_EQ(camera.judge({0, 0, 0}, {0, 0, -10}), 1u);
    EXPECT_EQ(camera.judge({3000, 0, 0}, {0, 4000, -10}), 0u);
    EXPECT_EQ(camera.view.printed,
              "velocity_diff: 5000.000000\n at_dist: 4000.000000\n eye_dist: 3000.000000\n");
    EXPECT_EQ(camera.judge({3000, 0, 0}, {0, 4000, -10}), 1u);
}

} // namespace
} // namespace zorvek::patches::testing
