// The UI's textures: the two built-ins (handle 0 white, 1 transparent), images registered under a
// texture path through the image queue, and the pixels the engine generates (glyph atlas pages).
// Every upload runs on the render interface's own copy queue and is waited for before its slot
// returns, so no texture is drawn before its copy has finished; the first draw that uses a texture
// moves it to the shader-read layout.
#include "lumarc/textures/texture.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "render_interface_impl.hpp"
#include "uidoc/context.hpp"
#include "zorvek/ui/core/ui_host.hpp"

#include <cstring>
#include <mutex>

namespace zorvekui {

namespace {

// Guards the pointer alone, not the queue behind it: users copy the pointer out under the lock and
// work on the queue after letting go.
std::mutex image_queue_slot_mutex;
std::shared_ptr<ImageQueue> image_queue_slot; // under image_queue_slot_mutex

// With no queue published the image is dropped without a word. The local shared_ptr keeps the
// queue alive through the call even if the interface withdraws it meanwhile.
void enqueue(QueuedImage queued) {
    if (std::shared_ptr<ImageQueue> queue = current_image_queue())
        queue->enqueue(std::move(queued));
}

} // namespace

// Returns a copy made under the lock, so the caller holds its own share of the queue; null while
// none is published.
std::shared_ptr<ImageQueue> current_image_queue() {
    std::lock_guard lock(image_queue_slot_mutex);
    return image_queue_slot;
}

// Replaces whatever queue was published before, so images queued from now on go to this interface.
void RmlRenderInterface_Lumarc_impl::publish_image_queue() {
    std::lock_guard lock(image_queue_slot_mutex);
    image_queue_slot = image_queue;
}

// Clears the slot only while it still holds this interface's queue; if another interface has
// published since, that one stays in place.
void RmlRenderInterface_Lumarc_impl::withdraw_image_queue() {
    std::lock_guard lock(image_queue_slot_mutex);
    if (image_queue_slot == image_queue)
        image_queue_slot.reset();
}

// The bytes are copied, so the caller's span may end on return. The size is given as 0 x 0 because
// load_texture takes it from the decoded texture.
void queue_image_from_bytes_file(std::string_view path, std::span<const uint8_t> bytes) {
    enqueue({{ImageFromBytes::EncodedFile, 0, 0, std::string(path), {bytes.begin(), bytes.end()}}});
}

// Nothing is checked here: load_texture applies rgba32_image_usable, so a wrong size shows up as a
// failed load. A 2 x 2 image needs exactly 16 bytes.
void queue_image_from_bytes_rgba32(std::string_view path, std::span<const uint8_t> bytes, int32_t width,
                                   int32_t height) {
    enqueue({{ImageFromBytes::Rgba32, width, height, std::string(path), {bytes.begin(), bytes.end()}}});
}

bool release_image(std::string_view path) {
    if (!current_image_queue())
        return false;
    // Queued before the release is posted, so the reload the release causes finds the path forgotten.
    QueuedImage forget;
    forget.image.path = path;
    forget.forget_path = true;
    enqueue(std::move(forget));
    // The task may run after the caller's string_view has ended, so it carries its own copy of the
    // path.
    return post_ui_task([source = std::string(path)] {
        if (uidoc::Context* context = main_context())
            context->release_texture(source);
    });
}

// The list is made from the queue, so a failure to make the queue has to stop here.
void RmlRenderInterface_Lumarc_impl::create_upload_objects() {
    upload_queue = device->createCommandQueue(quarn::RenderCommandListType::COPY);
    if (!made(upload_queue, "make the upload queue"))
        return;
    upload_list = upload_queue->createCommandList();
    upload_fence = device->createCommandFence();
    made(upload_list, "make the upload command list") && made(upload_fence, "make the upload fence");
}

// Expects a list that was begun and recorded. It blocks until the fence signals, and both upload
// paths rely on that: afterwards the staging memory may be freed or overwritten.
void RmlRenderInterface_Lumarc_impl::submit_upload() {
    upload_list->end();
    const quarn::RenderCommandList* lists[] = {upload_list.get()};
    upload_queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, upload_fence.get());
    upload_queue->waitForCommandFence(upload_fence.get());
}

// Brings the queued entries into pending_images. try_emplace keeps the image already there, so a
// second image for a path counts only if a forget entry came between the two.
void RmlRenderInterface_Lumarc_impl::drain_image_queue() {
    QueuedImage queued;
    while (image_queue->try_dequeue(queued)) {
        if (queued.forget_path) {
            pending_images.erase(queued.image.path);
            continue;
        }
        // The key needs its own copy, since the image, its path included, is moved into the map by
        // the same call.
        std::string path = queued.image.path;
        pending_images.try_emplace(std::move(path), std::move(queued.image));
    }
}

// Takes ownership of the texture and files it with its descriptor set under the handle. The flag
// starts false because no draw has moved the texture to the shader-read layout yet. If the set
// can't be made, the texture is destroyed on return.
bool RmlRenderInterface_Lumarc_impl::enter_texture(uidoc::TextureHandle handle,
                                                   std::unique_ptr<quarn::RenderTexture> texture) {
    std::unique_ptr<quarn::RenderDescriptorSet> set =
        device->createDescriptorSet(texture_set_builder.descriptorSetDesc);
    if (!made(set, "make a texture's descriptor set"))
        return false;
    set->setTexture(texture_descriptor_index, texture.get(), quarn::RenderTextureLayout::SHADER_READ);
    // A handle already entered keeps its texture; the new one dies here.
    textures.try_emplace(handle, TextureEntry{std::move(texture), std::move(set), false});
    return true;
}

// A source with no registered image still succeeds, with the transparent texture at 1 x 1; false
// means an earlier failure, or an image that was unusable or could not be uploaded. The outputs
// are written only on success.
bool RmlRenderInterface_Lumarc_impl::load_texture(uidoc::TextureHandle& handle, int& width, int& height,
                                                  const std::string& source) {
    if (failed)
        return false;
    // Drained at each load, so an image queued just before the document asks for it is found.
    drain_image_queue();
    const auto found = pending_images.find(source);
    if (found == pending_images.end()) {
        handle = transparent_handle;
        width = height = 1;
        return true;
    }
    // A reference, not a move: the image stays pending, so the same source can be loaded again
    // until a forget entry erases it.
    const ImageFromBytes& image = found->second;
    std::unique_ptr<Lumarc::Texture> decoded;
    // Filled while the copy is recorded and read when it runs, so it has to live until
    // submit_upload has waited.
    std::unique_ptr<quarn::RenderBuffer> staging;
    upload_list->begin();
    if (image.type == ImageFromBytes::Rgba32) {
        if (render_rules::rgba32_image_usable(image, device->getCapabilities().maxTextureSize)) {
            decoded = std::make_unique<Lumarc::Texture>();
            if (!decoded->setRGBA32(device, upload_list.get(), image.bytes.data(), uint32_t(image.width),
                                    uint32_t(image.height), uint32_t(image.width) * 4, staging))
                decoded.reset();
        }
    } else if (image.type == ImageFromBytes::EncodedFile) {
        decoded = Lumarc::TextureCache::loadTextureFromBytes(device, upload_list.get(), image.bytes, staging);
    }
    // Runs even when nothing was decoded, because the list was begun above and must be ended
    // before the next upload begins it.
    submit_upload();
    staging.reset();
    if (decoded == nullptr || decoded->texture == nullptr)
        return false;
    const uidoc::TextureHandle issued = next_texture_handle++;
    if (!enter_texture(issued, std::move(decoded->texture)))
        return false;
    handle = issued;
    // Only the texture member was moved out of decoded, so its size can still be read.
    width = int(decoded->width);
    height = int(decoded->height);
    return true;
}

// An empty request gets the built-in white texture, even after a failure. Negative sizes are
// refused before the casts, where -1 would become 4294967295.
bool RmlRenderInterface_Lumarc_impl::generate_texture(uidoc::TextureHandle& handle, const uint8_t* rgba,
                                                      int width, int height) {
    if (width == 0 || height == 0) {
        handle = white_handle;
        return true;
    }
    if (failed || width < 0 || height < 0)
        return false;
    handle = next_texture_handle++;
    return upload_texture(handle, rgba, uint32_t(width), uint32_t(height));
}

// Expects width x height x 4 tightly packed bytes. The pixels go through the shared upload buffer
// into a new texture, which is entered under the caller's handle once the copy has finished.
bool RmlRenderInterface_Lumarc_impl::upload_texture(uidoc::TextureHandle handle, const uint8_t* pixels,
                                                    uint32_t width, uint32_t height) {
    const uint32_t max_size = device->getCapabilities().maxTextureSize;
    if (width > max_size || height > max_size)
        return false;
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
    std::unique_ptr<quarn::RenderTexture> texture = device->createTexture(desc);
    if (!made(texture, "make a texture"))
        return false;

    // For 100 x 10 pixels a row has 400 bytes and a pitch of 512, so 5120 bytes are needed. A
    // 64-pixel row is exactly 256 bytes and needs no padding.
    const render_rules::UploadLayout layout = render_rules::upload_layout(width, height);
    // Starting from 0, those 5120 bytes make a buffer of 7680. The old buffer can be replaced at
    // once because each earlier upload was waited for.
    if (layout.needed > upload_capacity) {
        const uint64_t capacity = render_rules::upload_capacity(upload_capacity, layout.needed);
        quarn::RenderBufferDesc buffer_desc;
        buffer_desc.size = capacity;
        buffer_desc.heapType = quarn::RenderHeapType::UPLOAD;
        upload_buffer = device->createBuffer(buffer_desc);
        // Stays 0 if making the buffer fails, so the stored capacity never describes a buffer that
        // doesn't exist.
        upload_capacity = 0;
        if (!made(upload_buffer, "make the upload buffer"))
            return false;
        upload_capacity = capacity;
    }
    auto* mapped = static_cast<uint8_t*>(upload_buffer->map());
    if (mapped == nullptr)
        return fail("map the upload buffer");
    if (layout.one_piece) {
        std::memcpy(mapped, pixels, layout.needed);
    } else {
        // The source is packed and the buffer is not: at 100 pixels wide, row 1 is read at byte
        // 400 and written at byte 512.
        for (uint64_t row = 0; row < height; ++row)
            std::memcpy(mapped + row * layout.row_pitch, pixels + row * layout.row_bytes, layout.row_bytes);
    }
    upload_buffer->unmap();

    upload_list->begin();
    // The texture has to be in the copy-destination layout before the copy is recorded.
    const quarn::RenderTextureBarrier to_copy = {texture.get(), quarn::RenderTextureLayout::COPY_DEST};
    upload_list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    // The footprint takes its row length in pixels, hence the pitch divided by 4: 512 bytes are
    // 128 pixels.
    upload_list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture.get()),
                                   quarn::RenderTextureCopyLocation::PlacedFootprint(
                                       upload_buffer.get(), quarn::RenderFormat::R8G8B8A8_UNORM, width,
                                       height, 1, uint32_t(layout.row_pitch / 4)));
    submit_upload();
    return enter_texture(handle, std::move(texture));
}

// The built-ins are kept, as texts and documents may share them; an unknown handle erases nothing.
void RmlRenderInterface_Lumarc_impl::release_texture(uidoc::TextureHandle handle) {
    if (handle == white_handle || handle == transparent_handle)
        return;
    textures.erase(handle);
}

// The built-ins are uploaded by the first draw that asks for them. Null means an unknown handle or
// a failed upload, so the caller has to check.
RmlRenderInterface_Lumarc_impl::TextureEntry*
RmlRenderInterface_Lumarc_impl::texture_for_draw(uidoc::TextureHandle handle) {
    auto found = textures.find(handle);
    if (found == textures.end() && (handle == white_handle || handle == transparent_handle)) {
        const uint8_t white[] = {255, 255, 255, 255}, transparent[] = {0, 0, 0, 0};
        if (!upload_texture(handle, handle == white_handle ? white : transparent, 1, 1))
            return nullptr;
        // The upload entered the texture in the map, so the earlier end iterator is looked up
        // afresh.
        found = textures.find(handle);
    }
    return found != textures.end() ? &found->second : nullptr;
}

} // namespace zorvekui
