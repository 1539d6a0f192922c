#include "lumarc/shaders/descriptor_sets.hpp"

#include <algorithm>

namespace Lumarc {

RenderDescriptorSetBase::~RenderDescriptorSetBase() = default;

void RenderDescriptorSetBase::finish(quarn::RenderDevice* device, bool lastRangeIsBoundless,
                                     uint32_t boundlessRangeSize) {
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        set = device->createDescriptorSet(builder.descriptorSetDesc);
    }
}

uint32_t RenderDescriptorSetBase::addImmutableSampler(uint32_t binding, const quarn::RenderSampler* sampler) {
    return builder.addImmutableSampler(binding, &sampler, 1);
}

TextureInOutDescriptorSet::TextureInOutDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    finish(device);
}

TextureInOutSamplerDescriptorSet::TextureInOutSamplerDescriptorSet(const ShaderLibrary* library,
                                                                   quarn::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = addImmutableSampler(3, library->nearestSamplers.clampClamp.get());
    finish(device);
}

LightingCompositionDescriptorSet::LightingCompositionDescriptorSet(const ShaderLibrary* library,
                                                                   quarn::RenderDevice* device) {
    builder.begin();
    gSampler = addImmutableSampler(0, library->linearSamplers.clampClamp.get());
    gUnusedInput = builder.addTexture(1);
    gDiffuse = builder.addTexture(2);
    gDirectLight = builder.addTexture(3);
    gIndirectLight = builder.addTexture(4);
    gReflection = builder.addTexture(5);
    gRefraction = builder.addTexture(6);
    gTransparent = builder.addTexture(7);
    finish(device);
}

FramebufferChangesCountDescriptorSet::FramebufferChangesCountDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gOutputCount = builder.addReadWriteStructuredBuffer(0);
    finish(device);
}

FramebufferChangesInputDescriptorSet::FramebufferChangesInputDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gNewInput = builder.addFormattedBuffer(1);
    gCurInput = builder.addFormattedBuffer(2);
    gOutputCount = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

FramebufferChangesOutputDescriptorSet::FramebufferChangesOutputDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gOutputChangeColor = builder.addReadWriteTexture(0);
    gOutputChangeDepth = builder.addReadWriteTexture(1);
    gOutputChangeBoolean = builder.addReadWriteTexture(2);
    finish(device);
}

FramebufferChangesDrawDescriptorSet::FramebufferChangesDrawDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gColor = builder.addTexture(1);
    gDepth = builder.addTexture(2);
    gBoolean = builder.addTexture(3);
    finish(device);
}

FramebufferReinterpretDescriptorSet::FramebufferReinterpretDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gInputColor = builder.addTexture(1);
    gInputTLUT = builder.addTexture(2);
    gOutput = builder.addReadWriteTexture(3);
    finish(device);
}

FramebufferToRamOutputDescriptorSet::FramebufferToRamOutputDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gOutput = builder.addReadWriteFormattedBuffer(1);
    finish(device);
}

FramebufferToRamInputDescriptorSet::FramebufferToRamInputDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(0);
    finish(device);
}

HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addByteAddressBuffer(1);
    LuminanceOutput = builder.addReadWriteTexture(2);
    finish(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(0);
    finish(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    LuminanceOutput = builder.addReadWriteTexture(1);
    finish(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    HDRTexture = builder.addTexture(1);
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(2);
    finish(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    srcModifyPos = builder.addFormattedBuffer(1);
    screenPos = builder.addReadWriteStructuredBuffer(2);
    finish(device);
}

RSPProcessDescriptorSet::RSPProcessDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    uint32_t* formatted[] = {&srcPos,
                             &srcVel,
                             &srcTc,
                             &srcTcVel,
                             &srcCol,
                             &srcNorm,
                             &srcViewProjIndices,
                             &srcWorldIndices,
                             &srcFogIndices,
                             &srcLightIndices,
                             &srcLightCounts,
                             &srcLookAtIndices};
    uint32_t* structured[] = {&rspViewportVector, &rspFogVector,       &rspLightVector,
                              &rspLookAtVector,   &viewProjTransforms, &worldTransforms};
    uint32_t* outputs[] = {&dstPos, &dstTc, &dstCol};
    uint32_t binding = 1;
    for (uint32_t* index : formatted) {
        *index = builder.addFormattedBuffer(binding++);
    }
    for (uint32_t* index : structured) {
        *index = builder.addStructuredBuffer(binding++);
    }
    for (uint32_t* index : outputs) {
        *index = builder.addReadWriteStructuredBuffer(binding++);
    }
    finish(device);
}

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    srcWorldPos = builder.addStructuredBuffer(1);
    srcCol = builder.addStructuredBuffer(2);
    srcFaceIndices = builder.addStructuredBuffer(3);
    dstWorldNorm = builder.addReadWriteStructuredBuffer(4);
    finish(device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcNorm = builder.addFormattedBuffer(3);
    srcIndices = builder.addFormattedBuffer(4);
    worldMats = builder.addStructuredBuffer(5);
    invTWorldMats = builder.addStructuredBuffer(6);
    prevWorldMats = builder.addStructuredBuffer(7);
    dstPos = builder.addReadWriteStructuredBuffer(8);
    dstNorm = builder.addReadWriteStructuredBuffer(9);
    dstVel = builder.addReadWriteStructuredBuffer(10);
    finish(device);
}

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(quarn::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const quarn::RenderSampler* sampler,
                                                         quarn::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gSampler = addImmutableSampler(2, sampler);
    finish(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary* library,
                                                   quarn::RenderDevice* device) {
    builder.begin();
    RtParams = builder.addConstantBuffer(0);
    gInput = builder.addTexture(1);
    gFlow = builder.addTexture(2);
    gLumaAvg = builder.addTexture(3);
    gSampler = addImmutableSampler(4, library->linearSamplers.clampClamp.get());
    finish(device);
}

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const ShaderLibrary* library,
                                                                               bool raytracing,
                                                                               quarn::RenderDevice* device) {
    builder.begin();
    FrParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);
    uint32_t binding = 7;
    for (uint32_t& index : gLinearSamplers) {
        index = addImmutableSampler(binding, library->linearSamplers.addressed(binding - 7));
        ++binding;
    }
    for (uint32_t& index : gNearestSamplers) {
        index = addImmutableSampler(binding, library->nearestSamplers.addressed(binding - 16));
        ++binding;
    }
    RtParams = builder.addConstantBuffer(25);
    if (raytracing) {
        SceneBVH = builder.addAccelerationStructure(26);
    }
    binding = 27;
    for (uint32_t& index : byteAddressBuffers) {
        index = builder.addByteAddressBuffer(binding++);
    }
    for (uint32_t& index : structuredBuffers) {
        index = builder.addStructuredBuffer(binding++);
    }
    for (uint32_t& index : readWriteFormattedBuffers) {
        index = builder.addReadWriteFormattedBuffer(binding++);
    }
    for (uint32_t& index : images) {
        index = builder.addReadWriteTexture(binding++);
    }
    sampledImage = builder.addTexture(binding);
    finish(device);
}

FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(quarn::RenderDevice* device,
                                                                                 uint32_t boundlessSize,
                                                                                 uint32_t textureCount)
    : boundlessSize(boundlessSize) {
    builder.begin();
    textures = builder.addTexture(0, textureCount);
    firstTexture = textures;
    finish(device, true, boundlessSize);
}

uint32_t FramebufferRendererDescriptorTextureSet::textureCountFor(
    const quarn::RenderDeviceCapabilities& capabilities) {
    const uint32_t limit =
        capabilities.boundlessRangeLimits[uint32_t(quarn::RenderDescriptorRangeType::TEXTURE)];
    const uint32_t perSet = limit > OtherRasterResources ? (limit - OtherRasterResources) / 2 : 1;
    return std::clamp(perSet, 1u, MaxTextures);
}

FramebufferRendererDescriptorFramebufferSet::FramebufferRendererDescriptorFramebufferSet(
    quarn::RenderDevice* device) {
    builder.begin();
    FbParams = builder.addConstantBuffer(0);
    gUnusedTexture = builder.addTexture(1);
    gBackgroundDepth = builder.addTexture(2);
    finish(device);
}

} // namespace Lumarc
