// Every fixed GPU program of the renderer as a pipeline with its layout, and the two sampler sets that
// the raster shaders and several fixed programs use as immutable samplers.
#pragma once

#include <memory>
#include <quarn/render_interface.hpp>

namespace Lumarc {

class ShaderLibrary {
public:
    // Nine samplers indexed by 3 * (U - 1) + (V - 1) for the address modes Wrap 1, Mirror 2, Clamp 3,
    // then one with Border on both axes.
    struct SamplerSet {
        std::unique_ptr<quarn::RenderSampler> wrapWrap;
        std::unique_ptr<quarn::RenderSampler> wrapMirror;
        std::unique_ptr<quarn::RenderSampler> wrapClamp;
        std::unique_ptr<quarn::RenderSampler> mirrorWrap;
        std::unique_ptr<quarn::RenderSampler> mirrorMirror;
        std::unique_ptr<quarn::RenderSampler> mirrorClamp;
        std::unique_ptr<quarn::RenderSampler> clampWrap;
        std::unique_ptr<quarn::RenderSampler> clampMirror;
        std::unique_ptr<quarn::RenderSampler> clampClamp;
        std::unique_ptr<quarn::RenderSampler> borderBorder;

        // The first nine in index order.
        const quarn::RenderSampler* addressed(uint32_t index) const;
        ~SamplerSet();
    };

    struct PipelineEntry {
        std::unique_ptr<quarn::RenderPipeline> pipeline;
        std::unique_ptr<quarn::RenderPipelineLayout> pipelineLayout;
        ~PipelineEntry();
    };

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;
    bool usesHardwareResolve = false;

    PipelineEntry bicubicScaling;
    PipelineEntry boxFilter;
    PipelineEntry lightingComposition;
    PipelineEntry framebufferComposition;
    PipelineEntry fbChangesReset;
    PipelineEntry fbChangesDrawColor;
    PipelineEntry fbChangesDrawDepth;
    PipelineEntry fbChangesCompare;
    PipelineEntry fbChangesDecode;
    PipelineEntry fbReinterpret;
    PipelineEntry fbToRamColor;
    PipelineEntry fbToRamDepth;
    PipelineEntry fbToRamDepthMS;
    PipelineEntry textureFilter;
    PipelineEntry histogramAverage;
    PipelineEntry histogramClear;
    PipelineEntry histogramSet;
    PipelineEntry idle;
    PipelineEntry luminanceHistogram;
    PipelineEntry postProcess;
    PipelineEntry rspModify;
    PipelineEntry rspProcess;
    PipelineEntry rspSmoothNormal;
    PipelineEntry rspVertexTestZ;
    PipelineEntry rspVertexTestZMS;
    PipelineEntry rspWorld;
    PipelineEntry renderTargetCopyDepth;
    PipelineEntry renderTargetCopyColor;
    PipelineEntry renderTargetCopyDepthMS;
    PipelineEntry renderTargetCopyColorMS;
    PipelineEntry textureDecode;
    PipelineEntry textureCopy;
    PipelineEntry textureResolve;
    PipelineEntry videoInterfaceLinear;
    PipelineEntry videoInterfaceNearest;
    PipelineEntry videoInterfacePixelScaling;

    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;
    ~ShaderLibrary();

    // The colour format of the library's graphics pipelines (and of the raster pipelines).
    quarn::RenderFormat colorFormat() const;

    // Table A: both sampler sets and the entries that never change. False (after a line for each)
    // when a sampler, a layout or a pipeline could not be made.
    bool setupCommonShaders(quarn::RenderInterface* renderInterface, quarn::RenderDevice* device);
    // Table B, again after every change of multisampling; the three multisampled copy and resolve
    // entries only for 2, 4 or 8 samples (else they keep what they held).
    bool setupMultisamplingShaders(quarn::RenderInterface* renderInterface, quarn::RenderDevice* device,
                                   const quarn::RenderMultisampling& multisampling);

    static void createSamplerSet(quarn::RenderDevice* device, SamplerSet& samplerSet,
                                 quarn::RenderFilter filter, bool anisotropy);
};

} // namespace Lumarc
