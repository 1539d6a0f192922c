#include "lumarc/texture_pack_actions.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/mods/mod_context.hpp"
#include "zorvek/mods/mod_system.hpp"

#include <algorithm>
#include <concurrentqueue/concurrentqueue.h>
#include <cstdint>
#include <utility>

namespace merva64::renderer {

const std::string texture_pack_enabled_option_id = "_zorvek_texture_pack_enabled";

namespace {

// Made at static initialisation, so that actions posted before the first renderer context (a mod
// enabled while the game starts) wait for its first graphics task.
moodycamel::ConcurrentQueue<TexturePackAction> texture_pack_action_queue(1024);

// An action the queue has no room for (no producer could be made for the thread) is dropped.
void post(TexturePackAction action) {
    texture_pack_action_queue.enqueue(std::move(action));
}

bool is_switch_shape(const zorvek::mods::ConfigOption& option) {
    return option.type == zorvek::mods::ConfigOptionType::Enum &&
           std::get<zorvek::mods::ConfigOptionEnum>(option.variant).options.size() == 2;
}

} // namespace

void enable_texture_pack(zorvek::mods::ModContext& context, const zorvek::mods::ModHandle& mod) {
    const std::string& mod_id = mod.manifest.mod_id;
    post(TexturePackEnableAction{mod_id});
    const zorvek::mods::ConfigSchema& schema = context.get_mod_config_schema(mod_id);
    const auto found = schema.options_by_id.find(texture_pack_enabled_option_id);
    if (found == schema.options_by_id.end()) {
        return;
    }
    const zorvek::mods::ConfigOption& option = schema.options[found->second];
    if (option.id != texture_pack_enabled_option_id || !is_switch_shape(option)) {
        return;
    }
    const zorvek::mods::ConfigValueVariant value = context.get_mod_config_value(mod_id, option.id);
    const uint32_t* index = std::get_if<uint32_t>(&value);
    if (index != nullptr && *index != 0) {
        secondary_enable_texture_pack(mod_id);
    } else {
        secondary_disable_texture_pack(mod_id);
    }
}

void disable_texture_pack(const zorvek::mods::ModHandle& mod) {
    post(TexturePackDisableAction{mod.manifest.mod_id});
}

void trigger_texture_pack_update() {
    post(TexturePackUpdateAction{});
}

void secondary_enable_texture_pack(const std::string& mod_id) {
    post(TexturePackSecondaryEnableAction{mod_id});
}

void secondary_disable_texture_pack(const std::string& mod_id) {
    post(TexturePackSecondaryDisableAction{mod_id});
}

bool is_texture_pack_enable_option(const zorvek::mods::ConfigOption& option, bool report) {
    if (option.id != texture_pack_enabled_option_id) {
        return false;
    }
    if (is_switch_shape(option)) {
        return true;
    }
    if (report) {
        const std::string problem = option.type == zorvek::mods::ConfigOptionType::Enum
                                        ? "the config option doesn't have exactly 2 values."
                                        : "the config option is not an enum.";
        const std::string text = "Mod has the special config option id for enabling an HD texture pack (\"" +
                                 option.id + "\"), but " + problem;
        kavrin::error_handling::message_box(text.c_str());
    }
    return false;
}

std::optional<std::vector<Lumarc::ReplacementDirectory>>
take_texture_pack_actions(std::unordered_set<std::string>& enabledTexturePacks,
                          std::unordered_set<std::string>& secondaryDisabledTexturePacks) {
    struct Apply {
        std::unordered_set<std::string>& enabled;
        std::unordered_set<std::string>& secondaryDisabled;
        void operator()(TexturePackEnableAction& action) const { enabled.insert(std::move(action.mod_id)); }
        void operator()(const TexturePackDisableAction& action) const { enabled.erase(action.mod_id); }
        void operator()(const TexturePackSecondaryEnableAction& action) const {
            secondaryDisabled.erase(action.mod_id);
        }
        void operator()(TexturePackSecondaryDisableAction& action) const {
            secondaryDisabled.insert(std::move(action.mod_id));
        }
        void operator()(const TexturePackUpdateAction&) const {}
    };
    bool changed = false;
    TexturePackAction action;
    while (texture_pack_action_queue.try_dequeue(action)) {
        std::visit(Apply{enabledTexturePacks, secondaryDisabledTexturePacks}, action);
        changed = true;
    }
    if (!changed) {
        return std::nullopt;
    }

    // Each position is read once, under the mod system's lock, before sorting: the order may change
    // meanwhile, and a comparison that asked again could then contradict an earlier one.
    std::vector<std::pair<uint64_t, const std::string*>> ordered;
    for (const std::string& id : enabledTexturePacks) {
        if (!secondaryDisabledTexturePacks.contains(id)) {
            ordered.emplace_back(uint64_t(zorvek::mods::get_mod_order_index(id)), &id);
        }
    }
    // Unsigned, so that an id missing from the order (-1) comes first and the mod placed first in
    // the order comes last, where the texture cache gives it priority.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Lumarc::ReplacementDirectory> directories;
    for (const auto& [position, id] : ordered) {
        std::filesystem::path path = zorvek::mods::get_mod_file_path(*id);
        // Without a file the pack cannot be read, and one such entry would fail the whole list.
        if (!path.empty()) {
            directories.emplace_back(std::move(path), std::string());
        }
    }
    return directories;
}

} // namespace merva64::renderer
