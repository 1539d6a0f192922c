// Writes mod symbol files in the layout the reader takes (little-endian, no padding between
// blocks, names in one string block padded to a multiple of 4). Used by the ELF tool and by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

struct SymbolFileSection {
    uint32_t flags = 0;
    uint32_t rom = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    struct Func {
        uint32_t offset;
        uint32_t size;
    };
    struct Reloc {
        uint32_t offset;
        uint8_t type;
        uint32_t target;
        uint32_t target_section_vrom;
    };
    std::vector<Func> funcs;
    std::vector<Reloc> relocs;
};

struct NamedIndex {
    std::string name;
    uint32_t index; // dependency index, or function index for exports
};

struct SymbolFile {
    std::vector<SymbolFileSection> sections;
    std::vector<std::string> dependencies;
    std::vector<NamedIndex> imports;
    std::vector<NamedIndex> dependency_events;
    std::vector<std::vector<uint32_t>> replacements; // four words each
    std::vector<NamedIndex> exports;
    std::vector<std::pair<uint32_t, uint32_t>> callbacks; // dependency event, function
    std::vector<std::string> events;
    std::vector<std::vector<uint32_t>> hooks; // four words each

    std::vector<uint8_t> bytes() const;
};

} // namespace N64Zorvek::tools
