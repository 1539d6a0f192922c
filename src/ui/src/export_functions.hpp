// The host function of every UI export, under its export name without "zorvekui_".
#pragma once

#include "zorvek/context.hpp"

namespace zorvekui::exports {

#define ZORVEKUI_EXPORT(number, name, ...) void name(uint8_t* rdram, zorvek_context* ctx);
#define ZORVEKUI_STYLE_EXPORT(number, name, form) void set_##name(uint8_t* rdram, zorvek_context* ctx);
#include "image_exports.inc"
#include "ui_exports.inc"
#undef ZORVEKUI_EXPORT
#undef ZORVEKUI_STYLE_EXPORT

} // namespace zorvekui::exports
