// The workload pass on lavapipe under the validation layers, at resolution scale 1: a pair's images
// come from the workload's copy of guest memory once and stay in their targets, a pair that clears
// its colour first loads it again, an image drawn as depth is read as colour through the conversion
// of the console's depth words, and what the CPU changed between two lists reaches the target
// through the display-list state's RAM check.
#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/state.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <support/guest_block.hpp>
#include <support/recording_frame_services.hpp>

namespace Lumarc {
namespace {

using quarn::RenderFormat;
using RGBA = std::array<uint8_t, 4>;
using testing::expand5551;

constexpr uint32_t width = 16, height = 8;
constexpr uint32_t colorAddress = 0x10000, depthAddress = 0x20000;

class WorkloadPassGpuTest : public testing::WorkerGpuTest {
protected:
    void SetUp() override {
        WorkerGpuTest::SetUp();
        makeLibrary(1);
        // The fixture's list is closed: the pass records and submits its own.
        worker->commandList->end();
        testing::drawOneToOne(shared, width, height);
        WorkloadPass::Setup passSetup{device.get(), &queue, &shared, worker.get(), nullptr};
        passSetup.library = library.get();
        pass = std::make_unique<WorkloadPass>(passSetup);
    }
    void TearDown() override {
        pass.reset();
        queue.releaseBuffers();
        shared.renderTargetManager.destroyAll();
        shared.framebufferManager.framebuffers.clear();
        worker->commandList->begin();
        WorkerGpuTest::TearDown();
    }

    // A workload of one pair drawing the whole colour image (and the depth image when given),
    // with the images' guest memory as the words give them.
    Workload& workload(uint16_t colorWord, uint32_t depth, uint16_t depthWord, uint8_t clearColorFirst) {
        current.begin(frame++);
        current.viWidth = width;
        current.viHeight = height;
        current.addFramebufferPair(colorAddress, 0, 2, width, depth);
        FramebufferPair& pair = current.fbPairs[0];
        pair.drawColorRect = {0, 0, width * 4, height * 4};
        pair.drawDepthRect = pair.drawColorRect;
        pair.depthWrite = depth != 0 ? 1 : 0;
        pair.clearColorFirst = clearColorFirst;
        pair.projectionCount = 0;
        addImage(colorAddress, colorWord);
        if (depth != 0) {
            addImage(depth, depthWord);
        }
        return current;
    }
    void addImage(uint32_t address, uint16_t word) { addImage(current, address, word); }
    void addImage(Workload& workload, uint32_t address, uint16_t word) {
        for (uint32_t i = 0; i < width * height; i++) {
            writePixel(address, i, word);
        }
        workload.rdramCopies.add(0, address, guest.rdram() + address, width * height * 2);
    }
    void writePixel(uint32_t address, uint32_t pixel, uint16_t word) {
        guest.writeByte(address + pixel * 2, static_cast<uint8_t>(word >> 8));
        guest.writeByte(address + pixel * 2 + 1, static_cast<uint8_t>(word));
    }
    RGBA colorAt(uint32_t address, uint32_t x, uint32_t y) {
        RenderTarget* target =
            shared.renderTargetManager.get(RenderTargetKey(address, width, 2, RenderTargetKind::Color));
        worker->commandList->begin();
        const std::vector<uint8_t> bytes =
            readTexture(target->texture.get(), RenderFormat::R8G8B8A8_UNORM, target->width, target->height);
        worker->commandList->end();
        const size_t offset = (size_t{y} * target->width + x) * 4;
        return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
    }

    SharedResources shared;
    WorkloadQueue queue;
    std::unique_ptr<WorkloadPass> pass;
    testing::GuestBlock guest;
    Workload current;
    uint64_t frame = 1;
};

TEST_F(WorkloadPassGpuTest, ImagesLoadOnceFromGuestMemoryAndAgainAfterAColourFirstClear) {
    pass->processWorkload(0, workload(0xF801, 0, 0, 0));
    const Framebuffer* framebuffer = shared.framebufferManager.find(colorAddress);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->loadedRows, height);
    EXPECT_EQ(framebuffer->modifierKind, ModifierKind::Color);
    EXPECT_EQ(framebuffer->modifiedRect, (FixedPointRect{0, 0, width * 4, height * 4}));
    EXPECT_EQ(colorAt(colorAddress, width - 1, height - 1), expand5551(0xF801));
    // Guest memory changed, but the target holds the image already.
    pass->processWorkload(0, workload(0x07C1, 0, 0, 0));
    EXPECT_EQ(colorAt(colorAddress, 0, 0), expand5551(0xF801));
    // A pair that clears its colour first starts from guest memory again.
    pass->processWorkload(0, workload(0x07C1, 0, 0, 1));
    EXPECT_EQ(colorAt(colorAddress, 3, 5), expand5551(0x07C1));
}

// The depth image of the first workload is the colour image of the second: its target holds the
// depth words of guest memory, read as RGBA5551 colours.
TEST_F(WorkloadPassGpuTest, AnImageDrawnAsDepthIsReadAsColourThroughItsDepthWords) {
    constexpr uint16_t depthWord = 0x5A5C; // exponent 2, the two low bits clear
    pass->processWorkload(0, workload(0xF801, depthAddress, depthWord, 0));
    const Framebuffer* depth = shared.framebufferManager.find(depthAddress);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->usedAsDepth, 1);
    EXPECT_EQ(depth->modifierKind, ModifierKind::Depth);
    EXPECT_EQ(depth->fmt, depth_image_fmt);

    current.begin(frame++);
    current.viWidth = width;
    current.viHeight = height;
    current.addFramebufferPair(depthAddress, 0, 2, width, 0);
    current.fbPairs[0].drawColorRect = {0, 0, width * 4, height * 4};
    pass->processWorkload(0, current);
    EXPECT_EQ(colorAt(depthAddress, 0, 0), expand5551(depthWord));
    EXPECT_EQ(colorAt(depthAddress, width - 1, height - 1), expand5551(depthWord));
    EXPECT_EQ(shared.framebufferManager.find(depthAddress)->modifierKind, ModifierKind::Color);
}

// The recorder, with the RAM check's uploads made on the GPU as the application makes them.
class GpuRamUploads : public testing::RecordingFrameServices {
public:
    GpuRamUploads(RenderWorker& worker, WorkloadQueue& queue, const ShaderLibrary& library)
        : worker(worker), queue(queue), library(library) {}
    void uploadChangedFramebuffers(FramebufferManager& framebuffers, const std::vector<Framebuffer*>& changed,
                                   const uint8_t* rdram, std::vector<FramebufferOperation>& operations,
                                   std::vector<uint32_t>& discards) override {
        FramebufferManagerGpu(worker, queue.changesStorage(workloadWrite), library, writtenBack)
            .uploadRAM(framebuffers, changed, rdram, true, operations, discards);
    }

    FramebufferManager* writtenBack = nullptr;

private:
    RenderWorker& worker;
    WorkloadQueue& queue;
    const ShaderLibrary& library;
};

// A display-list state fills the workloads the pass draws.
class RamCheckGpuTest : public WorkloadPassGpuTest {
protected:
    void SetUp() override {
        WorkloadPassGpuTest::SetUp();
        services = std::make_unique<GpuRamUploads>(*worker, queue, *library);
        state = std::make_unique<State>(guest.rdram(), &miInterrupt, nullptr);
        state->setup({services.get(), nullptr, nullptr, nullptr, false, 0});
    }
    void TearDown() override {
        state.reset();
        toRAMPass.reset();
        toRAMResources.renderTargetManager.destroyAll();
        toRAMResources.framebufferManager.framebuffers.clear();
        WorkloadPassGpuTest::TearDown();
    }

    // The workload in the write slot, with one pair that draws the whole colour image.
    Workload& pairWorkload() {
        Workload& workload = *state->workload;
        workload.viWidth = width;
        workload.viHeight = height;
        workload.addFramebufferPair(colorAddress, 0, 2, width, 0);
        FramebufferPair& pair = workload.fbPairs[0];
        pair.drawColorRect = {0, 0, width * 4, height * 4};
        pair.projectionCount = 0;
        return workload;
    }
    // Render to RAM as the application does it: a pass of its own, over framebuffers of its own.
    void renderToRAM() {
        WorkloadPass::Setup toRAMSetup{device.get(), &queue, &toRAMResources, worker.get(), nullptr};
        toRAMSetup.library = library.get();
        toRAMPass = std::make_unique<WorkloadPass>(toRAMSetup);
        services->writtenBack = &toRAMResources.framebufferManager;
    }
    // The state's pair closes (recording what it drew), is written back to guest memory when render
    // to RAM is on, and the slot goes to the pass, which draws it as the workload thread would; the
    // next slot is begun.
    void closeAndProcess(Workload& workload) {
        state->submitFramebufferPair(FlushReason::FullSync);
        if (toRAMPass != nullptr) {
            toRAMPass->beginToRAM(services->workloadWrite, workload);
            toRAMPass->renderToRAM(workload, 0, workload.fbPairCount, guest.rdram());
            state->ramCheckPending = true;
        }
        state->framebufferManager.hashTrackedRAM(guest.rdram());
        pass->processWorkload(services->workloadWrite, workload);
        services->workloadWrite = (services->workloadWrite + 1) % 4;
        state->workload = &services->workloads[services->workloadWrite];
        state->workload->begin(frame++);
        state->framebufferManager.resetTracking();
    }

    std::unique_ptr<GpuRamUploads> services;
    uint32_t miInterrupt = 0;
    std::unique_ptr<State> state;
    SharedResources toRAMResources;
    std::unique_ptr<WorkloadPass> toRAMPass;
};

constexpr uint16_t drawnWord = 0xF801, cpuWord = 0x07C1;

TEST_F(RamCheckGpuTest, ACPUChangeBetweenListsReachesTheGPUCopy) {
    state->checkRDRAM(); // the first list: no framebuffer is known yet
    // The image as a check in earlier frames would have kept it for the pair.
    Workload& first = pairWorkload();
    addImage(first, colorAddress, drawnWord);
    closeAndProcess(first);
    ASSERT_EQ(colorAt(colorAddress, 5, 3), expand5551(drawnWord));

    // The CPU writes one pixel after the frame was written back; the next list finds it.
    writePixel(colorAddress, 3 * width + 5, cpuWord);
    state->ramCheckPending = true;
    state->checkRDRAM();
    // Nothing to compare with on the state's side yet: the image is discarded and loaded anew.
    ASSERT_EQ(state->pendingDiscards, std::vector<uint32_t>{colorAddress});
    closeAndProcess(pairWorkload());
    EXPECT_EQ(colorAt(colorAddress, 5, 3), expand5551(cpuWord));
    EXPECT_EQ(colorAt(colorAddress, 6, 3), expand5551(drawnWord));
}

// After a write-back the CPU's changes are counted against what was written back: one pixel is
// drawn over the target from the slot's storage, and the framebuffer is kept.
TEST_F(RamCheckGpuTest, ChangesAfterAWriteBackAreDrawnOverTheTarget) {
    renderToRAM();
    state->checkRDRAM();
    Workload& first = pairWorkload();
    addImage(first, colorAddress, drawnWord);
    closeAndProcess(first);
    ASSERT_TRUE(state->ramCheckPending);

    writePixel(colorAddress, 3 * width + 5, cpuWord);
    state->checkRDRAM();
    EXPECT_TRUE(state->pendingDiscards.empty());
    ASSERT_EQ(state->pendingOperations.size(), 1u);
    EXPECT_EQ(state->pendingOperations[0].kind, FramebufferOperationKind::WriteChanges);
    EXPECT_EQ(state->framebufferManager.find(colorAddress)->changedBytes, 2u) << "one pixel";
    const uint32_t slot = services->workloadWrite;
    closeAndProcess(pairWorkload());
    EXPECT_EQ(colorAt(colorAddress, 5, 3), expand5551(cpuWord));
    EXPECT_EQ(colorAt(colorAddress, 6, 3), expand5551(drawnWord));
    EXPECT_TRUE(queue.changesStorage(slot).entries.begin()->second.inUse)
        << "until the slot is written again";
}

} // namespace
} // namespace Lumarc
