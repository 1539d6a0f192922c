// Where the program keeps its data, and the four settings files in it: "general.json",
// "graphics.json", "controls.json" and "sound.json".
//
// The settings live elsewhere in memory (game options, the runtime's graphics settings, the
// binding tables); this converts between them and JSON objects written with an indent of 4 and
// sorted keys. A file that cannot be read, does not parse, or holds a value of the wrong JSON type
// counts as unreadable and is replaced by its ".bak" copy, else by defaults; numbers are clamped
// to their options' ranges. Loading and saving run on the main thread.
#pragma once

#include "zorvek/game/input_bindings.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zorvek {

// The folder name under the user's data folder.
inline constexpr std::string_view data_folder_name = "Kelvrix64Roridezado";

// "portable.txt" in the working directory selects the working directory (absolute); otherwise
// $XDG_DATA_HOME, else ~/.local/share, joined with the folder name; the empty path when neither is
// known. A file-system error while looking for "portable.txt" is thrown.
std::filesystem::path get_data_folder_path();
// The base of program-relative files: empty, so they resolve against the working directory.
std::filesystem::path get_program_path();
// "assets" joined with the name.
std::filesystem::path get_asset_path(std::string_view name);

// Reads all four files from the data folder (created when missing); a file that is unreadable, with
// no readable ".bak", is replaced by defaults and written back.
void load_config();
// Writes all four files from the current values; false (after a message on stderr) when a write
// failed. Writes nothing when there is no data folder.
bool save_config();

// Reads one device member of "controls.json" into the binding tables: false when the member is
// missing or the top level is not an object. Throws nlohmann::json::type_error for a member of the
// wrong type, which makes the file unreadable.
bool load_input_bindings(const nlohmann::json& controls, std::string_view member, InputDevice device);

// Writes the JSON text to the file through a ".temp" file, keeping the previous version as ".bak".
// False when any step failed; the previous version is then still complete under its name.
bool write_settings_file(const std::filesystem::path& path, const nlohmann::json& value);

} // namespace zorvek
