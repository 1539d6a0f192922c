// The record of the translated patch image against the tables it was made from: the runtime's
// section records of the four code sections from 0x80801000, calls out of the image as jump
// relocations only, each to a routine of the game routine table in its section, to a native of the
// natives table or to the one event, the replacements in the replacements section, the export in the
// exports section.
#include "zorvek/patches/translated_patch_code.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zorvek {
namespace {

struct Tables {
    std::map<uint32_t, uint32_t> section_vram;        // by number (the place in the sorted table)
    std::set<std::pair<uint32_t, uint32_t>> routines; // {section, vram}
    std::set<uint32_t> natives;
};

Tables tables() {
    Tables t;
#define GAME_SECTION(number, rom, vram, size) t.section_vram[number] = vram;
#define GAME_ROUTINE(section, name, vram, ...) t.routines.insert({section, vram});
#define NATIVE(name, address, ...) t.natives.insert(address);
#include "game_routines.inc"
#include "natives.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
#undef NATIVE
    return t;
}

constexpr uint16_t event_section = 0xFFFC;
constexpr uint32_t jump_relocation = 4;

TEST(PatchImageRecord, SectionsCallsReplacementsAndExportsFollowTheTables) {
    const TranslatedPatchCode& code = *translated_patch_code();
    const Tables t = tables();
    ASSERT_EQ(code.sections.size(), 4u);
    uint32_t at = 0x80801000;
    std::vector<size_t> event_calls; // by section
    for (size_t i = 0; i < code.sections.size(); i++) {
        const SectionTableEntry& section = code.sections[i];
        EXPECT_EQ(section.index, i + 1);
        EXPECT_EQ(section.ram_addr, at) << i;
        EXPECT_EQ(section.rom_addr, section.ram_addr - 0x80801000) << i;
        at = section.ram_addr + section.size;
        for (const RelocEntry& reloc : std::span(section.relocs, section.num_relocs)) {
            EXPECT_EQ(reloc.reloc_type, jump_relocation);
            EXPECT_LT(reloc.offset, section.size);
            if (reloc.target_section == overlays::manual_patch_symbol_section) {
                EXPECT_TRUE(t.natives.contains(reloc.target_section_offset))
                    << std::hex << reloc.target_section_offset;
            } else if (reloc.target_section == event_section) {
                EXPECT_EQ(reloc.target_section_offset, 0u); // zorvek_on_init
                event_calls.push_back(i);
            } else {
                const uint32_t vram = t.section_vram.at(reloc.target_section) + reloc.target_section_offset;
                EXPECT_TRUE(t.routines.contains({reloc.target_section, vram})) << std::hex << vram;
            }
        }
    }
    // The main thread's start announcement, a replacement.
    EXPECT_EQ(event_calls, std::vector<size_t>{1});
    EXPECT_LE(at + code.bss_size, 0x81000000u);
    EXPECT_LE(code.image.size(), 0x81000000u - 0x80801000u);

    const SectionTableEntry& replacements = code.sections[1];
    ASSERT_FALSE(code.replacements.empty());
    for (const overlays::PatchReplacement& replacement : code.replacements) {
        EXPECT_TRUE(t.section_vram.contains(replacement.section));
        bool in_section = false;
        for (const FuncEntry& func : std::span(replacements.funcs, replacements.num_funcs)) {
            in_section = in_section || func.func == replacement.func;
        }
        EXPECT_TRUE(in_section) << std::hex << replacement.offset;
    }

    const SectionTableEntry& exports = code.sections[2];
    ASSERT_STREQ(code.exports[0].name, "zorvek_printf");
    EXPECT_EQ(code.exports[0].address, exports.ram_addr + exports.funcs[0].offset);
    EXPECT_EQ(code.exports[1].name, nullptr);
}

} // namespace
} // namespace zorvek
