/*
 * Creates the library's sampler sets, looks samplers up by index, and fixes the colour format and
 * the order in which samplers and pipeline entries are released. createSamplerSet fills a set with
 * nine combinations of wrap, mirror and clamp plus one border sampler, and addressed returns one
 * of the nine.
 */
#include "lumarc/shaders/shader_library.hpp"

#include <cfloat>

namespace Lumarc {

// The index is 3 * u + v, with wrap 0, mirror 1 and clamp 2, so u = 1 and v = 2 give 5,
// mirrorClamp. Other indices return null, and borderBorder is not reachable this way.
const quarn::RenderSampler* ShaderLibrary::SamplerSet::addressed(uint32_t index) const {
    const std::unique_ptr<quarn::RenderSampler>* samplers[] = {&wrapWrap,   &wrapMirror,   &wrapClamp,
                                                               &mirrorWrap, &mirrorMirror, &mirrorClamp,
                                                               &clampWrap,  &clampMirror,  &clampClamp};
    return index < std::size(samplers) ? samplers[index]->get() : nullptr;
}

// borderBorder goes first and wrapWrap last.
ShaderLibrary::SamplerSet::~SamplerSet() {
    borderBorder.reset();
    clampClamp.reset();
    clampMirror.reset();
    clampWrap.reset();
    mirrorClamp.reset();
    mirrorMirror.reset();
    mirrorWrap.reset();
    wrapClamp.reset();
    wrapMirror.reset();
    wrapWrap.reset();
}

// The layout goes before the pipeline.
ShaderLibrary::PipelineEntry::~PipelineEntry() {
    pipelineLayout.reset();
    pipeline.reset();
}

ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

// Members go in reverse order of declaration: the entries from the last to the first, then the
// nearest and the linear samplers.
ShaderLibrary::~ShaderLibrary() = default;

quarn::RenderFormat ShaderLibrary::colorFormat() const {
    // Pipelines are created for this format, so the targets they draw to must use it too.
    return usesHDR ? quarn::RenderFormat::R16G16B16A16_UNORM : quarn::RenderFormat::R8G8B8A8_UNORM;
}

void ShaderLibrary::createSamplerSet(quarn::RenderDevice* device, SamplerSet& samplerSet,
                                     quarn::RenderFilter filter, bool anisotropy) {
    using Mode = quarn::RenderTextureAddressMode;
    const auto create = [&](Mode u, Mode v) {
        quarn::RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = quarn::RenderMipmapMode::LINEAR;
        desc.addressU = u;
        desc.addressV = v;
        desc.addressW = Mode::CLAMP;
        // The negative bias picks a slightly more detailed mip level than the computed one.
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        // The limit of 16 above takes effect just where the caller turns anisotropy on.
        desc.anisotropyEnabled = anisotropy;
        desc.comparisonEnabled = false;
        desc.comparisonFunc = quarn::RenderComparisonFunction::NEVER;
        desc.borderColor = quarn::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // Leaves the upper mip level unlimited, so the texture's own mip count is the bound.
        desc.maxLOD = FLT_MAX;
        return device->createSampler(desc);
    };
    // The first name is the U mode and the second the V mode. addressed relies on that when it
    // turns an index into a member.
    samplerSet.wrapWrap = create(Mode::WRAP, Mode::WRAP);
    samplerSet.wrapMirror = create(Mode::WRAP, Mode::MIRROR);
    samplerSet.wrapClamp = create(Mode::WRAP, Mode::CLAMP);
    samplerSet.mirrorWrap = create(Mode::MIRROR, Mode::WRAP);
    samplerSet.mirrorMirror = create(Mode::MIRROR, Mode::MIRROR);
    samplerSet.mirrorClamp = create(Mode::MIRROR, Mode::CLAMP);
    samplerSet.clampWrap = create(Mode::CLAMP, Mode::WRAP);
    samplerSet.clampMirror = create(Mode::CLAMP, Mode::MIRROR);
    samplerSet.clampClamp = create(Mode::CLAMP, Mode::CLAMP);
    samplerSet.borderBorder = create(Mode::BORDER, Mode::BORDER);
}

} // namespace Lumarc
