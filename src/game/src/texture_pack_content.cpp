/*
 * Routes the mod system's enable, disable and reorder events for texture packs to the callbacks
 * that were last set, and registers the content and container types with the mod system. An event
 * whose callback is empty is dropped without effect.
 */
#include "zorvek/game/texture_pack_content.hpp"

#include "zorvek/mods/mod_system.hpp"

namespace zorvek {
namespace {
TexturePackCallbacks registered_texture_pack_callbacks;
} // namespace

void set_texture_pack_callbacks(const TexturePackCallbacks& callbacks) {
    registered_texture_pack_callbacks = callbacks;
}

void on_texture_pack_enabled(mods::ModContext& context, mods::ModHandle& mod) {
    if (auto enable = registered_texture_pack_callbacks.enable) {
        enable(context, mod);
    }
}

void on_texture_pack_disabled(mods::ModContext&, mods::ModHandle& mod) {
    if (auto disable = registered_texture_pack_callbacks.disable) {
        disable(mod);
    }
}

void on_texture_pack_reordered(mods::ModContext&) {
    if (auto update = registered_texture_pack_callbacks.update) {
        update();
    }
}

void register_texture_pack_content() {
    // The content type has to be registered first, because the container below lists it by the id
    // this call returns.
    const mods::ContentTypeId pack = mods::register_mod_content_type(mods::ContentType{
        "lumarc.json", true, on_texture_pack_enabled, on_texture_pack_disabled, on_texture_pack_reordered});
    mods::register_mod_container_type("lmz", {pack}, false);
}

} // namespace zorvek
