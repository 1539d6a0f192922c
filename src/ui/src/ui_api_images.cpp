#include "export_functions.hpp"
#include "guest_call.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <memory>

namespace zorvekui {

std::string texture_path(uint32_t texture_id) {
    return "?/mod_api/" + std::to_string(texture_id);
}

namespace exports {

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
