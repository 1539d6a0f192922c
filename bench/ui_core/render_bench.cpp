// The UI render interface beside what it stands in for, on whatever device the loader offers
// (lavapipe here): recording a frame of 2,000 draws and 40,000 vertices through the interface
// against the same draws recorded with direct quarn calls and no per-draw bookkeeping; writing the
// geometry of a few large draws through it against memcpy of the same bytes into a mapped buffer; and
// a whole UI frame through the 4-sample target, its resolve and composite, submitted and waited for,
// against an empty full-screen pass submitted and waited for.
#include "uidoc/render_interface.hpp"
#include "zorvek/ui/core/render_interface.hpp"
#include "zorvek/ui/core/testing/render_samples.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan.hpp>
#include <random>
#include <vector>
#include <zorvek_ui_core_shaders/ui_frag.hpp>
#include <zorvek_ui_core_shaders/ui_vert.hpp>

namespace {

using namespace quarn;

constexpr uint32_t frame_width = 1920, frame_height = 1080;
// A quad has 4 vertices and 6 indices, so 5 quads give 20 and 30. The three constants must change
// together: 2,000 draws make 40,000 vertices and 60,000 indices.
constexpr int draw_count = 2000, vertices_per_draw = 20, indices_per_draw = 30;

// Five 16 x 16 quads per draw at random places.
struct Geometry {
    std::vector<uidoc::Vertex> vertices;
    std::vector<int> indices;

    // The vertices of all draws lie one after another, while the indices start again at 0 for each
    // draw. A draw must therefore be given the address of its own first vertex, not that of the
    // whole array.
    Geometry(int draws, int quads_per_draw) {
        std::mt19937 random(7);
        // The upper bounds leave room for the quad's 16 pixels, so no quad crosses the right or
        // bottom edge of the target.
        std::uniform_real_distribution<float> x(0.0f, float(frame_width - 16)),
            y(0.0f, float(frame_height - 16));
        for (int quad = 0; quad < draws * quads_per_draw; ++quad) {
            const float left = x(random), top = y(random);
            // The cast wraps, so the red value repeats every 256 quads: quad 257 gets 1.
            const uidoc::Colour colour = {uint8_t(quad), 128, 200, 160};
            vertices.push_back({{left, top}, colour, {0, 0}});
            vertices.push_back({{left + 16, top}, colour, {1, 0}});
            vertices.push_back({{left + 16, top + 16}, colour, {1, 1}});
            vertices.push_back({{left, top + 16}, colour, {0, 1}});
        }
        for (int draw = 0; draw < draws; ++draw) {
            for (int quad = 0; quad < quads_per_draw; ++quad) {
                // Two triangles that share the diagonal from corner 0 to corner 2. For quad 3 of a
                // draw the indices are 12, 13, 14 and 12, 14, 15.
                for (int corner : {0, 1, 2, 0, 2, 3})
                    indices.push_back(quad * 4 + corner);
            }
        }
    }
};

// The device, a B8G8R8A8 target standing for the swap-chain image, and the UI render interface.
struct Bench {
    // Members are destroyed in reverse order of declaration, so the framebuffer and target go
    // before the device that made them, and the device before its interface. Keep this order when
    // adding members.
    std::unique_ptr<RenderInterface> render_interface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    Geometry frame{draw_count, vertices_per_draw / 4};
    // Stays false when the constructor returns early. The device objects may then be null, so each
    // benchmark checks this before using them.
    bool ready = false;

    Bench() {
        render_interface = createVulkanInterface();
        // The device is created inside the condition, and only if there is an interface to create
        // it from.
        if (render_interface == nullptr || (device = render_interface->createDevice()) == nullptr)
            return;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = frame_width;
        desc.height = frame_height;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(desc);
        // The descriptor holds only a pointer to this array, so the array has to live until
        // createFramebuffer has returned.
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = attachments;
        framebuffer_desc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebuffer_desc);
        ready = framebuffer != nullptr;
    }

    // The list recording with the target set, as the present pass hands it to the UI.
    void begin_frame() {
        list->begin();
        // The barrier brings the target into the colour-write layout before it is set as the
        // framebuffer and drawn to.
        const RenderTextureBarrier barrier = {target.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(framebuffer.get());
    }
    // Waiting on the fence puts the device's work into the measured time, and it means the list
    // has finished running before the next frame records into it again.
    void submit_and_wait() {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }
    // Splits the geometry into equal slices, so draws must be the count the geometry was built
    // with. For the 2,000-draw frame that is 40,000 / 2,000 = 20 vertices and 30 indices; draw 3
    // starts at vertex 60 and index 90.
    void draw_through(zorvekui::RmlRenderInterface_Lumarc& ui, const Geometry& geometry, int draws) {
        ui.start(list.get(), int(frame_width), int(frame_height));
        uidoc::RenderInterface& rml = ui.get_rml_interface();
        const int vertices = int(geometry.vertices.size()) / draws,
                  indices = int(geometry.indices.size()) / draws;
        for (int draw = 0; draw < draws; ++draw) {
            rml.render_geometry(&geometry.vertices[size_t(draw) * vertices], vertices,
                                &geometry.indices[size_t(draw) * indices], indices, 0, {0.0f, 0.0f});
        }
        ui.end(list.get(), framebuffer.get());
    }
};

// One device serves all benchmarks and is created on first use, as is the frame geometry. A failed
// start is kept too: it is not tried again, and each later benchmark skips.
Bench& bench() {
    static Bench instance;
    return instance;
}

// The forced sample count is in place while the interface is constructed and initialised, then
// goes back to 0 so that it does not carry over to later code.
std::unique_ptr<zorvekui::RmlRenderInterface_Lumarc> make_ui(uint32_t samples) {
    zorvekui::testing::force_ui_sample_count(samples);
    auto ui = std::make_unique<zorvekui::RmlRenderInterface_Lumarc>();
    ui->init(bench().render_interface.get(), bench().device.get());
    zorvekui::testing::force_ui_sample_count(0);
    return ui;
}

// Frames of the draws through the UI render interface, recorded only or also run on the device.
void draw_ui_frames(benchmark::State& state, uint32_t samples, const Geometry& geometry, int draws,
                    bool submit) {
    Bench& b = bench();
    if (!b.ready)
        return state.SkipWithError("no Vulkan device");
    // Made before the loop, so creating the interface's device objects in init is not part of a
    // frame's time.
    auto ui = make_ui(samples);
    for (auto _ : state) {
        b.begin_frame();
        b.draw_through(*ui, geometry, draws);
        b.list->end();
        // Without this the list is closed and recorded again in the next iteration without ever
        // running, so only the processor's recording work is timed.
        if (submit)
            b.submit_and_wait();
    }
}

void BM_RecordFrameThroughTheUiInterface(benchmark::State& state) {
    // One sample and no submission, to compare with BM_RecordFrameWithDirectCalls, which also
    // records without running the list.
    draw_ui_frames(state, 1, bench().frame, draw_count, false);
    state.SetItemsProcessed(state.iterations() * draw_count);
}
BENCHMARK(BM_RecordFrameThroughTheUiInterface)->Unit(benchmark::kMicrosecond);

// The same draws with the interface's pipeline state made here and recorded straight: no texture
// lookup, scissor, growth check or transition per draw.
void BM_RecordFrameWithDirectCalls(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready)
        return state.SkipWithError("no Vulkan device");
    RenderDevice& device = *b.device;
    auto vertex_shader =
        device.createShader(zorvek_ui_core_shaders::ui_vert_spirv, zorvek_ui_core_shaders::ui_vert_spirv_size,
                            "main", RenderShaderFormat::SPIRV);
    auto pixel_shader =
        device.createShader(zorvek_ui_core_shaders::ui_frag_spirv, zorvek_ui_core_shaders::ui_frag_spirv_size,
                            "main", RenderShaderFormat::SPIRV);
    auto sampler = device.createSampler(RenderSamplerDesc{});
    RenderDescriptorSetBuilder sampler_builder, texture_builder;
    const RenderSampler* samplers[] = {sampler.get()};
    sampler_builder.begin();
    sampler_builder.addImmutableSampler(1, samplers);
    sampler_builder.end();
    texture_builder.begin();
    texture_builder.addTexture(2);
    texture_builder.end();
    auto sampler_set = device.createDescriptorSet(sampler_builder.descriptorSetDesc);
    auto texture_set = device.createDescriptorSet(texture_builder.descriptorSetDesc);
    RenderPipelineLayoutBuilder layout_builder;
    layout_builder.begin(false, true);
    // 72 bytes are 18 floats, the size of the constants array pushed with each draw.
    layout_builder.addPushConstant(0, 0, 72, RenderShaderStageFlag::VERTEX);
    // The order of these two calls sets the indices used while recording: the sampler set is 0 and
    // the texture set is 1.
    layout_builder.addDescriptorSet(sampler_builder.descriptorSetDesc);
    layout_builder.addDescriptorSet(texture_builder.descriptorSetDesc);
    layout_builder.end();
    auto layout = device.createPipelineLayout(layout_builder.pipelineLayoutDesc);
    // The stride and offsets must match uidoc::Vertex: 8 bytes of position at 0, 4 of colour at 8
    // and 8 of texture coordinates at 12, 20 in all.
    const RenderInputSlot slot = {0, 20, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
                                           {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12}};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertex_shader.get();
    desc.pixelShader = pixel_shader.get();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    // Must be the format of the target made in Bench, since begin_frame sets that target as the
    // framebuffer.
    desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    desc.renderTargetCount = 1;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    auto pipeline = device.createGraphicsPipeline(desc);
    const uint64_t vertex_bytes = b.frame.vertices.size() * sizeof(uidoc::Vertex);
    const uint64_t index_bytes = b.frame.indices.size() * sizeof(int);
    RenderBufferDesc buffer_desc;
    buffer_desc.heapType = RenderHeapType::UPLOAD;
    buffer_desc.size = vertex_bytes;
    buffer_desc.flags = RenderBufferFlag::VERTEX;
    auto vertex_buffer = device.createBuffer(buffer_desc);
    // The descriptor is used again for the index buffer: size and flags are replaced, and the
    // upload heap type carries over.
    buffer_desc.size = index_bytes;
    buffer_desc.flags = RenderBufferFlag::INDEX;
    auto index_buffer = device.createBuffer(buffer_desc);
    if (!pipeline || !vertex_buffer || !index_buffer || !sampler_set || !texture_set)
        return state.SkipWithError("the pipeline could not be made");
    // A 4 x 4 identity matrix, 16 floats, followed by two zeros.
    const float constants[18] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    const RenderViewport viewport = {0, 0, float(frame_width), float(frame_height), 0, 1};
    const RenderRect scissor = {0, 0, int32_t(frame_width), int32_t(frame_height)};
    // With the 20-byte vertex a draw takes 20 * 20 = 400 vertex bytes and 30 * 4 = 120 index
    // bytes, so draw 3 starts at offsets 1,200 and 360.
    const uint32_t draw_vertex_bytes = vertices_per_draw * sizeof(uidoc::Vertex);
    const uint32_t draw_index_bytes = indices_per_draw * sizeof(int);
    for (auto _ : state) {
        b.begin_frame();
        // Both buffers are mapped and unmapped once per frame, outside the draw loop, so the
        // mapping cost is spread over 2,000 draws.
        auto* vertices = static_cast<uint8_t*>(vertex_buffer->map());
        auto* indices = static_cast<uint8_t*>(index_buffer->map());
        b.list->setPipeline(pipeline.get());
        b.list->setGraphicsPipelineLayout(layout.get());
        // The sampler set is bound once per frame; the texture set is bound again for each draw
        // below.
        b.list->setGraphicsDescriptorSet(sampler_set.get(), 0);
        for (int draw = 0; draw < draw_count; ++draw) {
            const uint64_t vertex_offset = uint64_t(draw) * draw_vertex_bytes;
            const uint64_t index_offset = uint64_t(draw) * draw_index_bytes;
            std::memcpy(vertices + vertex_offset, &b.frame.vertices[size_t(draw) * vertices_per_draw],
                        draw_vertex_bytes);
            std::memcpy(indices + index_offset, &b.frame.indices[size_t(draw) * indices_per_draw],
                        draw_index_bytes);
            // Viewport, scissor, texture set and constants hold the same values for each draw but
            // are still recorded each time, so their calls are part of the cost per draw.
            b.list->setViewports(&viewport, 1);
            b.list->setScissors(&scissor, 1);
            // The views start at the draw's own bytes. That is why the indices can start at 0 in
            // each draw and why the draw call needs no first index or vertex offset.
            const RenderIndexBufferView index_view = {RenderBufferReference(index_buffer.get(), index_offset),
                                                      draw_index_bytes, RenderFormat::R32_UINT};
            b.list->setIndexBuffer(&index_view);
            const RenderVertexBufferView vertex_view = {
                RenderBufferReference(vertex_buffer.get(), vertex_offset), draw_vertex_bytes};
            b.list->setVertexBuffers(0, &vertex_view, 1, &slot);
            b.list->setGraphicsDescriptorSet(texture_set.get(), 1);
            b.list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
            b.list->drawIndexedInstanced(indices_per_draw, 1, 0, 0, 0);
        }
        vertex_buffer->unmap();
        index_buffer->unmap();
        // The list is closed but not submitted, so the time covers the copies and the recording
        // only.
        b.list->end();
    }
    state.SetItemsProcessed(state.iterations() * draw_count);
}
BENCHMARK(BM_RecordFrameWithDirectCalls)->Unit(benchmark::kMicrosecond);

// Eight draws of 50,000 vertices: the copies into the mapped buffers outweigh the recording.
const Geometry& large_draws() {
    // 8 * 12,500 = 100,000 quads, which make 400,000 vertices and 600,000 indices. They are built
    // once and shared by the two benchmarks below.
    static const Geometry geometry(8, 12500);
    return geometry;
}

// With 20-byte vertices and 4-byte indices this is 8,000,000 + 2,400,000 = 10,400,000 bytes per
// frame.
uint64_t large_draw_bytes() {
    return large_draws().vertices.size() * sizeof(uidoc::Vertex) + large_draws().indices.size() * sizeof(int);
}

void BM_WriteGeometryThroughTheUiInterface(benchmark::State& state) {
    // The 8 must equal the draw count given to the constructor in large_draws, because
    // draw_through divides the geometry by it. The geometry is built while the arguments are
    // evaluated, before any timing starts.
    draw_ui_frames(state, 1, large_draws(), 8, false);
    state.SetBytesProcessed(int64_t(state.iterations() * large_draw_bytes()));
}
BENCHMARK(BM_WriteGeometryThroughTheUiInterface)->Unit(benchmark::kMicrosecond);

void BM_WriteGeometryWithMemcpy(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready)
        return state.SkipWithError("no Vulkan device");
    RenderBufferDesc desc;
    desc.heapType = RenderHeapType::UPLOAD;
    // One buffer takes both arrays, with the indices directly after the vertices.
    desc.size = large_draw_bytes();
    auto buffer = b.device->createBuffer(desc);
    // Mapped once for the whole run, so the loop times nothing but the two copies.
    auto* mapped = static_cast<uint8_t*>(buffer->map());
    const Geometry& geometry = large_draws();
    const size_t vertex_bytes = geometry.vertices.size() * sizeof(uidoc::Vertex);
    for (auto _ : state) {
        std::memcpy(mapped, geometry.vertices.data(), vertex_bytes);
        std::memcpy(mapped + vertex_bytes, geometry.indices.data(), geometry.indices.size() * sizeof(int));
        // Makes the compiler treat the written memory as read, so it can't drop or merge the
        // copies of successive iterations.
        benchmark::ClobberMemory();
    }
    buffer->unmap();
    state.SetBytesProcessed(int64_t(state.iterations() * large_draw_bytes()));
}
BENCHMARK(BM_WriteGeometryWithMemcpy)->Unit(benchmark::kMicrosecond);

void BM_FullUiFrameWith4SampleComposite(benchmark::State& state) {
    // Unlike the recording benchmarks this one submits each frame and waits for it, so the time
    // includes the device's work at 4 samples.
    draw_ui_frames(state, 4, bench().frame, draw_count, true);
}
BENCHMARK(BM_FullUiFrameWith4SampleComposite)->Unit(benchmark::kMillisecond);

// Goes through the same begin, submit and wait as the full frame but only clears the target, so it
// shows what the round trip to the device costs without any draws.
void BM_EmptyFullScreenPass(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready)
        return state.SkipWithError("no Vulkan device");
    for (auto _ : state) {
        b.begin_frame();
        b.list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        b.list->end();
        b.submit_and_wait();
    }
}
BENCHMARK(BM_EmptyFullScreenPass)->Unit(benchmark::kMillisecond);

} // namespace
