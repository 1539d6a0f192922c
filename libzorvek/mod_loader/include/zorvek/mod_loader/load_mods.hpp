// Loading the enabled mods of the starting game, once per game start: their selection and version
// checks, a ROM patch, their dependencies, placing and loading their code, linking it, and the
// hooked game and patch functions translated again. What a load leaves in place (replacements,
// shims, hook points and the translated-again code) is kept for the process, with the registry.
//
// Game start thread, under the global mod mutex, after the boot segment, the patch image and the
// boot words are in guest memory and before any translated code runs.
#pragma once

#include "zorvek/game_entry.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <cstdint>
#include <vector>

namespace zorvek::mods {

// Loads the mods of `entry`'s mod game that are enabled (or enabled as a dependency), in the order
// they were opened, placing their sections from `load_address` on; `ram_used` is the guest memory
// they take from there. The result lists every failure of the first stage that had any; empty when
// every mod is loaded, linked and hooked. A failure after the ROM patch undoes what the load did to
// the host code and the hook and event tables (the patched image stays). After a successful load
// a further call prints "Mods already loaded!" and changes nothing.
std::vector<ModLoadFailure> load_mods(ModContext& context, const GameEntry& entry, uint8_t* rdram,
                                      uint32_t load_address, uint32_t& ram_used);

// load_mods on the process's registry (the caller holds the global mod mutex): what the program
// gives the runtime to load mods with.
std::vector<ModLoadFailure> load_game_mods(const GameEntry& entry, uint8_t* rdram, uint32_t load_address,
                                           uint32_t& ram_used);

// Undoes a load: the replaced host functions get their bytes back, the links, shims, hook points
// and the hook and event tables are dropped. The mods' code, the functions translated again and
// guest memory stay as they are.
void unload_mods(ModContext& context);

// What the loads of this process have left in place.
const ModLoadState& mod_load_state();

// For tests that load mods one after another in one process: unload_mods, and then the functions
// translated again go too, their host functions given their own bytes back, as if nothing had been
// loaded.
void reset_load_state_for_tests(ModContext& context);

} // namespace zorvek::mods
