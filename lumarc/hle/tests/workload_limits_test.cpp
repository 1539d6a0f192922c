// Lists that loop: each task's walk is bounded by its command count and by what one workload may
// hold, so that a looping list of primitives cannot grow the workload until memory runs out. The
// walk that passes a bound ends with one line, and the frame is drawn as far as it got.
#include "lumarc/interpreter.hpp"
#include "support/draw_scene.hpp"
#include "support/recording_frame_services.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

using namespace testing;

// A scene whose list repeats `body` for ever: the body ends by branching back to its own start.
struct LoopingScene {
    DrawScene scene;

    template <typename Body>
    explicit LoopingScene(Body body) {
        const auto start = static_cast<uint32_t>(list_address + 8 * scene.list().size());
        body(scene);
        scene("G_DL", {{"nopush", 1}, {"address", start}});
    }

    // Walks the list; returns what it reported.
    std::string run() {
        return captureOutput(2, [this] { scene.run(); });
    }
};

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(WorkloadLimits, LoopingPrimitivesEndTheWalkAtTheWorkloadsLimit) {
    struct Case {
        const char* passed;
        void (*body)(DrawScene&);
        // How much of the passed kind the workload holds, its limit, and what one command adds (a
        // draw call, and the open one that the frame's end closes).
        size_t (*held)(const Workload&);
        size_t limit;
        size_t perCommand;
    };
    const Case cases[] = {
        {"draw calls",
         [](DrawScene& scene) {
             // Each rectangle is a draw call of its own: its coordinates differ from the last one's.
             for (uint32_t x : {8, 16}) {
                 scene("G_TEXRECT", {{"ulx", x}, {"uly", 8}, {"lrx", x + 64}, {"lry", 72}, {"tile", 0}})(
                     "G_RDPHALF_1", {{"word", 0}})("G_RDPHALF_2", {{"word", 0x04000400}});
             }
         },
         [](const Workload& workload) { return size_t{workload.drawCallCount}; }, max_draw_calls_per_task, 2},
        {"triangles",
         [](DrawScene& scene) {
             scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
             for (int i = 0; i < 8; i++) {
                 scene("G_TRI2", {{"a0", 0}, {"a1", 1}, {"a2", 2}, {"b0", 2}, {"b1", 1}, {"b2", 0}});
             }
         },
         [](const Workload& workload) { return workload.drawData.faceIndices.size() / 3; },
         max_triangles_per_task, 2},
        {"vertices",
         [](DrawScene& scene) {
             std::vector<Vertex> vertices(32, Vertex{1, 2, 3});
             scene.vertices(vertices);
         },
         [](const Workload& workload) { return workload.drawData.positions.size() / 3; },
         max_vertices_per_task, 32},
        {"texture loads",
         [](DrawScene& scene) {
             scene("G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 32}, {"address", 0x700000}})(
                 "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 7}});
             for (int i = 0; i < 6; i++) {
                 scene("G_LOADTILE", {{"tile", 7}, {"lrs", 124}, {"lrt", 124}});
             }
         },
         [](const Workload& workload) { return workload.loadOperations.size(); }, max_loads_per_task, 1},
    };
    for (const Case& c : cases) {
        LoopingScene looping(c.body);
        const std::string report = looping.run();
        EXPECT_EQ(lineCount(report), 1u) << c.passed << ": " << report;
        EXPECT_NE(report.find(std::string("task's ") + c.passed), std::string::npos) << report;
        EXPECT_NE(report.find("drawn as far as it got"), std::string::npos) << report;
        // The frame ends as its full synchronisation would end it: the game sees the RDP done, and
        // what was drawn before the limit stays in the frame.
        EXPECT_EQ(looping.scene.harness().miInterrupt & mi_interrupt_dp, mi_interrupt_dp) << c.passed;
        const size_t held = c.held(looping.scene.workload);
        EXPECT_GT(held, c.limit) << c.passed;
        EXPECT_LE(held, c.limit + workload_check_interval * c.perCommand) << c.passed;
    }
}

// Loops of frames: every full synchronisation commits its workload and begins the next, and the
// task's work over all of them is bounded, as is the number of frames.
TEST(WorkloadLimits, ALoopOfFramesEndsAtTheTasksLimit) {
    const auto loop = [](int rectangles, const char* passed, uint64_t commits) {
        LoopingScene looping([rectangles](DrawScene& scene) {
            for (int i = 0; i < rectangles; i++) {
                scene("G_TEXRECT", {{"ulx", 8u + i % 50}, {"uly", 8}, {"lrx", 72}, {"lry", 72}, {"tile", 0}})(
                    "G_RDPHALF_1", {{"word", 0}})("G_RDPHALF_2", {{"word", 0x04000400}});
            }
            scene("G_RDPFULLSYNC");
        });
        ForgetfulFrameServices services;
        UserConfiguration user;
        EmulatorConfiguration emulator;
        emulator.renderToRAM = false;
        EnhancementConfiguration enhancement;
        looping.scene.state().setup({&services, &user, &emulator, &enhancement, false, 8192});
        const std::string report = looping.run();
        EXPECT_EQ(lineCount(report), 1u) << report;
        EXPECT_NE(report.find(std::string("task's ") + passed), std::string::npos) << report;
        EXPECT_GE(services.commits, commits) << passed;
        EXPECT_LE(services.commits, commits + workload_check_interval) << passed;
    };
    loop(0, "frames", max_frames_per_task);
    loop(1000, "draw calls", max_draw_calls_per_task / 1000);
}

// A raw RDP stream is bounded by the same limits as a list: one of rectangles that each make a draw
// call of their own stops soon after the limit, with one line.
TEST(WorkloadLimits, ARawStreamEndsAtTheWorkloadsLimit) {
    DrawScene scene;
    constexpr uint32_t stream_address = 0x100000;
    constexpr uint32_t rectangles = max_draw_calls_per_task + 4 * workload_check_interval;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < rectangles; i++) {
        // A fill rectangle (the RDP's command 0x36), its corner moved from the last one's.
        const uint32_t x = (8 + i % 2 * 16) << 2;
        words.push_back(0xF6000000 | (x + (16 << 2)) << 12 | (24 << 2));
        words.push_back(x << 12 | (8 << 2));
    }
    scene.harness().writeWords(stream_address, words);
    const uint8_t* first = scene.state().fromRDRAM(stream_address);
    const std::string report = captureOutput(2, [&] {
        scene.harness().interpreter.processRDPLists(stream_address, first, first + 4 * words.size());
    });
    EXPECT_EQ(lineCount(report), 1u) << report;
    EXPECT_NE(report.find("task's draw calls"), std::string::npos) << report;
    EXPECT_EQ(scene.harness().miInterrupt & mi_interrupt_dp, mi_interrupt_dp);
    const size_t held = scene.workload.drawCallCount;
    EXPECT_GT(held, max_draw_calls_per_task);
    EXPECT_LE(held, max_draw_calls_per_task + workload_check_interval);
}

// A heavy frame well inside the limits is walked to its end without a word.
TEST(WorkloadLimits, AHeavyFrameIsWalkedWhole) {
    DrawScene scene;
    std::vector<Vertex> vertices(32, Vertex{1, 2, 3});
    for (int load = 0; load < 500; load++) {
        scene.vertices(vertices);
        for (int i = 0; i < 20; i++) {
            scene("G_TRI2", {{"a0", 0}, {"a1", 1}, {"a2", 2}, {"b0", 2}, {"b1", 1}, {"b2", 0}});
        }
        scene("G_SETENVCOLOR", {{"color", static_cast<uint32_t>(load)}});
    }
    const std::string report = captureOutput(2, [&scene] { scene.run(); });
    EXPECT_EQ(report, "");
    EXPECT_EQ(scene.data().positions.size(), size_t{3} * 32 * 500);
    EXPECT_EQ(scene.data().faceIndices.size(), size_t{6} * 20 * 500);
    EXPECT_EQ(scene.harness().miInterrupt & mi_interrupt_dp, 0u);
}

} // namespace
} // namespace Lumarc
