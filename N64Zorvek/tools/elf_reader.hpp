// The ELF tool's reader: a MIPS ELF executable, linked at its load address with --emit-relocs,
// turned into a symbol file and its binary (see elf_to_mod.cpp for the rules).
#pragma once

#include "symbol_file_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

struct ElfOptions {
    bool fixed_address = false;                   // the section stays where it was linked
    std::optional<std::string> import_dependency; // undefined symbols become its imports
};

// False with `problem` naming what the symbol file cannot represent.
bool convert_elf(std::vector<uint8_t> bytes, const ElfOptions& options, SymbolFile& file,
                 std::vector<uint8_t>& image, std::string& problem);

} // namespace N64Zorvek::tools
