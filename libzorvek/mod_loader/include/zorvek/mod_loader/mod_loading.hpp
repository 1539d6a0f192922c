// Turning an opened code mod into running code at game start, one mod at a time: placing its
// sections in guest memory and relocating their data, then giving it a code handle and making
// each of its functions callable at its guest address, and last linking it to the game, the
// program's exports and the other mods. What a load learns on the way (events,
// hook points, replaced functions, the shims it makes) goes into one ModLoadState that lives as
// long as the load's effects do.
//
// Game start thread, under the global mod mutex, before any translated code runs.
#pragma once

#include "n64zorvek/live/live_generator.hpp"
#include "zorvek/context.hpp"
#include "zorvek/mod_loader/code_handle.hpp"
#include "zorvek/mod_loader/host_redirect.hpp"
#include "zorvek/mods/mod_context.hpp"
#include "zorvek/overlays.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {

// A hooked point: a game (or patch) function by its section's ROM address and its guest address,
// at its start or just before it returns.
struct HookKey {
    uint32_t section_rom = 0;
    uint32_t vram = 0;
    bool at_return = false;
    bool operator==(const HookKey&) const = default;
};
struct HookKeyHash {
    size_t operator()(const HookKey& key) const {
        return std::hash<uint64_t>{}(uint64_t{key.section_rom} << 32 | key.vram) ^ size_t { key.at_return };
    }
};

// A host function whose first bytes a mod's replacement overwrote.
struct ReplacedFunction {
    HostFunctionBytes saved_bytes{};
    std::string mod_id;
};

struct ModLoadState {
    // Events numbered so far: the base events, then each placed mod's own.
    uint64_t num_events = 0;
    // Hook slot number of every hooked point; a new point gets the next number, so they are dense.
    std::unordered_map<HookKey, size_t, HookKeyHash> hook_slot_keys;
    // By hook slot: a mod's live-translated replacement of the hooked function runs the slot itself.
    std::vector<bool> carried_hook_slots;
    std::unordered_map<zorvek_func*, ReplacedFunction> replaced_functions;
    std::vector<std::unique_ptr<N64Zorvek::ShimFunction>> shims;
};

// Reads the mod's "mod_syms.bin" and "mod_binary.bin", copies its sections to guest memory from
// `cursor` on (each followed by a gap of 1024 to 1039 bytes; fixed-address sections stay where
// they were linked and take no room), relocates their 32-bit address words, numbers the mod's
// events after `state.num_events` and gives each new hook point a slot. `size` is the room taken.
// Every range the files give is checked before anything is written: the section bytes must lie
// in the binary, every section with its bss in guest memory and every relocated word, aligned, in
// its section, naming a section of the mod; else SymbolFileParseFailed (the reason on stderr).
// A mod with hook points fails with HooksUnavailable when the game has no code image to
// re-translate hooked functions from.
CodeModLoadError place_mod_sections(ModLoadState& state, uint8_t* rdram,
                                    const std::unordered_map<uint32_t, uint16_t>& game_sections_by_rom,
                                    ModHandle& mod, uint32_t cursor, bool has_code_image, uint32_t& size);

// Gives a placed mod its code handle: the library beside an "x.offline.nzm" package, else its MIPS
// code translated now (running the hooks of the points its replacements take over, which are then
// carried); loads its native libraries and enters every function of it in the runtime's function
// lookup at its placed address. A function entered over an earlier entry of the lookup is logged.
CodeModLoadError load_mod_code(ModLoadState& state, ModHandle& mod, uint32_t base_event_index,
                               std::string& error_param);

// Connects loaded mod `mod_index` of `context` to everything outside it, stopping at the first
// failure: its calls into game code; its imports (the program's exports, a mod-aware one through a
// shim that adds the mod's index; its own exports; a loaded mod's; for an optional dependency that
// is not loaded, a shim to unmet_dependency_handler); its callbacks on events (those of an optional
// dependency that is not loaded are dropped); its hooks; its sections' addresses; and its
// replacements, each game function's host code overwritten with a jump to the mod's function
// (its first bytes kept in `state.replaced_functions`). The hook and event tables must be sized.
CodeModLoadError
link_mod_code(ModLoadState& state, ModContext& context, size_t mod_index,
              const std::unordered_map<zorvek_func*, overlays::PatchedFunction>& patched_base_functions,
              std::string& error_param);

// Where an import of an optional dependency that is not loaded leads: the call is a fatal error
// naming the mod, the import and the dependency. `value` holds the import index in its high 32
// bits and the mod index in its low 32 bits. Any game thread; takes the global mod mutex.
[[noreturn]] void unmet_dependency_handler(uint8_t* rdram, zorvek_context* ctx, uint64_t value);

} // namespace zorvek::mods
