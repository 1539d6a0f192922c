// Whole play-view frames through the frame loop, the play view's frame routine as the game's frame
// draw: stars, the sky, the ground and particles, walked as submitted and as the renderer's
// interpreter reads them, and a camera jump that turns the projection group and every group that
// looks at the camera-cut flag into the cut words for exactly one frame.
#include "harness/renderer_walk.hpp"
#include "play_frames.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace zorvek::patches::testing {
namespace {

// The ids of the groups whose routines look at the camera-cut flag: stars, the sky's billboard, the
// ground's plane and tiles, the effect record (kind 3 at 0x80176438); not the sky's points.
bool looks_at_the_cut(uint32_t id) {
    return (id & 0xFF000000) == 0xD0000000 || id == 0xD20A0000 || id == 0x1000 || (id & 0xFFFF) == 0x1001 ||
           id == 0x64380003;
}

TEST(PlayViewFrames, AFrameOfStarsSkyAndGroundPassesTheWalkAndTheRenderersInterpreter) {
    PlayFrames run;
    run.place(0);
    run.run(2);
    ASSERT_EQ(run.frames.size(), 3u);
    const ListWalk& frame = run.frames[2];
    EXPECT_TRUE(frame.faults.empty()) << frame.report();
    std::set<uint32_t> families;
    for (const OpenedGroup& group : frame.groups) {
        families.insert(group.id >> 24);
    }
    EXPECT_TRUE(families.count(0xD0)) << "stars";
    EXPECT_TRUE(families.count(0xD1)) << "the sky's points";
    EXPECT_TRUE(families.count(0xD2)) << "the sky's billboard";
    EXPECT_TRUE(families.count(0x00)) << "the ground and particles";
    EXPECT_EQ(frame.groups[0].id, 0xFFFF1992u);

    const RendererWalk renderer = walk_in_renderer(run.h, run.tasks[2]);
    std::vector<Lumarc::TransformGroup> walked;
    for (const OpenedGroup& opened : frame.groups) {
        walked.push_back(renderer_group(opened));
    }
    const std::vector<Lumarc::TransformGroup> recorded = renderer.groups();
    EXPECT_GT(recorded.size(), 200u);
    for (const Lumarc::TransformGroup& group : recorded) {
        EXPECT_NE(std::find(walked.begin(), walked.end(), group), walked.end())
            << "the renderer recorded group " << std::hex << group.id << " the walk did not open";
    }
    const Lumarc::RSP& rsp = *renderer.renderer->state.rsp;
    EXPECT_EQ(rsp.modelViewGroupStackSize, 1);
    EXPECT_EQ(rsp.projectionGroupStack[0].id, 0xFFFF1992u);
    EXPECT_TRUE(renderer.renderer->state.displayListStack.empty());
}

TEST(PlayViewFrames, ACameraJumpIsACutForExactlyOneFrame) {
    PlayFrames run;
    run.before_frame = [&run](int frame) { run.place(frame < 3 ? 0.0f : 5000.0f); };
    run.run(4);
    ASSERT_EQ(run.frames.size(), 5u);
    for (size_t f = 0; f < run.frames.size(); f++) {
        const ListWalk& frame = run.frames[f];
        EXPECT_TRUE(frame.faults.empty()) << f << "\n" << frame.report();
        const bool cut = f == 3;
        ASSERT_FALSE(frame.groups.empty());
        EXPECT_EQ(frame.groups[0].flags, cut ? 0x8002u : 0xA82Au) << "frame " << f;
        size_t cut_aware = 0;
        for (const OpenedGroup& group : frame.groups) {
            if (group.id == 0xFFFF1992) {
                continue;
            }
            if (looks_at_the_cut(group.id)) {
                cut_aware++;
                EXPECT_EQ(group.flags == 0x8005, cut) << "frame " << f << " group " << std::hex << group.id;
            } else {
                EXPECT_NE(group.flags, 0x8005u) << "frame " << f << " group " << std::hex << group.id;
            }
        }
        EXPECT_GT(cut_aware, 100u) << f;
    }
    EXPECT_NE(run.view.printed.find("CAMERA 1 SKIPED: 0\n"), std::string::npos);
    EXPECT_EQ(run.view.printed.find("CAMERA 1 SKIPED: 1"), std::string::npos);
}

// The largest frame these patches draw fits the main list's 0x9C000 bytes: 3000 stars, the sky's
// 900 points, stage 13's ground (with the sky, its late pass's plane of nine pieces) and 100
// particles.
TEST(PlayViewFrames, TheLargestFrameFitsTheMainList) {
    PlayFrames run;
    run.place(0);
    make_largest_play_view(run.h);
    run.run(1);
    ASSERT_EQ(run.frames.size(), 2u);
    const ListWalk& frame = run.frames[1];
    EXPECT_TRUE(frame.faults.empty()) << frame.report();
    size_t stars = 0, points = 0, particles = 0, ground = 0;
    for (const OpenedGroup& group : frame.groups) {
        stars += (group.id >> 24) == 0xD0;
        points += (group.id >> 24) == 0xD1;
        particles += group.id >= 0x600 && group.id < 0x664;
        ground += group.id == 0x1010;
    }
    EXPECT_EQ(stars, 3000u);
    EXPECT_EQ(points, 900u);
    EXPECT_EQ(particles, 100u);
    EXPECT_EQ(ground, 1u);
    const uint32_t main_list_bytes = run.h.load_u32(run.tasks[1] + 0x34);
    EXPECT_LE(main_list_bytes, 0x9C000u);
    std::printf("the largest play-view frame's main list: %u of 0x9C000 bytes\n", main_list_bytes);
    EXPECT_EQ(run.view.printed.find("GfxPool out of bounds!"), std::string::npos);
}

} // namespace
} // namespace zorvek::patches::testing
