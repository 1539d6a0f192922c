/*
 * Makes textures from guest bytes, releases them and shows them in image views. The guest knows a
 * texture by its number and the render interface knows it by the path texture_path builds from
 * that number. Creation copies the guest bytes to a staging buffer, takes an id, queues the image
 * under its path and returns the id. Destruction takes the id out of the live set and releases the
 * image while it holds the lock that allocation also needs.
 */
#include "export_functions.hpp"
#include "guest_call.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/render_interface.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zorvekui {

// Id 7 gives "?/mod_api/7". Creation, release and image views must all use this one mapping, or
// they would name different images.
std::string texture_path(uint32_t texture_id) {
    return "?/mod_api/" + std::to_string(texture_id);
}

namespace {

// Ids are never reused: the counter only grows (and wraps after 2^32 textures).
struct TextureIds {
    std::mutex mutex;
    uint32_t next = 0;
    std::unordered_set<uint32_t> live;
};

// The local static is built at the first call, and the language makes that construction happen
// once even with several threads.
TextureIds& texture_ids() {
    static TextureIds ids;
    return ids;
}

uint32_t allocate_texture_id() {
    TextureIds& ids = texture_ids();
    std::lock_guard lock(ids.mutex);
    // The first texture gets id 0, so 0 is an ordinary id and cannot stand for failure.
    const uint32_t id = ids.next++;
    ids.live.insert(id);
    return id;
}

// The calling thread's copy of the guest bytes, whose capacity stays for its next texture.
const std::vector<uint8_t>& staged_guest_bytes(const GuestCall& call, uint32_t address, uint32_t count,
                                               std::string_view reason) {
    // The check comes before the resize, so a refused range neither grows the buffer nor starts a
    // copy.
    call.check_range(address, count, reason);
    thread_local std::vector<uint8_t> staging;
    // The returned reference names a buffer that the next call on the same thread overwrites, so a
    // caller must finish with the bytes before it stages others.
    staging.resize(count);
    zorvek::copy_from_guest(call.rdram, zorvek::sign_extend_address(address), staging.data(), count);
    return staging;
}

} // namespace

namespace exports {

// Refused requests take no id: the size and the range are checked first.
void create_texture_rgba32(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_texture_rgba32");
    const uint32_t width = call.word(1), height = call.word(2);
    const uint64_t count = uint64_t(width) * height * 4;
    if (count > UINT32_MAX)
        call.fail("texture size is too large");
    const std::vector<uint8_t>& pixels =
        staged_guest_bytes(call, call.word(0), uint32_t(count), "invalid pixel address");
    const uint32_t id = allocate_texture_id();
    queue_image_from_bytes_rgba32(texture_path(id), pixels, int32_t(width), int32_t(height));
    call.return_word(id);
}

void create_texture_image_bytes(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_texture_image_bytes");
    const std::vector<uint8_t>& bytes =
        staged_guest_bytes(call, call.word(0), call.word(1), "invalid image address");
    const uint32_t id = allocate_texture_id();
    queue_image_from_bytes_file(texture_path(id), bytes);
    call.return_word(id);
}

void destroy_texture(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "release_texture");
    const uint32_t id = call.word(0);
    const std::string path = texture_path(id);
    TextureIds& ids = texture_ids();
    // The release happens under the lock, so a texture made meanwhile waits until it is done.
    std::lock_guard lock(ids.mutex);
    // erase returns the number of ids removed. It is 0 for an id that was not handed out and for
    // one already destroyed, so a second destroy fails before it reaches release_image.
    if (ids.live.erase(id) == 0)
        call.fail("attempted to destroy texture that doesn't exist!");
    release_image(path);
}

void create_imageview(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_imageview");
    ContextId context = call.creation_context(0);
    Element* parent = call.parent(1, context);
    Image* image = context.create_image(parent, texture_path(call.word(2)));
    call.return_word(image->get_resource_id().slot_map_key);
}

void set_imageview_texture(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_imageview_texture");
    call.element(0, "attempted to set texture of non-element")->set_src(texture_path(call.word(1)));
}

} // namespace exports

} // namespace zorvekui
