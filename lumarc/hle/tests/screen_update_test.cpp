// The screen update on a state linked to recording frame services: when a present is committed
// (VI change, image change, CPU upload, early present) and when not, the VI history's counter, the
// displayed bytes cut at the end of guest memory, the upload of a framebuffer the CPU drew into, and
// the paused debugger's repeat of the last workload and present.
#include "support/draw_scene.hpp"
#include "support/recording_frame_services.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

using namespace testing;

constexpr uint32_t shown_address = 0x600000;

// NTSC, 320 x 240 pixels of `pixelType` (2: 16-bit) at `address`.
VI viAt(uint32_t address, uint32_t pixelType = 2) {
    return VI{0x311C | pixelType, address + 640, 320,        2,       0,     0x03E52239, 0x20D, 0xC15,
              0x0C150C15,         0x006C02EC,    0x002501FF, 0xE0204, 0x200, 0x400};
}

struct Screen {
    DrawScene scene;
    RecordingFrameServices services;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;

    Screen() { state().setup({&services, &user, &emulator, &enhancement, false, 8192}); }
    State& state() { return scene.state(); }
    size_t presents() const { return services.committedPresents.size(); }
    void poke(uint32_t address, uint8_t value) { scene.harness().writeBytes(address, {value}); }
};

TEST(ScreenUpdate, PresentsOnlyWhatChanged) {
    Screen screen;
    State& state = screen.state();
    const VI vi = viAt(shown_address);
    state.updateScreen(vi, false);
    ASSERT_EQ(screen.presents(), 1u);
    const Present& first = screen.services.committedPresents[0];
    EXPECT_EQ(first.vi, vi);
    EXPECT_EQ(first.presentId, 1u);
    EXPECT_EQ(first.workloadId, 0u);
    EXPECT_EQ(first.repeat, 0);
    EXPECT_EQ(first.displayedBytes.size(), 320u * 240 * 2);
    EXPECT_EQ(state.viUnchangedCount, 0u);

    // The same registers and bytes: nothing new, one more update without a change.
    state.updateScreen(vi, false);
    EXPECT_EQ(screen.presents(), 1u);
    EXPECT_EQ(state.viUnchangedCount, 1u);

    // The game drew into the shown image without touching the VI: a present, and a frame counted.
    screen.poke(shown_address + 100, 0x5A);
    state.updateScreen(vi, false);
    EXPECT_EQ(screen.presents(), 2u);
    EXPECT_EQ(state.viUnchangedCount, 0u);

    // An early present shows even an unchanged image, and does not count as a VI update.
    state.updateScreen(vi, true);
    EXPECT_EQ(screen.presents(), 3u);
    EXPECT_EQ(state.viUnchangedCount, 0u);
}

TEST(ScreenUpdate, ImagesWithoutBytesAndHiddenImages) {
    struct Case {
        const char* name;
        VI vi;
        size_t bytes;
    };
    VI hidden = viAt(shown_address);
    hidden.status = 0;
    const Case cases[] = {{"8-bit pixels are not copied", viAt(shown_address, 1), 0},
                          {"nothing shown", hidden, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.state().updateScreen(c.vi, false);
        ASSERT_EQ(screen.presents(), 1u); // the registers changed
        EXPECT_EQ(screen.services.committedPresents[0].displayedBytes.size(), c.bytes);
        screen.poke(shown_address + 100, 0x5A);
        screen.state().updateScreen(c.vi, false);
        EXPECT_EQ(screen.presents(), 1u);
    }
}

// A VI pointing near the end of guest memory: the copy stops at the block's end.
TEST(ScreenUpdate, DisplayedBytesStayInsideGuestMemory) {
    Screen screen;
    const uint32_t address = static_cast<uint32_t>(zorvek::rdram_size) - 1000;
    screen.state().updateScreen(viAt(address), false);
    ASSERT_EQ(screen.presents(), 1u);
    EXPECT_EQ(screen.services.committedPresents[0].displayedBytes.size(), 1000u);
}

// A framebuffer the renderer drew, changed in guest memory by the CPU: its rows go to the present
// once per change; an upload that gives nothing leaves the change to be uploaded again.
TEST(ScreenUpdate, CPUChangesOfTheShownFramebufferAreUploaded) {
    Screen screen;
    State& state = screen.state();
    FramebufferManager& manager = state.framebufferManager;
    Framebuffer& drawn = manager.get(shown_address, 2, 320, 240);
    manager.recordDraw(drawn, 0, 240);
    drawn.ramHash = FramebufferManager::hashTracked(drawn, state.rdram);
    const VI vi = viAt(shown_address);
    state.updateScreen(vi, false);
    EXPECT_EQ(screen.services.displayedUploads, 0u);

    screen.poke(shown_address + 8, 0x11);
    screen.services.uploadSucceeds = false;
    state.updateScreen(vi, false);
    EXPECT_EQ(screen.services.displayedUploads, 1u);
    ASSERT_EQ(screen.presents(), 2u); // the image changed all the same
    EXPECT_TRUE(screen.services.committedPresents[1].operations.empty());

    screen.services.uploadSucceeds = true;
    state.updateScreen(vi, false);
    EXPECT_EQ(screen.services.displayedUploads, 2u);
    ASSERT_EQ(screen.presents(), 3u);
    const std::vector<FramebufferOperation>& operations = screen.services.committedPresents[2].operations;
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].kind, FramebufferOperationKind::WriteChanges);
    EXPECT_EQ(operations[0].writeChanges.address, shown_address);
    EXPECT_EQ(drawn.ramHash, FramebufferManager::hashTracked(drawn, state.rdram));

    state.updateScreen(vi, false);
    EXPECT_EQ(screen.services.displayedUploads, 2u);
    EXPECT_EQ(screen.presents(), 3u);

    // A framebuffer of another width is not the shown image.
    Screen other;
    Framebuffer& wide = other.state().framebufferManager.get(shown_address, 2, 640, 240);
    other.state().framebufferManager.recordDraw(wide, 0, 240);
    other.state().updateScreen(vi, false);
    EXPECT_EQ(other.services.displayedUploads, 0u);
}

// What guest memory holds of a framebuffer drawn in a synchronised frame is not the CPU's: the next
// screen update uploads nothing until the CPU writes.
TEST(ScreenUpdate, AFrameJustDrawnIsNoCPUChange) {
    Screen screen;
    screen.scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    screen.state().fullSync();
    ASSERT_NE(screen.state().framebufferManager.find(shown_address), nullptr);
    screen.state().updateScreen(viAt(shown_address), false);
    EXPECT_EQ(screen.services.displayedUploads, 0u);
    screen.poke(shown_address + 2, 0x7F);
    screen.state().updateScreen(viAt(shown_address), false);
    EXPECT_EQ(screen.services.displayedUploads, 1u);
}

TEST(ScreenUpdate, PresentEarlyModeOnlyKeepsTheHistory) {
    Screen screen;
    screen.enhancement.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly;
    screen.state().updateScreen(viAt(shown_address), false);
    EXPECT_EQ(screen.presents(), 0u);
    EXPECT_EQ(screen.state().viHistory.current(), viAt(shown_address));
    // The developer pause turns early presents off.
    screen.services.pause = true;
    screen.state().updateScreen(viAt(shown_address + 0x100000), false);
    EXPECT_EQ(screen.presents(), 1u);
}

// While the debugger is paused, every screen update waits for both queues and hands them their last
// slots again under new ids; nothing is committed.
TEST(ScreenUpdate, PausedDebuggerRepeatsTheLastFrame) {
    Screen screen;
    State& state = screen.state();
    state.fullSync();
    state.updateScreen(viAt(shown_address), false);
    ASSERT_EQ(screen.services.committedWorkloads.size(), 1u);
    ASSERT_EQ(screen.presents(), 1u);
    screen.services.log.clear();

    state.debugger.paused = true;
    // The inspector views the depth image of pair 1 and draws up to draw call 4.
    state.debugger.view = {true, 1, 0x680000, 4, 0.5f};
    state.updateScreen(viAt(shown_address + 0x100000), false);
    EXPECT_EQ(screen.services.log,
              (std::vector<std::string>{"wait workload 1", "wait present 1", "workload idle", "present idle",
                                        "repeat workload", "repeat present"}));
    const Workload& workload = screen.services.workloads[0];
    EXPECT_EQ(workload.workloadId, 2u);
    EXPECT_EQ(workload.presentId, 1u);
    EXPECT_EQ(workload.paused, 1);
    EXPECT_TRUE(workload.debuggerView.viewDepthBuffer);
    EXPECT_EQ(workload.debuggerView.viewFramebuffer, 1);
    EXPECT_EQ(workload.debuggerView.viewedAddress, 0x680000u);
    EXPECT_EQ(workload.debuggerView.viewDrawCall, 4);
    EXPECT_EQ(workload.debuggerView.interpolationWeight, 0.5f);
    const Present& present = screen.services.presents[0];
    EXPECT_EQ(present.presentId, 2u);
    EXPECT_EQ(present.workloadId, 2u);
    EXPECT_EQ(present.repeat, 1);
    EXPECT_EQ(present.viewedAddress, 0x680000u);
    EXPECT_EQ(present.viewedValid, 1);
    EXPECT_EQ(screen.presents(), 1u);
    EXPECT_EQ(screen.services.committedWorkloads.size(), 1u);
    EXPECT_EQ(state.lastVI, viAt(shown_address)); // the paused update is no VI update

    state.debugger.paused = false;
    state.updateScreen(viAt(shown_address + 0x100000), false);
    ASSERT_EQ(screen.presents(), 2u);
    EXPECT_EQ(screen.services.committedPresents[1].presentId, 3u);
    EXPECT_EQ(screen.services.committedPresents[1].workloadId, 2u);
    EXPECT_EQ(screen.services.committedPresents[1].repeat, 0);
}

// In developer mode the inspector's window gets a frame at every full synchronisation, before the
// workload is stamped with the debugger's camera and view, and at every paused screen update once
// both queues are idle (it writes highlight colours into the workload the workload thread drew),
// before the repeat; never otherwise.
TEST(ScreenUpdate, TheGameEditorRunsAtFullSyncAndOnPausedUpdatesInDeveloperMode) {
    for (bool developer : {false, true}) {
        SCOPED_TRACE(developer ? "developer mode" : "no developer mode");
        Screen screen;
        screen.user.developerMode = developer;
        State& state = screen.state();
        state.fullSync();
        std::vector<std::string> expected = {"begin", "render 0-0", "commit workload 1"};
        if (developer) {
            expected.insert(expected.end() - 1, "game editor");
        }
        EXPECT_EQ(screen.services.log, expected) << "after render to RAM, before the commit";
        state.updateScreen(viAt(shown_address), false);
        screen.services.log.clear();

        state.debugger.paused = true;
        state.updateScreen(viAt(shown_address), false);
        std::vector<std::string> paused = {"wait workload 1", "wait present 1",  "workload idle",
                                           "present idle",    "repeat workload", "repeat present"};
        if (developer) {
            paused.insert(paused.begin() + 4, "game editor");
        }
        EXPECT_EQ(screen.services.log, paused);
    }
}

} // namespace
} // namespace Lumarc
