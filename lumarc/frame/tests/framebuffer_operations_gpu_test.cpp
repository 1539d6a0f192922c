// Framebuffer operations on lavapipe under the validation layers, against pictures computed here:
// tile copies of a target (cut at its edge), a grown target loaded from the pass's guest memory before
// its copy, CPU writes drawn into a modified framebuffer only, and a reinterpretation of a copy as
// another format; and, on a recording list, what one pass records (barrier batches, pushed sizes).
#include "lumarc/frame/framebuffer_operations.hpp"
#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "recording_command_list.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <support/guest_block.hpp>

namespace Lumarc {
namespace {

using quarn::RenderFormat;
using RGBA = std::array<uint8_t, 4>;
using testing::expand5551;

constexpr uint32_t fbAddress = 0x1000;

FramebufferOperation tileCopy(uint64_t id, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    FramebufferTile tile;
    std::memset(&tile, 0, sizeof(tile));
    tile.address = fbAddress;
    tile.siz = 2;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = right - left;
    return FramebufferManager::makeTileCopyOperation(id, tile);
}

FramebufferOperation reinterpretation(uint64_t source, uint8_t sourceSiz, uint64_t destination,
                                      uint8_t destinationSiz, uint8_t destinationFmt) {
    return FramebufferManager::makeReinterpretTileOperation(source, sourceSiz, 0, destination, destinationSiz,
                                                            destinationFmt, 1, 0, 0, 0, 0);
}

uint16_t patternWord(uint32_t x, uint32_t y) {
    return static_cast<uint16_t>((x * 2477 + y * 7919 + 13) & 0xFFFF);
}

class FramebufferOperationsGpuTest : public testing::WorkerGpuTest {
protected:
    void SetUp() override {
        WorkerGpuTest::SetUp();
        makeLibrary(1);
        context.worker = worker.get();
        context.library = library.get();
        context.targets = &targets;
        context.storage = &pool;
        context.changes = &pool;
    }
    void TearDown() override {
        operations_.reset();
        manager.tileCopies.clear();
        manager.framebuffers.clear();
        targets.destroyAll();
        pool.entries.clear();
        WorkerGpuTest::TearDown();
    }

    Framebuffer& framebuffer(uint32_t width, uint32_t height) {
        Framebuffer& fb = manager.get(fbAddress, 2, width, height);
        fb.fmt = 0;
        return fb;
    }
    RenderTarget* colorTarget(const Framebuffer& fb) {
        return targets.get(RenderTargetKey(fb.addressStart, fb.width, fb.siz, RenderTargetKind::Color));
    }
    // A sized target whose pixel (x, y) holds the 5551 pattern colour of (x, y).
    RenderTarget* patternTarget(const Framebuffer& fb) {
        RenderTarget* target = colorTarget(fb);
        target->resize(worker.get(), fb.width, fb.height);
        std::vector<uint8_t> pixels;
        for (uint32_t y = 0; y < fb.height; y++) {
            for (uint32_t x = 0; x < fb.width; x++) {
                const RGBA color = expand5551(patternWord(x, y));
                pixels.insert(pixels.end(), color.begin(), color.end());
            }
        }
        writeTexture(target->texture.get(), RenderFormat::R8G8B8A8_UNORM, fb.width, fb.height, pixels);
        return target;
    }
    void run(const std::vector<FramebufferOperation>& operations) {
        grown.clear();
        operations_->resetReinterpretPool();
        operations_->setup(context, operations, grown);
        operations_->perform(context, operations);
    }
    RGBA texel(quarn::RenderTexture* texture, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
        const std::vector<uint8_t> bytes = readTexture(texture, RenderFormat::R8G8B8A8_UNORM, width, height);
        const size_t offset = (size_t{y} * width + x) * 4;
        return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
    }
    std::vector<uint8_t> copyTexels(uint64_t id) {
        const TileCopy& copy = manager.tileCopies.at(id);
        EXPECT_NE(tileCopyTexture(copy), nullptr);
        return readTexture(tileCopyTexture(copy), RenderFormat::R8G8B8A8_UNORM, copy.textureWidth,
                           copy.textureHeight);
    }

    FramebufferManager manager;
    std::unique_ptr<FramebufferOperations> operations_ = std::make_unique<FramebufferOperations>(manager);
    RenderTargetManager targets;
    FramebufferStoragePool pool;
    FramebufferOperations::Context context;
    std::vector<RenderTarget*> grown;
};

RGBA at(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y) {
    const size_t offset = (size_t{y} * width + x) * 4;
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

TEST_F(FramebufferOperationsGpuTest, TileCopiesHoldTheTargetRectangleUpToItsEdge) {
    const Framebuffer& fb = framebuffer(16, 8);
    patternTarget(fb);
    // The second rectangle reaches four columns and two rows past the target.
    run({tileCopy(1, 2, 1, 6, 4), tileCopy(2, 12, 5, 20, 10)});
    EXPECT_TRUE(grown.empty());
    struct Expected {
        uint64_t id;
        uint32_t left, top, width, height;
    };
    for (const Expected& e : {Expected{1, 2, 1, 4, 3}, Expected{2, 12, 5, 4, 3}}) {
        const TileCopy& copy = manager.tileCopies.at(e.id);
        EXPECT_EQ(copy.textureWidth, 32u);
        EXPECT_EQ(copy.textureHeight, 32u);
        const std::vector<uint8_t> texels = copyTexels(e.id);
        for (uint32_t y = 0; y < e.height; y++) {
            for (uint32_t x = 0; x < e.width; x++) {
                ASSERT_EQ(at(texels, copy.textureWidth, x, y), expand5551(patternWord(e.left + x, e.top + y)))
                    << "copy " << e.id << " at " << x << "," << y;
            }
        }
    }
}

// A target that grows for a copy at scale 2 starts from the guest memory of the pass's fence: each
// console pixel covers 2 x 2 target pixels, and the copy takes the rectangle at that scale.
TEST_F(FramebufferOperationsGpuTest, AGrownTargetIsLoadedFromGuestMemoryBeforeItsCopy) {
    constexpr uint32_t width = 8, height = 4, fence = 3;
    framebuffer(width, height);
    testing::GuestBlock guest;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t offset = fbAddress + (y * width + x) * 2;
            guest.writeByte(offset, static_cast<uint8_t>(patternWord(x, y) >> 8));
            guest.writeByte(offset + 1, static_cast<uint8_t>(patternWord(x, y)));
        }
    }
    RDRAMCopyBuffer copies;
    copies.add(fence, fbAddress, guest.rdram() + fbAddress, width * height * 2);
    context.rdramCopies = &copies;
    context.fenceId = fence;
    context.resolutionScale[0] = context.resolutionScale[1] = 2.0f;
    run({tileCopy(1, 1, 1, 7, 4)});
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(grown[0]->width, 16u);
    EXPECT_EQ(grown[0]->height, 8u);
    const TileCopy& copy = manager.tileCopies.at(1);
    EXPECT_EQ(copy.width, 12u);
    EXPECT_EQ(copy.height, 6u);
    const std::vector<uint8_t> texels = copyTexels(1);
    for (uint32_t y = 0; y < copy.height; y++) {
        for (uint32_t x = 0; x < copy.width; x++) {
            ASSERT_EQ(at(texels, copy.textureWidth, x, y), expand5551(patternWord(1 + x / 2, 1 + y / 2)))
                << x << "," << y;
        }
    }
}

TEST_F(FramebufferOperationsGpuTest, CPUWritesAreDrawnOnlyIntoAFramebufferTheGPUModified) {
    constexpr uint32_t width = 8, height = 4;
    Framebuffer& fb = framebuffer(width, height);
    RenderTarget* target = colorTarget(fb);
    target->resize(worker.get(), width, height);
    target->clearColor(worker.get());
    std::vector<uint8_t> stream(width * height * 2);
    for (uint32_t i = 0; i < width * height; i++) {
        stream[i * 2] = 0xF8; // red, coverage set
        stream[i * 2 + 1] = 0x01;
    }
    testing::GuestBlock guest;
    writeGuestBytes(guest.rdram(), fbAddress, stream.data(), stream.size());
    FramebufferStorageEntry* entry = uploadRAM(fb, *worker, pool, ModifierKind::Color, 0,
                                               GuestWordRun::block(guest.rdram()), 0, height, *library);
    ASSERT_NE(entry, nullptr);
    FramebufferOperation write{};
    write.kind = FramebufferOperationKind::WriteChanges;
    write.writeChanges.address = fbAddress;
    write.writeChanges.storageId = entry->id;
    for (ModifierKind kind : {ModifierKind::None, ModifierKind::Color}) {
        fb.modifierKind = kind;
        run({write});
        const RGBA expected = kind == ModifierKind::None ? RGBA{0, 0, 0, 255} : RGBA{255, 0, 0, 255};
        EXPECT_EQ(texel(target->texture.get(), width, height, width - 1, height - 1), expected);
        EXPECT_EQ(texel(target->texture.get(), width, height, 0, 0), expected);
    }
}

// A copy of RGBA5551 pixels read again as IA16: each word's high byte is the intensity, its low byte
// the alpha. Without a palette the placeholder palette is bound.
TEST_F(FramebufferOperationsGpuTest, AReinterpretationReadsTheCopyAsAnotherFormat) {
    const Framebuffer& fb = framebuffer(16, 8);
    patternTarget(fb);
    constexpr uint8_t ia = 3;
    run({tileCopy(1, 0, 0, 16, 8), reinterpretation(1, 2, 2, 2, ia)});
    const TileCopy& copy = manager.tileCopies.at(2);
    EXPECT_EQ(copy.width, 16u);
    EXPECT_EQ(copy.texelScale, 1.0f);
    const std::vector<uint8_t> texels = copyTexels(2);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            // The word as the copy holds it: the coverage bit survives as alpha 0 or 255.
            const uint16_t word = patternWord(x, y);
            const uint8_t intensity = static_cast<uint8_t>(word >> 8);
            const uint8_t alpha = static_cast<uint8_t>(word & 0xFF);
            ASSERT_EQ(at(texels, copy.textureWidth, x, y), (RGBA{intensity, intensity, intensity, alpha}))
                << x << "," << y;
        }
    }
}

// One pass: the new textures discarded in one barrier, the copies between one barrier that holds their
// shared source once and one after, the reinterpretations likewise; a pixel-size change scales the
// destination width and the texel scale.
TEST_F(FramebufferOperationsGpuTest, APassBatchesItsBarriersAndPushesTheCutSizes) {
    const Framebuffer& fb = framebuffer(16, 8);
    RenderTarget* target = patternTarget(fb);
    flush();
    const std::vector<FramebufferOperation> operations = {tileCopy(1, 0, 0, 4, 4), tileCopy(2, 10, 0, 20, 2),
                                                          reinterpretation(1, 2, 3, 1, 4),
                                                          reinterpretation(2, 1, 4, 2, 0)};
    testing::RecordingCommandList* recording = new testing::RecordingCommandList;
    std::unique_ptr<quarn::RenderCommandList> real(recording);
    std::swap(real, worker->commandList);
    run(operations);
    std::swap(real, worker->commandList);

    const std::vector<const testing::RecordedCall*> barriers = recording->named("barriers");
    ASSERT_GE(barriers.size(), 5u);
    // New textures, then the copies' barrier with the two destinations and the one source.
    const auto& before = barriers[barriers.size() - 4]->textureBarriers;
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[2].texture, target->getResolvedTexture());
    EXPECT_EQ(before[2].layout, quarn::RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(barriers[barriers.size() - 3]->textureBarriers.size(), 2u);
    EXPECT_EQ(barriers[barriers.size() - 2]->textureBarriers[0].layout, quarn::RenderTextureLayout::GENERAL);
    EXPECT_EQ(barriers.back()->textureBarriers.size(), 2u);

    const std::vector<const testing::RecordedCall*> pushes = recording->named("setGraphicsPushConstants");
    ASSERT_EQ(pushes.size(), 2u);
    using Rect = std::array<float, 4>;
    EXPECT_EQ(pushes[0]->pushed<Rect>(), (Rect{0, 0, 4, 4}));
    EXPECT_EQ(pushes[1]->pushed<Rect>(), (Rect{10, 0, 6, 2}));
    EXPECT_EQ(recording->named("setGraphicsDescriptorSet").size(), 1u);

    const std::vector<const testing::RecordedCall*> dispatches = recording->named("dispatch");
    const std::vector<const testing::RecordedCall*> constants = recording->named("setComputePushConstants");
    ASSERT_EQ(dispatches.size(), 2u);
    ASSERT_EQ(constants.size(), 2u);
    // 16-bit to 8-bit: twice as wide, half a source pixel per texel; 8-bit to 16-bit the other way.
    const FramebufferReinterpretCB narrow = constants[0]->pushed<FramebufferReinterpretCB>();
    EXPECT_EQ(narrow.resolution[0], 8u);
    EXPECT_EQ(narrow.texelScale, 0.5f);
    EXPECT_EQ(dispatches[0]->counts, (std::vector<uint32_t>{1, 1, 1}));
    const FramebufferReinterpretCB wide = constants[1]->pushed<FramebufferReinterpretCB>();
    EXPECT_EQ(wide.resolution[0], 5u);
    EXPECT_EQ(wide.texelScale, 2.0f);
    EXPECT_EQ(wide.palette, 0u);
}

} // namespace
} // namespace Lumarc
