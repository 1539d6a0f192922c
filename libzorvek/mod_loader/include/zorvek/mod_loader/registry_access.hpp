// The mod loader's way into the registry: the opened mods and the loading state, which the
// registry keeps to itself. Callers hold the global mod mutex.
#pragma once

#include "zorvek/mods/mod_context.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {

struct ModLoaderAccess {
    static std::vector<ModHandle>& opened_mods(ModContext& context) { return context.opened_mods_; }
    static const std::vector<ModHandle>& opened_mods(const ModContext& context) {
        return context.opened_mods_;
    }
    // Mod id to opened-mod index of the mods taking part in the running load.
    static std::unordered_map<std::string, size_t>& loaded_mods_by_id(ModContext& context) {
        return context.loaded_mods_by_id_;
    }
    // The opened-mod indices of the load's mods that carry code, in load order.
    static std::vector<size_t>& code_mod_indices(ModContext& context) { return context.code_mod_indices_; }
    // The game whose mods are loaded into the running game, -1 while none is.
    static int64_t& loaded_game_index(ModContext& context) { return context.loaded_game_index_; }
    // Mod game id to its index among the registered games.
    static const std::unordered_map<std::string, size_t>& mod_game_ids(const ModContext& context) {
        return context.mod_game_ids_;
    }
    static bool is_selected(const ModContext& context, const std::string& mod_id) {
        return context.enabled_mods_.contains(mod_id) || context.auto_enabled_mods_.contains(mod_id);
    }
};

} // namespace zorvek::mods
