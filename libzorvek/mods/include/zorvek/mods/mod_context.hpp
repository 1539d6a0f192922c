// The one registry of installed mods: the kinds of content and of files mods come in, the games
// mods may target, every opened mod with its place in the load order, its enabled state and its
// configuration values, and the thread that writes the mod list and configuration files.
//
// Locks, always taken in this order: the global mod mutex (held by every zorvek::mods::* wrapper
// around its call into the registry), then opened_mods_mutex, then mod_config_storage_mutex.
// Neither registry mutex is recursive, and no file is written while one is held: the saver
// thread copies what it writes under the locks and writes with none. Content-type callbacks run
// inside the calling operation's locks and must not call an operation that takes
// opened_mods_mutex.
#pragma once

#include "zorvek/mods/manifest.hpp"
#include "zorvek/mods/mod_errors.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zorvek::mods {

class ModContext;
class ModHandle;

using ContentTypeId = uint64_t;

struct ContentType {
    std::string content_filename; // present in a mod when this file is
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModContext& context, ModHandle& mod) = nullptr;
    void (*on_disabled)(ModContext& context, ModHandle& mod) = nullptr;
    void (*on_reordered)(ModContext& context) = nullptr;
};

struct ContainerType {
    std::vector<ContentTypeId> supported_content_types; // empty: every content type
    bool requires_manifest = true;
};

// The descriptive fields of an opened mod, copied for the menus.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
};

// What an opened mod's code brings once it is loaded: its code handle, translation context,
// exports, events and native libraries. The mod loader defines it and makes it; this layer only
// owns it, through the function the loader supplies, which releases the native libraries before
// the code handle and the context.
struct ModCode;
struct ModCodeDeleter {
    void (*destroy)(ModCode* code) = nullptr;
    void operator()(ModCode* code) const noexcept { destroy(code); }
};
using ModCodeOwner = std::unique_ptr<ModCode, ModCodeDeleter>;

// One opened mod. Movable, not copyable; accessed under the global mod mutex, its
// config_storage only under mod_config_storage_mutex. Its fields are destroyed in the reverse of
// their order: the loaded code before the configuration, the manifest (with its open file) last.
class ModHandle {
public:
    ModHandle(const ModContext& context, ModManifest&& manifest, ConfigStorage&& config_storage,
              std::vector<size_t>&& game_indices, std::vector<ContentTypeId>&& content_types,
              std::vector<uint8_t>&& thumbnail);
    ModHandle(ModHandle&&) noexcept = default;
    ModHandle& operator=(ModHandle&&) noexcept = default;

    ModDetails get_details() const;

    ModManifest manifest;
    ConfigStorage config_storage;
    ModCodeOwner code; // empty until the loader first needs it; moves with the record
    std::vector<uint32_t> section_load_addresses; // where the loader placed each code section
    std::vector<ContentTypeId> content_types;
    std::vector<uint8_t> thumbnail;
    std::vector<size_t> game_indices; // per manifest game id, its index among the registered games
    bool runtime_toggleable = true;
};

struct ModOpenFailure {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

// One mod that a game start could not load: the mod's id (empty for failures that belong to no
// single mod), what went wrong and its detail.
struct ModLoadFailure {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

enum class DependencyStatus : uint32_t { Met = 0, NotADependency = 1, NotLoaded = 2, WrongVersion = 3 };

// Requests to the saver thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
// Writes what is pending now and then releases the waiting caller.
struct ModConfigQueueFlush {
    std::shared_ptr<std::promise<void>> done;
};
using ModConfigQueueVariant =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigQueueFlush>;

inline constexpr std::chrono::milliseconds mod_config_save_pause{1000};

class ModContext {
public:
    // The saver thread writes once no request has come for `save_pause`.
    explicit ModContext(std::chrono::milliseconds save_pause = mod_config_save_pause);
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Start-up registration (main thread, before the first scan).
    ContentTypeId register_content_type(const ContentType& type);
    bool register_container_type(const std::string& extension,
                                 const std::vector<ContentTypeId>& content_types, bool requires_manifest);
    void register_game(const std::string& mod_game_id);
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);
    // The program version written into configuration files.
    void set_project_version(const Version& version);

    // Scanning and opening. While mods are loaded into a running game (they own code it runs, and
    // its links into them carry their indices) closing, and so scanning, changes nothing and
    // prints one line.
    std::vector<ModOpenFailure> scan_mod_folder(const std::filesystem::path& folder);
    void close_mods();
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                    const std::vector<ContentTypeId>& content_types, bool requires_manifest);
    ModOpenError open_mod_from_manifest(ModManifest& manifest, std::string& error_param,
                                        const std::vector<ContentTypeId>& content_types,
                                        bool requires_manifest);

    // The per-mod step of a load: the program must be at least the mod's minimum version
    // (RequiresNewerVersion with that version as the detail), then each of the mod's content types
    // is told the mod is enabled.
    ModLoadError load_mod(ModHandle& mod, std::string& error_param);
    // The step after selection: every required dependency must be a selected mod of at least the
    // version asked for. `failures` is emptied first and gets one entry per unmet dependency. A mod
    // with dependencies, and the mods it requires, can no longer be switched on or off while the
    // game runs.
    void check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& failures);

    // The mod list file and enabling.
    void load_mods_config();
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);

    // Queries. The by-index ones expect the index of an opened mod.
    std::string get_mod_display_name_by_index(size_t mod_index) const;
    std::filesystem::path get_mod_file_path_by_index(size_t mod_index) const;
    std::string get_mod_id_by_index(size_t mod_index) const;
    Version get_mod_version_by_index(size_t mod_index) const;
    DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    std::string get_mod_id_from_filename(const std::filesystem::path& filename) const;
    std::filesystem::path get_mod_file_path(const std::string& mod_id) const;
    int64_t get_mod_order_index(const std::string& mod_id) const;
    int64_t get_mod_order_index(size_t mod_index) const;
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    std::vector<ModDetails> get_mod_details(const std::string& mod_game_id) const;
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);
    // References stay valid until the opened mods are closed.
    const ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) const;
    void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                              const ConfigValueVariant& value);
    void set_mod_config_value_by_index(size_t mod_index, const std::string& option_id,
                                       const ConfigValueVariant& value);
    ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id);
    ConfigValueVariant get_mod_config_value_by_index(size_t mod_index, const std::string& option_id);

    // Blocks until the saver thread has written every request posted before the call; the second
    // form waits at most the timeout and tells whether it was written.
    void flush_config_saves();
    bool flush_config_saves_within(std::chrono::milliseconds timeout);

    // Read by the content-type tables' users and the tests.
    const std::vector<ContentType>& content_types() const { return content_types_; }
    const std::unordered_map<std::string, ContainerType>& container_types() const { return container_types_; }
    size_t num_opened_mods() const { return opened_mods_.size(); }
    std::vector<std::string> get_mod_order() const;
    ContentTypeId rom_patch_content_type() const { return rom_patch_content_type_; }

private:
    friend void on_code_mod_enabled(ModContext& context, ModHandle& mod);
    friend struct ModContextTestAccess;
    friend struct ModLoaderAccess; // the mod loader's way to the opened mods and the loading state

    void add_opened_mod(ModManifest&& manifest, ConfigStorage&& config_storage,
                        std::vector<size_t>&& game_indices, std::vector<ContentTypeId>&& content_types,
                        std::vector<uint8_t>&& thumbnail);
    // True, after printing why, while mods are loaded into a running game.
    bool refuse_close_while_loaded() const;
    void rebuild_order_lookup();
    void call_content_callbacks(ModHandle& mod, bool enabled);
    // Walks the required dependencies from `stack`, adding each id not yet in `reached` (and
    // calling `on_added` for it); ids of mods that are not opened are added but not walked.
    void walk_required(std::vector<std::string> stack, std::unordered_set<std::string>& reached,
                       const std::function<void(const std::string&)>& on_added) const;
    void post(ModConfigQueueVariant request);
    void saver_thread_main();
    // Posts a flush request; the future is ready once the saver answered it.
    std::future<void> request_flush();
    void write_pending(std::unordered_set<std::string>& mods_to_save, bool& save_mod_list);

    std::vector<ContentType> content_types_;
    std::unordered_map<std::string, ContainerType> container_types_;
    std::unordered_map<std::string, size_t> mod_game_ids_;

    std::vector<ModHandle> opened_mods_;
    std::unordered_map<std::string, size_t> opened_mods_by_id_;
    std::unordered_map<std::string, size_t> opened_mods_by_filename_;
    std::vector<size_t> opened_mods_order_;
    std::vector<int64_t> mod_order_lookup_;
    mutable std::mutex opened_mods_mutex_;
    std::unordered_set<std::string> mod_ids_;
    std::unordered_set<std::string> enabled_mods_;
    std::unordered_set<std::string> auto_enabled_mods_;

    std::filesystem::path mods_config_path_;
    std::filesystem::path mod_config_directory_;
    Version project_version_;
    std::mutex mod_config_storage_mutex_;

    // Loading state: the mods loaded into the running game.
    std::unordered_map<std::string, size_t> loaded_mods_by_id_;
    std::vector<size_t> code_mod_indices_;
    int64_t loaded_game_index_ = -1;

    const ConfigSchema empty_config_schema_{};
    const std::vector<uint8_t> empty_thumbnail_{};
    ContentTypeId rom_patch_content_type_ = 0;

    std::chrono::milliseconds save_pause_;
    struct SaveQueue;
    std::unique_ptr<SaveQueue> mod_config_queue_;
    std::thread mod_config_thread_;
};

// The on_enabled callback of the code content type: records a mod of the running load as
// carrying code.
void on_code_mod_enabled(ModContext& context, ModHandle& mod);

// Files of the saver thread, written with the backup-file scheme and read with its fallback.
bool save_mods_config(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled_mods,
                      const std::vector<std::string>& mod_order);
bool parse_mods_config(const std::filesystem::path& path, std::unordered_set<std::string>& enabled_mods,
                       std::vector<std::string>& mod_order);
bool save_mod_config_file(const std::filesystem::path& path, const std::string& mod_id,
                          const Version& mod_version, const Version& project_version,
                          const ConfigStorage& storage, const ConfigSchema& schema);
bool parse_mod_config_file(const std::filesystem::path& path, const std::string& mod_id,
                           ConfigStorage& storage, const ConfigSchema& schema);

} // namespace zorvek::mods
