/*
 * Builds a small big-endian 32-bit MIPS executable in memory, whose code is one instruction for
 * each requested half of an address, with a relocation for each. The parts are appended to one
 * buffer, and their offsets and sizes are noted on the way, since the section headers at the end
 * need them. The file header needs the position of those section headers, so its 52 bytes are
 * reserved first and filled in last. The order of the section calls fixes the numbers that the
 * symbols, links and names refer to.
 */
#include "crafted_elf.hpp"

#include <elf.h>
#include <string>

namespace N64Zorvek::testing {
namespace {

class BigEndianWriter {
public:
    // Keeps the low eight bits, which lets the wider writes pass values unmasked: u32(0x3C040010)
    // writes 3C 04 00 10 whatever the host's byte order.
    void u8(uint32_t value) { bytes.push_back(static_cast<uint8_t>(value)); }
    void u16(uint32_t value) {
        u8(value >> 8);
        u8(value);
    }
    void u32(uint32_t value) {
        u16(value >> 16);
        u16(value);
    }
    void text(const std::string& value) {
        bytes.insert(bytes.end(), value.begin(), value.end());
        u8(0);
    }
    void align4() {
        while (bytes.size() % 4 != 0) {
            u8(0);
        }
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }

    std::vector<uint8_t> bytes;
};

} // namespace

std::vector<uint8_t> crafted_elf(uint32_t base, const std::vector<CraftedHalf>& halves, uint32_t padding) {
    constexpr uint32_t header_size = 52, section_header_size = 40;
    BigEndianWriter out;
    out.bytes.resize(header_size);

    const uint32_t text_offset = out.size();
    for (const CraftedHalf& half : halves) {
        out.u32((half.high ? 0x3C040000u : 0x24840000u) | half.immediate); // lui/addiu a0
    }
    // The added bytes are zero, which the processor reads as nops, and they count in the size of
    // both the section and the function.
    out.bytes.resize(out.bytes.size() + padding);
    const uint32_t text_size = out.size() - text_offset;

    const uint32_t rel_offset = out.size();
    for (size_t i = 0; i < halves.size(); i++) {
        // In an executable a relocation gives an address, not an offset into the section: the
        // third half is at base + 8. This form has no addend field, so the addend is the immediate
        // in the instruction.
        out.u32(base + 4 * static_cast<uint32_t>(i));
        out.u32(ELF32_R_INFO(1, halves[i].high ? R_MIPS_HI16 : R_MIPS_LO16));
    }
    const uint32_t rel_size = out.size() - rel_offset;

    const uint32_t strtab_offset = out.size();
    out.text("");
    const uint32_t function_name = out.size() - strtab_offset;
    out.text("crafted");
    const uint32_t strtab_size = out.size() - strtab_offset;
    out.align4();

    const uint32_t symtab_offset = out.size();
    auto symbol = [&](uint32_t name, uint32_t value, uint32_t size, uint8_t info, uint16_t shndx) {
        out.u32(name);
        out.u32(value);
        out.u32(size);
        out.u8(info);
        out.u8(0);
        out.u16(shndx);
    };
    symbol(0, 0, 0, 0, SHN_UNDEF);
    symbol(0, base, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 1);
    symbol(function_name, base, text_size, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 1);
    const uint32_t symtab_size = out.size() - symtab_offset;

    const uint32_t shstrtab_offset = out.size();
    const char* const names[] = {"", ".text", ".rel.text", ".symtab", ".strtab", ".shstrtab"};
    uint32_t name_offsets[6];
    for (int i = 0; i < 6; i++) {
        name_offsets[i] = out.size() - shstrtab_offset;
        out.text(names[i]);
    }
    const uint32_t shstrtab_size = out.size() - shstrtab_offset;
    out.align4();

    const uint32_t section_headers = out.size();
    auto section = [&](int name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset, uint32_t size,
                       uint32_t link, uint32_t info, uint32_t entsize) {
        for (uint32_t word : {name_offsets[name], type, flags, addr, offset, size, link, info, 4u, entsize}) {
            out.u32(word);
        }
    };
    section(0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0);
    section(1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base, text_offset, text_size, 0, 0, 0);
    section(2, SHT_REL, 0, 0, rel_offset, rel_size, 3, 1, 8);
    // The 2 is the index of the first symbol that is not local, so another local symbol would have
    // to go before the function and raise it.
    section(3, SHT_SYMTAB, 0, 0, symtab_offset, symtab_size, 4, 2, 16);
    section(4, SHT_STRTAB, 0, 0, strtab_offset, strtab_size, 0, 0, 0);
    section(5, SHT_STRTAB, 0, 0, shstrtab_offset, shstrtab_size, 0, 0, 0);

    BigEndianWriter header;
    header.bytes = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB, EV_CURRENT};
    header.bytes.resize(EI_NIDENT);
    header.u16(ET_EXEC);
    header.u16(EM_MIPS);
    header.u32(EV_CURRENT);
    header.u32(base);            // entry
    header.u32(0);               // no program headers
    header.u32(section_headers); // section headers
    header.u32(0);               // flags
    header.u16(header_size);
    header.u16(0);
    header.u16(0);
    header.u16(section_header_size);
    header.u16(6);
    header.u16(5); // .shstrtab
    std::copy(header.bytes.begin(), header.bytes.end(), out.bytes.begin());
    return out.bytes;
}

} // namespace N64Zorvek::testing
