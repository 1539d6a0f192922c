// The workload pass on lavapipe under the validation layers, at resolution scale 1: a pair's images
// come from the workload's copy of guest memory once and stay in their targets, a pair that clears
// its colour first loads it again, and an image drawn as depth is read as colour through the
// conversion of the console's depth words.
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/shared_resources.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <support/guest_block.hpp>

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
    void addImage(uint32_t address, uint16_t word) {
        for (uint32_t i = 0; i < width * height; i++) {
            guest.writeByte(address + i * 2, static_cast<uint8_t>(word >> 8));
            guest.writeByte(address + i * 2 + 1, static_cast<uint8_t>(word));
        }
        current.rdramCopies.add(0, address, guest.rdram() + address, width * height * 2);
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

} // namespace
} // namespace Lumarc
