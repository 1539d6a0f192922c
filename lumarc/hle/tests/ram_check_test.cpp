// The RAM check before each list, on a state linked to recording frame services whose GPU side counts
// changed pixels on the CPU: what the CPU changed in a drawn framebuffer between two lists reaches
// the next closed pair as a WriteChanges operation, or, once it is a quarter of what was drawn, as a
// discard of the framebuffer; the check runs once after each write-back to guest memory.
#include "support/draw_scene.hpp"
#include "support/guest_block.hpp"
#include "support/recording_frame_services.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

using namespace testing;

// 8 rows of the scene's 320-wide 16-bit colour image: 5120 tracked bytes, a quarter is 640 pixels.
constexpr uint32_t image = 0x600000;
constexpr uint32_t image_width = 320;
constexpr uint32_t image_rows = 8;
constexpr uint32_t quarter_pixels = image_width * image_rows / 4;

struct RamCheck {
    DrawScene scene;
    RecordingFrameServices services;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    DisplayListAssembler emptyList{GBIFamily::F3DEX2};

    RamCheck() {
        state().setup({&services, &user, &emulator, &enhancement, false, 8192});
        emptyList.command("G_ENDDL");
    }
    State& state() { return scene.state(); }
    uint8_t* rdram() { return scene.harness().rdram(); }
    // A framebuffer as a closed pair leaves it, with its bytes hashed as full synchronisation does
    // after the frame's draws.
    Framebuffer& drawn(uint32_t address, uint32_t width, uint32_t rows) {
        FramebufferManager& manager = state().framebufferManager;
        Framebuffer& framebuffer = manager.get(address, 2, width, rows);
        manager.recordDraw(framebuffer, 0, rows);
        manager.hashTrackedRAM(rdram());
        return framebuffer;
    }
    void writePixels(uint32_t address, uint32_t count, uint16_t value) {
        for (uint32_t i = 0; i < count; i++) {
            zorvek::store_u16(rdram(), GuestBlock::address(address + 2 * i), value);
        }
    }
    void runList() { scene.harness().runTask(emptyList.words()); }
    size_t uploadCalls() const {
        return std::count(services.log.begin(), services.log.end(), "upload changes 1");
    }
};

TEST(RamCheck, CPUChangesReachTheNextPairAsWriteChangesOrADiscard) {
    struct Case {
        const char* what;
        uint32_t pixels;
        bool earlierUpload; // the GPU side holds the image as drawn, to compare with
        bool writesChanges;
        bool discards;
    };
    const Case cases[] = {
        {"nothing changed", 0, true, false, false},
        {"one pixel", 1, true, true, false},
        {"a pixel short of a quarter", quarter_pixels - 1, true, true, false},
        {"a quarter of what was drawn", quarter_pixels, true, false, true},
        {"no earlier upload: every pixel counts", 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RamCheck check;
        check.runList(); // the first list finds no framebuffer
        Framebuffer& framebuffer = check.drawn(image, image_width, image_rows);
        if (c.earlierUpload) {
            uint64_t storageId = 0;
            check.services.ramUploads.uploadChanges(framebuffer, check.rdram(), storageId);
        }
        check.writePixels(image, c.pixels, 0xF801);
        check.state().ramCheckPending = true; // as after a write-back
        check.runList();
        EXPECT_FALSE(check.state().ramCheckPending);
        EXPECT_EQ(check.uploadCalls(), c.pixels != 0 ? 1u : 0u);
        const std::vector<FramebufferOperation>& operations = check.state().pendingOperations;
        ASSERT_EQ(operations.size(), c.writesChanges ? 1u : 0u);
        if (c.writesChanges) {
            EXPECT_EQ(operations[0].kind, FramebufferOperationKind::WriteChanges);
            EXPECT_EQ(operations[0].writeChanges.address, image);
            EXPECT_EQ(operations[0].writeChanges.storageId, 2u);
        }
        EXPECT_EQ(check.state().pendingDiscards,
                  c.discards ? std::vector<uint32_t>{image} : std::vector<uint32_t>{});
        EXPECT_EQ(check.state().framebufferManager.find(image) == nullptr, c.discards) << "forgotten";

        // The copy of guest memory the pairs load from was taken at the check, under pair 0.
        Workload& workload = *check.state().workload;
        const std::optional<RDRAMCopy> copy = workload.rdramCopies.find(0, image);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->length, image_width * 2 * image_rows);
        EXPECT_EQ(zorvek::load_u16(workload.rdramCopies.data(*copy), GuestBlock::address(0)),
                  c.pixels != 0 ? 0xF801 : 0);

        // Full synchronisation hands both lists to the workload's last pair.
        check.state().fullSync();
        ASSERT_EQ(check.services.committedWorkloads.size(), 1u);
        const Workload& committed = check.services.committedWorkloads[0];
        const bool handed = c.writesChanges || c.discards;
        ASSERT_EQ(committed.fbPairCount, handed ? 1u : 0u);
        if (handed) {
            const FramebufferPair& pair = committed.fbPairs[0];
            EXPECT_EQ(pair.startOperations.size(), c.writesChanges ? 1u : 0u);
            EXPECT_EQ(pair.discardedAddresses.size(), c.discards ? 1u : 0u);
        }
        EXPECT_TRUE(check.state().pendingOperations.empty());
        EXPECT_TRUE(check.state().pendingDiscards.empty());
    }
}

// The pending lists go to the pair that is closed next, also when it is closed by a change of image
// rather than by full synchronisation.
TEST(RamCheck, AClosedPairTakesThePendingDiscards) {
    RamCheck check;
    check.runList();
    check.drawn(image, image_width, image_rows);
    check.writePixels(image, 1, 0x1234);
    check.state().ramCheckPending = true;
    check.scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2);
    check.scene("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x680000}});
    check.scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    const Workload& workload = *check.state().workload;
    ASSERT_EQ(workload.fbPairCount, 2u);
    EXPECT_EQ(workload.fbPairs[0].discardedAddresses, std::vector<uint32_t>{image});
    EXPECT_TRUE(workload.fbPairs[1].discardedAddresses.empty());
    EXPECT_TRUE(check.state().pendingDiscards.empty());
}

// The check runs at the first list, then only after full synchronisation wrote framebuffers back to
// guest memory; raw RDP command lists are checked like display lists.
TEST(RamCheck, RunsOnceAfterEachWriteBack) {
    RamCheck check;
    EXPECT_TRUE(check.state().ramCheckPending);
    check.runList();
    EXPECT_FALSE(check.state().ramCheckPending);

    check.drawn(image, image_width, image_rows);
    check.writePixels(image, 1, 0x1111);
    check.runList();
    EXPECT_EQ(check.uploadCalls(), 0u) << "no write-back since the last check";

    check.emulator.renderToRAM = false;
    check.state().fullSync();
    EXPECT_FALSE(check.state().ramCheckPending) << "nothing was written back";
    check.emulator.renderToRAM = true;
    check.state().fullSync();
    EXPECT_TRUE(check.state().ramCheckPending);

    check.writePixels(image, 1, 0x2222);
    const uint8_t* list = check.state().fromRDRAM(list_address);
    check.scene.harness().interpreter.processRDPLists(list_address, list, list);
    EXPECT_FALSE(check.state().ramCheckPending);
    EXPECT_EQ(check.uploadCalls(), 1u);
}

// An image that runs past the end of guest memory is copied and compared only as far as it lies
// inside.
TEST(RamCheck, AFramebufferAtTheEndOfGuestMemoryIsBounded) {
    RamCheck check;
    check.runList();
    constexpr uint32_t address = zorvek::rdram_size - 64;
    Framebuffer& framebuffer = check.drawn(address, image_width, 240);
    ASSERT_EQ(framebuffer.trackedBytes, 64u);
    check.writePixels(zorvek::rdram_size - 2, 1, 0xFFFF);
    check.state().ramCheckPending = true;
    check.runList();
    const RDRAMCopyBuffer& copies = check.state().workload->rdramCopies;
    EXPECT_EQ(copies.usedBytes, 64u);
    const std::optional<RDRAMCopy> copy = copies.find(0, address);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(zorvek::load_u16(copies.data(*copy), GuestBlock::address(62)), 0xFFFF);
    EXPECT_EQ(check.uploadCalls(), 1u);
    EXPECT_EQ(check.state().pendingDiscards, std::vector<uint32_t>{address}) << "first upload: every pixel";
}

} // namespace
} // namespace Lumarc
