// The options menu: the document "config_menu.rml" in one UI context, with its tab set (0 general,
// 1 controls, 2 graphics, 3 sound, 4 mods, 5 debug), its ten named events and its six data models;
// and the operations other parts call: closing (asking first when graphics settings were changed
// and not applied), the quit prompt, choosing a tab, the fullscreen toggle, the end of a binding
// scan, the controller flag of the navigation help and the graphics tab's refresh once the renderer
// is up.
//
// Everything here runs on the UI thread (the frame's events, callbacks and tasks). The shell's main
// thread and the graphics thread reach the menu through the UiServices members, which post their
// call to the UI thread, or, while no UI exists, do what can be done without one.
#pragma once

#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/core/ids.hpp"

#include <memory>
#include <string>
#include <vector>

namespace uidoc {
class ElementTabSet;
class DataModelHandle;
} // namespace uidoc

namespace zorvek {
struct UiServices;
}

namespace merva64 {
// "Are you sure you want to quit?": Quit ends the program, Cancel keeps it running.
void open_quit_game_prompt();
} // namespace merva64

namespace zorvekui {

class MenuController;
struct UiStartup;

std::unique_ptr<MenuController> create_config_menu();
// None before the document is loaded.
ContextId get_config_context_id();
// The document's tab set "config_tabset"; null without one.
uidoc::ElementTabSet* get_config_tabset();
// 1 to 5 select that tab, anything else tab 0.
void set_config_tab(int tab);
// Saves the settings and hides the menu (showing the launcher when no game runs); first asks
// whether to apply or discard graphics settings that differ from the renderer's.
void close_config_menu();
// Flips windowed and fullscreen in the edited graphics settings and applies them all.
void toggle_fullscreen();
void apply_scanned_input(zorvek::InputField binding);
void cancel_scanning_input();
void set_controller_active(bool active);
// The multisampling and sample-position flags from the renderer, and the edited graphics
// settings from the current ones.
void sync_graphics_options();

// The debug tab: the warp table's names for the chosen area and scene, the three indices, and
// the time the time request carries. Lives for the process; its model handle for the UI's life.
struct DebugTabState {
    std::vector<std::string> area_names, scene_names, entrance_names;
    int area_index = 0, scene_index = 0, entrance_index = 0;
    int debug_time_day = 1, debug_time_hour = 12, debug_time_minute = 0;

    // The scene and entrance names of the chosen area and scene; an area or scene the table does
    // not have keeps the lists as they are.
    void update_lists();
};
DebugTabState& debug_tab_state();

// The options menu (added to the startup's menus) and its entries into the frames.
void fill_config_menu_startup(UiStartup& startup);
// gfx_init, open_quit_game_prompt, cancel_scanning_input and toggle_fullscreen.
void fill_config_menu_services(zorvek::UiServices& services);

} // namespace zorvekui
