/*
 * Shows a blocking SDL error box, but first checks the environment, so that without a display SDL
 * isn't called at all.
 */
#include "zorvek/platform/message_box.hpp"

#include <SDL.h>
#include <cstdlib>

namespace zorvek::platform {
namespace {

bool can_show_boxes() {
    if (std::getenv("ZORVEK_NO_MESSAGE_BOX") != nullptr) {
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Either display is enough; a variable that is set but empty counts as missing.
    return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

} // namespace

bool show_error_box(const char* title, const char* text) {
    return can_show_boxes() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

} // namespace zorvek::platform
