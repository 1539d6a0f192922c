// The supported game's translated code, which a build may link in: it is built apart from this
// program; where it is absent from a build its accessor returns null and the registration registers
// an empty table in its place.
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

const TranslatedGameCode* translated_game_code();

} // namespace zorvek
