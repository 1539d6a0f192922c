// A lavapipe device under validation (quarn::testing::VulkanGpuTest) with the renderer's shader
// library, and helpers that move texels in and out of textures.
#pragma once

#include "lumarc/shaders/shader_library.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace Lumarc::testing {

// Gives a test a device with a shader library, and moves texels in and out of textures. SetUp
// makes the device before the library that is set up on it, and TearDown drops what the fixture
// holds before the base takes its turn. Uploads are only recorded into the base's list;
// readTexture submits that list and waits, so work recorded earlier in it goes to the GPU together
// with the readback.
class FrameGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        // usesHDR is asked here, so an override must have its answer ready before SetUp; the
        // virtual call reaches it because the object is fully built by then.
        library = std::make_unique<ShaderLibrary>(usesHDR(), false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
    }
    void TearDown() override {
        library.reset();
        uploads.clear();
        VulkanGpuTest::TearDown();
    }
    virtual bool usesHDR() const { return false; }

    std::unique_ptr<quarn::RenderTexture> makeTexture(uint32_t width, uint32_t height,
                                                      quarn::RenderFormat format,
                                                      quarn::RenderTextureFlags flags) {
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        auto texture = device->createTexture(desc);
        // An ASSERT can't be used in a function that returns a value, so a null texture is
        // reported here and still returned to the caller.
        EXPECT_NE(texture, nullptr);
        return texture;
    }

    // Records (into `list`, begun) the copy of tightly packed texels into the texture, leaving it in
    // the shader-read layout; the upload buffer lives until the fixture ends.
    void recordUpload(quarn::RenderTexture* texture, const void* texels, uint32_t width, uint32_t height,
                      quarn::RenderFormat format, uint32_t texelBytes) {
        // The GPU reads this buffer when the list runs, not when the copy is recorded, so it has
        // to outlive this call. Widening the first factor keeps the size product in 64 bits.
        uploads.push_back(uploadBuffer(texels, uint64_t{width} * height * texelBytes, 0));
        const quarn::RenderTextureBarrier toCopy = {texture, quarn::RenderTextureLayout::COPY_DEST};
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    uploads.back().get(), format, width, height, 1, width));
        const quarn::RenderTextureBarrier toRead = {texture, quarn::RenderTextureLayout::SHADER_READ};
        // Naming both stages lets graphics and compute shaders alike read the texels after the
        // copy.
        list->barriers(quarn::RenderBarrierStage::GRAPHICS | quarn::RenderBarrierStage::COMPUTE, nullptr, 0,
                       &toRead, 1);
    }

    // Ends the list after copying the texture out, submits, waits, and returns its texels.
    std::vector<uint8_t> readTexture(quarn::RenderTexture* texture, uint32_t width, uint32_t height,
                                     quarn::RenderFormat format, uint32_t texelBytes) {
        const uint64_t size = uint64_t{width} * height * texelBytes;
        auto readback = makeBuffer(size, quarn::RenderHeapType::READBACK);
        const quarn::RenderTextureBarrier textureBarrier = {texture, quarn::RenderTextureLayout::COPY_SOURCE};
        const quarn::RenderBufferBarrier bufferBarrier = {readback.get(), quarn::RenderBufferAccess::WRITE};
        list->barriers(quarn::RenderBarrierStage::COPY, &bufferBarrier, 1, &textureBarrier, 1);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format,
                                                                                  width, height, 1, width),
                                quarn::RenderTextureCopyLocation::Subresource(texture));
        // The readback buffer holds the texels only once the copy has run, so mapping comes after
        // the wait.
        submitAndWait();
        // Starts zero-filled, so a failed map gives zero texels of the full size along with the
        // reported failure.
        std::vector<uint8_t> texels(size);
        void* data = readback->map();
        EXPECT_NE(data, nullptr);
        if (data != nullptr) {
            std::memcpy(texels.data(), data, size);
            readback->unmap();
        }
        return texels;
    }

    std::unique_ptr<ShaderLibrary> library;
    std::vector<std::unique_ptr<quarn::RenderBuffer>> uploads;
};

} // namespace Lumarc::testing
