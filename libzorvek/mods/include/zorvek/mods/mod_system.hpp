// How the rest of the program reaches the mod registry: the one registry, the global mod mutex,
// and wrappers that hold that mutex around each call into the registry.
//
// The mutex is not recursive: never call a wrapper from inside a registry operation or a
// content-type callback. Any thread; callers are the main thread (start-up, menus, dropped
// files), the renderer's texture-pack handling, the game start thread and game threads.
#pragma once

#include "zorvek/mods/mod_context.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvek::mods {

// The process-wide registry, created on first use and destroyed at process exit.
ModContext& mod_context();
// The global mod mutex; hold it around any direct call into mod_context().
std::mutex& mod_mutex();

// Start-up, in this order: creates "mods" and "mod_config" in the data folder, gives the registry
// the mod list path and the configuration folder, and raises the open-file limit (every opened
// zip mod keeps its file open); then scans the mods folder and applies the mod list. From then on a
// fatal end of the process has the saver write pending changes first (waiting up to a second).
void prepare_mod_folders();
void scan_mods();
// The folder "mods" in the data folder. Takes no lock.
std::filesystem::path get_mods_folder_path();

// Registers a game's mod game id (called by the game registration).
void register_mod_game(const std::string& mod_game_id);
// Blocks until every configuration change made so far is written (the runtime's orderly end).
void flush_mod_config_saves();

void close_mods();
void enable_mod(const std::string& mod_id, bool enabled);
ContentTypeId register_mod_content_type(const ContentType& type);
bool register_mod_container_type(const std::string& extension,
                                 const std::vector<ContentTypeId>& content_types, bool requires_manifest);
std::string get_mod_display_name_by_index(size_t mod_index);
std::filesystem::path get_mod_file_path_by_index(size_t mod_index);
std::string get_mod_id_by_index(size_t mod_index);
Version get_mod_version_by_index(size_t mod_index);
DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
std::string get_mod_id_from_filename(const std::filesystem::path& filename);
std::filesystem::path get_mod_file_path(const std::string& mod_id);
int64_t get_mod_order_index(const std::string& mod_id);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_mod_details(const std::string& mod_game_id);
ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id);
ConfigValueVariant get_mod_config_value_by_index(size_t mod_index, const std::string& option_id);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);
void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                          const ConfigValueVariant& value);
// The references stay valid until the opened mods are closed; the mutex is released on return.
const ConfigSchema& get_mod_config_schema(const std::string& mod_id);
const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id);

} // namespace zorvek::mods
