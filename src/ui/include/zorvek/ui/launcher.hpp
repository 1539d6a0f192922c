// The launcher, the program's first screen: the user picks the cartridge image, which is checked
// and stored, sees whether a valid image is present, starts the game, opens the settings on a tab,
// and quits. Its document is "launcher.rml", its data model "launcher_model" ("qx_rom_valid",
// "version_number"), and the document raises its seven events: "select_rom", "rom_selected",
// "start_game", "open_controls", "open_settings", "open_mods" and "exit_game".
//
// Its callbacks run on the UI thread; the image check runs on the file picker's thread, which also
// shows its error box, and hands a good result to the UI thread.
#pragma once

#include "zorvek/rom.hpp"
#include "zorvek/ui/core/ids.hpp"
#include "zorvek/ui/core/menu_controller.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zorvekui {

std::unique_ptr<MenuController> create_launcher_menu();
ContextId get_launcher_context_id();

// The message a check result shows the user; none for an accepted image and for values no check
// returns.
std::optional<std::string> launcher_rom_message(zorvek::RomCheckResult result);

} // namespace zorvekui
