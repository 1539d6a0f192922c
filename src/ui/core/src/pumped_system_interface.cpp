#include "zorvek/ui/core/pumped_system_interface.hpp"

#include "uidoc/system_interface_sdl.hpp"
#include "zorvek/game/sdl_events.hpp"

#include <SDL2/SDL.h>
#include <string>

namespace zorvekui {

namespace {

// SDL's cursors, used by posted work on the main thread only. Made there by the
// first such work and never destroyed: the process's end frees them after SDL has gone.
uidoc::SystemInterface_SDL& main_thread_sdl() {
    static auto* sdl = new uidoc::SystemInterface_SDL;
    return *sdl;
}

} // namespace

double PumpedSystemInterface::elapsed_time() {
    return uidoc::sdl_elapsed_time();
}

void PumpedSystemInterface::set_mouse_cursor(std::string_view name) {
    zorvek::post_to_event_pump([cursor = std::string(name)] { main_thread_sdl().set_mouse_cursor(cursor); });
}

void PumpedSystemInterface::set_clipboard_text(std::string_view text) {
    zorvek::set_clipboard_text_later(std::string(text));
}

void PumpedSystemInterface::get_clipboard_text(std::string& text) {
    text = zorvek::clipboard_text();
}

void capture_mouse_later(bool capture) {
    zorvek::post_to_event_pump([capture] { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); });
}

} // namespace zorvekui
