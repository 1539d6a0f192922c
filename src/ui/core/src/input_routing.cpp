/*
 * Turns SDL events into input for the shown documents and settles whether mouse, keys or
 * controller are in charge. route_event handles one event and notes what it saw in a FrameInput;
 * finish_frame_input then works from that record, sending key repeats and updating the controller,
 * mouse and focus state. Stick deflections and controller buttons become synthetic key presses,
 * and held_key and next_repeat_time carry such a press from its start through its repeats to its
 * release.
 */
#include "zorvek/ui/core/input_routing.hpp"

#include "kavrin/time.hpp"
#include "ui_state_record.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/sdl_input.hpp"
#include "zorvek/ui/core/testing/clock.hpp"
#include "zorvek/ui/core/ui_clock.hpp"

#include <cmath>

namespace zorvekui {

namespace {

using uidoc::PropertyId;

// A stick is pressed above the first threshold and released only below the second. In between
// nothing changes, so a value wavering around 0.5 does not press again and again.
constexpr float stick_press_threshold = 0.5f;
constexpr float stick_release_threshold = 0.15f;
// Half a second until the first repeat, then twenty repeats a second.
constexpr uint64_t first_repeat_ns = 500'000'000;
constexpr uint64_t repeat_interval_ns = 50'000'000;
constexpr int64_t mouse_mode_distance = 100;

// The synthetic key that repeats (0 for none) and when it repeats next. UI thread only.
SDL_Keycode held_key = 0;
uint64_t next_repeat_time = 0;

bool bound_on_controller(zorvek::GameInput input, uint8_t button) {
    for (size_t slot = 0; slot < zorvek::bindings_per_input; ++slot) {
        const zorvek::InputField field =
            zorvek::get_input_binding(int(input), slot, zorvek::InputDevice::Controller);
        // A slot with input_type 0 never matches, so an input_id of 0 in it is not taken for
        // button 0.
        if (field.input_type != 0 && field.input_id == int32_t(button))
            return true;
    }
    return false;
}

void send_key(UIState& state, SDL_Keycode key) {
    state.context->process_key_down(convert_sdl_key(key), 0);
}

// Only one key repeats at a time: a new press replaces the held key and starts the long first
// delay again.
void press_and_repeat(UIState& state, SDL_Keycode key) {
    send_key(state, key);
    held_key = key;
    next_repeat_time = ui_time_ns() + first_repeat_ns;
}

// The arrow of a stick direction: zero counts as right or down.
SDL_Keycode stick_key(uint8_t axis, float value) {
    if (axis == SDL_CONTROLLER_AXIS_LEFTX)
        return value < 0 ? SDLK_LEFT : SDLK_RIGHT;
    return value < 0 ? SDLK_UP : SDLK_DOWN;
}

bool is_keyword(const uidoc::Element& element, PropertyId id, std::string_view keyword) {
    const uidoc::Property value = element.property(id);
    return value.unit == uidoc::Unit::Keyword && value.keyword == uidoc::keyword_index(id, keyword);
}

// The deepest focused element of the document, or the document itself.
uidoc::Element* focus_leaf(uidoc::Context& context, uidoc::Document* document) {
    uidoc::Element* focused = context.focus_element();
    // Focus may lie in another document of the same context; then the given document stands in for
    // it.
    return focused != nullptr && focused->owner_document() == document ? focused : document;
}

testing::UiClock ui_clock = nullptr;

} // namespace

uint64_t ui_time_ns() {
    return ui_clock != nullptr ? ui_clock() : kavrin::time_since_start();
}

void testing::set_ui_clock(UiClock clock) {
    ui_clock = clock;
}

void reset_key_repeat() {
    held_key = 0;
    next_repeat_time = 0;
}

// The menu bindings are checked before the D-pad, so a D-pad button bound to ACCEPT_MENU acts as
// Return and not as an arrow. A result of 0 means the button has no key.
SDL_Keycode controller_button_to_key(const SDL_ControllerButtonEvent& event) {
    using zorvek::GameInput;
    if (bound_on_controller(GameInput::ACCEPT_MENU, event.button))
        return SDLK_RETURN;
    if (bound_on_controller(GameInput::APPLY_MENU, event.button))
        return SDLK_f;
    if (bound_on_controller(GameInput::TOGGLE_MENU, event.button))
        return SDLK_ESCAPE;
    switch (event.button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return SDLK_RIGHT;
    default:
        return 0;
    }
}

void route_event(UIState& state, const SDL_Event& event, FrameInput& input) {
    const CaptureFlags capture = capture_flags(state);
    const bool capturing_input = capture.input;
    const bool capturing_mouse = capture.mouse;
    // Done before the scan check, so letting go of a button ends its repeat even while a scan is
    // running. A button without a key gives 0, which can only match when nothing is held.
    if (event.type == SDL_CONTROLLERBUTTONUP && controller_button_to_key(event.cbutton) == held_key)
        held_key = 0;
    // A binding scan takes the input: nothing reaches the documents meanwhile.
    bool forward = false;
    if (!zorvek::is_scanning_input()) {
        // The starting answer for all events; the mouse cases below replace it with the mouse
        // capture flag.
        forward = capturing_input;
        switch (event.type) {
        case SDL_KEYDOWN:
            input.key_pressed = input.non_mouse_input = true;
            if (event.key.keysym.scancode == SDL_SCANCODE_F8 && zorvek::get_debug_mode_enabled())
                state.context->set_debug_overlay_visible(!state.context->debug_overlay_visible());
            break;
        case SDL_MOUSEMOTION: {
            const int64_t dx = int64_t(event.motion.x) - state.last_mouse_position[0];
            const int64_t dy = int64_t(event.motion.y) - state.last_mouse_position[1];
            // Until the mouse is active it must get 100 units away from the recorded position.
            // Smaller moves do not update that position, so a slow drift still adds up. From 0,0 a
            // move to 60,80 just counts: 3600 + 6400 = 10000.
            if (state.mouse_active || dx * dx + dy * dy >= mouse_mode_distance * mouse_mode_distance) {
                state.last_mouse_position = {event.motion.x, event.motion.y};
                // Motion alone does not end controller use. A mouse button press does, because it
                // sets mouse_input without this check.
                if (!state.controller_active) {
                    input.mouse_input = input.mouse_moved = true;
                    forward = capturing_mouse;
                }
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            input.mouse_input = input.mouse_moved = true;
            forward = capturing_mouse;
            break;
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            forward = capturing_mouse;
            break;
        case SDL_CONTROLLERAXISMOTION: {
            const uint8_t axis = event.caxis.axis;
            if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY)
                break;
            // The raw axis runs from -32768 to 32767, so the value lies between -1 and just under
            // 1. A raw 16384 gives exactly 0.5, which is not yet a press.
            const float value = float(event.caxis.value) / 32768.0f;
            bool& held = state.stick_held[axis];
            if (std::fabs(value) > stick_press_threshold) {
                input.controller_input = input.non_mouse_input = true;
                // The stick is marked as held even when the UI does not capture input, so one
                // pushed before a menu opens does not navigate until it has been released and
                // pushed again.
                if (!held) {
                    held = true;
                    if (capturing_input)
                        press_and_repeat(state, stick_key(axis, value));
                }
            } else if (std::fabs(value) < stick_release_threshold && held) {
                held = false;
                if (stick_key(axis, value) == held_key)
                    held_key = 0;
            }
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN: {
            input.controller_input = input.non_mouse_input = true;
            const SDL_Keycode key = controller_button_to_key(event.cbutton);
            if (key != 0 && capturing_input)
                press_and_repeat(state, key);
            break;
        }
        case SDL_USEREVENT:
            // The binding scan took a stick deflection: it must not navigate as well.
            if (event.user.code == 0 || event.user.code == 1)
                state.stick_held[size_t(event.user.code)] = true;
            break;
        default:
            break;
        }
    }
    if (forward)
        process_sdl_input_event(*state.context, event);
    // Setting menu_open keeps a later event with the same FrameInput from showing the menu a
    // second time.
    if (!input.menu_open && zorvek::is_game_started() && ui_startup().get_config_context_id != nullptr) {
        const bool menu_key =
            (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) ||
            (event.type == SDL_CONTROLLERBUTTONDOWN &&
             bound_on_controller(zorvek::GameInput::TOGGLE_MENU, event.cbutton.button));
        ContextId menu = ui_startup().get_config_context_id();
        if (menu_key && menu.exists()) {
            show_context(menu);
            input.menu_open = true;
        }
    }
}

void finish_frame_input(UIState& state, const FrameInput& input) {
    // The next time is counted from the due time, not from now, which keeps the rate steady over
    // uneven frames. A press at 0 ms repeats at 500, 550 and 600 ms. Each call sends at most one
    // repeat, so missed ones follow on later calls.
    if (held_key != 0 && ui_time_ns() >= next_repeat_time) {
        send_key(state, held_key);
        next_repeat_time += repeat_interval_ns;
    }
    // Without deciding input the mode stays as it is. If controller and mouse input fall into the
    // same record, the controller wins.
    if (input.key_pressed || input.controller_input || input.mouse_input)
        state.controller_active = input.controller_input;
    if (ui_startup().set_controller_active != nullptr)
        ui_startup().set_controller_active(state.controller_active);
    const uint64_t scanned = zorvek::take_scanned_input();
    if (scanned != 0 && ui_startup().apply_scanned_input != nullptr)
        ui_startup().apply_scanned_input(zorvek::InputField::unpack(scanned));
    // Keep this order: update_focus reads the mode_changed that update_mouse_active sets, and the
    // controller_active decided above.
    state.update_mouse_active(input.mouse_moved, input.non_mouse_input);
    state.update_focus(input.non_mouse_input);
}

// Searches from the most recently shown context back. The pointer leads into shown_contexts and is
// valid only until that list changes.
const ShownContext* UIState::top_mouse_capturing() const {
    for (auto shown = shown_contexts.rbegin(); shown != shown_contexts.rend(); ++shown) {
        if (ContextId(shown->id).captures_mouse())
            return &*shown;
    }
    return nullptr;
}

// Non-mouse input wins when both flags are set. mode_changed is true only after the call in which
// the mode actually flipped.
void UIState::update_mouse_active(bool moved, bool non_mouse) {
    mode_changed = false;
    if (non_mouse) {
        mode_changed = mouse_active;
        mouse_active = false;
        mode_known = true;
    } else if (moved) {
        mode_changed = !mouse_active;
        mouse_active = true;
        mode_known = true;
    }
    // Before the first deciding input the shell keeps the cursor as it likes.
    if (mode_known)
        zorvek::set_cursor_visible(mouse_active);
    const ShownContext* top = top_mouse_capturing();
    if (top == nullptr || top->document == nullptr)
        return;
    uidoc::Element* window = top->document->get_element_by_id("window");
    if (window == nullptr)
        return;
    // Compared with the document itself, not with mode_changed, so a document that has just come
    // to the top gets the right mark although the mode did not change.
    const bool marked = window->attribute("mouse-active") != nullptr;
    if (mouse_active && !marked)
        window->set_attribute("mouse-active", "true");
    else if (!mouse_active && marked)
        window->remove_attribute("mouse-active");
}

// Keys and controllers need a focused element to act on, so a leaf that cannot take focus is
// replaced by the autofocus target. Going over to the mouse drops the focus once, at the flip, and
// later focus is left alone.
void UIState::update_focus(bool non_mouse) {
    const ShownContext* top = top_mouse_capturing();
    if (top == nullptr || top->document == nullptr)
        return;
    uidoc::Element* leaf = focus_leaf(*context, top->document);
    if (non_mouse) {
        if (can_focus_element(leaf) == Focusability::Yes)
            return;
        if (uidoc::Element* target = find_autofocus_element(top->document))
            target->focus(false);
    } else if (!controller_active && mouse_active && mode_changed) {
        leaf->blur();
    }
}

Focusability can_focus_element(uidoc::Element* element) {
    if (!element->computed().paint.visible || is_keyword(*element, PropertyId::Focus, "none"))
        return Focusability::NotInSubtree;
    return is_keyword(*element, PropertyId::TabIndex, "auto") ? Focusability::Yes : Focusability::No;
}

uidoc::Element* find_next_tab_element(uidoc::Element* element, bool forward) {
    return element->next_tab_stop(forward);
}

// Follows the tab order from the document to the first element with an autofocus attribute. If the
// order comes round to the first tab stop again, that one is returned; if it ends before that, the
// result is null.
uidoc::Element* find_autofocus_element(uidoc::Document* document) {
    uidoc::Element* element = document;
    uidoc::Element* first = nullptr;
    while (true) {
        if (element->attribute("autofocus") != nullptr)
            return element;
        element = find_next_tab_element(element, true);
        if (element == nullptr)
            return nullptr;
        // Remembering the first stop is what ends the loop when the tab order is circular. With a
        // single stop, the second step returns it.
        if (first == nullptr)
            first = element;
        else if (element == first)
            return first;
    }
}

} // namespace zorvekui
