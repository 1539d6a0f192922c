// The lavapipe device of the shader tests with a shader library: its sampler sets only (what the
// raster layouts take) or both its tables, and the textures the tests make.
#pragma once

#include "lumarc/shaders/shader_library.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <memory>

namespace Lumarc {

class ShaderGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    enum class Library { SamplersOnly, BothTables };

    explicit ShaderGpuTest(Library made = Library::SamplersOnly) : made(made) {}

    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        if (HasFatalFailure()) {
            return; // no device: the test stops here
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        if (made == Library::SamplersOnly) {
            ShaderLibrary::createSamplerSet(device.get(), library->nearestSamplers,
                                            quarn::RenderFilter::NEAREST, false);
            ShaderLibrary::createSamplerSet(device.get(), library->linearSamplers,
                                            quarn::RenderFilter::LINEAR, true);
        } else {
            ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
            ASSERT_TRUE(library->setupMultisamplingShaders(renderInterface.get(), device.get(), {}));
        }
    }

    void TearDown() override {
        releaseResources();
        library.reset();
        VulkanGpuTest::TearDown();
    }

    // Releases what a test keeps in members, before the library and the device go.
    virtual void releaseResources() {}

    std::unique_ptr<quarn::RenderTexture>
    makeTexture(uint32_t width, uint32_t height, quarn::RenderFormat format,
                quarn::RenderTextureFlags flags = quarn::RenderTextureFlag::NONE) {
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.flags = flags;
        auto texture = device->createTexture(desc);
        EXPECT_NE(texture, nullptr);
        return texture;
    }

    // A framebuffer of one colour target and, if given, a depth target.
    std::unique_ptr<quarn::RenderFramebuffer> makeFramebuffer(const quarn::RenderTexture* target,
                                                              const quarn::RenderTexture* depth = nullptr) {
        const quarn::RenderTexture* attachments[] = {target};
        quarn::RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth;
        auto framebuffer = device->createFramebuffer(desc);
        EXPECT_NE(framebuffer, nullptr);
        return framebuffer;
    }

    std::unique_ptr<ShaderLibrary> library;

private:
    const Library made;
};

} // namespace Lumarc
