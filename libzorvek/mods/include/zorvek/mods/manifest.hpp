// "mod.json": what a mod says about itself, and the configuration types the whole mod system and
// the mod menu share.
//
// The parser reports the first fault it meets as a ModOpenError plus a detail naming the key or
// value at fault. It never throws. A mod id names files and folders, so it must be usable as one
// plain file name; so must the native library names.
#pragma once

#include "zorvek/mods/mod_errors.hpp"
#include "zorvek/mods/mod_file_handle.hpp"
#include "zorvek/version.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zorvek::mods {

struct Dependency {
    std::string mod_id;
    Version version; // 0.0.0 when the string names none
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name;
    std::vector<std::string> exports;
};

enum class ConfigOptionType : uint32_t { Enum = 1, Number = 2, String = 3 };

struct ConfigOptionEnum {
    std::vector<std::string> options;
    uint32_t default_value = 0; // an index into options (0 also when there are none)
};

struct ConfigOptionNumber {
    double min = 0;
    double max = 0;
    double step = 0;
    int32_t precision = 0;
    bool percent = false;
    double default_value = 0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    ConfigOptionType type = ConfigOptionType::Enum;
    std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString> variant;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, size_t> options_by_id; // the first option of each id
};

// No value, an enum index, a number or a string.
using ConfigValueVariant = std::variant<std::monostate, uint32_t, double, std::string>;
using ConfigStorage = std::unordered_map<std::string, ConfigValueVariant>;

struct ModManifest {
    ModManifest();
    ModManifest(ModManifest&&) noexcept;
    ModManifest& operator=(ModManifest&&) noexcept;
    ~ModManifest();

    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies; // required ones first, then optional ones, in file order
    std::unordered_map<std::string, size_t> dependencies_by_id; // the first entry of each id
    ConfigSchema config_schema;
    Version minimum_zorvek_version;
    Version version;
    bool enabled_by_default = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;
};

// Fills `manifest` (whose root path and file handle are already set) from the bytes of
// "mod.json". Fields read before a failure stay filled.
ModOpenError parse_manifest(ModManifest& manifest, const std::vector<uint8_t>& manifest_data,
                            std::string& error_param);

// "mod_id" or "mod_id:version"; `optional` is left for the caller.
bool parse_dependency(const std::string& text, Dependency& out);

// An array whose elements are all strings into `out`; false (and `out` emptied) at the first
// element that is not a string, false with `out` untouched when the value is no array.
bool get_string_array(const nlohmann::json& value, std::vector<std::string>& out);

// A name that can stand alone as one file name: not empty, not "." or "..", without '/', '\\',
// NUL or other control characters.
bool is_plain_file_name(const std::string& name);

// The longest mod id, in bytes: its files ("<id>.json" and that name's ".bak" and ".temp" companions)
// must fit a file name of 255 bytes.
inline constexpr size_t max_mod_id_bytes = 255 - std::char_traits<char>::length(".json.bak.temp");

// "major.minor.patch" followed by the suffix; the second form leaves the suffix out.
std::string version_text(const Version& version);
std::string version_number_text(const Version& version);

} // namespace zorvek::mods
