// Hook slots: one per hooked point (a game, patch or mod function at its start, or just before it
// returns). Code translated for a hooked function calls run_hook with its slot's number; every
// mod's hook function on that slot then runs with the hooked function's registers, which are
// restored after each one, so hooks can neither change arguments nor results. A return hook
// reads the result being returned through the `zorvekhook_get_return_*` exports.
//
// The table is written only while mods load on the game start thread, before game code runs, and
// read without a lock afterwards; run_hook and the getters run on game threads.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/mods/function_handle.hpp"

#include <cstdint>
#include <vector>

namespace zorvek::mods {
class ModContext;
}

namespace zorvek {

// One mod's function on a hook slot or an event; mod_index is its index among the opened mods.
struct ModCallback {
    uint64_t mod_index = 0;
    mods::FunctionHandle callback;
};

struct HookSlot {
    std::vector<ModCallback> callbacks;
    bool at_return = false;
};

// Resizes the table: slots beyond the count are dropped, new ones are empty start hooks.
void reserve_hook_slots(uint64_t count);
void add_hook(uint64_t slot, uint64_t mod_index, const mods::FunctionHandle& callback);
void set_hook_at_return(uint64_t slot, bool at_return);
// Orders every slot's callbacks by the mods' places in the mod order: start hooks from the
// earliest mod, return hooks from the latest. Mods without a place come last, respectively first.
void sort_hooks(const mods::ModContext& context);
// Empties every slot, then the table.
void reset_hooks();
uint64_t num_hook_slots();

// Runs the slot's callbacks in order, each from the registers `ctx` had on entry, and leaves
// `ctx` as it was. A slot number past the table is a fatal mod error.
void run_hook(uint8_t* rdram, zorvek_context* ctx, uint64_t slot);

// Registers the eleven return getters as base exports (once, at start-up).
void register_hook_exports();

} // namespace zorvek
