// The ELF tool's pairing of relocation halves, on files made byte by byte: a HI16 takes the LO16
// after it, a LO16 the nearest HI16 of its symbol that completes it inside the image.
#include "crafted_elf.hpp"
#include "elf_reader.hpp"
#include "n64zorvek/mod_symbols.hpp"

#include <gtest/gtest.h>

namespace N64Zorvek::tools {
namespace {

using testing::CraftedHalf;

constexpr uint32_t base = 0x80400000;
constexpr uint32_t padding = 0x20000; // the image spans the high halves 0x8040 and 0x8041

CraftedHalf high(uint16_t half) {
    return {true, half};
}
CraftedHalf low(uint16_t half) {
    return {false, half};
}

struct Converted {
    bool good;
    std::string problem;
    std::vector<uint32_t> targets; // of the relocations in order, from the image start
};

Converted convert(const std::vector<CraftedHalf>& halves) {
    SymbolFile file;
    std::vector<uint8_t> image;
    Converted out{};
    out.good = convert_elf(testing::crafted_elf(base, halves, padding), {}, file, image, out.problem);
    if (out.good) {
        for (const SymbolFileSection::Reloc& reloc : file.sections.at(0).relocs) {
            EXPECT_EQ(reloc.target_section_vrom, mod_symbols::target_local_bit);
            out.targets.push_back(reloc.target);
        }
    }
    return out;
}

TEST(ElfReader, PairsEachHalfWithThePartnerTheLinkerWouldUse) {
    struct Case {
        const char* what;
        std::vector<CraftedHalf> halves;
        std::vector<uint32_t> targets;
    };
    const Case cases[] = {
        {"a HI16 takes the LO16 after it, not the one before", {low(8), high(0x8040), low(4)}, {8, 4, 4}},
        {"at equal distance the HI16 before a LO16 wins",
         {high(0x8040), low(4), high(0x8041), low(8)},
         {4, 4, 0x10008, 0x10008}},
        {"the nearer HI16 wins",
         {high(0x8040), low(4), low(8), high(0x8041), low(0xC)},
         {4, 4, 0x10008, 0x1000C, 0x1000C}},
        {"a negative low half borrows from the high half", {high(0x8041), low(0xFFFC)}, {0xFFFC, 0xFFFC}},
        {"a nearer HI16 that leaves the image is passed over",
         {high(0x8041), low(0xFFFC), low(0xFFFC), high(0x8040), low(4)},
         {0xFFFC, 0xFFFC, 0xFFFC, 4, 4}},
    };
    for (const Case& c : cases) {
        const Converted converted = convert(c.halves);
        ASSERT_TRUE(converted.good) << c.what << ": " << converted.problem;
        EXPECT_EQ(converted.targets, c.targets) << c.what;
    }
}

TEST(ElfReader, RefusesHalvesWithoutAPartnerInsideTheImage) {
    struct Case {
        std::vector<CraftedHalf> halves;
        const char* problem;
    };
    const Case cases[] = {
        {{low(4)}, "relocation at 0x80400000 against  has no matching HI16/LO16 half"},
        {{low(4), high(0x8040)}, "relocation at 0x80400004 against  has no matching HI16/LO16 half"},
        {{high(0x8040), low(4), low(0xFFFC)}, "relocation at 0x80400008 points at 0x803FFFFC, outside"},
    };
    for (const Case& c : cases) {
        const Converted converted = convert(c.halves);
        EXPECT_FALSE(converted.good);
        EXPECT_NE(converted.problem.find(c.problem), std::string::npos) << converted.problem;
    }
}

// Many LO16s far from the one HI16 that completes them: each still finds it.
TEST(ElfReader, PairsLow16sFarFromTheirHigh16) {
    std::vector<CraftedHalf> halves(5000, low(4));
    halves.push_back(high(0x8040));
    halves.push_back(low(4));
    const Converted converted = convert(halves);
    ASSERT_TRUE(converted.good) << converted.problem;
    EXPECT_EQ(converted.targets, std::vector<uint32_t>(halves.size(), 4));
}

} // namespace
} // namespace N64Zorvek::tools
