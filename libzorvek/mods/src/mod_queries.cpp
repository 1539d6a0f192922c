// Lookups on the opened mods, moving a mod in the load order, and configuration values.
#include "zorvek/mods/mod_context.hpp"

#include <algorithm>

namespace zorvek::mods {

namespace {

// Signed major, then minor, then patch; the suffix takes no part.
bool version_below(const Version& version, const Version& required) {
    // Numbers are compared, not text: 1.10.0 is not below 1.9.5, since 10 < 9 fails. Equal
    // versions are not below either.
    if (version.major != required.major) {
        return version.major < required.major;
    }
    if (version.minor != required.minor) {
        return version.minor < required.minor;
    }
    return version.patch < required.patch;
}

// The value must hold exactly the alternative that belongs to the option's type, without
// conversion: an integer is refused for a Number, and monostate for any type.
bool fits_option(const ConfigOption& option, const ConfigValueVariant& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto* index = std::get_if<uint32_t>(&value);
        // With three options the indexes 0, 1 and 2 pass and 3 is refused.
        return index != nullptr && *index < std::get<ConfigOptionEnum>(option.variant).options.size();
    }
    case ConfigOptionType::Number:
        return std::holds_alternative<double>(value);
    case ConfigOptionType::String:
        return std::holds_alternative<std::string>(value);
    }
    return false;
}

// std::get throws when the variant does not hold the kind that type names, so the two must agree
// in the schema.
ConfigValueVariant default_of(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum:
        return std::get<ConfigOptionEnum>(option.variant).default_value;
    case ConfigOptionType::Number:
        return std::get<ConfigOptionNumber>(option.variant).default_value;
    case ConfigOptionType::String:
        return std::get<ConfigOptionString>(option.variant).default_value;
    }
    return std::monostate{};
}

} // namespace

// The version test comes before the callbacks, so a refused mod gets no on_enabled call. The old
// section addresses are dropped in both cases. A version equal to the minimum passes.
ModLoadError ModContext::load_mod(ModHandle& mod, std::string& error_param) {
    mod.section_load_addresses.clear();
    const Version& minimum = mod.manifest.minimum_zorvek_version;
    if (version_below(project_version_, minimum)) {
        error_param = version_text(minimum);
        return ModLoadError::RequiresNewerVersion;
    }
    for (ContentTypeId id : mod.content_types) {
        // content_types_ is indexed with the ID unchecked, so the handle may carry registered IDs
        // only; a type with a null callback is skipped.
        if (auto* callback = content_types_[id].on_enabled) {
            callback(*this, mod);
        }
    }
    return ModLoadError::Good;
}

// Gathers the failures of all required dependencies instead of stopping at the first. It looks in
// loaded_mods_by_id_, so a dependency counts only once it is entered there.
void ModContext::check_dependencies(ModHandle& mod,
                                    std::vector<std::pair<ModLoadError, std::string>>& failures) {
    failures.clear();
    // One dependency, even an optional one, is enough to bar this mod from runtime toggling.
    if (!mod.manifest.dependencies.empty()) {
        mod.runtime_toggleable = false;
    }
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) {
            continue;
        }
        const auto loaded = loaded_mods_by_id_.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id_.end()) {
            failures.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& found = opened_mods_[loaded->second];
        const Version& have = found.manifest.version;
        const Version& want = dependency.version;
        if (version_below(have, want)) {
            failures.emplace_back(ModLoadError::WrongDependencyVersion,
                                  "requires mod \"" + dependency.mod_id + "\" " + version_number_text(want) +
                                      ", got " + version_number_text(have));
        }
        // Reached for a wrong version too: a loaded mod that is required by another loses runtime
        // toggling.
        found.runtime_toggleable = false;
    }
}

// The four plain lookups by index do not check mod_index: it must be below opened_mods_.size().
// They return copies, so a result outlives a later change to the mod.
std::string ModContext::get_mod_display_name_by_index(size_t mod_index) const {
    return opened_mods_[mod_index].manifest.display_name;
}

std::filesystem::path ModContext::get_mod_file_path_by_index(size_t mod_index) const {
    return opened_mods_[mod_index].manifest.mod_root_path;
}

std::string ModContext::get_mod_id_by_index(size_t mod_index) const {
    return opened_mods_[mod_index].manifest.mod_id;
}

Version ModContext::get_mod_version_by_index(size_t mod_index) const {
    return opened_mods_[mod_index].manifest.version;
}

// Unlike check_dependencies, this answers for optional dependencies as well. mod_index is not
// range-checked.
DependencyStatus ModContext::is_dependency_met(size_t mod_index, const std::string& dependency_id) const {
    const ModManifest& manifest = opened_mods_[mod_index].manifest;
    const auto dependency = manifest.dependencies_by_id.find(dependency_id);
    if (dependency == manifest.dependencies_by_id.end()) {
        return DependencyStatus::NotADependency;
    }
    // A dependency that is opened but not loaded gives NotLoaded.
    const auto loaded = loaded_mods_by_id_.find(dependency_id);
    if (loaded == loaded_mods_by_id_.end()) {
        return DependencyStatus::NotLoaded;
    }
    // dependencies_by_id holds positions in dependencies, so it must be kept in step with that
    // vector.
    return version_below(opened_mods_[loaded->second].manifest.version,
                         manifest.dependencies[dependency->second].version)
               ? DependencyStatus::WrongVersion
               : DependencyStatus::Met;
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const {
    return enabled_mods_.contains(mod_id);
}

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const {
    return auto_enabled_mods_.contains(mod_id);
}

// Matches the argument's whole text without normalising it; an empty string means that no opened
// mod is entered under it.
std::string ModContext::get_mod_id_from_filename(const std::filesystem::path& filename) const {
    const auto found = opened_mods_by_filename_.find(filename.string());
    return found == opened_mods_by_filename_.end() ? std::string()
                                                   : opened_mods_[found->second].manifest.mod_id;
}

std::filesystem::path ModContext::get_mod_file_path(const std::string& mod_id) const {
    const auto found = opened_mods_by_id_.find(mod_id);
    return found == opened_mods_by_id_.end() ? std::filesystem::path()
                                             : opened_mods_[found->second].manifest.mod_root_path;
}

int64_t ModContext::get_mod_order_index(const std::string& mod_id) const {
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found == opened_mods_by_id_.end()) {
        return -1;
    }
    const auto position = std::find(opened_mods_order_.begin(), opened_mods_order_.end(), found->second);
    return position == opened_mods_order_.end() ? -1 : position - opened_mods_order_.begin();
}

// Takes constant time, but is right only if rebuild_order_lookup has run since opened_mods_order_
// last changed.
int64_t ModContext::get_mod_order_index(size_t mod_index) const {
    return mod_index < mod_order_lookup_.size() ? mod_order_lookup_[mod_index] : -1;
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found == opened_mods_by_id_.end()) {
        return std::nullopt;
    }
    return opened_mods_[found->second].get_details();
}

// An empty game ID selects all opened mods, while an unknown one gives an empty list. Results come
// in load order, not scan order.
std::vector<ModDetails> ModContext::get_mod_details(const std::string& mod_game_id) const {
    std::vector<ModDetails> details;
    std::optional<size_t> game_index;
    if (!mod_game_id.empty()) {
        const auto found = mod_game_ids_.find(mod_game_id);
        if (found == mod_game_ids_.end()) {
            return details;
        }
        game_index = found->second;
    }
    for (size_t index : opened_mods_order_) {
        const ModHandle& mod = opened_mods_[index];
        if (!game_index || std::find(mod.game_indices.begin(), mod.game_indices.end(), *game_index) !=
                               mod.game_indices.end()) {
            details.push_back(mod.get_details());
        }
    }
    return details;
}

std::vector<std::string> ModContext::get_mod_order() const {
    std::vector<std::string> order;
    for (size_t index : opened_mods_order_) {
        order.push_back(opened_mods_[index].manifest.mod_id);
    }
    return order;
}

// index counts only the mods of the given game, or all of them for an empty game ID.
// opened_mods_mutex_ stays held to the end, including while the callbacks run. Unknown IDs change
// nothing and ask for no save.
void ModContext::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    std::lock_guard lock(opened_mods_mutex_);
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found == opened_mods_by_id_.end()) {
        return;
    }
    const size_t mod_index = found->second;
    std::optional<size_t> game_index;
    if (!mod_game_id.empty()) {
        const auto game = mod_game_ids_.find(mod_game_id);
        if (game == mod_game_ids_.end()) {
            return;
        }
        game_index = game->second;
    }
    auto selected = [&](size_t i) {
        const std::vector<size_t>& games = opened_mods_[i].game_indices;
        return !game_index || std::find(games.begin(), games.end(), *game_index) != games.end();
    };
    if (!selected(mod_index)) {
        return;
    }
    // Removal comes first, so index is the place among the remaining mods. In the order A, X, B, C
    // with X from another game, moving A to 1 passes B as 0, finds C as 1 and gives X, B, A, C.
    // The order must contain mod_index, since erase needs a real element.
    opened_mods_order_.erase(std::find(opened_mods_order_.begin(), opened_mods_order_.end(), mod_index));
    // Insert before the selected mod that now holds the requested place; past the last one, at the end.
    auto position = opened_mods_order_.end();
    size_t seen = 0;
    for (auto it = opened_mods_order_.begin(); it != opened_mods_order_.end(); ++it) {
        // seen grows only for selected mods, because && skips the increment for the others.
        if (selected(*it) && seen++ == index) {
            position = it;
            break;
        }
    }
    opened_mods_order_.insert(position, mod_index);
    // Must precede the callbacks: one that asks for an order index by mod index would otherwise
    // read the old places.
    rebuild_order_lookup();
    for (ContentTypeId id : opened_mods_[mod_index].content_types) {
        if (auto* callback = content_types_[id].on_reordered) {
            callback(*this);
        }
    }
    post(ModConfigQueueSave{});
}

// Returns a reference into opened_mods_, or the shared empty schema for an unknown ID, so it holds
// only as long as the mod's handle stays where it is.
const ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const auto found = opened_mods_by_id_.find(mod_id);
    return found == opened_mods_by_id_.end() ? empty_config_schema_
                                             : opened_mods_[found->second].manifest.config_schema;
}

const std::vector<uint8_t>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const auto found = opened_mods_by_id_.find(mod_id);
    return found == opened_mods_by_id_.end() ? empty_thumbnail_ : opened_mods_[found->second].thumbnail;
}

void ModContext::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const ConfigValueVariant& value) {
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found != opened_mods_by_id_.end()) {
        set_mod_config_value_by_index(found->second, option_id, value);
    }
}

// Only a value that fits a known option is stored, so config_storage takes no out-of-range enum
// index from here.
void ModContext::set_mod_config_value_by_index(size_t mod_index, const std::string& option_id,
                                               const ConfigValueVariant& value) {
    if (mod_index >= opened_mods_.size()) {
        return;
    }
    ModHandle& mod = opened_mods_[mod_index];
    // Guards config_storage, which get_mod_config_value_by_index reads under the same mutex.
    std::lock_guard lock(mod_config_storage_mutex_);
    const ConfigSchema& schema = mod.manifest.config_schema;
    const auto option = schema.options_by_id.find(option_id);
    if (option != schema.options_by_id.end() && fits_option(schema.options[option->second], value)) {
        mod.config_storage[option_id] = value;
    }
    post(ModConfigQueueSaveMod{mod.manifest.mod_id});
}

ConfigValueVariant ModContext::get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found == opened_mods_by_id_.end()) {
        return std::monostate{};
    }
    return get_mod_config_value_by_index(found->second, option_id);
}

// Looks for a stored value, then for the schema's default, and gives monostate when the option or
// the mod is unknown. A default is not written into config_storage.
ConfigValueVariant ModContext::get_mod_config_value_by_index(size_t mod_index, const std::string& option_id) {
    if (mod_index >= opened_mods_.size()) {
        return std::monostate{};
    }
    const ModHandle& mod = opened_mods_[mod_index];
    std::lock_guard lock(mod_config_storage_mutex_);
    if (const auto stored = mod.config_storage.find(option_id); stored != mod.config_storage.end()) {
        // The returned copy is made before the lock is released.
        return stored->second;
    }
    const ConfigSchema& schema = mod.manifest.config_schema;
    if (const auto option = schema.options_by_id.find(option_id); option != schema.options_by_id.end()) {
        return default_of(schema.options[option->second]);
    }
    return std::monostate{};
}

} // namespace zorvek::mods
