// The routine map of a patch set: the game's code sections and the game routines the patch code
// calls, by name, as the patch set's tables list them. Lines of text:
//   section <number> <rom> <vram> <size>
//   routine <section number> <name> <vram>
// The ELF tool turns calls to the routines into reference relocations by it, and the C++ back end
// finds a section's place in the game's table (sorted by rom) by it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zorvek::tools {

struct GameSection {
    uint32_t number;
    uint32_t rom, vram, size;
};

struct GameRoutine {
    uint32_t section; // number
    uint32_t vram;
};

struct RoutineMap {
    std::vector<GameSection> sections; // sorted by rom
    std::map<std::string, GameRoutine> routines;

    const GameSection* section(uint32_t number) const;
    const GameRoutine* routine(const std::string& name) const;
    // Each section's rom -> its place in the sorted table.
    std::unordered_map<uint32_t, uint16_t> positions_by_rom() const;
};

// False with `problem` naming the first line it cannot read, a repeated section or routine, or a
// routine of no section or outside its section.
bool parse_routine_map(const std::string& text, RoutineMap& map, std::string& problem);

} // namespace N64Zorvek::tools
