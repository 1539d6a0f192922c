// The fixed GPU state the UI draws with: one sampler, the shaders, the sampler set (set 0), the
// texture-set layout (set 1, one set per texture), the pipeline layout, the pipelines and the
// full-screen triangle of the multisampled composite.
#include "render_interface_impl.hpp"

#include <cstring>
#include <zorvek_ui_core_shaders/ui_frag.hpp>
#include <zorvek_ui_core_shaders/ui_vert.hpp>

namespace zorvekui {

namespace {

// These binding numbers must match the ones compiled into the shaders. The sampler sits in set 0
// and the texture in set 1, so the two numbers belong to different sets.
constexpr uint32_t sampler_binding = 1;
constexpr uint32_t texture_binding = 2;
constexpr uint32_t push_constant_bytes = 72; // the combined matrix, then the translation

// The vertex as the engine delivers it (uidoc::Vertex, static_assert'ed there).
const quarn::RenderInputElement input_elements[] = {
    {"POSITION", 0, 0, quarn::RenderFormat::R32G32_FLOAT, 0, 0},
    {"COLOR", 0, 1, quarn::RenderFormat::R8G8B8A8_UNORM, 0, 8},
    {"TEXCOORD", 0, 2, quarn::RenderFormat::R32G32_FLOAT, 0, 12},
};

// Covers the whole target with texture coordinate (0, 0) at its top-left and (1, 1) at its
// bottom-right, through the identity matrix.
const uidoc::Vertex composite_vertices[] = {
    {{-1.0f, 1.0f}, {255, 255, 255, 255}, {0.0f, 0.0f}},
    {{-1.0f, -3.0f}, {255, 255, 255, 255}, {0.0f, 2.0f}},
    {{3.0f, 1.0f}, {255, 255, 255, 255}, {2.0f, 0.0f}},
};
// Three vertices of 20 bytes: 8 for the position, 4 for the colour, 8 for the texture coordinate.
// The frame's end passes the same 60 as the size of its vertex view.
static_assert(sizeof(composite_vertices) == 60);

} // namespace

// Builds in order of dependence: the pipelines need the layout and shaders, and the layout needs
// both set descriptions. The first object that cannot be made sets failed and ends the function,
// so the constructor goes no further.
void RmlRenderInterface_Lumarc_impl::create_pipeline_objects(quarn::RenderInterface* render_interface) {
    // The description's defaults are the rest: linear filters and mips, no anisotropy or comparison,
    // an opaque black border and the whole LOD range.
    quarn::RenderSamplerDesc sampler_desc;
    // With clamping, linear filtering at a texture's edge repeats the edge texels instead of
    // mixing in those of the opposite side.
    sampler_desc.addressU = quarn::RenderTextureAddressMode::CLAMP;
    sampler_desc.addressV = quarn::RenderTextureAddressMode::CLAMP;
    sampler_desc.addressW = quarn::RenderTextureAddressMode::CLAMP;
    sampler = device->createSampler(sampler_desc);
    if (!made(sampler, "make the sampler"))
        return;

    // The shaders exist as SPIR-V alone.
    if (render_interface->getCapabilities().shaderFormat != quarn::RenderShaderFormat::SPIRV) {
        fail("draw with a render interface that takes no SPIR-V shaders");
        return;
    }
    vertex_shader = device->createShader(zorvek_ui_core_shaders::ui_vert_spirv,
                                         zorvek_ui_core_shaders::ui_vert_spirv_size, "main",
                                         quarn::RenderShaderFormat::SPIRV);
    pixel_shader = device->createShader(zorvek_ui_core_shaders::ui_frag_spirv,
                                        zorvek_ui_core_shaders::ui_frag_spirv_size, "main",
                                        quarn::RenderShaderFormat::SPIRV);
    if (!made(vertex_shader, "make the vertex shader") || !made(pixel_shader, "make the pixel shader"))
        return;

    quarn::RenderDescriptorSetBuilder sampler_set_builder;
    sampler_set_builder.begin();
    const quarn::RenderSampler* samplers[] = {sampler.get()};
    // An immutable sampler is part of the set's layout, so nothing has to write a sampler into the
    // set afterwards.
    sampler_set_builder.addImmutableSampler(sampler_binding, samplers);
    sampler_set_builder.end();
    sampler_set = device->createDescriptorSet(sampler_set_builder.descriptorSetDesc);
    if (!made(sampler_set, "make the sampler set"))
        return;

    // This builder is a member, unlike the sampler's, because its description outlives this
    // function: sets made later for textures must have the layout the pipelines were built with.
    // The index it returns is the slot setTexture writes to.
    texture_set_builder.begin();
    texture_descriptor_index = texture_set_builder.addTexture(texture_binding);
    texture_set_builder.end();

    quarn::RenderPipelineLayoutBuilder layout_builder;
    layout_builder.begin(false, true);
    layout_builder.addPushConstant(0, 0, push_constant_bytes, quarn::RenderShaderStageFlag::VERTEX);
    // The order of these two calls gives the set numbers: the sampler becomes set 0 and the
    // texture set 1, as the draws bind them.
    layout_builder.addDescriptorSet(sampler_set_builder.descriptorSetDesc);
    layout_builder.addDescriptorSet(texture_set_builder.descriptorSetDesc);
    layout_builder.end();
    pipeline_layout = device->createPipelineLayout(layout_builder.pipelineLayoutDesc);
    if (!made(pipeline_layout, "make the pipeline layout"))
        return;

    // With one sample the documents are drawn straight into the frame. The multisampled pipeline,
    // resolve set and triangle stay null, and the frame's start and end use them only when the
    // count is above 1.
    if (multisampling.sampleCount == 1) {
        pipeline = create_pipeline(quarn::RenderMultisampling{}, quarn::RenderBlend::SRC_ALPHA);
        made(pipeline, "make the pipeline");
        return;
    }
    // The documents are drawn into the multisampled target; the single-sampled pipeline only
    // composites its premultiplied colour.
    multisampled_pipeline = create_pipeline(multisampling, quarn::RenderBlend::SRC_ALPHA);
    pipeline = create_pipeline(quarn::RenderMultisampling{}, quarn::RenderBlend::ONE);
    if (!made(multisampled_pipeline, "make the multisampled pipeline") ||
        !made(pipeline, "make the composite pipeline"))
        return;
    // The set holds no texture yet; create_multisample_targets writes one in when the first
    // frame's size is known.
    resolve_set = device->createDescriptorSet(texture_set_builder.descriptorSetDesc);
    if (!made(resolve_set, "make the resolve set"))
        return;
    create_composite_triangle();
}

// The two uses differ in samples and in the source colour factor. White at alpha 0.5 drawn with
// SRC_ALPHA over transparent black stores colour 0.5 and alpha 0.5. Composited over black with ONE
// it stays 0.5, where SRC_ALPHA would halve it again to 0.25.
std::unique_ptr<quarn::RenderPipeline>
RmlRenderInterface_Lumarc_impl::create_pipeline(const quarn::RenderMultisampling& samples,
                                                quarn::RenderBlend colour_source) {
    quarn::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipeline_layout.get();
    desc.vertexShader = vertex_shader.get();
    desc.pixelShader = pixel_shader.get();
    desc.depthClipEnabled = false;
    // Without a depth test, overlapping draws are layered in the order they are recorded.
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.stencilEnabled = false;
    desc.multisampling = samples;
    desc.primitiveTopology = quarn::RenderPrimitiveTopology::TRIANGLE_LIST;
    // Either winding is drawn, so a transform that mirrors an element does not make it vanish.
    desc.cullMode = quarn::RenderCullMode::NONE;
    desc.frontFace = quarn::RenderFrontFace::CLOCKWISE;
    desc.renderTargetFormat[0] = quarn::RenderFormat::B8G8R8A8_UNORM;
    desc.renderTargetCount = 1;
    quarn::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = colour_source;
    blend.dstBlend = quarn::RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = quarn::RenderBlendOperation::ADD;
    // Alpha builds up as coverage: 0.5 drawn over 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75. The
    // composite relies on it, as one minus this alpha is the share of the frame that shows
    // through.
    blend.srcBlendAlpha = quarn::RenderBlend::ONE;
    blend.dstBlendAlpha = quarn::RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = quarn::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = quarn::RenderColorWrite::ALL;
    desc.depthTargetFormat = quarn::RenderFormat::UNKNOWN;
    desc.inputSlots = &input_slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = input_elements;
    desc.inputElementsCount = uint32_t(std::size(input_elements));
    return device->createGraphicsPipeline(desc);
}

// Written once and then only read, so unlike the geometry buffers it is unmapped straight away and
// never rewound.
void RmlRenderInterface_Lumarc_impl::create_composite_triangle() {
    quarn::RenderBufferDesc desc;
    desc.size = sizeof(composite_vertices);
    desc.heapType = quarn::RenderHeapType::UPLOAD;
    desc.flags = quarn::RenderBufferFlag::VERTEX;
    composite_triangle = device->createBuffer(desc);
    if (!made(composite_triangle, "make the composite triangle"))
        return;
    void* mapped = composite_triangle->map();
    if (mapped == nullptr) {
        fail("map the composite triangle");
        return;
    }
    std::memcpy(mapped, composite_vertices, sizeof(composite_vertices));
    composite_triangle->unmap();
}

} // namespace zorvekui
