// Keyboard, mouse and controller in the menus: the frame routes each queued SDL event to the
// shown documents, turns controller buttons and the left stick into arrow, Return, Escape and F key
// presses (with key repeat), and keeps the input mode: mouse mode, where hovering decides, or
// keyboard/controller mode, where some element always has the focus.
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_keycode.h>

namespace uidoc {
class Document;
class Element;
} // namespace uidoc

namespace zorvekui {

// The key a controller button presses in the menus, 0 for none: the buttons bound to the menu's
// accept, apply and toggle inputs, then the D-pad.
SDL_Keycode controller_button_to_key(const SDL_ControllerButtonEvent& event);

enum class Focusability { Yes = 0, No = 1, NotInSubtree = 2 };
Focusability can_focus_element(uidoc::Element* element);
// The next tab stop after the element, wrapping through its document, in a browser's Tab order.
uidoc::Element* find_next_tab_element(uidoc::Element* element, bool forward);
// The element marked "autofocus" (the document itself first), else the first tab stop.
uidoc::Element* find_autofocus_element(uidoc::Document* document);

} // namespace zorvekui
