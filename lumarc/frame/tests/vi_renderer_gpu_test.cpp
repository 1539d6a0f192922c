/*
 * Tests VIRenderer::render from two sides. The first test draws a tiny image on the device and
 * reads the pixels back; the second passes a RecordingCommandList in place of the real list and
 * compares the recorded calls, so nothing is executed there. Device, shader library and textures
 * are real in both. render records neither the framebuffer nor barriers, as the expected call list
 * shows, so a caller that really draws has to set up both first.
 */
#include "lumarc/frame/vi_renderer.hpp"
#include "support/frame_gpu_test.hpp"
#include "support/recording_command_list.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using Filtering = UserConfiguration::Filtering;

VI visible320x240(bool gamma) {
    VI vi{};
    // The two values differ in bit 0x8 alone; with it set, the second test expects a gamma of
    // 1/2.2 in the push constants.
    vi.status = gamma ? 0xA : 2;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

class VIRendererGpuTest : public testing::FrameGpuTest {};

// A 2 x 2 image drawn nearest into a 4:3 swap-chain texture: each quarter holds one texel.
TEST_F(VIRendererGpuTest, DrawsTheImageIntoTheSwapChainTexture) {
    // 64 x 48 is itself 4:3, so the image fills the target without bars and each texel covers 32 x
    // 24 pixels.
    constexpr uint32_t width = 64;
    constexpr uint32_t height = 48;
    // Row by row: red and green above, blue and white below.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto image = makeTexture(2, 2, quarn::RenderFormat::R8G8B8A8_UNORM, 0);
    auto target = makeTexture(width, height, quarn::RenderFormat::B8G8R8A8_UNORM,
                              quarn::RenderTextureFlag::RENDER_TARGET);
    const quarn::RenderTexture* attachments[] = {target.get()};
    quarn::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    ASSERT_NE(framebuffer, nullptr);

    list->begin();
    recordUpload(image.get(), texels, 2, 2, quarn::RenderFormat::R8G8B8A8_UNORM, 4);
    // The target has to be in the colour-write layout, and its framebuffer bound, before render
    // records the draw.
    const quarn::RenderTextureBarrier toWrite = {target.get(), quarn::RenderTextureLayout::COLOR_WRITE};
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list->setFramebuffer(framebuffer.get());
    VIRenderer renderer;
    VIRenderParams params;
    params.device = device.get();
    params.commandList = list.get();
    params.texture = image.get();
    params.swapChainWidth = width;
    params.swapChainHeight = height;
    params.shaderLibrary = library.get();
    params.textureSize[0] = 2;
    params.textureSize[1] = 2;
    params.vi = visible320x240(false);
    renderer.render(params);
    const std::vector<uint8_t> pixels =
        readTexture(target.get(), width, height, quarn::RenderFormat::B8G8R8A8_UNORM, 4);
    const auto bgra = [&](uint32_t x, uint32_t y) {
        // The target stores blue first, so the bytes are read back to front to give red, green,
        // blue. Alpha is left out of the comparison.
        const uint8_t* p = &pixels[(y * width + x) * 4];
        return std::vector<int>{p[2], p[1], p[0]};
    };
    // The four sample points lie well inside their quarters, whose borders are at x = 32 and y =
    // 24, so rounding at an edge cannot change the result.
    EXPECT_EQ(bgra(5, 5), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(bgra(60, 5), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(bgra(5, 40), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(bgra(60, 40), (std::vector<int>{255, 255, 255}));
}

TEST_F(VIRendererGpuTest, PipelineSamplerAndPushConstantsFollowTheParams) {
    testing::RecordingCommandList recording;
    auto image = makeTexture(320, 240, quarn::RenderFormat::R8G8B8A8_UNORM, 0);
    // One renderer serves all passes, because the checks at the end are about whether it keeps its
    // descriptor set from one render to the next.
    VIRenderer renderer;
    VIRenderParams params;
    params.device = device.get();
    params.commandList = &recording;
    params.texture = image.get();
    params.swapChainWidth = 1920;
    params.swapChainHeight = 1080;
    params.shaderLibrary = library.get();
    params.scale[0] = 4.0f;
    params.scale[1] = 4.0f;
    params.divisor = 2;
    // Deliberately unlike the 320 x 240 of the texture object: the pushed texture width of 640
    // shows that the size comes from the params. The expected video resolution agrees with 320 x 4
    // / 2 = 640 and 240 x 4 / 2 = 480.
    params.textureSize[0] = 640;
    params.textureSize[1] = 480;
    params.vi = visible320x240(true);
    // The order matters: nearest to linear must change the set, and both linear to pixel scaling
    // and the way back must keep it.
    const std::pair<Filtering, const ShaderLibrary::PipelineEntry*> choices[] = {
        {Filtering::Nearest, &library->videoInterfaceNearest},
        {Filtering::Linear, &library->videoInterfaceLinear},
        {Filtering::AntiAliasedPixelScaling, &library->videoInterfacePixelScaling},
        {Filtering::Linear, &library->videoInterfaceLinear},
    };
    std::vector<const void*> sets;
    for (const auto& [filtering, entry] : choices) {
        // Without this, the [0] lookups below would keep finding the calls of the first pass. It
        // also invalidates entry pointers, which is why sets stores the object addresses and not
        // the entries.
        recording.calls.clear();
        params.filtering = filtering;
        renderer.render(params);
        EXPECT_EQ(recording.names(), (std::vector<std::string>{
                                         "setViewports", "setScissors", "setPipeline",
                                         "setGraphicsPipelineLayout", "setGraphicsDescriptorSet",
                                         "setGraphicsPushConstants", "setVertexBuffers", "drawInstanced"}));
        EXPECT_EQ(recording.named("setPipeline")[0]->object, entry->pipeline.get());
        EXPECT_EQ(recording.named("setGraphicsPipelineLayout")[0]->object, entry->pipelineLayout.get());
        sets.push_back(recording.named("setGraphicsDescriptorSet")[0]->object);
        const VideoInterfaceCB pushed =
            recording.named("setGraphicsPushConstants")[0]->pushed<VideoInterfaceCB>();
        EXPECT_EQ(pushed.videoResolution[0], 640.0f);
        EXPECT_EQ(pushed.videoResolution[1], 480.0f);
        EXPECT_EQ(pushed.textureResolution[0], 640.0f);
        EXPECT_EQ(pushed.gamma, 0.45454544f);
        // Three vertices and one instance: the image is drawn with a single triangle, and the
        // scissor checked below limits it to the 4:3 area, 240 to 1680 in a 1920 x 1080 window.
        EXPECT_EQ(recording.named("drawInstanced")[0]->counts, (std::vector<uint32_t>{3, 1, 0, 0}));
        const quarn::RenderRect scissor = recording.named("setScissors")[0]->rect;
        EXPECT_EQ(scissor.left, 240);
        EXPECT_EQ(scissor.right, 1680);
    }
    // Linear and pixel scaling share the linear sampler, so their set is kept.
    EXPECT_NE(sets[0], sets[1]);
    EXPECT_EQ(sets[1], sets[2]);
    EXPECT_EQ(sets[2], sets[3]);
}

} // namespace
} // namespace Lumarc
