// The ELF tool's reader: a MIPS ELF executable, linked at its load address with --emit-relocs,
// turned into a symbol file and its binary (see elf_to_mod.cpp for the rules).
#pragma once

#include "routine_map.hpp"
#include "symbol_file_writer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

// The functions of a game's ELF file by name: their offsets from the start of its loaded image.
using GameFunctions = std::map<std::string, uint32_t>;

struct ElfOptions {
    bool fixed_address = false;                   // the section stays where it was linked
    std::optional<std::string> import_dependency; // undefined symbols become its imports
    GameFunctions game_functions;                 // undefined symbols of these names are calls into the game
    uint32_t game_base = 0;                       // the guest address of the game's loaded image
    // A patch set (linked with patches/patches.ld): a section per code section and one for the data,
    // calls to the map's routines become reference relocations, calls to the event functions events,
    // and the replacement records replacements.
    const RoutineMap* patch_sections = nullptr;
};

// False with `problem` set when the bytes are not a linked MIPS executable with a symbol table.
// `base` is the guest address the offsets count from.
bool read_game_functions(std::vector<uint8_t> bytes, GameFunctions& functions, uint32_t& base,
                         std::string& problem);

// False with `problem` naming what the symbol file cannot represent.
bool convert_elf(std::vector<uint8_t> bytes, const ElfOptions& options, SymbolFile& file,
                 std::vector<uint8_t>& image, std::string& problem);

} // namespace N64Zorvek::tools
