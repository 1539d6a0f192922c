// The UI render interface on the render hardware interface: the engine's draws go straight into
// two persistently mapped upload buffers (one for vertices, one for indices, each draw taking the
// next range), and are drawn either into the swap-chain framebuffer or, where the device has 8
// samples, into a multisampled target that the frame's end resolves and composites over it.
//
// The multisampled target holds premultiplied colour (straight-alpha draws blended over transparent
// black), so its composite adds it with (one, one minus source alpha): blended by source alpha again
// it would come out darker than the same draws made straight into the frame.
//
// Any device object that cannot be made turns drawing off with one line on stderr; the frames then
// draw nothing and the engine is told its textures failed.
//
// Threads: made on the renderer's set-up thread; everything else on the UI thread under the UI
// mutex. Only the image queue is reached from other threads (render_textures.cpp).
#pragma once

#include "render_rules.hpp"
#include "uidoc/render_interface.hpp"
#include "zorvek/ui/core/render_interface.hpp"

#include <concurrentqueue/concurrentqueue.h>
#include <memory>
#include <quarn/render_interface.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvekui {

// What the image queue carries: an image to register, or a path to forget (release_image), in the
// order one thread queued them.
struct QueuedImage {
    ImageFromBytes image;
    bool forget_path = false;
};
using ImageQueue = moodycamel::ConcurrentQueue<QueuedImage>;

// The queue of the render interface that is current, for the fronts; null while there is none.
std::shared_ptr<ImageQueue> current_image_queue();

class RmlRenderInterface_Lumarc_impl final : public uidoc::RenderInterface {
public:
    RmlRenderInterface_Lumarc_impl(quarn::RenderInterface* render_interface, quarn::RenderDevice* device);
    ~RmlRenderInterface_Lumarc_impl() override;
    RmlRenderInterface_Lumarc_impl(const RmlRenderInterface_Lumarc_impl&) = delete;
    RmlRenderInterface_Lumarc_impl& operator=(const RmlRenderInterface_Lumarc_impl&) = delete;

    // Makes this interface's queue the one the fronts fill; the destructor withdraws it unless a
    // newer interface's took its place.
    void publish_image_queue();

    void start(quarn::RenderCommandList* command_list, uint32_t width, uint32_t height);
    void end(quarn::RenderCommandList* command_list, quarn::RenderFramebuffer* framebuffer);

    void render_geometry(const uidoc::Vertex* vertices, int vertex_count, const int* indices, int index_count,
                         uidoc::TextureHandle texture, uidoc::Vector2 translation) override;
    void enable_scissor_region(bool enable) override { scissor_enabled = enable; }
    void set_scissor_region(int x, int y, int width, int height) override {
        scissor_region = {x, y, width, height};
    }
    bool load_texture(uidoc::TextureHandle& handle, int& width, int& height,
                      const std::string& source) override;
    bool generate_texture(uidoc::TextureHandle& handle, const uint8_t* rgba, int width, int height) override;
    void release_texture(uidoc::TextureHandle handle) override;
    void set_transform(const float* matrix) override;

    bool drawing_enabled() const { return !failed; }
    uint32_t sample_count() const { return multisampling.sampleCount; }

private:
    struct DynamicBuffer {
        std::unique_ptr<quarn::RenderBuffer> buffer;
        uint64_t capacity = 0;
        uint64_t used = 0;
        uint8_t* mapped = nullptr;
        quarn::RenderBufferFlags usage = quarn::RenderBufferFlag::NONE;
    };
    struct TextureEntry {
        std::unique_ptr<quarn::RenderTexture> texture;
        std::unique_ptr<quarn::RenderDescriptorSet> descriptor_set;
        bool transitioned = false;
    };
    static constexpr uidoc::TextureHandle white_handle = 0;
    static constexpr uidoc::TextureHandle transparent_handle = 1;

    // Turns drawing off, naming what failed, once. Returns false, for the caller to return.
    bool fail(const char* what);
    template <typename Object>
    bool made(const std::unique_ptr<Object>& object, const char* what) {
        return object != nullptr || fail(what);
    }

    void create_pipeline_objects(quarn::RenderInterface* render_interface);
    std::unique_ptr<quarn::RenderPipeline> create_pipeline(const quarn::RenderMultisampling& samples,
                                                           quarn::RenderBlend colour_source);
    void create_composite_triangle();
    void create_upload_objects();
    bool create_multisample_targets(uint32_t width, uint32_t height);

    bool allocate_dynamic_buffer(DynamicBuffer& record, uint64_t size, bool map);
    bool map_dynamic_buffer(DynamicBuffer& record);
    // Where `bytes` of this draw go in the buffer, growing it first when they do not fit.
    bool reserve(DynamicBuffer& record, uint64_t bytes, uint64_t& offset);
    void unmap_dynamic_buffers();
    // The entry to draw with: the built-ins are made at their first use; a handle that is no live
    // texture gives none.
    TextureEntry* texture_for_draw(uidoc::TextureHandle handle);
    void bind_frame_state(const quarn::RenderPipeline* pipeline);

    bool upload_texture(uidoc::TextureHandle handle, const uint8_t* pixels, uint32_t width, uint32_t height);
    // Ends the upload list, runs it on the upload queue and waits for it.
    void submit_upload();
    bool enter_texture(uidoc::TextureHandle handle, std::unique_ptr<quarn::RenderTexture> texture);
    void drain_image_queue();
    void withdraw_image_queue();

    quarn::RenderDevice* device = nullptr;
    render_rules::ScissorRegion scissor_region;
    uint32_t window_width = 0, window_height = 0;
    quarn::RenderMultisampling multisampling;
    render_rules::Matrix projection = render_rules::identity();
    render_rules::Matrix transform = render_rules::identity();
    render_rules::Matrix combined = render_rules::identity();
    std::unordered_map<uidoc::TextureHandle, TextureEntry> textures;
    uidoc::TextureHandle next_texture_handle = 2;
    DynamicBuffer vertex_buffer;
    DynamicBuffer index_buffer;
    std::unique_ptr<quarn::RenderSampler> sampler;
    std::unique_ptr<quarn::RenderShader> vertex_shader;
    std::unique_ptr<quarn::RenderShader> pixel_shader;
    std::unique_ptr<quarn::RenderDescriptorSet> sampler_set;
    quarn::RenderDescriptorSetBuilder texture_set_builder;
    std::unique_ptr<quarn::RenderPipelineLayout> pipeline_layout;
    std::unique_ptr<quarn::RenderPipeline> pipeline;
    std::unique_ptr<quarn::RenderPipeline> multisampled_pipeline;
    std::unique_ptr<quarn::RenderTexture> resolve_texture;
    std::unique_ptr<quarn::RenderTexture> multisampled_texture;
    std::unique_ptr<quarn::RenderFramebuffer> multisampled_framebuffer;
    std::unique_ptr<quarn::RenderDescriptorSet> resolve_set;
    std::unique_ptr<quarn::RenderBuffer> composite_triangle;
    std::unique_ptr<quarn::RenderCommandQueue> upload_queue;
    std::unique_ptr<quarn::RenderCommandList> upload_list;
    std::unique_ptr<quarn::RenderBuffer> upload_buffer;
    std::unique_ptr<quarn::RenderCommandFence> upload_fence;
    uint64_t upload_capacity = 0;
    uint32_t texture_descriptor_index = 0;
    quarn::RenderInputSlot input_slot = {0, uint32_t(render_rules::vertex_bytes),
                                         quarn::RenderInputSlotClassification::PER_VERTEX_DATA};
    quarn::RenderCommandList* current_list = nullptr;
    bool scissor_enabled = false;
    bool failed = false;
    std::vector<std::unique_ptr<quarn::RenderBuffer>> retired_buffers;
    std::shared_ptr<ImageQueue> image_queue;
    std::unordered_map<std::string, ImageFromBytes> pending_images;
};

} // namespace zorvekui
