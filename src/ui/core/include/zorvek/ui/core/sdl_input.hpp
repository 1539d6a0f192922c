// SDL events as input calls on an engine context, and the key, button and modifier conversions.
#pragma once

#include "uidoc/event.hpp"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_keycode.h>

namespace uidoc {
class Context;
}

namespace zorvekui {

// Passes the event to the context; true when the context did not consume it, and for events it
// does not take (controller and user events among them). Mouse positions are scaled from window
// to drawable pixels (the context is as large as the framebuffer).
bool process_sdl_input_event(uidoc::Context& context, const SDL_Event& event);
// Unknown for every key the table in sdl_input.cpp does not list.
uidoc::KeyIdentifier convert_sdl_key(SDL_Keycode key);
// 1 left -> 0, 3 right -> 1, 2 middle -> 2, anything else 3.
int convert_sdl_mouse_button(uint8_t button);
// Ctrl, Shift, Alt, Caps Lock and Num Lock from SDL's modifier state (the GUI keys are left out).
int get_sdl_key_modifier_state();

} // namespace zorvekui
