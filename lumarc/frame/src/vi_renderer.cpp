/*
 * Draws a texture into the swap chain as a centred image that keeps its proportions, using one of
 * three filters. render picks the pipeline and sampler, updates the descriptor set, gets the
 * rectangle from computeOutputRect and records a single draw. It sets no framebuffer, so the
 * caller must have one bound on the command list. The descriptor set is kept between calls.
 */
#include "lumarc/frame/vi_renderer.hpp"

#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {

VIRenderer::VIRenderer() = default;
// Defined here, where descriptor_sets.hpp supplies the complete type that descriptorSet has to
// destroy.
VIRenderer::~VIRenderer() = default;

void VIRenderer::computeOutputRect(uint32_t swapChainWidth, uint32_t swapChainHeight, const VI& vi,
                                   float scaleX, float scaleY, uint32_t divisor, bool useVISize,
                                   quarn::RenderViewport& viewport, quarn::RenderRect& scissor) {
    // Used when useVISize is off or either reported dimension is 0, which would break the aspect
    // ratio below.
    uint32_t shownWidth = 320;
    uint32_t shownHeight = 240;
    if (useVISize) {
        uint32_t width = 0;
        uint32_t height = 0;
        vi.framebufferSize(width, height);
        if (width != 0 && height != 0) {
            shownWidth = width;
            shownHeight = height;
        }
    }
    // A divisor of 0 counts as 1. The divisor shrinks both sides alike and k makes up for it, so
    // it does not change the final rectangle.
    const float divide = static_cast<float>(std::max<uint32_t>(divisor, 1));
    const float imageWidth = scaleX * static_cast<float>(shownWidth) / divide;
    const float imageHeight = scaleY * static_cast<float>(shownHeight) / divide;
    const float W = static_cast<float>(swapChainWidth);
    const float H = static_cast<float>(swapChainHeight);
    // The image fits the window without cropping.
    const float k = imageWidth / imageHeight < W / H ? H / imageHeight : W / imageWidth;
    // For a 1920x1080 window and a 320x240 image at scale 1, the image is narrower than the
    // window, so k is 1080 / 240 = 4.5. The image spans 240 to 1680 across and 0 to 1080 down,
    // leaving bars at the sides.
    const float left = W / 2 - (imageWidth / 2) * k;
    const float top = H / 2 - (imageHeight / 2) * k;
    const float right = W / 2 + (imageWidth / 2) * k;
    const float bottom = H / 2 + (imageHeight / 2) * k;
    viewport = {left, top, right - left, bottom - top, 0.0f, 1.0f};
    // The scissor needs whole pixels and rounds to the nearest, while the viewport keeps its
    // fractions.
    scissor = {static_cast<int32_t>(std::lround(left)), static_cast<int32_t>(std::lround(top)),
               static_cast<int32_t>(std::lround(right)), static_cast<int32_t>(std::lround(bottom))};
}

void VIRenderer::render(const VIRenderParams& params) {
    using Filtering = UserConfiguration::Filtering;
    const ShaderLibrary& library = *params.shaderLibrary;
    const ShaderLibrary::PipelineEntry* entry = &library.videoInterfaceNearest;
    const quarn::RenderSampler* sampler = library.nearestSamplers.borderBorder.get();
    if (params.filtering == Filtering::Linear) {
        entry = &library.videoInterfaceLinear;
        sampler = library.linearSamplers.borderBorder.get();
    } else if (params.filtering == Filtering::AntiAliasedPixelScaling) {
        // Shares the linear sampler with the Linear mode; only the pipeline differs.
        entry = &library.videoInterfacePixelScaling;
        sampler = library.linearSamplers.borderBorder.get();
    }
    // The sampler is given to the set at construction, so a different one requires a new set.
    // Switching between the two linear modes keeps the old one.
    if (descriptorSet == nullptr || descriptorSampler != sampler) {
        descriptorSet = std::make_unique<VideoInterfaceDescriptorSet>(sampler, params.device);
        descriptorSampler = sampler;
    }
    descriptorSet->set->setTexture(descriptorSet->gInput, params.texture,
                                   quarn::RenderTextureLayout::SHADER_READ);

    quarn::RenderViewport viewport;
    quarn::RenderRect scissor;
    computeOutputRect(params.swapChainWidth, params.swapChainHeight, params.vi, params.scale[0],
                      params.scale[1], params.divisor, params.useVISize, viewport, scissor);

    // The shader receives the reported size without the 320x240 fallback. Here the divisor does
    // matter: 320x240 at scale 4 and divisor 2 gives 640x480.
    uint32_t shownWidth = 0;
    uint32_t shownHeight = 0;
    params.vi.framebufferSize(shownWidth, shownHeight);
    const float divide = static_cast<float>(std::max<uint32_t>(params.divisor, 1));
    const VideoInterfaceCB constants = {
        {static_cast<float>(shownWidth) * params.scale[0] / divide,
         static_cast<float>(shownHeight) * params.scale[1] / divide},
        {static_cast<float>(params.textureSize[0]), static_cast<float>(params.textureSize[1])},
        params.vi.gamma(),
    };

    quarn::RenderCommandList* list = params.commandList;
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(entry->pipeline.get());
    list->setGraphicsPipelineLayout(entry->pipelineLayout.get());
    list->setGraphicsDescriptorSet(descriptorSet->set.get(), 0);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // No vertex data is bound, so the vertex shader has to derive the three corners from the
    // vertex index.
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace Lumarc
