/*
 * Wraps the process's single ModContext in free functions, most of which hold mod_mutex() for the
 * length of one call. prepare_mod_folders has to run before scan_mods, because the scan ends by
 * reading "mods.json" from the path set there. The scan opens the mods, then applies the stored
 * order and enabled list. The two flush paths reach the context without mod_mutex(). Lookups
 * return copies, except for the config schema and the thumbnail, whose references outlive the
 * lock.
 */
#include "zorvek/mods/mod_system.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/mods/mod_install.hpp"
#include "zorvek/runtime_state.hpp"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace zorvek::mods {

namespace {

// Each opened zip mod holds a descriptor for as long as it is open.
void raise_open_file_limit() {
    // Raises the soft limit to the hard limit, which needs no special rights. A failure is ignored
    // and leaves the limit as it was.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A folder that already exists is no error. Any error ends the process with status 1 after a
// message box, so callers can count on the folder.
void create_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        const std::string message = "Failed to create the folder " + path.string() + ": " + ec.message();
        kavrin::error_handling::message_box(message.c_str());
        KAVRIN_QUICK_EXIT(1);
    }
}

// The fatal end's part: configuration changes the saver has not written yet.
void flush_config_before_exit() {
    // The wait is bounded to a second, to keep a stuck saver from holding up the exit. mod_mutex()
    // is not taken, since the thread that is ending may already hold it.
    constexpr auto timeout = std::chrono::seconds(1);
    mod_context().flush_config_saves_within(timeout);
}

// The mutex is not recursive: operation must use the ModContext it is given, not a free function
// that comes back through here, or the thread deadlocks. decltype(auto) passes a reference through
// when the operation returns one.
template <typename Operation>
decltype(auto) locked(Operation&& operation) {
    std::lock_guard lock(mod_mutex());
    return operation(mod_context());
}

} // namespace

// Built on the first call; if several threads race to it, one builds it and the others wait.
ModContext& mod_context() {
    static ModContext context;
    return context;
}

std::mutex& mod_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Folders come first, since a failure there ends the process; the exit flush comes last, once the
// context has its paths.
void prepare_mod_folders() {
    const std::filesystem::path data_folder = runtime_data_folder_path();
    create_folder(data_folder / "mods");
    create_folder(data_folder / "mod_config");
    raise_open_file_limit();
    locked([&](ModContext& context) {
        context.set_mods_config_path(data_folder / "mods.json");
        context.set_mod_config_directory(data_folder / "mod_config");
    });
    kavrin::error_handling::add_exit_flush(flush_config_before_exit);
}

// Scan and configuration share one lock, so no other locked call sees the opened mods before their
// stored order is applied. A mod that fails to open is printed and does not stop the rest.
void scan_mods() {
    locked([](ModContext& context) {
        for (const ModOpenFailure& failure : context.scan_mod_folder(get_mods_folder_path())) {
            std::printf("Error opening mod %s: %s (%s)\n", failure.mod_path.c_str(),
                        open_error_to_string(failure.error).c_str(), failure.error_param.c_str());
        }
        // Has to follow the scan: stored IDs are matched against the mods already opened.
        context.load_mods_config();
    });
}

// Takes no lock, which lets scan_mods call it while holding mod_mutex().
std::filesystem::path get_mods_folder_path() {
    return runtime_data_folder_path() / "mods";
}

void register_mod_game(const std::string& mod_game_id) {
    locked([&](ModContext& context) { context.register_game(mod_game_id); });
}

void flush_mod_config_saves() {
    // The saver takes no mod mutex, so waiting for it needs none either.
    mod_context().flush_config_saves();
}

void close_mods() {
    locked([](ModContext& context) { context.close_mods(); });
}

// Passes true as the last argument, where load_mods_config passes false when it restores the list.
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& context) { context.enable_mod(mod_id, enabled, true); });
}

ContentTypeId register_mod_content_type(const ContentType& type) {
    return locked([&](ModContext& context) { return context.register_content_type(type); });
}

bool register_mod_container_type(const std::string& extension,
                                 const std::vector<ContentTypeId>& content_types, bool requires_manifest) {
    return locked([&](ModContext& context) {
        return context.register_container_type(extension, content_types, requires_manifest);
    });
}

std::string get_mod_display_name_by_index(size_t mod_index) {
    return locked([&](ModContext& context) { return context.get_mod_display_name_by_index(mod_index); });
}

std::filesystem::path get_mod_file_path_by_index(size_t mod_index) {
    return locked([&](ModContext& context) { return context.get_mod_file_path_by_index(mod_index); });
}

std::string get_mod_id_by_index(size_t mod_index) {
    return locked([&](ModContext& context) { return context.get_mod_id_by_index(mod_index); });
}

Version get_mod_version_by_index(size_t mod_index) {
    return locked([&](ModContext& context) { return context.get_mod_version_by_index(mod_index); });
}

DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& context) { return context.is_dependency_met(mod_index, dependency_id); });
}

bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& context) { return context.is_mod_enabled(mod_id); });
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& context) { return context.is_mod_auto_enabled(mod_id); });
}

std::string get_mod_id_from_filename(const std::filesystem::path& filename) {
    return locked([&](ModContext& context) { return context.get_mod_id_from_filename(filename); });
}

std::filesystem::path get_mod_file_path(const std::string& mod_id) {
    return locked([&](ModContext& context) { return context.get_mod_file_path(mod_id); });
}

int64_t get_mod_order_index(const std::string& mod_id) {
    return locked([&](ModContext& context) { return context.get_mod_order_index(mod_id); });
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& context) { return context.get_details_for_mod(mod_id); });
}

std::vector<ModDetails> get_mod_details(const std::string& mod_game_id) {
    return locked([&](ModContext& context) { return context.get_mod_details(mod_game_id); });
}

ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    return locked([&](ModContext& context) { return context.get_mod_config_value(mod_id, option_id); });
}

ConfigValueVariant get_mod_config_value_by_index(size_t mod_index, const std::string& option_id) {
    return locked(
        [&](ModContext& context) { return context.get_mod_config_value_by_index(mod_index, option_id); });
}

void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    locked([&](ModContext& context) { context.set_mod_index(mod_game_id, mod_id, index); });
}

void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                          const ConfigValueVariant& value) {
    locked([&](ModContext& context) { context.set_mod_config_value(mod_id, option_id, value); });
}

// The lambda names its reference return type, since a deduced one would copy the schema and leave
// a dangling reference. Callers read the result after the lock is released.
const ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    return locked(
        [&](ModContext& context) -> const ConfigSchema& { return context.get_mod_config_schema(mod_id); });
}

const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) {
    return locked([&](ModContext& context) -> const std::vector<uint8_t>& {
        return context.get_mod_thumbnail(mod_id);
    });
}

} // namespace zorvek::mods

namespace zorvekui {

// The three-argument call picks the overload that takes the target folder, so this is no
// recursion.
void prepare_mod_install(const std::vector<std::filesystem::path>& paths, ModInstallBatch& batch) {
    prepare_mod_install(paths, zorvek::mods::get_mods_folder_path(), batch);
}

} // namespace zorvekui
