// One class per descriptor-set layout of the renderer's GPU programs. Constructed without a device a
// class only describes its layout (for pipeline layouts); with one it also allocates a set. Each index
// member is the flat descriptor index of its binding, passed to RenderDescriptorSet::set*.
#pragma once

#include "lumarc/shaders/shader_library.hpp"

#include <initializer_list>
#include <memory>
#include <quarn/render_interface.hpp>
#include <span>

namespace Lumarc {

struct RenderDescriptorSetBase {
    quarn::RenderDescriptorSetBuilder builder;
    std::unique_ptr<quarn::RenderDescriptorSet> set;

    const quarn::RenderDescriptorSetDesc& description() const { return builder.descriptorSetDesc; }
    virtual ~RenderDescriptorSetBase();

    // One binding of a layout: its kind, its number, the member that receives its descriptor index
    // and, for an immutable sampler, the sampler.
    struct Binding {
        quarn::RenderDescriptorRangeType type;
        uint32_t binding;
        uint32_t* index;
        const quarn::RenderSampler* sampler = nullptr;
        uint32_t count = 1;
    };

protected:
    // Describes the bindings in order, storing each one's index, and with a device allocates a set.
    void describe(std::span<const Binding> bindings, quarn::RenderDevice* device,
                  bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
    void describe(std::initializer_list<Binding> bindings, quarn::RenderDevice* device) {
        describe(std::span(bindings.begin(), bindings.size()), device);
    }
};

struct TextureInOutDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInput;
    uint32_t gOutput;
    explicit TextureInOutDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct TextureInOutSamplerDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInput;
    uint32_t gOutput;
    uint32_t gSampler;
    explicit TextureInOutSamplerDescriptorSet(const ShaderLibrary* library,
                                              quarn::RenderDevice* device = nullptr);
};

struct LightingCompositionDescriptorSet : RenderDescriptorSetBase {
    uint32_t gSampler;
    uint32_t gUnusedInput;
    uint32_t gDiffuse;
    uint32_t gDirectLight;
    uint32_t gIndirectLight;
    uint32_t gReflection;
    uint32_t gRefraction;
    uint32_t gTransparent;
    explicit LightingCompositionDescriptorSet(const ShaderLibrary* library,
                                              quarn::RenderDevice* device = nullptr);
};

struct FramebufferChangesCountDescriptorSet : RenderDescriptorSetBase {
    uint32_t gOutputCount;
    explicit FramebufferChangesCountDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferChangesInputDescriptorSet : RenderDescriptorSetBase {
    uint32_t gNewInput;
    uint32_t gCurInput;
    uint32_t gOutputCount;
    explicit FramebufferChangesInputDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferChangesOutputDescriptorSet : RenderDescriptorSetBase {
    uint32_t gOutputChangeColor;
    uint32_t gOutputChangeDepth;
    uint32_t gOutputChangeBoolean;
    explicit FramebufferChangesOutputDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferChangesDrawDescriptorSet : RenderDescriptorSetBase {
    uint32_t gColor;
    uint32_t gDepth;
    uint32_t gBoolean;
    explicit FramebufferChangesDrawDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferReinterpretDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInputColor;
    uint32_t gInputTLUT;
    uint32_t gOutput;
    explicit FramebufferReinterpretDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferToRamOutputDescriptorSet : RenderDescriptorSetBase {
    uint32_t gOutput;
    explicit FramebufferToRamOutputDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct FramebufferToRamInputDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInput;
    explicit FramebufferToRamInputDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct HistogramAverageDescriptorSet : RenderDescriptorSetBase {
    uint32_t LuminanceHistogram;
    uint32_t LuminanceOutput;
    explicit HistogramAverageDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct HistogramClearDescriptorSet : RenderDescriptorSetBase {
    uint32_t LuminanceHistogram;
    explicit HistogramClearDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct HistogramSetDescriptorSet : RenderDescriptorSetBase {
    uint32_t LuminanceOutput;
    explicit HistogramSetDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct LuminanceHistogramDescriptorSet : RenderDescriptorSetBase {
    uint32_t HDRTexture;
    uint32_t LuminanceHistogram;
    explicit LuminanceHistogramDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct RSPModifyDescriptorSet : RenderDescriptorSetBase {
    uint32_t srcModifyPos;
    uint32_t screenPos;
    explicit RSPModifyDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct RSPProcessDescriptorSet : RenderDescriptorSetBase {
    uint32_t srcPos;
    uint32_t srcVel;
    uint32_t srcTc;
    uint32_t srcTcVel;
    uint32_t srcCol;
    uint32_t srcNorm;
    uint32_t srcViewProjIndices;
    uint32_t srcWorldIndices;
    uint32_t srcFogIndices;
    uint32_t srcLightIndices;
    uint32_t srcLightCounts;
    uint32_t srcLookAtIndices;
    uint32_t rspViewportVector;
    uint32_t rspFogVector;
    uint32_t rspLightVector;
    uint32_t rspLookAtVector;
    uint32_t viewProjTransforms;
    uint32_t worldTransforms;
    uint32_t dstPos;
    uint32_t dstTc;
    uint32_t dstCol;
    explicit RSPProcessDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct RSPSmoothNormalDescriptorSet : RenderDescriptorSetBase {
    uint32_t srcWorldPos;
    uint32_t srcCol;
    uint32_t srcFaceIndices;
    uint32_t dstWorldNorm;
    explicit RSPSmoothNormalDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct RSPWorldDescriptorSet : RenderDescriptorSetBase {
    uint32_t srcPos;
    uint32_t srcVel;
    uint32_t srcNorm;
    uint32_t srcIndices;
    uint32_t worldMats;
    uint32_t invTWorldMats;
    uint32_t prevWorldMats;
    uint32_t dstPos;
    uint32_t dstNorm;
    uint32_t dstVel;
    explicit RSPWorldDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct RSPVertexTestZDescriptorSet : RenderDescriptorSetBase {
    uint32_t screenPos;
    uint32_t srcFaceIndices;
    uint32_t dstFaceIndices;
    explicit RSPVertexTestZDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct TextureCopyDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInput;
    explicit TextureCopyDescriptorSet(quarn::RenderDevice* device = nullptr);
};

struct VideoInterfaceDescriptorSet : RenderDescriptorSetBase {
    uint32_t gInput;
    uint32_t gSampler;
    explicit VideoInterfaceDescriptorSet(const quarn::RenderSampler* sampler,
                                         quarn::RenderDevice* device = nullptr);
};

struct PostProcessDescriptorSet : RenderDescriptorSetBase {
    uint32_t RtParams;
    uint32_t gInput;
    uint32_t gFlow;
    uint32_t gLumaAvg;
    uint32_t gSampler;
    explicit PostProcessDescriptorSet(const ShaderLibrary* library, quarn::RenderDevice* device = nullptr);
};

// Set 0 of the raster shaders, of the framebuffer composition and of the framebuffer renderer. The
// acceleration structure at binding 26 exists only with ray tracing; without it every later index is
// one lower.
struct FramebufferRendererDescriptorCommonSet : RenderDescriptorSetBase {
    static constexpr uint32_t SamplersPerSet = 9;

    uint32_t FrParams;
    uint32_t instanceRDPParams;
    uint32_t RDPTiles;
    uint32_t GPUTiles;
    uint32_t instanceRenderIndices;
    uint32_t DynamicRenderParams;
    uint32_t gLinearSamplers[SamplersPerSet];
    uint32_t gNearestSamplers[SamplersPerSet];
    uint32_t RtParams;
    uint32_t SceneBVH = 0;
    uint32_t byteAddressBuffers[9];
    uint32_t structuredBuffers[5];
    uint32_t readWriteFormattedBuffers[4];
    // Bindings 45-66; gShadingPosition is images[1] (binding 46) and so on as the programs name them.
    uint32_t images[22];
    uint32_t sampledImage;
    FramebufferRendererDescriptorCommonSet(const ShaderLibrary* library, bool raytracing,
                                           quarn::RenderDevice* device = nullptr);
};

// A boundless range of textures. Its declared size is 8192, or less where the device cannot give a
// pipeline layout two such sets beside the raster layout's other resources (textureCountFor).
struct FramebufferRendererDescriptorTextureSet : RenderDescriptorSetBase {
    static constexpr uint32_t MaxTextures = 8192;
    // What sets 0 and 3 of the raster layout and its colour targets take of a stage's resources, rounded up.
    static constexpr uint32_t OtherRasterResources = 64;

    uint32_t textures;
    uint32_t firstTexture;
    uint32_t boundlessSize;
    FramebufferRendererDescriptorTextureSet(quarn::RenderDevice* device, uint32_t boundlessSize,
                                            uint32_t textureCount = MaxTextures);

    // The size of each of the raster layout's two texture sets on a device with these limits.
    static uint32_t textureCountFor(const quarn::RenderDeviceCapabilities& capabilities);
};

struct FramebufferRendererDescriptorFramebufferSet : RenderDescriptorSetBase {
    uint32_t FbParams;
    uint32_t gUnusedTexture;
    uint32_t gBackgroundDepth;
    explicit FramebufferRendererDescriptorFramebufferSet(quarn::RenderDevice* device = nullptr);
};

} // namespace Lumarc
