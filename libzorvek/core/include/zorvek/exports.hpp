// The names that mod code imports and the events it sends and receives: host functions and patch
// functions exported by name, exports that also learn which mod calls them, and the base events.
//
// Filled on the main thread during start-up, read afterwards (by the mod linker on the game start
// thread); nothing is locked.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>
#include <string>

namespace zorvek::overlays {

// An export that is also handed the calling mod's index in the list of opened mods.
using mod_aware_func = void(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index);

// One row of a patch export table, which ends at the first row with a null name.
struct PatchExport {
    const char* name;
    uint64_t address; // the guest address of a patch function
};

// The first registration of a name stays; later ones are ignored.
void register_base_export(const std::string& name, zorvek_func* func);
void register_mod_aware_base_export(const std::string& name, mod_aware_func* func);
// Registers each row's patch function under its name. Rows whose address is no patch function
// are skipped.
void register_base_exports(const PatchExport* table);
zorvek_func* get_base_export(const std::string& name);
mod_aware_func* get_mod_aware_base_export(const std::string& name);

// Numbers the names of a null-terminated list from 0 in list order; a name already registered
// keeps its first number (its place in the list still counts).
void register_base_events(const char* const* names);
int64_t get_base_event_index(const std::string& name);
uint64_t num_base_events();

} // namespace zorvek::overlays
