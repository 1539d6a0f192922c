// Game and patch functions that mods hook were translated ahead of time without the hook calls;
// the loader has them translated again, live, from their MIPS code in the image they came from.
// This turns its description of those functions into a translation context for a live code
// handle (made with use_reference_section_addresses, the section indices of `sections`, and the
// flags relocate_all_references and lookup_all_jals set on the context).
//
// Game start thread, under the global mod mutex.
#pragma once

#include "n64zorvek/translation_context.hpp"
#include "zorvek/context.hpp"
#include "zorvek/overlays.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {

struct HookedSection {
    uint32_t rom = 0;            // offset of the section's code in the image
    uint32_t vram = 0;           // the section's guest address
    uint16_t section_index = 0;  // in the runtime's game or patch section table
    uint64_t first_function = 0; // index in RegenerationContext::functions of its first function
    uint64_t first_reloc = 0;    // index in RegenerationContext::relocs of its first relocation
    bool relocatable = false;
};

struct HookedFunction {
    uint32_t offset = 0; // from the start of its section
    uint32_t size = 0;   // bytes
};

struct HookedReloc {
    uint32_t offset = 0;         // from the start of its section
    uint32_t target_section = 0; // a section index of the runtime's tables; 0xFFFC a symbol reference
    uint32_t target_offset = 0;
    uint32_t type = 0; // a MIPS relocation type; only its low byte counts
};

// A hooked point that no mod's replacement runs itself: a game (or patch) function of the section
// at `section_rom`, at its start or just before it returns.
struct UncarriedHook {
    uint32_t section_rom = 0;
    uint32_t vram = 0;
    bool at_return = false;
    uint64_t hook_slot = 0;
};

// A hook on a game function that the patches replace: the patch function is hooked instead.
struct HookedPatchFunction {
    overlays::PatchedFunction patch;
    UncarriedHook hook;
};

// The hooked functions of one image, as the loader collects them.
struct RegenerationContext {
    std::vector<HookedSection> sections;             // in the order the loader met them
    std::vector<HookedFunction> functions;           // grouped by section, in section order
    std::vector<HookedReloc> relocs;                 // the relocations inside them, grouped likewise
    std::vector<zorvek_func*> host_functions;        // for function i, the compiled function it replaces
    std::unordered_map<size_t, size_t> entry_hooks;  // function index -> hook slot at its start
    std::unordered_map<size_t, size_t> return_hooks; // function index -> hook slot before it returns
    // The game's context only: hooks that go to the patch functions replacing their game functions.
    std::vector<HookedPatchFunction> hooked_patch_functions;
};

// Fills `context` (a fresh one) with one section per hooked section, named "patch_section_<i>",
// and one function per hooked function, named "patch_function_<k>", whose words are copied from
// `image` (in the runtime's byte order) at the section's rom plus the function's offset; every
// relocation is a reference into the runtime's tables. False, leaving the context empty, when any
// function does not lie whole inside the image or is not a whole number of words, or a section's
// functions or relocations are not where its first indices say: then nothing may be re-translated.
bool build_hooked_function_context(N64Zorvek::TranslationContext& context, const RegenerationContext& hooked,
                                   std::span<const uint8_t> image);

} // namespace zorvek::mods
