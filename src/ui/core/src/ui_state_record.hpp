// The one UI state, reached under the UI mutex while a UI exists.
#pragma once

#include "uidoc/context.hpp"
#include "zorvek/ui/core/event_listeners.hpp"
#include "zorvek/ui/core/ids.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/ui_state.hpp"

#include <SDL2/SDL_events.h>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorvekui {

struct ShownContext {
    ContextId id;
    uidoc::Document* document;
};

// Whether some shown context captures input, and the mouse.
struct CaptureFlags {
    bool input = false;
    bool mouse = false;
};

// The interfaces are declared before the engine context, which uses them, so they outlive it.
struct UIState {
    bool mode_changed = false;
    std::vector<ShownContext> shown_contexts;
    bool mode_known = false;
    bool mouse_active = false;
    bool controller_active = false;
    std::array<bool, 2> stick_held{};
    std::array<int32_t, 2> last_mouse_position{};
    UiEventListenerInstancer instancer;
    std::unique_ptr<uidoc::SystemInterface> system_interface;
    std::unique_ptr<UiRenderer> renderer;
    std::unique_ptr<uidoc::Context> context;
    // The startup's menus, in its order; their data models live in the context.
    std::vector<std::unique_ptr<MenuController>> menus;
    std::array<int, 2> last_frame_size{};
    CaptureFlags capture; // as last read from the shown contexts

    void update_mouse_active(bool moved, bool non_mouse);
    // Keyboard or controller input keeps an element focused; a change to mouse mode in this frame
    // (mode_changed) gives the focus up.
    void update_focus(bool non_mouse);
    // The topmost shown context that captures the mouse; none without one.
    const ShownContext* top_mouse_capturing() const;
};

// Under the UI mutex: the state, null while no UI exists.
UIState* ui_state();

// Under the UI mutex: the shown contexts' capture flags, read from them again only after a change
// (every routed event asks).
CaptureFlags capture_flags(UIState& state);
// A shown context's capture flags may have changed: a show, a hide or a flag set. Any thread.
void note_capture_change();

// What one frame's events decided.
struct FrameInput {
    // The options menu or its sub-menu was shown when the frame began: the menu key is theirs then.
    bool menu_open = false;
    bool key_pressed = false;
    bool controller_input = false;
    bool non_mouse_input = false;
    bool mouse_input = false;
    bool mouse_moved = false;
};
// Routes one event taken from the queue.
void route_event(UIState& state, const SDL_Event& event, FrameInput& input);
// After the queue is empty: key repeat, the controller-active flag, the input mode and focus.
void finish_frame_input(UIState& state, const FrameInput& input);
// Forgets a held synthetic key (a new UI starts without one).
void reset_key_repeat();

} // namespace zorvekui
