/*
 * Holds the GPU image of one guest address, as colour or as depth, and records the steps that
 * fill, clear, resolve and shrink it. resize() creates the textures; framebuffers, descriptor
 * sets, the dummy and the downsampled texture follow on first use and are dropped together with
 * them. Drawing goes to texture and sets needsResolve, resolveTarget() brings resolvedTexture up
 * to date, and downsample() filters the result into a smaller texture. The steps are recorded into
 * the worker's command list, which the caller has to open and submit.
 */
#include "lumarc/frame/render_target.hpp"

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Lumarc {
namespace {

namespace RenderBarrierStage = quarn::RenderBarrierStage;
using quarn::RenderTextureBarrier;
using quarn::RenderTextureLayout;

// The barrier list of one step, reused by every step the thread records.
std::vector<RenderTextureBarrier>& barrierScratch() {
    // One list per thread, emptied on each call, so a step has to record its barriers before
    // anything asks for the list again.
    thread_local std::vector<RenderTextureBarrier> barriers;
    barriers.clear();
    return barriers;
}

void recordBarriers(quarn::RenderCommandList* list, quarn::RenderBarrierStages stages,
                    const std::vector<RenderTextureBarrier>& barriers) {
    list->barriers(stages, nullptr, 0, barriers.data(), static_cast<uint32_t>(barriers.size()));
}

uint32_t clampSide(long value) {
    // Tested as a signed value, so zero or negative input gives the smallest side instead of
    // wrapping to a huge one.
    if (value < 2) {
        return RenderTarget::minSide;
    }
    return value >= static_cast<long>(RenderTarget::maxSide) ? RenderTarget::maxSide
                                                             : static_cast<uint32_t>(value);
}

// A full-viewport triangle over x, y, width, height.
void setViewportAndScissor(quarn::RenderCommandList* list, float x, float y, float width, float height) {
    const quarn::RenderViewport viewport = {x, y, width, height, 0.0f, 1.0f};
    list->setViewports(&viewport);
    // Rounded outwards so that partly covered pixels stay inside: x = 0.5 with a width of 10 gives
    // 0 to 11.
    const quarn::RenderRect scissor = {
        static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y)),
        static_cast<int32_t>(std::ceil(x + width)), static_cast<int32_t>(std::ceil(y + height))};
    list->setScissors(&scissor);
}

void setGraphicsEntry(quarn::RenderCommandList* list, const ShaderLibrary::PipelineEntry& entry) {
    list->setPipeline(entry.pipeline.get());
    list->setGraphicsPipelineLayout(entry.pipelineLayout.get());
}

} // namespace

RenderTarget::RenderTarget(uint32_t address, RenderTargetKind kind,
                           const quarn::RenderMultisampling& multisampling, bool usesHDR)
    : multisampling(multisampling), address(address), kind(kind), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() {
    releaseTextures();
}

// Gives the texture size for a scaled image, and the horizontal shift that brings half of the
// added width to a multiple of the vertical scale. For 320 x 240 at scales 5.3333 and 4, with no
// side clamped, the widths are 1707 and 1280, so k = 4, d = 427 / 2 = 213 and the misalignment is
// (4 - 1) % 4 = 3; 213 + 3 divides by 4.
void RenderTarget::computeScaledSize(uint32_t width, uint32_t height, const float scale[2],
                                     uint32_t& scaledWidth, uint32_t& scaledHeight,
                                     int32_t& horizontalMisalignment) {
    const uint32_t widthAtVerticalScale = clampSide(std::lround(static_cast<float>(width) * scale[1]));
    scaledWidth = clampSide(std::lround(static_cast<float>(width) * scale[0]));
    scaledHeight = clampSide(std::lround(static_cast<float>(height) * scale[1]));
    // At least 1, because scales below 0.5 round to 0 and k is a divisor.
    const int64_t k = std::max<long>(1, std::lround(scale[1]));
    const int64_t d = std::llabs(static_cast<int64_t>(scaledWidth) - widthAtVerticalScale) / 2;
    // The outer remainder turns k into 0 when d is already a multiple.
    horizontalMisalignment = static_cast<int32_t>((k - d % k) % k);
}

// Adjusts the horizontal scale so that it gives an even pixel width. For width 320 and scale
// 2.6667 the 853 pixels become 854 and the scale 2.66875. A width of 0 leaves the scale alone,
// since it would be the divisor.
void RenderTarget::computeFixedResolutionScale(uint32_t width, float scale[2]) {
    if (width == 0) {
        return;
    }
    uint32_t scaledWidth = clampSide(std::lround(scale[0] * static_cast<float>(width)));
    scaledWidth += scaledWidth & 1;
    scale[0] = static_cast<float>(scaledWidth) / static_cast<float>(width);
}

// Grows the target and never shrinks it: 640 x 480 asked for 800 x 240 becomes 800 x 480. Growing
// replaces the textures, so the old contents are lost and the new ones need a draw or clear first.
// The result tells the caller whether that happened.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    if (newWidth <= width && newHeight <= height) {
        return false;
    }
    const uint32_t grownWidth = std::max(newWidth, width);
    const uint32_t grownHeight = std::max(newHeight, height);
    if (kind == RenderTargetKind::Depth) {
        setupDepth(worker, grownWidth, grownHeight);
    } else {
        setupColor(worker, grownWidth, grownHeight);
    }
    return true;
}

std::unique_ptr<quarn::RenderTexture>
RenderTarget::makeTexture(quarn::RenderDevice* device, const quarn::RenderMultisampling& samples,
                          quarn::RenderFormat textureFormat, const quarn::RenderClearValue* clearValue,
                          quarn::RenderTextureFlags flags, uint32_t textureWidth, uint32_t textureHeight,
                          bool committed) {
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = textureWidth;
    desc.height = textureHeight;
    desc.multisampling = samples;
    desc.format = textureFormat;
    desc.optimizedClearValue = clearValue;
    desc.flags = flags;
    desc.committed = committed;
    return device->createTexture(desc);
}

std::unique_ptr<quarn::RenderTextureView> RenderTarget::makeView(quarn::RenderTexture* texture,
                                                                 quarn::RenderFormat format) {
    if (texture == nullptr) {
        return nullptr;
    }
    quarn::RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = quarn::RenderTextureViewDimension::TEXTURE_2D;
    return texture->createTextureView(desc);
}

namespace {

void nameTexture(quarn::RenderTexture* texture, const std::string& name) {
    if (texture != nullptr) {
        texture->setName(name);
    }
}

quarn::RenderClearValue colorClearValue(quarn::RenderFormat format) {
    quarn::RenderClearValue value;
    value.format = format;
    // The same opaque black clearColor() uses, as an optimised clear value helps when the clear
    // matches it.
    value.color = {0.0f, 0.0f, 0.0f, 1.0f};
    return value;
}

} // namespace

void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    // First, because the cached framebuffers and descriptor sets refer to the old textures.
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // 0 matches no multiplier, as downsample() uses at least 1.
    downsampledMultiplier = 0;
    format = colorFormat();
    const quarn::RenderClearValue clearValue = colorClearValue(format);
    texture = makeTexture(worker->device, multisampling, format, &clearValue,
                          quarn::RenderTextureFlag::RENDER_TARGET, width, height, true);
    textureView = makeView(texture.get(), format);
    nameTexture(texture.get(), "Render Target Color #" + std::to_string(address));
    // Without multisampling there are no samples to combine, and a null resolvedTexture makes
    // resolveTarget() do nothing.
    if (multisampling.sampleCount >= 2) {
        resolvedTexture = makeTexture(worker->device, {}, format, &clearValue,
                                      quarn::RenderTextureFlag::RENDER_TARGET, width, height, true);
        resolvedTextureView = makeView(resolvedTexture.get(), format);
        nameTexture(resolvedTexture.get(), "Render Target Color Resolved #" + std::to_string(address));
    }
}

// Depth gets no resolved texture even when multisampled, so copyFromTarget() reads the
// multisampled texture directly.
void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledMultiplier = 0;
    format = depthBufferFormat();
    quarn::RenderClearValue clearValue;
    clearValue.format = format;
    // Matches the depth that clearDepth() writes.
    clearValue.depth = 1.0f;
    clearValue.stencil = 0;
    texture = makeTexture(worker->device, multisampling, format, &clearValue,
                          quarn::RenderTextureFlag::DEPTH_TARGET, width, height, true);
    textureView = makeView(texture.get(), format);
    nameTexture(texture.get(), "Render Target Depth #" + std::to_string(address));
}

// Frees in order of dependence: descriptor sets and framebuffers go before the views and textures
// they point at. A new cached object has to be added here too, or it would outlive its texture
// after a resize.
void RenderTarget::releaseTextures() {
    readbackSet.reset();
    downsampleSet.reset();
    resolveSet.reset();
    tileCopySet.reset();
    textureCopySet.reset();
    resolvedFramebuffer.reset();
    framebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    resolvedTexture.reset();
    texture.reset();
}

// Gives a depth target the colour attachment its framebuffer is built with. It has the depth
// texture's size and sample count, because the two are attached together, and it must exist before
// ensureFramebuffer() caches the framebuffer.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    dummyTexture = makeTexture(worker->device, multisampling, colorFormat(), nullptr,
                               quarn::RenderTextureFlag::RENDER_TARGET, width, height, true);
    nameTexture(dummyTexture.get(), "Render Target Dummy");
}

void RenderTarget::ensureFramebuffer(quarn::RenderDevice* device) {
    if (framebuffer != nullptr) {
        return;
    }
    quarn::RenderFramebufferDesc desc;
    const quarn::RenderTexture* colorAttachment = isColor() ? texture.get() : dummyTexture.get();
    desc.colorAttachments = &colorAttachment;
    desc.colorAttachmentsCount = 1;
    if (!isColor()) {
        desc.depthAttachment = texture.get();
    }
    framebuffer = device->createFramebuffer(desc);
}

// Makes the set once and stores it in the source, not in the target being drawn, so it goes away
// with the texture it points at. The caller still has to move the source to the shader read
// layout.
TextureCopyDescriptorSet* RenderTarget::readSet(quarn::RenderDevice* device, RenderTarget* source,
                                                std::unique_ptr<TextureCopyDescriptorSet>& set) {
    if (set == nullptr) {
        set = std::make_unique<TextureCopyDescriptorSet>(device);
        set->set->setTexture(set->gInput, source->texture.get(), RenderTextureLayout::SHADER_READ,
                             source->textureView.get());
    }
    return set.get();
}

// Draws another target's image into a rectangle of this one, converting between colour and depth.
// Two targets of the same kind are refused with a message and nothing is recorded. A multisampled
// source is read directly through the MS pipeline, so it needs no resolve first.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, int32_t y,
                                  int32_t copyWidth, int32_t copyHeight, const ShaderLibrary* library) {
    const bool colorFromDepth = isColor() && format == colorFormat() && !source->isColor();
    const bool depthFromColor = !isColor() && source->isColor() && source->format == colorFormat();
    if (!colorFromDepth && !depthFromColor) {
        std::fprintf(stderr, "Render target #%u cannot be copied from render target #%u of the same kind.\n",
                     address, source->address);
        return;
    }
    quarn::RenderCommandList* list = worker->commandList.get();
    const bool multisampledSource = source->multisampling.sampleCount > 1;
    const ShaderLibrary::PipelineEntry* entry;
    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    if (colorFromDepth) {
        entry = multisampledSource ? &library->renderTargetCopyColorMS : &library->renderTargetCopyColor;
        barriers.push_back({texture.get(), RenderTextureLayout::COLOR_WRITE});
    } else {
        entry = multisampledSource ? &library->renderTargetCopyDepthMS : &library->renderTargetCopyDepth;
        setupDummy(worker);
        barriers.push_back({texture.get(), RenderTextureLayout::DEPTH_WRITE});
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    // After setupDummy(), whose texture becomes part of a depth framebuffer.
    ensureFramebuffer(worker->device);
    TextureCopyDescriptorSet* sourceSet = readSet(worker->device, source, source->textureCopySet);
    barriers.push_back({source->texture.get(), RenderTextureLayout::SHADER_READ});
    recordBarriers(list, RenderBarrierStage::GRAPHICS, barriers);
    list->setFramebuffer(framebuffer.get());
    setViewportAndScissor(list, static_cast<float>(x), static_cast<float>(y), static_cast<float>(copyWidth),
                          static_cast<float>(copyHeight));
    setGraphicsEntry(list, *entry);
    list->setGraphicsDescriptorSet(sourceSet->set.get(), 0);
    const CopyConstants constants = {usesHDR ? 1u : 0u};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    // Three vertices without a vertex buffer: the shader makes the triangle, and the viewport set
    // above limits it to the rectangle.
    list->drawInstanced(3, 1, 0, 0);
    // Makes the next resolveTarget() refresh the resolved copy, which no longer matches.
    needsResolve = true;
}

// Resolves another target's samples into this one, over the area both cover: a 1280 x 960 source
// and a 1280 x 720 destination use 1280 x 720. It also takes over the scale and alignment values,
// so that later steps treat the copy as they would the source.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source,
                                     const ShaderLibrary* library) {
    quarn::RenderCommandList* list = worker->commandList.get();
    const quarn::RenderRect region = {0, 0, static_cast<int32_t>(std::min(source->width, width)),
                                      static_cast<int32_t>(std::min(source->height, height))};
    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    if (library->usesHardwareResolve) {
        barriers.push_back({source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE});
        barriers.push_back({texture.get(), RenderTextureLayout::RESOLVE_DEST});
        recordBarriers(list, RenderBarrierStage::COPY, barriers);
        list->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &region,
                                   quarn::RenderResolveMode::AVERAGE);
    } else {
        barriers.push_back({source->texture.get(), RenderTextureLayout::SHADER_READ});
        barriers.push_back({texture.get(), RenderTextureLayout::COLOR_WRITE});
        recordBarriers(list, RenderBarrierStage::GRAPHICS, barriers);
        TextureCopyDescriptorSet* set = readSet(worker->device, source, source->resolveSet);
        drawTextureCopy(worker, set, 0, 0, region.right, region.bottom, library);
    }
    std::copy(std::begin(source->resolutionScale), std::end(source->resolutionScale), resolutionScale);
    downsampleMultiplier = source->downsampleMultiplier;
    horizontalMisalignment = source->horizontalMisalignment;
    downsampleMisalignment = source->downsampleMisalignment;
}

// Draws the set's texture into the resolved texture if there is one, otherwise into the main
// texture. The caller must already have recorded the barriers for both ends.
void RenderTarget::drawTextureCopy(RenderWorker* worker, TextureCopyDescriptorSet* set, uint32_t x,
                                   uint32_t y, uint32_t copyWidth, uint32_t copyHeight,
                                   const ShaderLibrary* library) {
    quarn::RenderCommandList* list = worker->commandList.get();
    const quarn::RenderFramebuffer* target;
    if (resolvedTexture != nullptr) {
        if (resolvedFramebuffer == nullptr) {
            quarn::RenderFramebufferDesc desc;
            const quarn::RenderTexture* attachment = resolvedTexture.get();
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            resolvedFramebuffer = worker->device->createFramebuffer(desc);
        }
        target = resolvedFramebuffer.get();
    } else {
        ensureFramebuffer(worker->device);
        target = framebuffer.get();
    }
    list->setFramebuffer(target);
    setGraphicsEntry(list, library->textureResolve);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    setViewportAndScissor(list, static_cast<float>(x), static_cast<float>(y), static_cast<float>(copyWidth),
                          static_cast<float>(copyHeight));
    list->setGraphicsDescriptorSet(set->set.get(), 0);
    const TextureCopyConstants constants = {{static_cast<float>(x), static_cast<float>(y)},
                                            {static_cast<float>(copyWidth), static_cast<float>(copyHeight)}};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
}

// Draws stored framebuffer contents at the target's scale. A null value or mask texture just gets
// no barrier here. rowOffset counts unscaled rows.
void RenderTarget::copyFromStorage(RenderWorker* worker, quarn::RenderTexture* valueTexture,
                                   quarn::RenderTexture* maskTexture,
                                   FramebufferChangesDrawDescriptorSet* drawSet, uint32_t imageWidth,
                                   uint32_t imageHeight, uint32_t rowOffset, const ShaderLibrary* library) {
    quarn::RenderCommandList* list = worker->commandList.get();
    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    const ShaderLibrary::PipelineEntry* entry;
    if (isColor()) {
        entry = &library->fbChangesDrawColor;
        barriers.push_back({texture.get(), RenderTextureLayout::COLOR_WRITE});
    } else {
        entry = &library->fbChangesDrawDepth;
        setupDummy(worker);
        barriers.push_back({texture.get(), RenderTextureLayout::DEPTH_WRITE});
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    ensureFramebuffer(worker->device);
    for (quarn::RenderTexture* storageTexture : {valueTexture, maskTexture}) {
        if (storageTexture != nullptr) {
            barriers.push_back({storageTexture, RenderTextureLayout::SHADER_READ});
        }
    }
    recordBarriers(list, RenderBarrierStage::GRAPHICS, barriers);
    // N64 pixels stay square at the smaller scale; the image is centred along the other axis.
    const float sx = resolutionScale[0];
    const float sy = resolutionScale[1];
    const float w = static_cast<float>(imageWidth);
    const float h = static_cast<float>(imageHeight);
    const float row = static_cast<float>(rowOffset);
    if (sx > sy) {
        // For 320 x 240 at scales 4 and 3 and row 10, the image is 960 x 720 inside a width of
        // 1280, so x = (1280 - 960) / 2 = 160 and y = 30.
        setViewportAndScissor(list, (w * sx - w * sy) / 2.0f, row * sy, w * sy, h * sy);
    } else {
        // At scales 2 and 3 the same image is 640 x 480 and moves down by (720 - 480) / 2 = 120.
        // Equal scales come here too and add no centring offset.
        setViewportAndScissor(list, 0.0f, row * sy + (h * sy - h * sx) / 2.0f, w * sx, h * sx);
    }
    list->setFramebuffer(framebuffer.get());
    setGraphicsEntry(list, *entry);
    // The unscaled size; the viewport alone carries the scale.
    const uint32_t resolution[2] = {imageWidth, imageHeight};
    list->setGraphicsPushConstants(0, resolution, 0, sizeof(resolution));
    list->setGraphicsDescriptorSet(drawSet->set.get(), 0);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
    needsResolve = true;
}

// Clears the whole colour texture to opaque black and leaves this target's framebuffer bound on
// the list.
void RenderTarget::clearColor(RenderWorker* worker) {
    quarn::RenderCommandList* list = worker->commandList.get();
    ensureFramebuffer(worker->device);
    const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    needsResolve = true;
}

void RenderTarget::clearDepth(RenderWorker* worker) {
    quarn::RenderCommandList* list = worker->commandList.get();
    setupDummy(worker);
    ensureFramebuffer(worker->device);
    const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                                             {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    // Clears depth and leaves stencil as it is.
    list->clearDepth(true, false, 1.0f, 0);
    needsResolve = true;
}

// Brings resolvedTexture up to date with texture. It does nothing for a target without one or when
// needsResolve is not set, and so may record no barrier: a caller that samples the result must set
// its layout itself, as downsample() and showImage() do.
void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary* library) {
    if (!needsResolve || resolvedTexture == nullptr) {
        return;
    }
    quarn::RenderCommandList* list = worker->commandList.get();
    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    if (library->usesHardwareResolve) {
        barriers.push_back({texture.get(), RenderTextureLayout::RESOLVE_SOURCE});
        barriers.push_back({resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST});
        recordBarriers(list, RenderBarrierStage::COPY, barriers);
        list->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        barriers.push_back({texture.get(), RenderTextureLayout::SHADER_READ});
        barriers.push_back({resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE});
        recordBarriers(list, RenderBarrierStage::GRAPHICS, barriers);
        // Bound to this target's own multisampled texture, the same set resolveFromTarget() uses
        // when this target is its source.
        TextureCopyDescriptorSet* set = readSet(worker->device, this, resolveSet);
        drawTextureCopy(worker, set, 0, 0, width, height, library);
    }
    // Later calls return early until a draw or clear sets it again.
    needsResolve = false;
}

// Shrinks the resolved image by a whole factor with a compute box filter. The output texture is
// kept between calls and replaced when the factor changes; a resize drops it through
// releaseTextures(). It is left in the GENERAL layout, so a caller has to move it before sampling.
void RenderTarget::downsample(RenderWorker* worker, const ShaderLibrary* library) {
    resolveTarget(worker, library);
    const uint32_t multiplier = std::max(1u, downsampleMultiplier);
    if (downsampledMultiplier != multiplier) {
        downsampledTexture.reset();
    }
    // Whole division drops a remainder: 1707 / 4 gives 426. A side smaller than the factor still
    // gives one pixel.
    const uint32_t outputWidth = std::max(1u, width / multiplier);
    const uint32_t outputHeight = std::max(1u, height / multiplier);
    if (downsampledTexture == nullptr) {
        downsampledTexture =
            makeTexture(worker->device, {}, colorFormat(), nullptr,
                        quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS,
                        outputWidth, outputHeight, false);
        nameTexture(downsampledTexture.get(), "Render Target Downsampled");
        downsampledMultiplier = multiplier;
    }
    quarn::RenderTexture* input = getResolvedTexture();
    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<TextureInOutDescriptorSet>(worker->device);
    }
    // Written on each call, because the set outlives a downsampled texture that was replaced for a
    // new multiplier.
    downsampleSet->set->setTexture(downsampleSet->gInput, input, RenderTextureLayout::SHADER_READ);
    downsampleSet->set->setTexture(downsampleSet->gOutput, downsampledTexture.get(),
                                   RenderTextureLayout::GENERAL);
    quarn::RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier barriers[] = {{input, RenderTextureLayout::SHADER_READ},
                                             {downsampledTexture.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    list->setPipeline(library->boxFilter.pipeline.get());
    list->setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
    // The misalignment applies to the horizontal axis, hence 0 for the vertical.
    const BoxFilterConstants constants = {
        {static_cast<int32_t>(width), static_cast<int32_t>(height)},
        {static_cast<int32_t>(multiplier), static_cast<int32_t>(multiplier)},
        {downsampleMisalignment, 0}};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleSet->set.get(), 0);
    // One group per 8 x 8 output pixels, rounded up so the edge is covered: 426 wide gives (426 +
    // 7) / 8 = 54 groups.
    list->dispatch((outputWidth + 7) / 8, (outputHeight + 7) / 8, 1);
}

} // namespace Lumarc
