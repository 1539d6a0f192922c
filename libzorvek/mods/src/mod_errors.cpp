/*
 * Turns the three mod error enumerations into readable text. Each enumeration has a message table
 * indexed by its numeric value, and the three public functions hand their table and a fallback
 * prefix to message_or. A value outside its table yields the prefix followed by the number, so
 * there is a string for values the tables don't know too.
 */
#include "zorvek/mods/mod_errors.hpp"

#include <array>
#include <string_view>

namespace zorvek::mods {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<std::string_view, 18> open_messages{
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum zorvek version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
};
// Ties the table's length to the last enumerator: WrongGame must be 17 for 18 entries. Neither the
// order of the messages nor their number is checked, so a new enumerator needs the array size
// raised and its text put at the matching position.
static_assert(open_messages.size() == static_cast<size_t>(ModOpenError::WrongGame) + 1);

constexpr std::array<std::string_view, 8> load_messages{
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
    "ROM patch mod conflict",
    "Invalid ROM patch",
};
// Adding an enumerator after InvalidRomPatch means naming the new last one here as well, since the
// check knows just the one it names.
static_assert(load_messages.size() == static_cast<size_t>(ModLoadError::InvalidRomPatch) + 1);

constexpr std::array<std::string_view, 24> code_load_messages{
    "Good",
    "Code mod loading internal error",
    "Mod has a symbol file but no binary file",
    "Mod has a binary file but no symbol file",
    "Failed to parse mod symbol file",
    "Dependency is present in mod symbols but not in the manifest",
    "Failed to load offline mod library",
    "Failed to load mod library",
    "Failed to find native export",
    "Failed to zorvekile mod",
    "Reference symbol does not exist",
    "Imported function not found",
    "Event for callback not found",
    "Function to be replaced does not exist",
    "Function hooks are currently unavailable in this project",
    "Function to be hooked does not exist",
    "Function is not hookable",
    "Failed to find replacement function",
    "Attempted to replace a function that's been patched by the base zorvek",
    "Conflicts with other mod",
    "Duplicate exports in mod",
    "Offline zorvekiled mod has a function hooked by another mod",
    "Mod DLL does not specify an API version",
    "Mod DLL has an unsupported API version",
};
// UnsupportedApiVersion has to be 23 here, the last index of a table of 24.
static_assert(code_load_messages.size() == static_cast<size_t>(CodeModLoadError::UnsupportedApiVersion) + 1);

// N is deduced from the table passed in, so the bounds test follows the table's own size.
template <size_t N, typename Enum>
std::string message_or(const std::array<std::string_view, N>& messages, Enum error,
                       std::string_view unknown) {
    const auto value = static_cast<int32_t>(error);
    // With the 8 load messages, value 7 gives "Invalid ROM patch", while 8 and -1 both go on to
    // the fallback.
    if (value >= 0 && static_cast<size_t>(value) < N) {
        return std::string(messages[static_cast<size_t>(value)]);
    }
    return std::string(unknown) + std::to_string(value);
}

} // namespace

// The prefix ends in a space because the number is appended directly: value 42 gives "Unknown mod
// opening error: 42".
std::string open_error_to_string(ModOpenError error) {
    return message_or(open_messages, error, "Unknown mod opening error: ");
}

std::string load_error_to_string(ModLoadError error) {
    return message_or(load_messages, error, "Unknown mod loading error ");
}

std::string code_load_error_to_string(CodeModLoadError error) {
    return message_or(code_load_messages, error, "Unknown code mod loading error ");
}

} // namespace zorvek::mods
