// The present thread's choice of what it shows: the image among those the last workload drew (and
// which of them shows blended frames), and, per display frame of a present, the game's own image or
// the blended frame the workload thread reports ready, with a stand-in thread for the workload side.
#include "lumarc/frame/present_pass.hpp"
#include "lumarc/shared_resources.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace Lumarc {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t imageA = 0x100000, imageB = 0x200000, imageC = 0x300000;
constexpr uint32_t imageWidth = 320;

// A 320-pixel 16-bit video mode whose origin shows the image at `address`.
VI modeShowing(uint32_t address, uint32_t hStart = (108u << 16) | 748u) {
    VI vi{};
    vi.status = 2;
    vi.width = imageWidth;
    vi.origin = address + imageWidth * 2;
    vi.hStart = hStart;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

struct DrawnImages {
    FramebufferManager manager;
    Framebuffer& a = manager.get(imageA, 2, imageWidth, 240);
    Framebuffer& b = manager.get(imageB, 2, imageWidth, 240);
    Framebuffer& c = manager.get(imageC, 2, imageWidth, 240);
};

TEST(ChooseDrawnImage, TheScanStopsAtTheChosenImageAndMarksItForBlendedFrames) {
    DrawnImages images;
    images.a.showsInterpolatedFrames = 1;
    images.c.showsInterpolatedFrames = 1;
    const VIHistory history;
    // Most recent first: a, then b (the chosen one), then c, which the scan does not reach; an address
    // without a framebuffer is passed over.
    const std::vector<uint32_t> drawn = {imageA, 0x400000, imageB, imageC};
    for (const bool skipBuffering : {false, true}) {
        SCOPED_TRACE(skipBuffering);
        EXPECT_EQ(chooseDrawnImage(images.manager, drawn, &images.b, skipBuffering, false, history,
                                   modeShowing(imageB)),
                  &images.b);
        EXPECT_EQ(images.a.showsInterpolatedFrames, 0);
        EXPECT_EQ(images.b.showsInterpolatedFrames, 1);
        EXPECT_EQ(images.c.showsInterpolatedFrames, 1);
    }
    // A chosen image the workload did not draw keeps its mark, whatever it is.
    images.c.showsInterpolatedFrames = 0;
    EXPECT_EQ(chooseDrawnImage(images.manager, {imageA, imageB}, &images.c, false, false, history,
                               modeShowing(imageC)),
              &images.c);
    EXPECT_EQ(images.b.showsInterpolatedFrames, 0);
    EXPECT_EQ(images.c.showsInterpolatedFrames, 0);
}

// Skipping buffering shows the most recent drawn image a recent VI showed, instead of the one the VI
// points at now, only when that VI had the present's layout and the image its width, and no debugger
// image is viewed.
TEST(ChooseDrawnImage, SkippingBufferingTakesTheNewestImageARecentVIShowedInThePresentsLayout) {
    struct Case {
        const char* name;
        bool skipBuffering;
        bool viewing;
        uint32_t historyWidth;
        uint32_t historyHStart;
        bool takesA;
    };
    constexpr uint32_t layout = (108u << 16) | 748u;
    const Case cases[] = {
        {"shown before", true, false, imageWidth, layout, true},
        {"console presentation", false, false, imageWidth, layout, false},
        {"debugger image viewed", true, true, imageWidth, layout, false},
        {"shown at another width", true, false, 640, layout, false},
        {"shown in another layout", true, false, imageWidth, (100u << 16) | 740u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnImages images;
        VIHistory history;
        history.pushVI(modeShowing(imageA, c.historyHStart), c.historyWidth);
        history.pushVI(modeShowing(imageB), imageWidth);
        Framebuffer* chosen = chooseDrawnImage(images.manager, {imageA, imageB}, &images.b, c.skipBuffering,
                                               c.viewing, history, modeShowing(imageB));
        EXPECT_EQ(chosen, c.takesA ? &images.a : &images.b);
        EXPECT_EQ(images.a.showsInterpolatedFrames, c.takesA ? 1 : 0);
        EXPECT_EQ(images.b.showsInterpolatedFrames, c.takesA ? 0 : 1);
    }
}

// The workload side of the hand-over: announces the frames, then raises `ready` per blended frame it
// drew, a little later each time, and may end early.
class WorkloadSide {
public:
    WorkloadSide(SharedResources& shared, uint32_t frameCount) : shared(shared) {
        std::lock_guard lock(shared.handshakeMutex);
        shared.currentHandshake() = PresentHandshake{};
        shared.currentHandshake().frameCount = frameCount;
    }
    ~WorkloadSide() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    void drawThenMaybeGiveUp(uint32_t blendedFrames, bool giveUp) {
        thread = std::thread([this, blendedFrames, giveUp] {
            for (uint32_t i = 0; i < blendedFrames; i++) {
                std::this_thread::sleep_for(20ms);
                std::lock_guard lock(shared.handshakeMutex);
                shared.currentHandshake().ready++;
                shared.handshakeCondition.notify_all();
            }
            if (giveUp) {
                std::this_thread::sleep_for(20ms);
                std::lock_guard lock(shared.handshakeMutex);
                shared.currentHandshake().done = 1;
                shared.handshakeCondition.notify_all();
            }
        });
    }

private:
    SharedResources& shared;
    std::thread thread;
};

struct Shown {
    int32_t blendedTarget;
    uint32_t presented;
    bool operator==(const Shown&) const = default;
};

// Runs the present side over every display frame, as the present pass does.
std::vector<Shown> presentFrames(
    SharedResources& shared, uint32_t frameCount, uint32_t sampleCount,
    const std::function<bool()>& stopped = [] { return false; }) {
    std::vector<Shown> shown;
    PresentHandshake& handshake = shared.currentHandshake();
    for (uint32_t i = 0; i < frameCount; i++) {
        const DisplayFrameChoice choice =
            chooseDisplayFrame(shared, handshake, i, frameCount, sampleCount, stopped);
        shown.push_back({choice.blendedTarget, choice.presented});
        if (choice.presented != 0) {
            std::lock_guard lock(shared.handshakeMutex);
            handshake.presented = choice.presented;
        }
    }
    return shown;
}

constexpr int32_t own = DisplayFrameChoice::ownImage;
constexpr int32_t nothing = DisplayFrameChoice::nothing;

TEST(ChooseDisplayFrame, WithoutMultisamplingTheGamesImageComesFirstThenEachBlendedFrameOnceReady) {
    SharedResources shared;
    WorkloadSide workload(shared, 3);
    workload.drawThenMaybeGiveUp(2, false);
    EXPECT_EQ(presentFrames(shared, 3, 1), (std::vector<Shown>{{own, 0}, {0, 1}, {1, 2}}));
}

TEST(ChooseDisplayFrame, WithMultisamplingEveryFrameIsABlendedResolvedCopy) {
    SharedResources shared;
    WorkloadSide workload(shared, 2);
    workload.drawThenMaybeGiveUp(2, false);
    EXPECT_EQ(presentFrames(shared, 2, 4), (std::vector<Shown>{{0, 1}, {1, 2}}));
}

TEST(ChooseDisplayFrame, AWorkloadThatEndsEarlySkipsTheRemainingFramesAndCountsThemShown) {
    SharedResources shared;
    WorkloadSide workload(shared, 4);
    workload.drawThenMaybeGiveUp(1, true);
    EXPECT_EQ(presentFrames(shared, 4, 1), (std::vector<Shown>{{own, 0}, {0, 1}, {nothing, 4}}));
}

TEST(ChooseDisplayFrame, OneFrameIsTheGamesOwnImageAndCompletesTheHandshake) {
    SharedResources shared;
    WorkloadSide workload(shared, 1);
    EXPECT_EQ(presentFrames(shared, 1, 1), (std::vector<Shown>{{own, 1}}));
}

TEST(ChooseDisplayFrame, AWaitForABlendedFrameEndsWhenThePresentQueueStops) {
    SharedResources shared;
    WorkloadSide workload(shared, 2);
    std::atomic<bool> stopping = false;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(shared.handshakeMutex);
        stopping = true;
        shared.handshakeCondition.notify_all();
    });
    EXPECT_EQ(presentFrames(shared, 2, 1, [&] { return stopping.load(); }),
              (std::vector<Shown>{{own, 0}, {nothing, 2}}));
    stopper.join();
}

} // namespace
} // namespace Lumarc
