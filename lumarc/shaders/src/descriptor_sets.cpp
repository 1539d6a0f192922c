/*
 * Describes the descriptor sets that the renderer's GPU programs bind. A constructor passes a
 * table of binding numbers, range types and index members to describe, which adds the ranges to
 * the builder in table order, stores each returned range index in its member and, given a device,
 * creates the set. Binding numbers and types have to agree with the shaders. Sets with fixed
 * samplers read them from a ShaderLibrary, whose sampler sets must have been filled before.
 */
#include "lumarc/shaders/descriptor_sets.hpp"

#include <algorithm>
#include <vector>

namespace Lumarc {

using enum quarn::RenderDescriptorRangeType;

namespace {

// Consecutive bindings of one kind from the first binding on, one per index member.
void appendRun(std::vector<RenderDescriptorSetBase::Binding>& bindings, quarn::RenderDescriptorRangeType type,
               uint32_t firstBinding, std::span<uint32_t> indices) {
    // The loop variable must be a reference: the binding stores its address, and describe later
    // writes the range index through it into the caller's member. firstBinding goes up by one per
    // element, so a run from 36 gives its third member binding 38.
    for (uint32_t& index : indices) {
        bindings.push_back({type, firstBinding++, &index});
    }
}

} // namespace

RenderDescriptorSetBase::~RenderDescriptorSetBase() = default;

// Fills the builder from the table and writes each range index back through binding.index. With a
// null device it stops once the description is complete, so the object has its index members and
// builder.descriptorSetDesc but no set is created.
void RenderDescriptorSetBase::describe(std::span<const Binding> bindings, quarn::RenderDevice* device,
                                       bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    builder.begin();
    for (const Binding& binding : bindings) {
        // An immutable sampler becomes part of the layout. The builder receives the address of a
        // single pointer, so an entry with a sampler has to keep a count of 1. A SAMPLER entry
        // whose pointer is null goes on to the switch like the other types.
        if (binding.type == SAMPLER && binding.sampler != nullptr) {
            *binding.index = builder.addImmutableSampler(binding.binding, &binding.sampler, binding.count);
            continue;
        }
        switch (binding.type) {
// The included list expands this macro once per entry, giving a case that calls the builder
// operation belonging to that range type. A type without an entry would leave its index member
// unwritten.
#define QUARN_DESCRIPTOR_RANGE(operation, type)                                                              \
    case type:                                                                                               \
        *binding.index = builder.operation(binding.binding, binding.count);                                  \
        break;
#include <quarn/render_descriptor_ranges.inc>
#undef QUARN_DESCRIPTOR_RANGE
        case UNKNOWN:
            break;
        }
    }
    // end must follow the last range and come before descriptorSetDesc is read below. The
    // boundless flag concerns the last range added, so a boundless binding has to stand last in
    // its table.
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        set = device->createDescriptorSet(builder.descriptorSetDesc);
    }
}

TextureInOutDescriptorSet::TextureInOutDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gInput}, {READ_WRITE_TEXTURE, 2, &gOutput}}, device);
}

TextureInOutSamplerDescriptorSet::TextureInOutSamplerDescriptorSet(const ShaderLibrary* library,
                                                                   quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gInput},
              {READ_WRITE_TEXTURE, 2, &gOutput},
              {SAMPLER, 3, &gSampler, library->nearestSamplers.clampClamp.get()}},
             device);
}

LightingCompositionDescriptorSet::LightingCompositionDescriptorSet(const ShaderLibrary* library,
                                                                   quarn::RenderDevice* device) {
    describe({{SAMPLER, 0, &gSampler, library->linearSamplers.clampClamp.get()},
              {TEXTURE, 1, &gUnusedInput},
              {TEXTURE, 2, &gDiffuse},
              {TEXTURE, 3, &gDirectLight},
              {TEXTURE, 4, &gIndirectLight},
              {TEXTURE, 5, &gReflection},
              {TEXTURE, 6, &gRefraction},
              {TEXTURE, 7, &gTransparent}},
             device);
}

FramebufferChangesCountDescriptorSet::FramebufferChangesCountDescriptorSet(quarn::RenderDevice* device) {
    describe({{READ_WRITE_STRUCTURED_BUFFER, 0, &gOutputCount}}, device);
}

FramebufferChangesInputDescriptorSet::FramebufferChangesInputDescriptorSet(quarn::RenderDevice* device) {
    describe({{FORMATTED_BUFFER, 1, &gNewInput},
              {FORMATTED_BUFFER, 2, &gCurInput},
              {READ_WRITE_STRUCTURED_BUFFER, 3, &gOutputCount}},
             device);
}

FramebufferChangesOutputDescriptorSet::FramebufferChangesOutputDescriptorSet(quarn::RenderDevice* device) {
    describe({{READ_WRITE_TEXTURE, 0, &gOutputChangeColor},
              {READ_WRITE_TEXTURE, 1, &gOutputChangeDepth},
              {READ_WRITE_TEXTURE, 2, &gOutputChangeBoolean}},
             device);
}

FramebufferChangesDrawDescriptorSet::FramebufferChangesDrawDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gColor}, {TEXTURE, 2, &gDepth}, {TEXTURE, 3, &gBoolean}}, device);
}

FramebufferReinterpretDescriptorSet::FramebufferReinterpretDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gInputColor}, {TEXTURE, 2, &gInputTLUT}, {READ_WRITE_TEXTURE, 3, &gOutput}},
             device);
}

FramebufferToRamOutputDescriptorSet::FramebufferToRamOutputDescriptorSet(quarn::RenderDevice* device) {
    describe({{READ_WRITE_FORMATTED_BUFFER, 1, &gOutput}}, device);
}

FramebufferToRamInputDescriptorSet::FramebufferToRamInputDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 0, &gInput}}, device);
}

// The histogram has the read-only buffer type here, whereas HistogramClearDescriptorSet and
// LuminanceHistogramDescriptorSet declare it read-write, at bindings 0 and 2.
HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(quarn::RenderDevice* device) {
    describe({{BYTE_ADDRESS_BUFFER, 1, &LuminanceHistogram}, {READ_WRITE_TEXTURE, 2, &LuminanceOutput}},
             device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(quarn::RenderDevice* device) {
    describe({{READ_WRITE_BYTE_ADDRESS_BUFFER, 0, &LuminanceHistogram}}, device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(quarn::RenderDevice* device) {
    describe({{READ_WRITE_TEXTURE, 1, &LuminanceOutput}}, device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &HDRTexture}, {READ_WRITE_BYTE_ADDRESS_BUFFER, 2, &LuminanceHistogram}}, device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(quarn::RenderDevice* device) {
    describe({{FORMATTED_BUFFER, 1, &srcModifyPos}, {READ_WRITE_STRUCTURED_BUFFER, 2, &screenPos}}, device);
}

// Bindings 1 to 12 are formatted source buffers, 13 to 18 structured buffers that are read, and 19
// to 21 the writable outputs. An entry can't change group without a matching change in the shader.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(quarn::RenderDevice* device) {
    describe({{FORMATTED_BUFFER, 1, &srcPos},
              {FORMATTED_BUFFER, 2, &srcVel},
              {FORMATTED_BUFFER, 3, &srcTc},
              {FORMATTED_BUFFER, 4, &srcTcVel},
              {FORMATTED_BUFFER, 5, &srcCol},
              {FORMATTED_BUFFER, 6, &srcNorm},
              {FORMATTED_BUFFER, 7, &srcViewProjIndices},
              {FORMATTED_BUFFER, 8, &srcWorldIndices},
              {FORMATTED_BUFFER, 9, &srcFogIndices},
              {FORMATTED_BUFFER, 10, &srcLightIndices},
              {FORMATTED_BUFFER, 11, &srcLightCounts},
              {FORMATTED_BUFFER, 12, &srcLookAtIndices},
              {STRUCTURED_BUFFER, 13, &rspViewportVector},
              {STRUCTURED_BUFFER, 14, &rspFogVector},
              {STRUCTURED_BUFFER, 15, &rspLightVector},
              {STRUCTURED_BUFFER, 16, &rspLookAtVector},
              {STRUCTURED_BUFFER, 17, &viewProjTransforms},
              {STRUCTURED_BUFFER, 18, &worldTransforms},
              {READ_WRITE_STRUCTURED_BUFFER, 19, &dstPos},
              {READ_WRITE_STRUCTURED_BUFFER, 20, &dstTc},
              {READ_WRITE_STRUCTURED_BUFFER, 21, &dstCol}},
             device);
}

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(quarn::RenderDevice* device) {
    describe({{STRUCTURED_BUFFER, 1, &srcWorldPos},
              {STRUCTURED_BUFFER, 2, &srcCol},
              {STRUCTURED_BUFFER, 3, &srcFaceIndices},
              {READ_WRITE_STRUCTURED_BUFFER, 4, &dstWorldNorm}},
             device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(quarn::RenderDevice* device) {
    describe({{FORMATTED_BUFFER, 1, &srcPos},
              {FORMATTED_BUFFER, 2, &srcVel},
              {FORMATTED_BUFFER, 3, &srcNorm},
              {FORMATTED_BUFFER, 4, &srcIndices},
              {STRUCTURED_BUFFER, 5, &worldMats},
              {STRUCTURED_BUFFER, 6, &invTWorldMats},
              {STRUCTURED_BUFFER, 7, &prevWorldMats},
              {READ_WRITE_STRUCTURED_BUFFER, 8, &dstPos},
              {READ_WRITE_STRUCTURED_BUFFER, 9, &dstNorm},
              {READ_WRITE_STRUCTURED_BUFFER, 10, &dstVel}},
             device);
}

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(quarn::RenderDevice* device) {
    describe({{STRUCTURED_BUFFER, 1, &screenPos},
              {STRUCTURED_BUFFER, 2, &srcFaceIndices},
              {READ_WRITE_STRUCTURED_BUFFER, 3, &dstFaceIndices}},
             device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gInput}}, device);
}

// The caller picks the sampler, and as it is fixed in the layout, sets made with different
// samplers have different layouts.
VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const quarn::RenderSampler* sampler,
                                                         quarn::RenderDevice* device) {
    describe({{TEXTURE, 1, &gInput}, {SAMPLER, 2, &gSampler, sampler}}, device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary* library,
                                                   quarn::RenderDevice* device) {
    describe({{CONSTANT_BUFFER, 0, &RtParams},
              {TEXTURE, 1, &gInput},
              {TEXTURE, 2, &gFlow},
              {TEXTURE, 3, &gLumaAvg},
              {SAMPLER, 4, &gSampler, library->linearSamplers.clampClamp.get()}},
             device);
}

// Binding numbers run from 1 to 67 and are the same with and without raytracing. The table is a
// vector because its length depends on that flag and on the member arrays.
FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const ShaderLibrary* library,
                                                                               bool raytracing,
                                                                               quarn::RenderDevice* device) {
    std::vector<Binding> bindings = {{CONSTANT_BUFFER, 1, &FrParams},
                                     {STRUCTURED_BUFFER, 2, &instanceRDPParams},
                                     {STRUCTURED_BUFFER, 3, &RDPTiles},
                                     {STRUCTURED_BUFFER, 4, &GPUTiles},
                                     {STRUCTURED_BUFFER, 5, &instanceRenderIndices},
                                     {STRUCTURED_BUFFER, 6, &DynamicRenderParams}};
    // addressed takes 3 * (U - 1) + (V - 1), so Mirror on U with Clamp on V is index 5, which
    // lands on binding 12 here and on 21 in the nearest loop. Nine samplers end at binding 15,
    // just before the nearest ones.
    for (uint32_t sampler = 0; sampler < SamplersPerSet; ++sampler) {
        bindings.push_back(
            {SAMPLER, 7 + sampler, &gLinearSamplers[sampler], library->linearSamplers.addressed(sampler)});
    }
    for (uint32_t sampler = 0; sampler < SamplersPerSet; ++sampler) {
        bindings.push_back(
            {SAMPLER, 16 + sampler, &gNearestSamplers[sampler], library->nearestSamplers.addressed(sampler)});
    }
    bindings.push_back({CONSTANT_BUFFER, 25, &RtParams});
    // Without raytracing, binding 26 is left out and SceneBVH isn't written. A pipeline layout and
    // the sets bound to it must therefore be made with the same flag.
    if (raytracing) {
        bindings.push_back({ACCELERATION_STRUCTURE, 26, &SceneBVH});
    }
    // Each run has to end before the next one starts, which leaves room for 9, 5, 4 and 22
    // members: 27 to 35, 36 to 40, 41 to 44 and 45 to 66. A longer array would overlap the
    // bindings behind it.
    appendRun(bindings, BYTE_ADDRESS_BUFFER, 27, byteAddressBuffers);
    appendRun(bindings, STRUCTURED_BUFFER, 36, structuredBuffers);
    appendRun(bindings, READ_WRITE_FORMATTED_BUFFER, 41, readWriteFormattedBuffers);
    appendRun(bindings, READ_WRITE_TEXTURE, 45, images);
    bindings.push_back({TEXTURE, 67, &sampledImage});
    describe(bindings, device);
}

// The set has a single texture range, which is thus also the last one and can be boundless.
// textureCount goes into the range description, boundlessSize is the size given for the boundless
// range.
FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(quarn::RenderDevice* device,
                                                                                 uint32_t boundlessSize,
                                                                                 uint32_t textureCount)
    : boundlessSize(boundlessSize) {
    const Binding bindings[] = {{TEXTURE, 0, &textures, nullptr, textureCount}};
    describe(bindings, device, true, boundlessSize);
    // Has to come after describe, which writes textures.
    firstTexture = textures;
}

// Sets OtherRasterResources aside from the device's texture limit and gives half of the rest, kept
// between 1 and MaxTextures. A limit of OtherRasterResources + 1000 gives 500 if MaxTextures
// allows it. The comparison is needed because the unsigned subtraction would wrap to a huge number
// for a smaller limit; the clamp turns the 0 from a remainder of 1 into 1. rasterSpecConstants
// passes the same count to the shaders.
uint32_t FramebufferRendererDescriptorTextureSet::textureCountFor(
    const quarn::RenderDeviceCapabilities& capabilities) {
    const uint32_t limit = capabilities.boundlessRangeLimits[uint32_t(TEXTURE)];
    const uint32_t perSet = limit > OtherRasterResources ? (limit - OtherRasterResources) / 2 : 1;
    return std::clamp(perSet, 1u, MaxTextures);
}

FramebufferRendererDescriptorFramebufferSet::FramebufferRendererDescriptorFramebufferSet(
    quarn::RenderDevice* device) {
    describe(
        {{CONSTANT_BUFFER, 0, &FbParams}, {TEXTURE, 1, &gUnusedTexture}, {TEXTURE, 2, &gBackgroundDepth}},
        device);
}

} // namespace Lumarc
