// "mods.json": which mods the user enabled and the load order of all opened mods.
#include "zorvek/backup_file.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

namespace zorvek::mods {

using nlohmann::json;

bool save_mods_config(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled_mods,
                      const std::vector<std::string>& mod_order) {
    // json::array() keeps this key an array when the set is empty, so "[]" is written and not
    // null. The IDs come in no fixed order, since the set has none; mod_order keeps its own.
    json root{{"enabled_mods", json::array()}, {"mod_order", mod_order}};
    for (const std::string& id : enabled_mods) {
        root["enabled_mods"].push_back(id);
    }
    return static_cast<bool>(write_file_with_backup(path, root.dump(4)));
}

bool parse_mods_config(const std::filesystem::path& path, std::unordered_set<std::string>& enabled_mods,
                       std::vector<std::string>& mod_order) {
    json root;
    // Only an object is a mod list: anything else falls back to the ".bak" copy.
    const auto accept = [&](const std::string& text) {
        // Parsing without exceptions turns bad text into a discarded value. root is captured by
        // reference, so the accepted text is already parsed when the read returns.
        root = json::parse(text, nullptr, false, false);
        return !root.is_discarded() && root.is_object();
    };
    if (!read_file_with_backup(path, accept)) {
        return false;
    }
    if (const auto enabled = root.find("enabled_mods"); enabled != root.end()) {
        std::vector<std::string> ids;
        // The IDs go through a temporary, so an array that fails to convert adds nothing to
        // enabled_mods.
        if (get_string_array(*enabled, ids)) {
            enabled_mods.insert(ids.begin(), ids.end());
        }
    }
    if (const auto order = root.find("mod_order"); order != root.end()) {
        get_string_array(*order, mod_order);
    }
    return true;
}

void ModContext::load_mods_config() {
    std::unordered_set<std::string> stored_enabled;
    std::vector<std::string> stored_order;
    std::filesystem::path path;
    {
        std::lock_guard lock(opened_mods_mutex_);
        path = mods_config_path_;
    }
    // The result is ignored: without a usable file both stored lists stay empty, which gives scan
    // order and the manifests' defaults.
    parse_mods_config(path, stored_enabled, stored_order);

    std::vector<bool> placed;
    {
        std::lock_guard lock(opened_mods_mutex_);
        const size_t count = opened_mods_.size();
        // Mods the stored order does not name come first, in scan order, then the named ones.
        std::vector<size_t> sort_key(count);
        std::iota(sort_key.begin(), sort_key.end(), size_t{0});
        placed.assign(count, false);
        for (size_t position = 0; position < stored_order.size(); ++position) {
            const auto found = opened_mods_by_id_.find(stored_order[position]);
            if (found != opened_mods_by_id_.end()) {
                // With opened mods A, B, C and a stored order of C, A the keys are 4, 1, 3, so the
                // load order becomes B, C, A. An ID stored twice keeps its later position.
                sort_key[found->second] = count + position;
                placed[found->second] = true;
            }
        }
        opened_mods_order_.resize(count);
        std::iota(opened_mods_order_.begin(), opened_mods_order_.end(), size_t{0});
        std::sort(opened_mods_order_.begin(), opened_mods_order_.end(),
                  [&](size_t a, size_t b) { return sort_key[a] < sort_key[b]; });
        rebuild_order_lookup();
    }
    for (size_t index = 0; index < placed.size(); ++index) {
        const ModManifest& manifest = opened_mods_[index].manifest;
        // A mod that the stored order names but the enabled list does not stays off, whatever its
        // manifest says; the default applies just to mods the stored order does not name.
        if (stored_enabled.contains(manifest.mod_id) || (!placed[index] && manifest.enabled_by_default)) {
            enable_mod(manifest.mod_id, true, false);
        }
    }
}

} // namespace zorvek::mods
