// The UI render interface's frame: the start and end around the engine's drawing, each draw into
// the frame's geometry buffers, and the holder the UI state keeps.
#include "render_interface_impl.hpp"
#include "zorvek/ui/core/testing/render_samples.hpp"

#include <cstdio>
#include <cstring>

namespace zorvekui {

namespace {

// Zero means no override, and the device's supported counts then decide. The value is read in the
// constructor alone, so a change reaches interfaces made afterwards and not one that already
// exists.
uint32_t forced_sample_count = 0;

// The bytes pushed for each draw: a column-major 4 by 4 matrix of 64 bytes, then the translation
// of 8. The pipeline layout in render_pipelines.cpp declares the same 72 bytes for the vertex
// shader, so the size has to change in both places together.
struct PushConstants {
    render_rules::Matrix transform;
    float translation[2];
};
static_assert(sizeof(PushConstants) == 72);
static_assert(offsetof(PushConstants, translation) == 64);

void texture_barrier(quarn::RenderCommandList* list, quarn::RenderBarrierStages stages,
                     quarn::RenderTexture* texture, quarn::RenderTextureLayout layout) {
    const quarn::RenderTextureBarrier barrier = {texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
}

void set_whole_target(quarn::RenderCommandList* list, uint32_t width, uint32_t height) {
    const quarn::RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const quarn::RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
    list->setScissors(&scissor, 1);
}

} // namespace

namespace testing {
void force_ui_sample_count(uint32_t count) {
    forced_sample_count = count;
}
} // namespace testing

// The sample count is settled first because it decides which pipelines create_pipeline_objects
// makes. The geometry buffers are made unmapped, since start maps them for each frame. A failure
// skips the later steps and leaves their members null, which is why start checks failed before it
// uses them.
RmlRenderInterface_Lumarc_impl::RmlRenderInterface_Lumarc_impl(quarn::RenderInterface* render_interface,
                                                               quarn::RenderDevice* device)
    : device(device), image_queue(std::make_shared<ImageQueue>(1024)) {
    multisampling.sampleCount = render_rules::sample_count(
        device->getSampleCountsSupported(quarn::RenderFormat::B8G8R8A8_UNORM), forced_sample_count);
    vertex_buffer.usage = quarn::RenderBufferFlag::VERTEX;
    index_buffer.usage = quarn::RenderBufferFlag::INDEX;
    if (!allocate_dynamic_buffer(vertex_buffer, render_rules::initial_vertex_capacity, false) ||
        !allocate_dynamic_buffer(index_buffer, render_rules::initial_index_capacity, false))
        return;
    create_pipeline_objects(render_interface);
    if (!failed)
        create_upload_objects();
}

RmlRenderInterface_Lumarc_impl::~RmlRenderInterface_Lumarc_impl() {
    withdraw_image_queue();
}

bool RmlRenderInterface_Lumarc_impl::fail(const char* what) {
    // Only the first failure is printed. The text completes this sentence, so callers pass a verb
    // phrase such as "map a geometry buffer".
    if (!failed)
        std::fprintf(stderr, "UI drawing is off: cannot %s.\n", what);
    failed = true;
    return false;
}

// Replaces the record's buffer with an empty one. Capacity and used drop to zero before the new
// buffer is checked, so after a failure the record claims no room. Bytes already written are not
// copied over, because the draws that need them keep the old buffer.
bool RmlRenderInterface_Lumarc_impl::allocate_dynamic_buffer(DynamicBuffer& record, uint64_t size, bool map) {
    if (record.mapped != nullptr) {
        record.buffer->unmap();
        record.mapped = nullptr;
    }
    // Draws recorded earlier in the frame still read the old buffer.
    if (record.buffer != nullptr)
        retired_buffers.push_back(std::move(record.buffer));
    quarn::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = quarn::RenderHeapType::UPLOAD;
    desc.flags = record.usage;
    record.buffer = device->createBuffer(desc);
    record.capacity = 0;
    record.used = 0;
    if (!made(record.buffer, "make a geometry buffer"))
        return false;
    record.capacity = size;
    return !map || map_dynamic_buffer(record);
}

bool RmlRenderInterface_Lumarc_impl::map_dynamic_buffer(DynamicBuffer& record) {
    record.mapped = static_cast<uint8_t*>(record.buffer->map());
    return record.mapped != nullptr || fail("map a geometry buffer");
}

// Hands out the next free range and advances used. With 1000 of 1024 bytes used, a request for 100
// does not fit, so a buffer sized from 1100 replaces the old one and the offset comes back as 0.
// On failure the offset is left as it was.
bool RmlRenderInterface_Lumarc_impl::reserve(DynamicBuffer& record, uint64_t bytes, uint64_t& offset) {
    if (record.used + bytes > record.capacity &&
        !allocate_dynamic_buffer(record, render_rules::grown_capacity(record.used + bytes), true))
        return false;
    offset = record.used;
    record.used += bytes;
    return true;
}

// Skips a record that is not mapped, so start can also call it when only the first of its two
// mappings succeeded.
void RmlRenderInterface_Lumarc_impl::unmap_dynamic_buffers() {
    for (DynamicBuffer* record : {&vertex_buffer, &index_buffer}) {
        if (record->mapped != nullptr) {
            record->buffer->unmap();
            record->mapped = nullptr;
        }
    }
}

// Called by start when the size differs from the last frame's. The stored size begins at 0 by 0,
// so the first frame with a real size makes the targets.
bool RmlRenderInterface_Lumarc_impl::create_multisample_targets(uint32_t width, uint32_t height) {
    // The framebuffer refers to the old multisampled texture, so it goes before that texture is
    // replaced.
    multisampled_framebuffer.reset();
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = quarn::RenderFormat::B8G8R8A8_UNORM;
    desc.flags = quarn::RenderTextureFlag::RENDER_TARGET;
    desc.committed = true;
    resolve_texture = device->createTexture(desc);
    desc.multisampling = multisampling;
    multisampled_texture = device->createTexture(desc);
    if (!made(resolve_texture, "make the resolve target") ||
        !made(multisampled_texture, "make the multisampled target"))
        return false;
    const quarn::RenderTexture* attachments[] = {multisampled_texture.get()};
    quarn::RenderFramebufferDesc framebuffer_desc;
    framebuffer_desc.colorAttachments = attachments;
    framebuffer_desc.colorAttachmentsCount = 1;
    multisampled_framebuffer = device->createFramebuffer(framebuffer_desc);
    if (!made(multisampled_framebuffer, "make the multisampled framebuffer"))
        return false;
    // Points the composite's descriptor at the new texture; otherwise resolve_set would go on
    // naming the one just destroyed.
    resolve_set->setTexture(texture_descriptor_index, resolve_texture.get(),
                            quarn::RenderTextureLayout::SHADER_READ);
    return true;
}

void RmlRenderInterface_Lumarc_impl::bind_frame_state(const quarn::RenderPipeline* frame_pipeline) {
    current_list->setPipeline(frame_pipeline);
    current_list->setGraphicsPipelineLayout(pipeline_layout.get());
    current_list->setGraphicsDescriptorSet(sampler_set.get(), 0);
}

// Opens the frame. current_list is set only once the targets and both mappings have succeeded, and
// render_geometry and end return at once while it is null, so a start that stops part way gives an
// empty frame.
void RmlRenderInterface_Lumarc_impl::start(quarn::RenderCommandList* command_list, uint32_t width,
                                           uint32_t height) {
    if (failed)
        return;
    const bool multisampled = multisampling.sampleCount > 1;
    if (multisampled && (width != window_width || height != window_height) &&
        !create_multisample_targets(width, height))
        return;
    window_width = width;
    window_height = height;
    projection = render_rules::projection(width, height);
    // The engine's transform carries over from the previous frame, so it has to be combined again
    // with the new projection.
    combined = render_rules::multiply(projection, transform);
    // Dropping the retired buffers and rewinding both live ones to offset 0 requires that the GPU
    // has finished the previous frame's commands; nothing here waits for it.
    retired_buffers.clear();
    vertex_buffer.used = 0;
    index_buffer.used = 0;
    if (!map_dynamic_buffer(vertex_buffer) || !map_dynamic_buffer(index_buffer)) {
        unmap_dynamic_buffers();
        return;
    }
    current_list = command_list;
    if (multisampled) {
        texture_barrier(current_list, quarn::RenderBarrierStage::GRAPHICS, multisampled_texture.get(),
                        quarn::RenderTextureLayout::COLOR_WRITE);
        current_list->setFramebuffer(multisampled_framebuffer.get());
        current_list->clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
        bind_frame_state(multisampled_pipeline.get());
    } else {
        // No framebuffer is set on this path: the draws go into the one the caller has already
        // bound on the list.
        bind_frame_state(pipeline.get());
    }
}

// Closes the frame on the list given to start; the list passed here is not used. It does not look
// at failed, so after a failure in mid-frame the buffers are still unmapped and, with
// multisampling, the draws made so far are still composited.
void RmlRenderInterface_Lumarc_impl::end(quarn::RenderCommandList*, quarn::RenderFramebuffer* framebuffer) {
    if (current_list == nullptr)
        return;
    if (multisampling.sampleCount > 1) {
        const quarn::RenderTextureBarrier to_resolve[] = {
            {multisampled_texture.get(), quarn::RenderTextureLayout::RESOLVE_SOURCE},
            {resolve_texture.get(), quarn::RenderTextureLayout::RESOLVE_DEST},
        };
        current_list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        current_list->resolveTexture(resolve_texture.get(), multisampled_texture.get());
        texture_barrier(current_list, quarn::RenderBarrierStage::GRAPHICS, resolve_texture.get(),
                        quarn::RenderTextureLayout::SHADER_READ);
        current_list->setFramebuffer(framebuffer);
        bind_frame_state(pipeline.get());
        current_list->setGraphicsDescriptorSet(resolve_set.get(), 1);
        // The last draw may have left a smaller scissor on the list, which would cut the
        // composite.
        set_whole_target(current_list, window_width, window_height);
        const quarn::RenderVertexBufferView view = {quarn::RenderBufferReference(composite_triangle.get()),
                                                    60};
        current_list->setVertexBuffers(0, &view, 1, &input_slot);
        // The triangle's corners are already in clip space, so the identity and a zero translation
        // leave them where they are, whatever transform the engine last set.
        const PushConstants constants = {render_rules::identity(), {0.0f, 0.0f}};
        current_list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        current_list->drawInstanced(3, 1, 0, 0);
    }
    unmap_dynamic_buffers();
    current_list = nullptr;
}

// Records one draw. The checks and the texture lookup come before any buffer space is taken, so a
// draw that they skip uses none.
void RmlRenderInterface_Lumarc_impl::render_geometry(const uidoc::Vertex* vertices, int vertex_count,
                                                     const int* indices, int index_count,
                                                     uidoc::TextureHandle texture,
                                                     uidoc::Vector2 translation) {
    if (current_list == nullptr || failed || vertex_count <= 0 || index_count <= 0)
        return;
    const std::optional<quarn::RenderRect> scissor =
        render_rules::draw_scissor(scissor_enabled, scissor_region, window_width, window_height);
    if (!scissor)
        return;
    TextureEntry* entry = texture_for_draw(texture);
    if (entry == nullptr)
        return;
    const uint64_t vertex_bytes = uint64_t(vertex_count) * render_rules::vertex_bytes;
    const uint64_t index_bytes = uint64_t(index_count) * render_rules::index_bytes;
    uint64_t vertex_offset = 0, index_offset = 0;
    if (!reserve(vertex_buffer, vertex_bytes, vertex_offset) ||
        !reserve(index_buffer, index_bytes, index_offset))
        return;
    // The mapped pointers are read only after reserve, which may have put a new buffer in place.
    std::memcpy(vertex_buffer.mapped + vertex_offset, vertices, vertex_bytes);
    std::memcpy(index_buffer.mapped + index_offset, indices, index_bytes);

    // The first draw with a texture moves it to the shader-read layout; the flag spares later
    // draws, in this frame or another, the same barrier.
    if (!entry->transitioned) {
        texture_barrier(current_list, quarn::RenderBarrierStage::GRAPHICS, entry->texture.get(),
                        quarn::RenderTextureLayout::SHADER_READ);
        entry->transitioned = true;
    }
    const quarn::RenderViewport viewport = {0.0f, 0.0f, float(window_width), float(window_height),
                                            0.0f, 1.0f};
    current_list->setViewports(&viewport, 1);
    current_list->setScissors(&*scissor, 1);
    // Both views start at this draw's own offsets, so indices that count from the draw's first
    // vertex work unchanged and the draw call passes zero for its first index and base vertex.
    const quarn::RenderIndexBufferView index_view = {
        quarn::RenderBufferReference(index_buffer.buffer.get(), index_offset), uint32_t(index_bytes),
        quarn::RenderFormat::R32_UINT};
    current_list->setIndexBuffer(&index_view);
    const quarn::RenderVertexBufferView vertex_view = {
        quarn::RenderBufferReference(vertex_buffer.buffer.get(), vertex_offset), uint32_t(vertex_bytes)};
    current_list->setVertexBuffers(0, &vertex_view, 1, &input_slot);
    current_list->setGraphicsDescriptorSet(entry->descriptor_set.get(), 1);
    const PushConstants constants = {combined, {translation.x, translation.y}};
    current_list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    current_list->drawIndexedInstanced(uint32_t(index_count), 1, 0, 0, 0);
}

// A null matrix means no transform. The new matrix applies to the draws that follow; those already
// recorded keep the constants pushed with them.
void RmlRenderInterface_Lumarc_impl::set_transform(const float* matrix) {
    if (matrix != nullptr)
        std::memcpy(transform.data(), matrix, sizeof(transform));
    else
        transform = render_rules::identity();
    combined = render_rules::multiply(projection, transform);
}

RmlRenderInterface_Lumarc::RmlRenderInterface_Lumarc() = default;
RmlRenderInterface_Lumarc::~RmlRenderInterface_Lumarc() = default;

// The new interface publishes its queue before the assignment destroys the old one. The old
// destructor then finds a newer queue in place and leaves it, so the fronts are not left without a
// queue during the swap.
void RmlRenderInterface_Lumarc::init(quarn::RenderInterface* render_interface, quarn::RenderDevice* device) {
    auto fresh = std::make_unique<RmlRenderInterface_Lumarc_impl>(render_interface, device);
    fresh->publish_image_queue();
    impl = std::move(fresh);
}

// impl is null before init and after reset, so start, end and get_rml_interface may be called only
// between the two.
void RmlRenderInterface_Lumarc::start(quarn::RenderCommandList* command_list, int width, int height) {
    impl->start(command_list, uint32_t(width), uint32_t(height));
}

void RmlRenderInterface_Lumarc::end(quarn::RenderCommandList* command_list,
                                    quarn::RenderFramebuffer* framebuffer) {
    impl->end(command_list, framebuffer);
}

uidoc::RenderInterface& RmlRenderInterface_Lumarc::get_rml_interface() {
    return *impl;
}

void RmlRenderInterface_Lumarc::reset() {
    impl.reset();
}

std::unique_ptr<UiRenderer> make_lumarc_ui_renderer() {
    return std::make_unique<RmlRenderInterface_Lumarc>();
}

} // namespace zorvekui
