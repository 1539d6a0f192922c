// The patch set's ELF as the cross toolchain's readelf and nm list it: the four code sections from
// 0x80801000 in their order, data and zero-initialised data after them below 0x81000000, nothing
// left undefined (no C library), and the game's routines and the natives at the addresses of their
// tables.
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the linked patch image from the text that readelf and nm print about it. output_of runs a
// command and returns its output with the error stream merged in, so a complaint from the tool
// lands in the text being checked. sections_of turns the section table into records, from which
// the first test follows the loaded sections through memory. The second test reads the symbol list
// and compares absolute symbols with the addresses in the two included tables.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    pclose(pipe);
    return text;
}

struct ElfSection {
    std::string name;
    uint32_t address, size;
    std::string flags;
};

// readelf -SW rows: [Nr] Name Type Addr Off Size ES Flg Lk Inf Al.
std::vector<ElfSection> sections_of(const std::string& elf) {
    std::vector<ElfSection> sections;
    std::istringstream lines(output_of(std::string(ZORVEK_MIPS_READELF) + " -SW " + elf));
    for (std::string line; std::getline(lines, line);) {
        // Fields are read from after the bracket because the index may hold a space, as in "[ 1]",
        // which would shift the columns by one.
        const size_t close = line.find(']');
        if (line.find("  [") != 0 || close == std::string::npos || line.find("Nr]") != std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        std::string name, type, address, offset, size, entry_size, flags;
        fields >> name >> type >> address >> offset >> size >> entry_size >> flags;
        // The first entry of the table has no name, so its type is read in the name's place.
        if (name == "NULL") {
            continue;
        }
        // A section without flags leaves that column blank, and the number from the next column is
        // read instead. Text made up of digits alone therefore means no flags.
        sections.push_back({name, static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
                            static_cast<uint32_t>(std::stoul(size, nullptr, 16)),
                            flags.find_first_not_of("0123456789") == std::string::npos ? "" : flags});
    }
    return sections;
}

TEST(PatchImage, CodeSectionsFromTheImageStartThenDataBelowModCode) {
    const std::vector<ElfSection> sections = sections_of(ZORVEK_PATCH_ELF);
    std::map<std::string, ElfSection> by_name;
    for (const ElfSection& section : sections) {
        by_name[section.name] = section;
    }
    const char* const loaded[] = {".patch_routines",
                                  ".patch_replacements",
                                  ".patch_exports",
                                  ".patch_events",
                                  ".rodata",
                                  ".data",
                                  ".bss"};
    uint32_t at = 0x80801000;
    for (const char* name : loaded) {
        auto found = by_name.find(name);
        if (found == by_name.end()) {
            continue; // an empty output section is left out
        }
        const ElfSection& section = found->second;
        EXPECT_NE(section.flags.find('A'), std::string::npos) << name;
        EXPECT_GE(section.address, at) << name << " overlaps what comes before it";
        // Up to 15 bytes of alignment padding are accepted: after an end at 0x80801234 the next
        // section may start as late as 0x80801243. The subtraction is unsigned, so an overlap
        // wraps to a huge value and fails here too.
        EXPECT_LT(section.address - at, 16u) << name << " leaves a gap after what comes before it";
        at = section.address + section.size;
    }
    // The loop would let the first section start a few bytes late or be absent; this demands the
    // exact address, and at() throws if the section is missing.
    EXPECT_EQ(by_name.at(".patch_routines").address, 0x80801000u);
    for (const char* code : {".patch_routines", ".patch_exports", ".patch_events"}) {
        EXPECT_NE(by_name.at(code).flags.find('X'), std::string::npos) << code;
    }
    EXPECT_LE(at, 0x81000000u);
    ASSERT_TRUE(by_name.contains(".patch_replacement_records"));
    // The records stay in the file for tools to read but take no memory in the loaded image.
    EXPECT_EQ(by_name.at(".patch_replacement_records").flags.find('A'), std::string::npos);
}

TEST(PatchImage, LeavesNothingUndefinedAndPlacesRoutinesAndNativesAtTheirTables) {
    EXPECT_EQ(output_of(std::string(ZORVEK_MIPS_NM) + " -u " + ZORVEK_PATCH_ELF), "");
    std::map<std::string, uint32_t> absolute;
    std::istringstream lines(output_of(std::string(ZORVEK_MIPS_NM) + " " + ZORVEK_PATCH_ELF));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string value, kind, name;
        // Undefined symbols have no value column, so their rows run out of fields and are skipped.
        if (fields >> value >> kind >> name && kind == "A") {
            absolute[name] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        }
    }
#define GAME_SECTION(number, rom, vram, size)
// A name missing from the map reads as 0, so an absent symbol fails the comparison just as a
// misplaced one does. The pasted u makes the table's address unsigned.
#define GAME_ROUTINE(section, name, vram, ...) EXPECT_EQ(absolute[#name], vram##u) << #name;
#define NATIVE(name, address, ...) EXPECT_EQ(absolute[#name], address##u) << #name;
#include "game_routines.inc"
#include "natives.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
#undef NATIVE
}

} // namespace
