// The translated patch image, as the C++ back end writes its record (n64zorvek_cpp_backend
// --patch-image): the image, copied to 0x80801000 at every game start, the runtime's records of its
// code sections, the size of the zero-initialised data after it, the game functions it replaces, its
// exports, and its translated program, whose calls into the game are bound by place.
#pragma once

#include "n64zorvek/translated_program.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/overlays.hpp"

#include <cstdint>
#include <span>

namespace zorvek {

struct TranslatedPatchCode {
    std::span<const uint8_t> image;
    std::span<SectionTableEntry> sections;
    uint32_t bss_size;
    std::span<const overlays::PatchReplacement> replacements;
    const overlays::PatchExport* exports; // ended by a null name
    const N64Zorvek::TranslatedProgram* program;
};

// The patch set this program carries.
const TranslatedPatchCode* translated_patch_code();

// Registers a patch set with the runtime as a game start uses it: its image and code sections, its
// exports, the base events it fires (ended by a null name) and the host functions at its manual
// patch symbols. With `with_game_code` its replacements are installed and its calls into the game
// bound at each start (a call the game's code does not hold ends the process, named); without the
// game's code there is nothing to replace or call. Main thread, before the game starts; the patch
// set and both tables must outlive the program's run.
void register_patch_code(const TranslatedPatchCode& patches, const char* const* base_events,
                         const ManualPatchSymbol* manual_patch_symbols, bool with_game_code);

} // namespace zorvek
