// A registry of its own over a temporary data folder, with helpers that install test mods.
#pragma once

#include "test_files.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <gtest/gtest.h>

namespace zorvek::mods {

// The loading state as a game start sets it.
struct ModContextTestAccess {
    // The index is stored as given, without a check against the registered games.
    static void set_loaded_game(ModContext& context, int64_t index) { context.loaded_game_index_ = index; }
    // Goes from the id to a position and from there to the handle. The lookup uses at(), so an id
    // that was never opened throws instead of adding an entry.
    static ModHandle& mod(ModContext& context, const std::string& mod_id) {
        return context.opened_mods_[context.opened_mods_by_id_.at(mod_id)];
    }
    static ModLoadError load(ModContext& context, const std::string& mod_id, std::string& param) {
        return context.load_mod(mod(context, mod_id), param);
    }
    // Makes the mod one of those taking part in the load.
    static void select(ModContext& context, const std::string& mod_id) {
        // The right side is evaluated first, so an unknown id throws before anything is inserted.
        // Selecting a mod twice writes the same index again.
        context.loaded_mods_by_id_[mod_id] = context.opened_mods_by_id_.at(mod_id);
    }
    static size_t index_of(const ModContext& context, const std::string& mod_id) {
        return context.opened_mods_by_id_.at(mod_id);
    }
};

} // namespace zorvek::mods

namespace zorvek::mods::testing {

// How long the context waits before it saves a change; short, so that a test can wait it out.
inline constexpr std::chrono::milliseconds test_save_pause{150};

// Each test starts with empty folders and a context that has scanned nothing. Mods are added
// first, then scan() is called.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(mods_folder());
        std::filesystem::create_directories(config_folder());
        make_context();
    }
    // A test can call this again to get a fresh context over the same files, as after a restart.
    // The old one is destroyed first; otherwise both would be alive over one "mods.json" while the
    // new one is built.
    void make_context() {
        context.reset();
        context = std::make_unique<ModContext>(test_save_pause);
        context->register_game("testgame");
        context->set_mods_config_path(data_ / "mods.json");
        context->set_mod_config_directory(config_folder());
        context->set_project_version(Version{1, 0, 3, ""});
    }
    std::filesystem::path mods_folder() const { return data_ / "mods"; }
    std::filesystem::path config_folder() const { return data_ / "mod_config"; }
    std::filesystem::path mods_json() const { return data_ / "mods.json"; }

    // A ".nzm" package holding "mod.json" and the given further files.
    std::filesystem::path add_zip_mod(const std::string& file_name, const nlohmann::json& manifest,
                                      std::vector<std::pair<std::string, std::string>> files = {}) {
        // The manifest goes in front, so it is entry 0 of the archive. The list was taken by
        // value, so the caller's own is unchanged.
        files.insert(files.begin(), {"mod.json", manifest.dump()});
        const std::filesystem::path path = mods_folder() / file_name;
        make_stored_zip(path, files);
        return path;
    }
    // The same manifest as a loose file in a folder, with no archive around it.
    std::filesystem::path add_folder_mod(const std::string& folder, const nlohmann::json& manifest) {
        const std::filesystem::path path = mods_folder() / folder;
        std::filesystem::create_directories(path);
        write_file(path / "mod.json", manifest.dump());
        return path;
    }
    // The configuration is loaded after the scan, when the opened mods are known. The returned
    // failures are those of the scan alone.
    std::vector<ModOpenFailure> scan() {
        auto failures = context->scan_mod_folder(mods_folder());
        context->load_mods_config();
        return failures;
    }

    // Declared before the context and so destroyed after it: the context still has its folder
    // while it shuts down.
    TempDir data_;
    std::unique_ptr<ModContext> context;
};

} // namespace zorvek::mods::testing
