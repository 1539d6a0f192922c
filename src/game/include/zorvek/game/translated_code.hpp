// The translator's output that a build may link in: the supported game's translated code and the
// translated patch image. Each is built apart from this program; where one is absent from a build
// its accessor returns null and the registration registers an empty table in its place.
#pragma once

#include "zorvek/overlays.hpp"

#include <cstdint>
#include <span>

namespace zorvek {

struct TranslatedGameCode {
    // The game's section table, as offsets into the decompressed image.
    std::span<SectionTableEntry> sections;
    // The game's entry point, at 0x80000400.
    zorvek_func* entrypoint;
    // Game functions that patch code calls at fixed addresses.
    zorvek_func* func_80023090;
    zorvek_func* func_80023250;
    zorvek_func* func_80028D40;
};

struct TranslatedPatchCode {
    // The patch image, copied to 0x80801000 at game start, and its section table.
    std::span<const uint8_t> image;
    std::span<SectionTableEntry> sections;
};

const TranslatedGameCode* translated_game_code();
const TranslatedPatchCode* translated_patch_code();

} // namespace zorvek
