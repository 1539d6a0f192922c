/*
 * Builds the raster pipelines, either from SPIR-V modules specialised for one ShaderDescription
 * or, through createPipeline, from shaders the caller supplies. The main constructor writes five
 * words of the description into the specialization constants of a vertex and a pixel module, turns
 * the results into shaders and hands them with the fixed-function switches to createPipeline. A
 * failure before that last step returns early without assigning the pipeline. generateShaderText
 * is a separate path that returns shader source for a description and creates no GPU object.
 */
#include "lumarc/shaders/raster_shader.hpp"

#include "lumarc/shaders/descriptor_sets.hpp"

#include <algorithm>
#include <cstdio>
#include <lumarc_raster_spirv/raster_spec_flat_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_vert.hpp>
#include <lumarc_raster_spirv/raster_spec_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_vert.hpp>

namespace Lumarc {

using quarn::RenderFormat;

// One vertex buffer per attribute, with the stride of its format: four floats make 16 bytes, two
// make 8. Each entry of RasterInputElements therefore starts at offset 0 of its own slot.
const std::array<quarn::RenderInputSlot, 3> RasterInputSlots = {{
    {0, 16, quarn::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, quarn::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, quarn::RenderInputSlotClassification::PER_VERTEX_DATA},
}};

const std::array<quarn::RenderInputElement, 3> RasterInputElements = {{
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
}};

// These constants are given at pipeline creation, apart from the five description words written
// into the SPIR-V beforehand. They depend on the device alone. The second is inverted: a device
// with arrayTexturesUseSlotSamplers gets 0, another gets 1.
std::vector<quarn::RenderSpecConstant> rasterSpecConstants(const quarn::RenderDevice& device) {
    const quarn::RenderDeviceCapabilities& capabilities = device.getCapabilities();
    return {{RasterTextureArraySizeSpecId,
             FramebufferRendererDescriptorTextureSet::textureCountFor(capabilities)},
            {RasterReplacementSamplersSpecId, capabilities.arrayTexturesUseSlotSamplers ? 0u : 1u}};
}

// Returns the embedded module as a word pointer with its size in bytes, the unit that
// SpirvSpecializer::parse takes. The byte arrays must be aligned to four bytes for the cast.
// Count, which names no module, gives a null pointer and size 0.
std::pair<const uint32_t*, size_t> rasterModuleWords(RasterModule module) {
    using namespace lumarc_raster_spirv;
    const auto words = [](const unsigned char* bytes, unsigned long size) {
        return std::pair<const uint32_t*, size_t>(reinterpret_cast<const uint32_t*>(bytes), size);
    };
    switch (module) {
    case RasterModule::Vertex:
        return words(raster_spec_vert_spirv, raster_spec_vert_spirv_size);
    case RasterModule::VertexFlatColor:
        return words(raster_spec_flat_vert_spirv, raster_spec_flat_vert_spirv_size);
    case RasterModule::Pixel:
        return words(raster_spec_frag_spirv, raster_spec_frag_spirv_size);
    case RasterModule::PixelMultisampled:
        return words(raster_spec_ms_frag_spirv, raster_spec_ms_frag_spirv_size);
    case RasterModule::PixelFlatColor:
        return words(raster_spec_flat_frag_spirv, raster_spec_flat_frag_spirv_size);
    case RasterModule::PixelFlatColorMultisampled:
        return words(raster_spec_flat_ms_frag_spirv, raster_spec_flat_ms_frag_spirv_size);
    case RasterModule::Count:
        break;
    }
    return {nullptr, 0};
}

// Joins the fixed-function state derived from the description with the given shaders, which must
// belong to the same description so that code and state agree. The result borrows its pointers, so
// shaders and layout must live until createPipeline has used it.
RasterPipelineDescription specialisedPipelineDescription(quarn::RenderDevice* device,
                                                         const ShaderDescription& description,
                                                         const quarn::RenderPipelineLayout* pipelineLayout,
                                                         const quarn::RenderShader* vertexShader,
                                                         const quarn::RenderShader* pixelShader,
                                                         const quarn::RenderMultisampling& multisampling) {
    const RasterPipelineSwitches switches = pipelineSwitches(description);
    RasterPipelineDescription pipeline;
    pipeline.device = device;
    pipeline.pipelineLayout = pipelineLayout;
    pipeline.vertexShader = vertexShader;
    pipeline.pixelShader = pixelShader;
    pipeline.blendWithMemory = switches.blendWithMemory;
    pipeline.cullFront = switches.cullFront;
    pipeline.noDepthClip = switches.noDepthClip;
    pipeline.depthTest = switches.depthTest;
    pipeline.depthWrite = switches.depthWrite;
    pipeline.coverageWrap = switches.coverageWrap;
    pipeline.highPrecisionColor = switches.highPrecisionColor;
    pipeline.specConstants = rasterSpecConstants(*device);
    pipeline.multisampling = multisampling;
    return pipeline;
}

std::unique_ptr<quarn::RenderPipeline>
RasterShader::createPipeline(const RasterPipelineDescription& description) {
    quarn::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = description.pipelineLayout;
    desc.vertexShader = description.vertexShader;
    desc.pixelShader = description.pixelShader;
    desc.inputSlots = RasterInputSlots.data();
    desc.inputSlotsCount = uint32_t(RasterInputSlots.size());
    desc.inputElements = RasterInputElements.data();
    desc.inputElementsCount = uint32_t(RasterInputElements.size());
    desc.primitiveTopology = quarn::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = description.cullFront ? quarn::RenderCullMode::FRONT : quarn::RenderCullMode::NONE;
    desc.frontFace = quarn::RenderFrontFace::CLOCKWISE;
    desc.depthClipEnabled = !description.noDepthClip;
    desc.depthBias = 0;
    desc.slopeScaledDepthBias = 0.0f;
    // Depth writes need the depth stage enabled even when no test is wanted, as disabling it stops
    // writes too. With depthTest off and depthWrite on, ALWAYS lets every fragment store its
    // depth; with depthTest on and depthWrite off, LESS compares and nothing is stored.
    desc.depthEnabled = description.depthTest || description.depthWrite;
    desc.depthWriteEnabled = description.depthWrite;
    desc.zFunc = description.depthTest ? quarn::RenderComparisonFunction::LESS
                                       : quarn::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.multisampling = description.multisampling;
    desc.alphaToCoverageEnabled = false;
    // The pixel shader's second output, SV_TARGET1, is the second blend source read by SRC1_ALPHA
    // and not another render target, so the count stays 1.
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] =
        description.highPrecisionColor ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    desc.logicOpEnabled = false;

    quarn::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = false;
    blend.srcBlend = quarn::RenderBlend::ONE;
    blend.dstBlend = quarn::RenderBlend::ZERO;
    blend.blendOp = quarn::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = quarn::RenderBlend::ONE;
    blend.dstBlendAlpha = quarn::RenderBlend::ZERO;
    blend.blendOpAlpha = quarn::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = quarn::RenderColorWrite::ALL;
    // Colour becomes source * a + memory * (1 - a), with a from the shader's second output. With a
    // = 0.25, a source of 0.8 over 0.4 gives 0.2 + 0.3 = 0.5. Alpha still replaces the stored
    // value unless coverageWrap is set too.
    if (description.blendWithMemory) {
        blend.blendEnabled = true;
        blend.srcBlend = quarn::RenderBlend::SRC1_ALPHA;
        blend.dstBlend = quarn::RenderBlend::INV_SRC1_ALPHA;
    }
    // Adds the new alpha to the stored one, as the source factor stays ONE. The colour factors are
    // left alone, so without blendWithMemory colour is still overwritten although blending is
    // enabled.
    if (description.coverageWrap) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = quarn::RenderBlend::ONE;
    }
    desc.specConstants = description.specConstants.data();
    desc.specConstantsCount = uint32_t(description.specConstants.size());
    return description.device->createGraphicsPipeline(desc);
}

namespace {

// Scratch of one compile thread, kept from one build to the next.
struct SpecializationScratch {
    std::array<SpecConstant, 5> constants = {{{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}}};
    std::vector<uint8_t> vertexWords;
    std::vector<uint8_t> pixelWords;
};

} // namespace

RasterShader::RasterShader(quarn::RenderDevice* device, const ShaderDescription& description,
                           const quarn::RenderPipelineLayout* pipelineLayout,
                           quarn::RenderShaderFormat shaderFormat,
                           const quarn::RenderMultisampling& multisampling, const RasterModules* spirvModules)
    : description(description), device(device) {
    // Only SPIR-V is built here: there is no shader compiler at run time.
    if (shaderFormat != quarn::RenderShaderFormat::SPIRV || spirvModules == nullptr) {
        fprintf(stderr, "RasterShader: no specialised programs for shader format %u.\n",
                uint32_t(shaderFormat));
        return;
    }
    // Each thread needs its own output vectors for specialize, and these keep their capacity
    // between builds. An element's index equals its specialization id, so this order is fixed: 0
    // and 1 the other-mode words, 2 and 3 the combine words, 4 the flags.
    thread_local SpecializationScratch scratch;
    scratch.constants[0].values[0] = description.otherModeL;
    scratch.constants[1].values[0] = description.otherModeH;
    scratch.constants[2].values[0] = description.combineL;
    scratch.constants[3].values[0] = description.combineH;
    scratch.constants[4].values[0] = description.flags;

    // One flag must choose both modules, so that a flat vertex module meets a flat pixel module.
    // The sample count affects only the pixel module: flat shading with 4 samples takes
    // VertexFlatColor and PixelFlatColorMultisampled, with 1 sample VertexFlatColor and
    // PixelFlatColor.
    const bool smooth = (description.flags & RenderFlag::SmoothShading) != 0;
    const bool multisampled = multisampling.sampleCount >= 2;
    const RasterModule vertexModule = smooth ? RasterModule::Vertex : RasterModule::VertexFlatColor;
    const RasterModule pixelModule =
        smooth ? (multisampled ? RasterModule::PixelMultisampled : RasterModule::Pixel)
               : (multisampled ? RasterModule::PixelFlatColorMultisampled : RasterModule::PixelFlatColor);
    const SpirvSpecializer& vertexSpecializer = (*spirvModules)[size_t(vertexModule)];
    const SpirvSpecializer& pixelSpecializer = (*spirvModules)[size_t(pixelModule)];
    if (!vertexSpecializer.specialize(scratch.constants.data(), 5, scratch.vertexWords, true) ||
        !pixelSpecializer.specialize(scratch.constants.data(), 5, scratch.pixelWords, true)) {
        fprintf(stderr, "RasterShader: specialising the programs of description %016llx failed.\n",
                static_cast<unsigned long long>(description.hash()));
        return;
    }
    const std::unique_ptr<quarn::RenderShader> vertexShader = device->createShader(
        scratch.vertexWords.data(), scratch.vertexWords.size(), "VSMain", quarn::RenderShaderFormat::SPIRV);
    const std::unique_ptr<quarn::RenderShader> pixelShader = device->createShader(
        scratch.pixelWords.data(), scratch.pixelWords.size(), "PSMain", quarn::RenderShaderFormat::SPIRV);
    if (vertexShader == nullptr || pixelShader == nullptr) {
        return;
    }

    const RasterPipelineDescription pipelineDescription = specialisedPipelineDescription(
        device, description, pipelineLayout, vertexShader.get(), pixelShader.get(), multisampling);
    // The two shaders are locals and are released when the constructor ends, so the pipeline has
    // to be created before that.
    pipeline = createPipeline(pipelineDescription);
}

// Takes ownership of a finished pipeline; nothing is specialised or created here.
RasterShader::RasterShader(const ShaderDescription& description,
                           std::unique_ptr<quarn::RenderPipeline> pipeline)
    : description(description), pipeline(std::move(pipeline)) {}

RasterShader::~RasterShader() = default;

// Returns the vertex source first, then the pixel source. RasterVS and RasterPS are only declared
// in the text, so their bodies have to be supplied when it is built. The sample count isn't an
// input and doesn't change the text.
std::pair<std::string, std::string> RasterShader::generateShaderText(const ShaderDescription& description) {
    const std::string preamble = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 "int select_int(bool cond, int val1, int val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 " typedef uint RenderFlags;\n"
                                 "    struct RenderParams {\n"
                                 "        uint ccL;\n"
                                 "        uint ccH;\n"
                                 "        uint omL;\n"
                                 "        uint omH;\n"
                                 "        RenderFlags flags;\n"
                                 "    };\n"
                                 "\n";
    std::string parameters = "RenderParams getRenderParams() {";
    // The text added by renderParamsText must declare the local rp, since the closing part returns
    // it; the semicolon appended next ends its last statement.
    description.renderParamsText(parameters);
    parameters += "; return rp; }";
    const bool smooth = (description.flags & RenderFlag::SmoothShading) != 0;

    std::string vertex = preamble + parameters;
    vertex +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
        "float4, "
        "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : "
        "TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : "
        "TEXCOORD,   out float4 oSmoothColor : COLOR0";
    // Both branches close the parameter list. Flat shading exports oFlatColor as COLOR1, while
    // smooth shading makes it a local whose value is dropped, so the RasterVS call below fits
    // both.
    vertex += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    vertex +=
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    std::string pixel = preamble + parameters;
    pixel +=
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
        "float4);[shader("
        "\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in "
        "float4 vertexSmoothColor : COLOR0";
    // nointerpolation keeps the colour constant across the triangle. COLOR1 has to be declared
    // under the same condition as in the vertex text, or the stages would not match.
    if (!smooth) {
        pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    // RasterPS takes a flat colour in both modes, so smooth shading passes the interpolated colour
    // twice.
    if (smooth) {
        pixel += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    // When RasterPS returns false the pixel is discarded and neither output reaches the blend
    // stage.
    pixel +=
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
        "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
        "pixelColor "
        "= resultColor;   pixelAlpha = resultAlpha;}";
    return {vertex, pixel};
}

} // namespace Lumarc
