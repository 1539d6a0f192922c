// Enabling and disabling mods. A mod takes part in a load when the user enabled it or when an
// enabled mod requires it, directly or through other required mods; optional dependencies never
// enable anything.
#include "zorvek/mods/mod_context.hpp"

#include <algorithm>

namespace zorvek::mods {

// Looks up each content type the mod lists and runs the callback for the requested direction; a
// type without one for that direction is passed over. enable_mod makes these calls while it holds
// opened_mods_mutex_.
void ModContext::call_content_callbacks(ModHandle& mod, bool enabled) {
    for (ContentTypeId id : mod.content_types) {
        const ContentType& type = content_types_[id];
        if (auto* callback = enabled ? type.on_enabled : type.on_disabled) {
            callback(*this, mod);
        }
    }
}

// Follows required dependencies with an explicit stack instead of recursion. The set `reached` is
// both the result and the visited mark, and it may already hold ids from earlier walks, which are
// then not expanded again. A starting id enters it only if some walked mod requires it. An id with
// no opened mod is still recorded and reported, but leads no further.
void ModContext::walk_required(std::vector<std::string> stack, std::unordered_set<std::string>& reached,
                               const std::function<void(const std::string&)>& on_added) const {
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const auto found = opened_mods_by_id_.find(id);
        if (found == opened_mods_by_id_.end()) {
            continue;
        }
        for (const Dependency& dependency : opened_mods_[found->second].manifest.dependencies) {
            // Inserting before pushing is what ends cycles: if A and B require each other, a walk
            // from A adds B, then A, then finds B present and stops.
            if (!dependency.optional && reached.insert(dependency.mod_id).second) {
                stack.push_back(dependency.mod_id);
                if (on_added) {
                    on_added(dependency.mod_id);
                }
            }
        }
    }
}

void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    std::lock_guard lock(opened_mods_mutex_);
    const auto found = opened_mods_by_id_.find(mod_id);
    if (found == opened_mods_by_id_.end()) {
        return;
    }
    ModHandle& mod = opened_mods_[found->second];
    const bool loaded = loaded_game_index_ != -1;
    // While a game is loaded, a change is accepted only for a runtime-toggleable mod that lists
    // that game. Testing `loaded` first keeps the index -1 from being converted to size_t.
    if (loaded && (!mod.runtime_toggleable ||
                   std::find(mod.game_indices.begin(), mod.game_indices.end(),
                             static_cast<size_t>(loaded_game_index_)) == mod.game_indices.end())) {
        return;
    }

    if (enabled) {
        // The insert result keeps a repeated enable from running the callbacks again.
        if (enabled_mods_.insert(mod_id).second) {
            if (loaded) {
                call_content_callbacks(mod, true);
            }
            // Each newly required mod's content follows it as it enters the set.
            walk_required({mod_id}, auto_enabled_mods_, [&](const std::string& id) {
                const auto required = opened_mods_by_id_.find(id);
                if (loaded && required != opened_mods_by_id_.end()) {
                    call_content_callbacks(opened_mods_[required->second], true);
                }
            });
        }
    } else if (enabled_mods_.erase(mod_id) > 0) {
        if (loaded) {
            call_content_callbacks(mod, false);
        }
        std::unordered_set<std::string> required;
        // Requirements can be shared, so the set is rebuilt from the mods still enabled: if A and
        // B both require C, disabling A keeps C because the walk from B reaches it.
        walk_required(std::vector<std::string>(enabled_mods_.begin(), enabled_mods_.end()), required, {});
        if (loaded) {
            // Compares the old set with the new one, so this must come before the assignment below
            // replaces the old set.
            for (const std::string& id : auto_enabled_mods_) {
                const auto opened = opened_mods_by_id_.find(id);
                if (!required.contains(id) && opened != opened_mods_by_id_.end()) {
                    call_content_callbacks(opened_mods_[opened->second], false);
                }
            }
        }
        auto_enabled_mods_ = std::move(required);
    }
    // The save is queued even when the mod already had the requested state, but not after the
    // early returns above.
    if (trigger_save) {
        post(ModConfigQueueSave{});
    }
}

} // namespace zorvek::mods
