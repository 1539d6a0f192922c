// Test support: frames drawn as the renderer's present pass draws them, on lavapipe under the
// validation layers (any message fails the test): a B8G8R8A8 target standing for the swap-chain
// image is filled with a game image, set as the framebuffer, handed to the UI's drawing and read
// back after the list has run.
#pragma once

#include "reference_rasteriser.hpp"
#include "vulkan_gpu_fixture.hpp"
#include "zorvek/ui/core/testing/render_samples.hpp"

#include <cstring>
#include <functional>

namespace zorvekui::testing {

class UiGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
    // Subclasses drop what they made on the device before this runs.
    void TearDown() override {
        force_ui_sample_count(0);
        framebuffer.reset();
        target.reset();
        VulkanGpuTest::TearDown();
    }

    // Widths are multiples of 64, so rows of the target are whole copy rows.
    void makeTarget(uint32_t width, uint32_t height) {
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = quarn::RenderFormat::B8G8R8A8_UNORM;
        desc.flags = quarn::RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(desc);
        ASSERT_NE(target, nullptr);
        const quarn::RenderTexture* attachments[] = {target.get()};
        quarn::RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = attachments;
        framebuffer_desc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebuffer_desc);
        ASSERT_NE(framebuffer, nullptr);
        target_width = width;
        target_height = height;
    }

    // An asymmetric picture, so a frame turned over or shifted shows.
    ReferenceImage gameImage() const {
        ReferenceImage image{target_width, target_height, {}};
        for (uint32_t y = 0; y < target_height; ++y) {
            for (uint32_t x = 0; x < target_width; ++x)
                image.pixels.push_back(
                    {uint8_t(x * 2), uint8_t(y * 4), uint8_t(255 - x), uint8_t(255 - y * 2)});
        }
        return image;
    }

    // The game image, then the UI's drawing into the framebuffer, then the target read back.
    ReferenceImage drawFrame(const ReferenceImage& game, const std::function<void()>& draw_ui) {
        const uint64_t bytes = uint64_t(target_width) * target_height * 4;
        std::vector<uint8_t> bgra(bytes);
        for (size_t i = 0; i < game.pixels.size(); ++i) {
            const Rgba& pixel = game.pixels[i];
            const uint8_t swapped[4] = {pixel[2], pixel[1], pixel[0], pixel[3]};
            std::memcpy(&bgra[i * 4], swapped, 4);
        }
        auto upload = uploadBuffer(bgra.data(), bytes, 0);
        auto readback = makeBuffer(bytes, quarn::RenderHeapType::READBACK);
        list->begin();
        barrier(quarn::RenderBarrierStage::COPY, quarn::RenderTextureLayout::COPY_DEST);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(target.get()),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    upload.get(), quarn::RenderFormat::B8G8R8A8_UNORM, target_width,
                                    target_height, 1, target_width));
        barrier(quarn::RenderBarrierStage::GRAPHICS, quarn::RenderTextureLayout::COLOR_WRITE);
        list->setFramebuffer(framebuffer.get());
        draw_ui();
        const quarn::RenderTextureBarrier to_source = {target.get(), quarn::RenderTextureLayout::COPY_SOURCE};
        const quarn::RenderBufferBarrier to_write = {readback.get(), quarn::RenderBufferAccess::WRITE};
        list->barriers(quarn::RenderBarrierStage::COPY, &to_write, 1, &to_source, 1);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    readback.get(), quarn::RenderFormat::B8G8R8A8_UNORM, target_width,
                                    target_height, 1, target_width),
                                quarn::RenderTextureCopyLocation::Subresource(target.get()));
        submitAndWait();
        ReferenceImage result{target_width, target_height, std::vector<Rgba>(game.pixels.size())};
        const auto* read = static_cast<const uint8_t*>(readback->map());
        EXPECT_NE(read, nullptr);
        if (read != nullptr) {
            for (size_t i = 0; i < result.pixels.size(); ++i)
                result.pixels[i] = {read[i * 4 + 2], read[i * 4 + 1], read[i * 4], read[i * 4 + 3]};
            readback->unmap();
        }
        return result;
    }

    std::unique_ptr<quarn::RenderTexture> target;
    std::unique_ptr<quarn::RenderFramebuffer> framebuffer;
    uint32_t target_width = 0, target_height = 0;

private:
    void barrier(quarn::RenderBarrierStages stages, quarn::RenderTextureLayout layout) {
        const quarn::RenderTextureBarrier texture_barrier = {target.get(), layout};
        list->barriers(stages, nullptr, 0, &texture_barrier, 1);
    }
};

} // namespace zorvekui::testing
