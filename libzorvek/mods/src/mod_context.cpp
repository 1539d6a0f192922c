// Construction of the registry, its type tables and games, and turning the entries of the mods
// folder into opened mods.
#include "zorvek/mods/mod_context.hpp"

#include "save_queue.hpp"

#include <cstdio>

namespace zorvek::mods {

namespace {

// The presence of one of these files in a mod is what marks it as having that content type; see
// test_type in open_mod_from_manifest.
constexpr const char* code_content_file = "mod_syms.bin";
constexpr const char* rom_patch_content_file = "patch.bps";

} // namespace

ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_in, ConfigStorage&& config_storage_in,
                     std::vector<size_t>&& game_indices_in, std::vector<ContentTypeId>&& content_types_in,
                     std::vector<uint8_t>&& thumbnail_in)
    : manifest(std::move(manifest_in)), config_storage(std::move(config_storage_in)),
      content_types(std::move(content_types_in)), thumbnail(std::move(thumbnail_in)),
      game_indices(std::move(game_indices_in)) {
    // Loops over the member because the parameter has been moved from. A single content type that
    // forbids runtime toggling settles it for the whole mod.
    for (ContentTypeId id : content_types) {
        if (!context.content_types()[id].allow_runtime_toggle) {
            runtime_toggleable = false;
            break;
        }
    }
}

ModDetails ModHandle::get_details() const {
    return ModDetails{manifest.mod_id,
                      manifest.display_name,
                      manifest.description,
                      manifest.short_description,
                      manifest.version,
                      manifest.authors,
                      manifest.dependencies,
                      runtime_toggleable,
                      manifest.enabled_by_default};
}

// Records the mod's position among the loaded mods, not the opened ones, and does nothing when the
// mod is not loaded.
void on_code_mod_enabled(ModContext& context, ModHandle& mod) {
    const auto found = context.loaded_mods_by_id_.find(mod.manifest.mod_id);
    if (found != context.loaded_mods_by_id_.end()) {
        context.code_mod_indices_.push_back(found->second);
    }
}

ModContext::ModContext(std::chrono::milliseconds save_pause)
    : project_version_{0, 0, 0, ""}, save_pause_(save_pause),
      mod_config_queue_(std::make_unique<SaveQueue>()) {
    register_content_type(ContentType{code_content_file, false, on_code_mod_enabled, nullptr, nullptr});
    rom_patch_content_type_ =
        register_content_type(ContentType{rom_patch_content_file, false, nullptr, nullptr, nullptr});
    // The empty type list makes open_mod_from_manifest test every registered content type,
    // including those registered later.
    register_container_type("nzm", {}, true);
    // Started last, when all members are built, because the thread uses the queue at once.
    mod_config_thread_ = std::thread([this] { saver_thread_main(); });
}

ModContext::~ModContext() {
    // The end request must precede the join, or the saver would go on waiting for requests and the
    // join would not return. What is still pending gets written before the thread ends.
    post(ModConfigQueueEnd{});
    mod_config_thread_.join();
}

// The returned id is the position in content_types_, so entries must not be removed or reordered
// while ids are in use.
ContentTypeId ModContext::register_content_type(const ContentType& type) {
    content_types_.push_back(type);
    return content_types_.size() - 1;
}

// Returns false for an unknown content type id, an extension containing a dot, or an extension
// already registered, whose first entry is kept.
bool ModContext::register_container_type(const std::string& extension,
                                         const std::vector<ContentTypeId>& types, bool requires_manifest) {
    for (ContentTypeId id : types) {
        if (id >= content_types_.size()) {
            return false;
        }
    }
    // The extension is given without its dot, which is added below to match what path::extension()
    // returns: "nzm" is stored as ".nzm". That function yields only the last part of a name, so
    // "tar.gz" could not match.
    if (extension.find('.') != std::string::npos) {
        return false;
    }
    return container_types_.try_emplace("." + extension, ContainerType{types, requires_manifest}).second;
}

void ModContext::register_game(const std::string& mod_game_id) {
    // The size before insertion becomes the index, and a repeated id keeps its first one. Indices
    // therefore run from 0 without gaps, which open_mod_from_manifest relies on when it sizes its
    // list of games.
    mod_game_ids_.try_emplace(mod_game_id, mod_game_ids_.size());
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    // The saver thread reads this path in write_pending, so it is changed under the same lock.
    std::lock_guard lock(opened_mods_mutex_);
    mods_config_path_ = path;
}

void ModContext::set_mod_config_directory(const std::filesystem::path& path) {
    std::lock_guard lock(opened_mods_mutex_);
    mod_config_directory_ = path;
}

void ModContext::set_project_version(const Version& version) {
    std::lock_guard lock(opened_mods_mutex_);
    project_version_ = version;
}

bool ModContext::refuse_close_while_loaded() const {
    if (loaded_game_index_ == -1) {
        return false;
    }
    std::printf("Mods stay open: they are loaded into the running game\n");
    return true;
}

// Replaces the opened mods with those found in the folder and returns the entries that failed to
// open. An empty result can also mean that a game is loaded or that the folder could not be read;
// in the latter case the old mods are already closed.
std::vector<ModOpenFailure> ModContext::scan_mod_folder(const std::filesystem::path& folder) {
    if (refuse_close_while_loaded()) {
        return {};
    }
    close_mods();
    std::vector<ModOpenFailure> failures;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) {
        return failures;
    }
    // A listing that fails part-way ends with the failures gathered so far.
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) {
            break;
        }
        const std::filesystem::path& path = entries->path();
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        // Kept apart from `ec`, which belongs to the listing: an entry whose status cannot be read
        // is skipped and the scan goes on.
        std::error_code status_error;
        const std::filesystem::file_status status = std::filesystem::status(path, status_error);
        // These defaults are what a folder gets: an empty list, which means all content types are
        // tested, and a required manifest. A file takes both from its container type.
        std::vector<ContentTypeId> content_types;
        bool requires_manifest = true;
        if (!status_error && std::filesystem::is_regular_file(status)) {
            const auto container = container_types_.find(extension);
            if (container == container_types_.end()) {
                std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
                continue;
            }
            content_types = container->second.supported_content_types;
            requires_manifest = container->second.requires_manifest;
        } else if (status_error || !std::filesystem::is_directory(status)) {
            std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
            continue;
        }
        std::printf("Opening mod %s\n", stem.c_str());
        std::string error_param;
        const ModOpenError error = open_mod_from_path(path, error_param, content_types, requires_manifest);
        if (error != ModOpenError::Good) {
            failures.push_back(ModOpenFailure{path, error, error_param});
        }
    }
    return failures;
}

void ModContext::close_mods() {
    if (refuse_close_while_loaded()) {
        return;
    }
    // The lookup tables hold positions in opened_mods_, so they are emptied together with it under
    // one lock.
    std::lock_guard lock(opened_mods_mutex_);
    opened_mods_by_id_.clear();
    opened_mods_by_filename_.clear();
    opened_mods_.clear();
    opened_mods_order_.clear();
    mod_order_lookup_.clear();
    // Without this, a rescan would refuse every mod seen before as a duplicate.
    mod_ids_.clear();
    enabled_mods_.clear();
    auto_enabled_mods_.clear();
}

// Picks the file handle by what is on disk, not by extension: a regular file is read as a zip, a
// directory as loose files. The handle's constructor reports its fault through `error`, which is
// why that is checked right after.
ModOpenError ModContext::open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                            const std::vector<ContentTypeId>& content_types,
                                            bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    manifest.mod_root_path = path;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return ModOpenError::DoesNotExist;
    }
    ModOpenError error = ModOpenError::Good;
    if (std::filesystem::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (std::filesystem::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    if (error != ModOpenError::Good) {
        return error;
    }
    return open_mod_from_manifest(manifest, error_param, content_types, requires_manifest);
}

// Runs the checks before add_opened_mod, so a mod that fails one does not appear among the opened
// mods.
ModOpenError ModContext::open_mod_from_manifest(ModManifest& manifest, std::string& error_param,
                                                const std::vector<ContentTypeId>& content_types,
                                                bool requires_manifest) {
    bool exists = false;
    const std::vector<uint8_t> manifest_data = manifest.file_handle->read_file("mod.json", exists);
    if (exists) {
        const ModOpenError error = parse_manifest(manifest, manifest_data, error_param);
        if (error != ModOpenError::Good) {
            return error;
        }
    } else if (requires_manifest) {
        return ModOpenError::MissingManifest;
    } else {
        // Starts again from a default manifest and carries over only the path and the file handle.
        // The mod then counts as made for every registered game and takes its id from the file
        // name: "textures.zip" gives "textures".
        ModManifest defaults;
        defaults.mod_root_path = std::move(manifest.mod_root_path);
        defaults.file_handle = std::move(manifest.file_handle);
        manifest = std::move(defaults);
        manifest.mod_game_ids.resize(mod_game_ids_.size());
        for (const auto& [game_id, index] : mod_game_ids_) {
            manifest.mod_game_ids[index] = game_id; // in registration order
        }
        manifest.mod_id = manifest.mod_root_path.stem().string();
        manifest.display_name = manifest.mod_id;
        manifest.authors = {"Unknown"};
        manifest.minimum_zorvek_version = Version{0, 0, 0, ""};
        manifest.version = Version{0, 0, 0, ""};
        manifest.enabled_by_default = true;
    }

    // The id counts as taken from here on, even when a later check fails.
    if (!mod_ids_.insert(manifest.mod_id).second) {
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateMod;
    }
    std::vector<size_t> game_indices;
    // Every listed game must be registered; the first unknown one refuses the mod and is named in
    // `error_param`.
    for (const std::string& game_id : manifest.mod_game_ids) {
        const auto found = mod_game_ids_.find(game_id);
        if (found == mod_game_ids_.end()) {
            error_param = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(found->second);
    }

    std::vector<ContentTypeId> found_types;
    auto test_type = [&](ContentTypeId id) {
        if (manifest.file_handle->file_exists(content_types_[id].content_filename)) {
            found_types.push_back(id);
        }
    };
    if (!content_types.empty()) {
        for (ContentTypeId id : content_types) {
            test_type(id);
        }
    } else {
        for (ContentTypeId id = 0; id < content_types_.size(); ++id) {
            test_type(id);
        }
    }

    ConfigStorage config_storage;
    std::filesystem::path config_directory;
    {
        // Held just for the copy: the file is read without the lock, and add_opened_mod takes the
        // same mutex later.
        std::lock_guard lock(opened_mods_mutex_);
        config_directory = mod_config_directory_;
    }
    // The result is ignored because a mod without a stored configuration is normal; its storage
    // then stays empty.
    parse_mod_config_file(config_directory / (manifest.mod_id + ".json"), manifest.mod_id, config_storage,
                          manifest.config_schema);

    bool thumbnail_exists = false;
    std::vector<uint8_t> thumbnail = manifest.file_handle->read_file("thumb.dds", thumbnail_exists);
    // The DDS image is preferred, and the PNG is read only when there is none.
    if (!thumbnail_exists) {
        thumbnail = manifest.file_handle->read_file("thumb.png", thumbnail_exists);
    }
    add_opened_mod(std::move(manifest), std::move(config_storage), std::move(game_indices),
                   std::move(found_types), std::move(thumbnail));
    return ModOpenError::Good;
}

void ModContext::add_opened_mod(ModManifest&& manifest, ConfigStorage&& config_storage,
                                std::vector<size_t>&& game_indices,
                                std::vector<ContentTypeId>&& content_types,
                                std::vector<uint8_t>&& thumbnail) {
    std::lock_guard lock(opened_mods_mutex_);
    // The index is the position the new mod is about to take. Both lookup tables are filled before
    // the manifest is moved into the handle, since their keys are read from it.
    const size_t index = opened_mods_.size();
    opened_mods_by_id_.try_emplace(manifest.mod_id, index);
    opened_mods_by_filename_.try_emplace(manifest.mod_root_path.filename().string(), index);
    opened_mods_.emplace_back(*this, std::move(manifest), std::move(config_storage), std::move(game_indices),
                              std::move(content_types), std::move(thumbnail));
    opened_mods_order_.push_back(index);
}

// Inverts opened_mods_order_ from position-to-mod into mod-to-position, with -1 for a mod that has
// no place. With three mods and the order 2, 0 the table becomes 1, -1, 0. It is a snapshot and
// has to be rebuilt after the order or the mods change.
void ModContext::rebuild_order_lookup() {
    mod_order_lookup_.assign(opened_mods_.size(), -1);
    for (size_t position = 0; position < opened_mods_order_.size(); ++position) {
        mod_order_lookup_[opened_mods_order_[position]] = static_cast<int64_t>(position);
    }
}

} // namespace zorvek::mods
