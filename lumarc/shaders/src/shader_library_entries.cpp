// The library's entries are built from two tables, one row per entry: its program, its descriptor-set
// classes, its push-constant size and its pipeline state.
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <cstdio>
#include <functional>
#include <lumarc_library_spirv/bicubic_scaling_comp.hpp>
#include <lumarc_library_spirv/box_filter_comp.hpp>
#include <lumarc_library_spirv/fb_changes_compare_comp.hpp>
#include <lumarc_library_spirv/fb_changes_decode_comp.hpp>
#include <lumarc_library_spirv/fb_changes_draw_color_frag.hpp>
#include <lumarc_library_spirv/fb_changes_draw_depth_frag.hpp>
#include <lumarc_library_spirv/fb_changes_reset_comp.hpp>
#include <lumarc_library_spirv/fb_reinterpret_comp.hpp>
#include <lumarc_library_spirv/fb_to_ram_color_comp.hpp>
#include <lumarc_library_spirv/fb_to_ram_depth_comp.hpp>
#include <lumarc_library_spirv/fb_to_ram_depth_ms_comp.hpp>
#include <lumarc_library_spirv/framebuffer_composition_frag.hpp>
#include <lumarc_library_spirv/fullscreen_vert.hpp>
#include <lumarc_library_spirv/histogram_average_comp.hpp>
#include <lumarc_library_spirv/histogram_clear_comp.hpp>
#include <lumarc_library_spirv/histogram_set_comp.hpp>
#include <lumarc_library_spirv/idle_comp.hpp>
#include <lumarc_library_spirv/lighting_composition_frag.hpp>
#include <lumarc_library_spirv/luminance_histogram_comp.hpp>
#include <lumarc_library_spirv/post_process_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_color_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_color_ms2_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_color_ms4_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_color_ms8_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_depth_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_depth_ms2_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_depth_ms4_frag.hpp>
#include <lumarc_library_spirv/render_target_copy_depth_ms8_frag.hpp>
#include <lumarc_library_spirv/rsp_modify_comp.hpp>
#include <lumarc_library_spirv/rsp_process_comp.hpp>
#include <lumarc_library_spirv/rsp_smooth_normal_comp.hpp>
#include <lumarc_library_spirv/rsp_vertex_test_z_comp.hpp>
#include <lumarc_library_spirv/rsp_vertex_test_z_ms_comp.hpp>
#include <lumarc_library_spirv/rsp_world_comp.hpp>
#include <lumarc_library_spirv/texture_copy_frag.hpp>
#include <lumarc_library_spirv/texture_decode_comp.hpp>
#include <lumarc_library_spirv/texture_filter_comp.hpp>
#include <lumarc_library_spirv/texture_resolve_ms2_frag.hpp>
#include <lumarc_library_spirv/texture_resolve_ms4_frag.hpp>
#include <lumarc_library_spirv/texture_resolve_ms8_frag.hpp>
#include <lumarc_library_spirv/video_interface_frag.hpp>
#include <lumarc_library_spirv/video_interface_pixel_scaling_frag.hpp>
#include <vector>

namespace Lumarc {

namespace {

using Sets = std::vector<std::unique_ptr<RenderDescriptorSetBase>>;
using SetsMaker = std::function<Sets(const ShaderLibrary&, quarn::RenderDevice&)>;

// Points at program bytes without owning them. Null bytes mean there is no such program, which
// multisamplingRecipes uses to leave rows out.
struct Program {
    const unsigned char* bytes = nullptr;
    unsigned long size = 0;
};

// Pastes the suffixes onto the symbol, so fullscreen_vert becomes fullscreen_vert_spirv and
// fullscreen_vert_spirv_size. The header of that program must be included above.
#define LUMARC_PROGRAM(symbol)                                                                               \
    Program {                                                                                                \
        lumarc_library_spirv::symbol##_spirv, lumarc_library_spirv::symbol##_spirv_size                      \
    }

// Selects the colour format of a graphics entry; ColorFormat follows the library's HDR setting.
// None marks a compute entry, so a graphics row must not use it.
enum class Target { None, ColorFormat, Float32, Bgra8 };

// One table row: what buildEntry needs to make one pipeline and its layout. The helpers compute
// and graphics fill it, and the members keep their defaults where a kind has no use for them.
struct Recipe {
    const char* name;
    // A pointer to member, so the tables name a slot without being tied to one library; buildEntry
    // applies it to the library it is given.
    ShaderLibrary::PipelineEntry ShaderLibrary::*entry;
    Program program;
    // A function rather than finished sets, because samplers and device capabilities are read when
    // the entry is built. The samplers must exist by then.
    SetsMaker sets;
    // In bytes; 0 means the layout gets no push-constant range.
    uint32_t pushSize = 0;
    // Compute entries: the thread-group size; graphics entries: target None means compute.
    uint32_t groupX = 1, groupY = 1, groupZ = 1;
    Target target = Target::None;
    // Chooses source-alpha blending; otherwise the shader's output replaces the target.
    bool alphaBlend = false;
    // Gives the pipeline a D32 depth target that is always written.
    bool depth = false;
    // Makes the pipeline use the caller's sample count instead of the default one.
    bool multisampled = false;
};

// For set classes that need no constructor arguments. The sets are pushed in the order of the
// template arguments, which is their order in the layout. With no arguments the list is empty, as
// for the idle entry.
template <typename... SetClasses>
SetsMaker plainSets() {
    return [](const ShaderLibrary&, quarn::RenderDevice&) {
        Sets sets;
        (sets.push_back(std::make_unique<SetClasses>()), ...);
        return sets;
    };
}

// For a set class whose constructor takes the library. It makes exactly one set.
template <typename SetClass>
SetsMaker librarySet() {
    return [](const ShaderLibrary& library, quarn::RenderDevice&) {
        Sets sets;
        sets.push_back(std::make_unique<SetClass>(&library));
        return sets;
    };
}

// The flag is captured by value because the returned function runs after this call has ended. Both
// variants use the border sampler of their set.
SetsMaker videoInterfaceSet(bool linear) {
    return [linear](const ShaderLibrary& library, quarn::RenderDevice&) {
        Sets sets;
        const ShaderLibrary::SamplerSet& samplers = linear ? library.linearSamplers : library.nearestSamplers;
        sets.push_back(std::make_unique<VideoInterfaceDescriptorSet>(samplers.borderBorder.get()));
        return sets;
    };
}

// Lists the same four sets in the same order as createRasterPipelineLayout, including the doubled
// texture set. Keep the two in step if both layouts are to stay alike.
SetsMaker framebufferCompositionSets() {
    return [](const ShaderLibrary& library, quarn::RenderDevice& device) {
        const uint32_t textures =
            FramebufferRendererDescriptorTextureSet::textureCountFor(device.getCapabilities());
        Sets sets;
        sets.push_back(std::make_unique<FramebufferRendererDescriptorCommonSet>(
            &library, device.getCapabilities().raytracing));
        sets.push_back(std::make_unique<FramebufferRendererDescriptorTextureSet>(nullptr, 0, textures));
        sets.push_back(std::make_unique<FramebufferRendererDescriptorTextureSet>(nullptr, 0, textures));
        sets.push_back(std::make_unique<FramebufferRendererDescriptorFramebufferSet>());
        return sets;
    };
}

Recipe compute(const char* name, ShaderLibrary::PipelineEntry ShaderLibrary::*entry, Program program,
               SetsMaker sets, uint32_t pushSize, uint32_t x, uint32_t y, uint32_t z) {
    // Aggregate initialisation goes by position, so reordering the members of Recipe would break
    // this and the same line in graphics. The target keeps its default None, which makes this a
    // compute entry.
    Recipe recipe{name, entry, program, std::move(sets), pushSize};
    recipe.groupX = x;
    recipe.groupY = y;
    recipe.groupZ = z;
    return recipe;
}

// Group sizes keep their default of 1, as buildEntry does not read them for graphics entries.
Recipe graphics(const char* name, ShaderLibrary::PipelineEntry ShaderLibrary::*entry, Program program,
                SetsMaker sets, uint32_t pushSize, Target target, bool alphaBlend, bool depth = false,
                bool multisampled = false) {
    Recipe recipe{name, entry, program, std::move(sets), pushSize};
    recipe.target = target;
    recipe.alphaBlend = alphaBlend;
    recipe.depth = depth;
    recipe.multisampled = multisampled;
    return recipe;
}

using L = ShaderLibrary;
// Names for the bare boolean arguments of the graphics rows. Alpha and Opaque belong to
// alphaBlend, the others to the parameters after it.
constexpr bool Alpha = true, Opaque = false, Depth = true, Multisampled = true;

// The entries that do not depend on a sample count. In a compute row the number after the sets is
// the push-constant size in bytes and the last three are the thread-group size. boxFilter, for
// instance, has 24 bytes and groups of 8 x 8 x 1. These values must agree with the program, since
// the pipeline is described with them.
std::vector<Recipe> commonRecipes() {
    // Two video interface rows share one program and differ in the sampler they are given. Pixel
    // scaling has its own program and takes the linear set.
    return {
        compute("bicubicScaling", &L::bicubicScaling, LUMARC_PROGRAM(bicubic_scaling_comp),
                librarySet<TextureInOutSamplerDescriptorSet>(), 16, 8, 8, 1),
        compute("boxFilter", &L::boxFilter, LUMARC_PROGRAM(box_filter_comp),
                plainSets<TextureInOutDescriptorSet>(), 24, 8, 8, 1),
        graphics("lightingComposition", &L::lightingComposition, LUMARC_PROGRAM(lighting_composition_frag),
                 librarySet<LightingCompositionDescriptorSet>(), 0, Target::Float32, Alpha),
        compute("idle", &L::idle, LUMARC_PROGRAM(idle_comp), plainSets<>(), 0, 1, 1, 1),
        compute("fbChangesReset", &L::fbChangesReset, LUMARC_PROGRAM(fb_changes_reset_comp),
                plainSets<FramebufferChangesCountDescriptorSet>(), 0, 1, 1, 1),
        compute("fbChangesCompare", &L::fbChangesCompare, LUMARC_PROGRAM(fb_changes_compare_comp),
                plainSets<FramebufferChangesInputDescriptorSet, FramebufferChangesOutputDescriptorSet>(), 36,
                8, 8, 1),
        compute("fbChangesDecode", &L::fbChangesDecode, LUMARC_PROGRAM(fb_changes_decode_comp),
                plainSets<FramebufferChangesInputDescriptorSet, FramebufferChangesOutputDescriptorSet>(), 36,
                8, 8, 1),
        compute("fbReinterpret", &L::fbReinterpret, LUMARC_PROGRAM(fb_reinterpret_comp),
                plainSets<FramebufferReinterpretDescriptorSet>(), 52, 8, 8, 1),
        compute("fbToRamColor", &L::fbToRamColor, LUMARC_PROGRAM(fb_to_ram_color_comp),
                plainSets<FramebufferToRamOutputDescriptorSet, FramebufferToRamInputDescriptorSet>(), 36, 8,
                8, 1),
        compute("fbToRamDepth", &L::fbToRamDepth, LUMARC_PROGRAM(fb_to_ram_depth_comp),
                plainSets<FramebufferToRamOutputDescriptorSet, FramebufferToRamInputDescriptorSet>(), 36, 8,
                8, 1),
        compute("fbToRamDepthMS", &L::fbToRamDepthMS, LUMARC_PROGRAM(fb_to_ram_depth_ms_comp),
                plainSets<FramebufferToRamOutputDescriptorSet, FramebufferToRamInputDescriptorSet>(), 36, 8,
                8, 1),
        compute("textureFilter", &L::textureFilter, LUMARC_PROGRAM(texture_filter_comp),
                librarySet<TextureInOutSamplerDescriptorSet>(), 16, 8, 8, 1),
        compute("histogramAverage", &L::histogramAverage, LUMARC_PROGRAM(histogram_average_comp),
                plainSets<HistogramAverageDescriptorSet>(), 20, 8, 8, 1),
        compute("histogramClear", &L::histogramClear, LUMARC_PROGRAM(histogram_clear_comp),
                plainSets<HistogramClearDescriptorSet>(), 0, 8, 8, 1),
        compute("histogramSet", &L::histogramSet, LUMARC_PROGRAM(histogram_set_comp),
                plainSets<HistogramSetDescriptorSet>(), 4, 1, 1, 1),
        compute("luminanceHistogram", &L::luminanceHistogram, LUMARC_PROGRAM(luminance_histogram_comp),
                plainSets<LuminanceHistogramDescriptorSet>(), 16, 8, 8, 1),
        compute("rspModify", &L::rspModify, LUMARC_PROGRAM(rsp_modify_comp),
                plainSets<RSPModifyDescriptorSet>(), 4, 64, 1, 1),
        compute("rspProcess", &L::rspProcess, LUMARC_PROGRAM(rsp_process_comp),
                plainSets<RSPProcessDescriptorSet>(), 16, 64, 1, 1),
        compute("rspSmoothNormal", &L::rspSmoothNormal, LUMARC_PROGRAM(rsp_smooth_normal_comp),
                plainSets<RSPSmoothNormalDescriptorSet>(), 8, 64, 1, 1),
        compute("rspWorld", &L::rspWorld, LUMARC_PROGRAM(rsp_world_comp), plainSets<RSPWorldDescriptorSet>(),
                16, 64, 1, 1),
        graphics("textureCopy", &L::textureCopy, LUMARC_PROGRAM(texture_copy_frag),
                 plainSets<TextureCopyDescriptorSet>(), 16, Target::ColorFormat, Opaque),
        compute("textureDecode", &L::textureDecode, LUMARC_PROGRAM(texture_decode_comp),
                plainSets<TextureInOutDescriptorSet>(), 32, 8, 8, 1),
        graphics("videoInterfaceNearest", &L::videoInterfaceNearest, LUMARC_PROGRAM(video_interface_frag),
                 videoInterfaceSet(false), 20, Target::Bgra8, Opaque),
        graphics("videoInterfaceLinear", &L::videoInterfaceLinear, LUMARC_PROGRAM(video_interface_frag),
                 videoInterfaceSet(true), 20, Target::Bgra8, Opaque),
        graphics("videoInterfacePixelScaling", &L::videoInterfacePixelScaling,
                 LUMARC_PROGRAM(video_interface_pixel_scaling_frag), videoInterfaceSet(true), 20,
                 Target::Bgra8, Opaque),
    };
}

// The three programs that exist once per sample count 2, 4 and 8; empty for any other count.
struct MultisampledPrograms {
    // Used for renderTargetCopyColorMS.
    Program copyColor;
    // Used for renderTargetCopyDepthMS.
    Program copyDepth;
    // Used for textureResolve.
    Program resolve;
};

MultisampledPrograms multisampledPrograms(uint32_t sampleCount) {
    switch (sampleCount) {
    case 2:
        return {LUMARC_PROGRAM(render_target_copy_color_ms2_frag),
                LUMARC_PROGRAM(render_target_copy_depth_ms2_frag), LUMARC_PROGRAM(texture_resolve_ms2_frag)};
    case 4:
        return {LUMARC_PROGRAM(render_target_copy_color_ms4_frag),
                LUMARC_PROGRAM(render_target_copy_depth_ms4_frag), LUMARC_PROGRAM(texture_resolve_ms4_frag)};
    case 8:
        return {LUMARC_PROGRAM(render_target_copy_color_ms8_frag),
                LUMARC_PROGRAM(render_target_copy_depth_ms8_frag), LUMARC_PROGRAM(texture_resolve_ms8_frag)};
    default:
        // Null programs tell multisamplingRecipes to leave out the three rows; this is not an
        // error.
        return {};
    }
}

// Lists the entries that are rebuilt for a sample count. With 2, 4 or 8 there are three rows more
// than with other counts, one each for copying colour, copying depth and resolving. The remaining
// rows are present for any count.
std::vector<Recipe> multisamplingRecipes(uint32_t sampleCount) {
    std::vector<Recipe> recipes = {
        graphics("fbChangesDrawColor", &L::fbChangesDrawColor, LUMARC_PROGRAM(fb_changes_draw_color_frag),
                 plainSets<FramebufferChangesDrawDescriptorSet>(), 8, Target::ColorFormat, Opaque, false,
                 Multisampled),
        graphics("fbChangesDrawDepth", &L::fbChangesDrawDepth, LUMARC_PROGRAM(fb_changes_draw_depth_frag),
                 plainSets<FramebufferChangesDrawDescriptorSet>(), 8, Target::ColorFormat, Opaque, Depth,
                 Multisampled),
        graphics("renderTargetCopyColor", &L::renderTargetCopyColor,
                 LUMARC_PROGRAM(render_target_copy_color_frag), plainSets<TextureCopyDescriptorSet>(), 4,
                 Target::ColorFormat, Opaque),
    };
    const MultisampledPrograms programs = multisampledPrograms(sampleCount);
    // When the row is left out, buildEntries does not touch the entry, so it keeps what it held
    // before and does not count as a failure.
    if (programs.copyColor.bytes != nullptr) {
        recipes.push_back(graphics("renderTargetCopyColorMS", &L::renderTargetCopyColorMS, programs.copyColor,
                                   plainSets<TextureCopyDescriptorSet>(), 4, Target::ColorFormat, Opaque,
                                   false, Multisampled));
    }
    // The plain copy keeps the default sample count and exists beside the MS copy. It asks for
    // depth, so the pipeline writes the depth target.
    recipes.push_back(graphics("renderTargetCopyDepth", &L::renderTargetCopyDepth,
                               LUMARC_PROGRAM(render_target_copy_depth_frag),
                               plainSets<TextureCopyDescriptorSet>(), 4, Target::ColorFormat, Opaque, Depth));
    if (programs.copyDepth.bytes != nullptr) {
        recipes.push_back(graphics("renderTargetCopyDepthMS", &L::renderTargetCopyDepthMS, programs.copyDepth,
                                   plainSets<TextureCopyDescriptorSet>(), 4, Target::ColorFormat, Opaque,
                                   Depth, Multisampled));
    }
    // Blended over the target, and drawn into a target with the caller's sample count.
    recipes.push_back(graphics("postProcess", &L::postProcess, LUMARC_PROGRAM(post_process_frag),
                               librarySet<PostProcessDescriptorSet>(), 0, Target::ColorFormat, Alpha, false,
                               Multisampled));
    recipes.push_back(graphics("framebufferComposition", &L::framebufferComposition,
                               LUMARC_PROGRAM(framebuffer_composition_frag), framebufferCompositionSets(), 0,
                               Target::ColorFormat, Alpha, false, Multisampled));
    recipes.push_back(compute(
        "rspVertexTestZ", &L::rspVertexTestZ, LUMARC_PROGRAM(rsp_vertex_test_z_comp),
        plainSets<RSPVertexTestZDescriptorSet, FramebufferRendererDescriptorFramebufferSet>(), 24, 1, 1, 1));
    // Takes the same sets and push size as rspVertexTestZ; just the program differs. Unlike the MS
    // copies, it is listed for any sample count.
    recipes.push_back(compute(
        "rspVertexTestZMS", &L::rspVertexTestZMS, LUMARC_PROGRAM(rsp_vertex_test_z_ms_comp),
        plainSets<RSPVertexTestZDescriptorSet, FramebufferRendererDescriptorFramebufferSet>(), 24, 1, 1, 1));
    if (programs.resolve.bytes != nullptr) {
        // The program depends on the sample count, but the row is not marked multisampled: the
        // pipeline itself draws with the default sample count.
        recipes.push_back(graphics("textureResolve", &L::textureResolve, programs.resolve,
                                   plainSets<TextureCopyDescriptorSet>(), 16, Target::ColorFormat, Opaque));
    }
    return recipes;
}

// Builds one entry; false (after one line) when its layout or pipeline could not be made.
bool buildEntry(ShaderLibrary& library, quarn::RenderDevice& device, quarn::RenderShaderFormat format,
                const quarn::RenderShader* vertexShader, const quarn::RenderMultisampling& multisampling,
                const Recipe& recipe) {
    const bool isCompute = recipe.target == Target::None;
    // Held until the function returns, so the descriptions are still alive when the device reads
    // the builder.
    const Sets sets = recipe.sets(library, device);
    quarn::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, false);
    // An empty range is never added. The range is visible to one stage, compute or pixel; the
    // shared vertex shader gets no push constants.
    if (recipe.pushSize > 0) {
        layoutBuilder.addPushConstant(0, 0, recipe.pushSize,
                                      isCompute ? quarn::RenderShaderStageFlag::COMPUTE
                                                : quarn::RenderShaderStageFlag::PIXEL);
    }
    // The position in this list is the set's position in the layout.
    for (const std::unique_ptr<RenderDescriptorSetBase>& set : sets) {
        layoutBuilder.addDescriptorSet(set->description());
    }
    layoutBuilder.end();
    std::unique_ptr<quarn::RenderPipelineLayout> layout =
        device.createPipelineLayout(layoutBuilder.pipelineLayoutDesc);

    // The embedded programs are SPIR-V, so for another format the device is handed no bytes and a
    // size of 0 rather than a binary it cannot read.
    const bool binaryKnown = format == quarn::RenderShaderFormat::SPIRV;
    const std::unique_ptr<quarn::RenderShader> shader =
        device.createShader(binaryKnown ? recipe.program.bytes : nullptr,
                            binaryKnown ? recipe.program.size : 0, isCompute ? "CSMain" : "PSMain", format);
    std::unique_ptr<quarn::RenderPipeline> pipeline;
    // The pipeline stays null when either part is missing, and the check at the end reports it.
    if (layout != nullptr && shader != nullptr) {
        if (isCompute) {
            quarn::RenderComputePipelineDesc desc;
            desc.pipelineLayout = layout.get();
            desc.computeShader = shader.get();
            desc.threadGroupSizeX = recipe.groupX;
            desc.threadGroupSizeY = recipe.groupY;
            desc.threadGroupSizeZ = recipe.groupZ;
            pipeline = device.createComputePipeline(desc);
        } else if (vertexShader != nullptr) {
            // No vertex inputs are described, so the vertex shader must produce its positions
            // without vertex buffers.
            quarn::RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = layout.get();
            desc.vertexShader = vertexShader;
            desc.pixelShader = shader.get();
            desc.primitiveTopology = quarn::RenderPrimitiveTopology::TRIANGLE_LIST;
            desc.cullMode = quarn::RenderCullMode::NONE;
            desc.depthClipEnabled = false;
            // ALWAYS together with depth writes lets the drawn depth replace whatever was stored.
            // NEVER has no effect, because the depth test is off in that case.
            desc.zFunc = recipe.depth ? quarn::RenderComparisonFunction::ALWAYS
                                      : quarn::RenderComparisonFunction::NEVER;
            desc.depthEnabled = recipe.depth;
            desc.depthWriteEnabled = recipe.depth;
            desc.depthTargetFormat =
                recipe.depth ? quarn::RenderFormat::D32_FLOAT : quarn::RenderFormat::UNKNOWN;
            // Entries without the mark keep the description's default, even when a multisampled
            // configuration was passed in.
            if (recipe.multisampled) {
                desc.multisampling = multisampling;
            }
            desc.renderTargetCount = 1;
            // Just Float32 and Bgra8 have fixed formats; ColorFormat falls through to the
            // library's own choice. None cannot get here, as it was handled as compute.
            desc.renderTargetFormat[0] =
                recipe.target == Target::Float32 ? quarn::RenderFormat::R32G32B32A32_FLOAT
                : recipe.target == Target::Bgra8 ? quarn::RenderFormat::B8G8R8A8_UNORM
                                                 : library.colorFormat();
            quarn::RenderBlendDesc& blend = desc.renderTargetBlend[0];
            blend.blendEnabled = recipe.alphaBlend;
            // With alpha blending, colour is source * a + target * (1 - a): source 0.8, a = 0.25
            // and target 0.4 give 0.2 + 0.3 = 0.5. Without it the factors ONE and ZERO would copy
            // the source, and blending is off anyway.
            blend.srcBlend = recipe.alphaBlend ? quarn::RenderBlend::SRC_ALPHA : quarn::RenderBlend::ONE;
            blend.dstBlend = recipe.alphaBlend ? quarn::RenderBlend::INV_SRC_ALPHA : quarn::RenderBlend::ZERO;
            blend.blendOp = quarn::RenderBlendOperation::ADD;
            // Source alpha is not multiplied by itself: a = 0.25 over a target alpha of 0.6 gives
            // 0.25 + 0.45 = 0.7, the combined coverage.
            blend.srcBlendAlpha = quarn::RenderBlend::ONE;
            blend.dstBlendAlpha =
                recipe.alphaBlend ? quarn::RenderBlend::INV_SRC_ALPHA : quarn::RenderBlend::ZERO;
            blend.blendOpAlpha = quarn::RenderBlendOperation::ADD;
            blend.renderTargetWriteMask = quarn::RenderColorWrite::ALL;
            pipeline = device.createGraphicsPipeline(desc);
        }
    }
    ShaderLibrary::PipelineEntry& entry = library.*recipe.entry;
    // Both members are replaced even after a failure, so an entry may end up with a layout and no
    // pipeline. On a repeated setup the old pipeline is released here, before its old layout on
    // the next line.
    entry.pipeline = std::move(pipeline);
    entry.pipelineLayout = std::move(layout);
    if (entry.pipeline == nullptr || entry.pipelineLayout == nullptr) {
        fprintf(stderr, "ShaderLibrary: the %s pipeline could not be made.\n", recipe.name);
        return false;
    }
    return true;
}

// Builds the rows in order and returns true if they all succeeded. A failed row does not stop the
// rest.
bool buildEntries(ShaderLibrary& library, quarn::RenderDevice& device, quarn::RenderShaderFormat format,
                  const quarn::RenderMultisampling& multisampling, const std::vector<Recipe>& recipes) {
    const Program vertex = LUMARC_PROGRAM(fullscreen_vert);
    const bool binaryKnown = format == quarn::RenderShaderFormat::SPIRV;
    // One vertex shader serves the graphics rows. It is freed on return, after the pipelines have
    // been created from it.
    const std::unique_ptr<quarn::RenderShader> vertexShader = device.createShader(
        binaryKnown ? vertex.bytes : nullptr, binaryKnown ? vertex.size : 0, "VSMain", format);
    bool complete = true;
    for (const Recipe& recipe : recipes) {
        // The call stands to the left of && so that it still runs after an earlier failure. The
        // other way round, the first failed row would skip those after it.
        complete = buildEntry(library, device, format, vertexShader.get(), multisampling, recipe) && complete;
    }
    return complete;
}

} // namespace

bool ShaderLibrary::setupCommonShaders(quarn::RenderInterface* renderInterface, quarn::RenderDevice* device) {
    // The samplers come first: the video interface rows take a sampler pointer from these sets
    // while they are being built.
    createSamplerSet(device, nearestSamplers, quarn::RenderFilter::NEAREST, false);
    createSamplerSet(device, linearSamplers, quarn::RenderFilter::LINEAR, true);
    bool complete = true;
    for (const SamplerSet* samplers : {&nearestSamplers, &linearSamplers}) {
        // Nine is the number of samplers addressed can return. borderBorder lies outside that
        // range and is tested on its own below.
        for (uint32_t index = 0; index < 9; ++index) {
            complete = complete && samplers->addressed(index) != nullptr;
        }
        complete = complete && samplers->borderBorder != nullptr;
    }
    if (!complete) {
        fprintf(stderr, "ShaderLibrary: the samplers could not be made.\n");
    }
    // Left at its default; no row in the common table is marked multisampled, so it is not applied
    // to a pipeline.
    const quarn::RenderMultisampling oneSample;
    // Called before complete is tested, so the entries are attempted even if a sampler is missing.
    // The result is still false in that case.
    return buildEntries(*this, *device, renderInterface->getCapabilities().shaderFormat, oneSample,
                        commonRecipes()) &&
           complete;
}

// Creates no samplers itself; rows that are given the library see it as setupCommonShaders left
// it. Calling this again with another sample count replaces the listed entries.
bool ShaderLibrary::setupMultisamplingShaders(quarn::RenderInterface* renderInterface,
                                              quarn::RenderDevice* device,
                                              const quarn::RenderMultisampling& multisampling) {
    const quarn::RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
    // For other formats a count of 0 selects no per-count programs, so their three rows are left
    // out instead of being attempted.
    const uint32_t sampleCount = format == quarn::RenderShaderFormat::SPIRV ? multisampling.sampleCount : 0;
    return buildEntries(*this, *device, format, multisampling, multisamplingRecipes(sampleCount));
}

} // namespace Lumarc
