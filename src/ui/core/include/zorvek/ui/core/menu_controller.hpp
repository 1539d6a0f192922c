// The menus the UI builds at its start, and the custom element tags their documents use. The
// program names them once, before the renderer starts (set_ui_startup); each UI start (the
// renderer's init hook) then makes the menus anew:
//   1. the custom element instancers are registered with the engine context,
//   2. every menu is made, in order, and its events are registered, then every menu makes its
//      data bindings in the engine context,
//   3. after the shared style sheet is loaded, every menu loads its document, in order,
//   4. the after-documents hook runs (the prompt context is built there).
// Steps 2 to 4 run on the thread of the init hook, without the UI mutex and with no context open.
// The frames then call into the menus through the startup's frame hooks.
#pragma once

#include "uidoc/context.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/core/event_listeners.hpp"
#include "zorvek/ui/core/ids.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zorvekui {

class MenuController {
public:
    virtual ~MenuController() = default;
    virtual void load_document() = 0;
    virtual void register_events(UiEventListenerInstancer& listener) = 0;
    virtual void make_bindings(uidoc::Context& context) = 0;
};

using MenuFactory = std::unique_ptr<MenuController> (*)();

struct CustomElement {
    std::string tag;
    uidoc::ElementInstancer* instancer; // outlives every UI
};

struct UiStartup {
    std::vector<MenuFactory> menus;
    std::vector<CustomElement> elements;
    void (*after_documents)() = nullptr;

    // The frame's calls into the menus; a hook left empty is skipped.
    // The menus' contexts (none before their documents are loaded). With nothing shown before the
    // game starts a frame shows the launcher; while the game runs, Escape or the controller's menu
    // button shows the options menu unless it or its sub-menu is shown.
    ContextId (*get_launcher_context_id)() = nullptr;
    ContextId (*get_config_context_id)() = nullptr;
    ContextId (*get_config_sub_menu_context_id)() = nullptr;
    // At the start of each frame, before its events, under the UI mutex.
    void (*frame_start)() = nullptr;
    // After each frame's events: whether the last input came from a controller; a binding the scan
    // captured.
    void (*set_controller_active)(bool active) = nullptr;
    void (*apply_scanned_input)(zorvek::InputField binding) = nullptr;
};

// Replaces what each later UI start builds. Before the renderer starts (or between UIs, in tests).
void set_ui_startup(UiStartup startup);
const UiStartup& ui_startup();

} // namespace zorvekui
