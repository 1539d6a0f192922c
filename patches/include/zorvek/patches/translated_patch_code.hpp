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

} // namespace zorvek
