// Test support: the game the launcher checks images for and starts, in place of the first
// supported game.
#pragma once

#include <string>

namespace zorvekui::testing {

// An empty id restores the first supported game.
void set_launcher_game_id(std::string game_id);

} // namespace zorvekui::testing
