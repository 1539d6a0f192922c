// The mod menu: the content of the configuration menu's mods tab, built in code inside the custom
// element "zorvek-mod-menu" of that menu's document. It lists the installed mods of the game in
// load order, shows the selected one's details, enables it, opens its configuration sub-menu,
// reorders mods by dragging, and installs, refreshes and opens the mods folder from its footer.
//
// The menu runs on the UI thread. update_mod_list and update_mod_menu may be called from any thread:
// they open the menu's context for the time of the call, set flags and queue an Update; the work is
// done by the UI thread's next frame.
#pragma once

#include "zorvek/ui/core/ids.hpp"
#include "zorvek/ui/core/menu_controller.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvek {
struct UiServices;
}

namespace zorvekui {

// The custom element tags of the menus' documents: "zorvek-mod-menu", "zorvek-config-sub-menu".
std::vector<CustomElement> menu_custom_elements();

// Asks for a refresh of the list at the next Update (scanning the mods folder first with rescan).
// The first call builds the menu, which needs the document holding its element loaded.
void update_mod_list(bool rescan);
// An Update without a refresh: once the game has started, it disables what may no longer be used.
void update_mod_menu();
void focus_mod_configure_button();
ContextId get_config_sub_menu_context_id();
// Tab headers lead down to the first entry, or stay auto without entries.
void update_mods_tab_navigation();
// The texture path of a mod's thumbnail: "?/mods/<id>/thumb".
std::string get_mod_thumbnail_path(std::string_view mod_id);

// Installs the files as mods: stages them behind a notification, reports staging errors, asks
// before installed mods are replaced, commits and refreshes the mod list. Nothing while the game
// runs. Staging runs on the calling thread; the prompts open on the UI thread (inline when called
// there, posted and waited for from any other thread).
void drop_files(const std::vector<std::filesystem::path>& paths);

// Fills drop_files and update_mod_menu in the shell's UI services.
void fill_mod_menu_services(zorvek::UiServices& services);

} // namespace zorvekui
