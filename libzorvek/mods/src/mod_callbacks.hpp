// What hook slots and events share: ordering their callbacks by mod order, and running them each
// from a saved copy of the caller's registers.
#pragma once

#include "zorvek/mods/mod_context.hpp"
#include "zorvek/mods/mod_hooks.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zorvek::detail {

// The mods' places in the mod order compared unsigned, so a mod without one (-1) is the largest.
// Stable: one mod's callbacks keep the order it registered them in.
inline void sort_by_mod_order(std::vector<ModCallback>& callbacks, const mods::ModContext& context,
                              bool latest_first) {
    auto place = [&](const ModCallback& entry) {
        return static_cast<uint64_t>(context.get_mod_order_index(static_cast<size_t>(entry.mod_index)));
    };
    std::stable_sort(callbacks.begin(), callbacks.end(), [&](const ModCallback& a, const ModCallback& b) {
        return latest_first ? place(a) > place(b) : place(a) < place(b);
    });
}

// `saved()` is asked afresh after every callback: a callback may run further hooks, which can
// move the copy.
template <typename Saved>
void run_each_from(const std::vector<ModCallback>& callbacks, uint8_t* rdram, zorvek_context* ctx,
                   Saved saved) {
    for (const ModCallback& entry : callbacks) {
        mods::host_function(entry.callback)(rdram, ctx);
        std::memcpy(static_cast<void*>(ctx), &saved(), sizeof(zorvek_context));
    }
}

} // namespace zorvek::detail
