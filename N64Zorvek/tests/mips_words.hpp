// Encoders for the few MIPS instructions the translator tests assemble by hand, and a context
// builder that lays functions out in one section of an image the way the symbol reader does.
#pragma once

#include "n64zorvek/translation_context.hpp"

#include <cstdint>
#include <vector>

namespace N64Zorvek::testing {

// The values are the hardware register numbers that go straight into the five-bit fields of an
// instruction word. The enum is unscoped, so a name converts to the encoders' uint32_t parameters
// without a cast.
enum Reg : uint32_t {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    t4 = 12,
    t5 = 13,
    t6 = 14,
    t7 = 15,
    s0 = 16,
    s1 = 17,
    s2 = 18,
    s3 = 19,
    s4 = 20,
    t8 = 24,
    sp = 29,
    ra = 31
};

// Cuts the value to its low 16 bits so that the sign bits of a negative number don't overwrite the
// register and opcode fields. For example, -4 becomes 0xFFFC.
constexpr uint32_t imm16(int32_t value) {
    return static_cast<uint32_t>(value) & 0xFFFF;
}
// The opcode field stays 0 and funct picks the operation. Fields are not masked, so each register
// and sa must be below 32 or it spills into its neighbour. jr(ra) gives 31 << 21 | 8, which is
// 0x03E00008.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// Only the immediate is masked. addiu(sp, sp, -8) gives 0x27BDFFF8: opcode 9, register 29 twice,
// then 0xFFF8.
constexpr uint32_t i_type(uint32_t opcode, uint32_t rs, uint32_t rt, int32_t imm) {
    return opcode << 26 | rs << 21 | rt << 16 | imm16(imm);
}
constexpr uint32_t nop = 0;
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return i_type(9, rs, rt, imm);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return i_type(11, rs, rt, imm);
}
// Takes the upper half itself, not the full address: lui(t0, 0x8000) encodes 0x3C088000 and loads
// 0x80000000.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) {
    return i_type(15, 0, rt, static_cast<int32_t>(imm));
}
constexpr uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) {
    return i_type(35, base, rt, offset);
}
constexpr uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) {
    return i_type(43, base, rt, offset);
}
// Arguments follow assembly order, destination first, while r_type takes the destination third.
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x21);
}
// The trailing underscore is needed because xor is an operator token in C++.
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x26);
}
// mult, multu, div, divu, dmult, dmultu, ddiv, ddivu: funct 0x18 to 0x1F.
constexpr uint32_t muldiv(uint32_t funct, uint32_t rs, uint32_t rt) {
    // There is no destination field, since the result goes to HI and LO and is fetched with mfhi
    // and mflo.
    return r_type(rs, rt, 0, 0, funct);
}
constexpr uint32_t mfhi(uint32_t rd) {
    return r_type(0, 0, rd, 0, 0x10);
}
constexpr uint32_t mflo(uint32_t rd) {
    return r_type(0, 0, rd, 0, 0x12);
}
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
    return r_type(0, rt, rd, sa, 0);
}
constexpr uint32_t jr(uint32_t rs) {
    return r_type(rs, 0, 0, 0, 8);
}
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) {
    return r_type(rs, 0, rd, 0, 9);
}
// The funct value alone, with the code field left at 0.
constexpr uint32_t syscall = 0x0000000C;
// Branch offsets are in instructions from the delay slot.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t offset) {
    return i_type(4, rs, rt, offset);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t offset) {
    return i_type(5, rs, rt, offset);
}
// The branch-likely form: its delay slot runs only when the branch is taken.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t offset) {
    return i_type(20, rs, rt, offset);
}
// Opcode 1 is shared by several branches, and the 17 in the rt field selects this one.
constexpr uint32_t bgezal(uint32_t rs, int32_t offset) {
    return i_type(1, rs, 17, offset);
}
// Stores the word index within a 256 MB region, and the processor takes the top four address bits
// from the delay slot's address. For 0x80000010 the field is 4, giving 0x08000004.
constexpr uint32_t j(uint32_t target) {
    return 2u << 26 | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t jal(uint32_t target) {
    return 3u << 26 | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) {
    return 0x44800000u | rt << 16 | fs << 11;
}
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs) {
    return 0x44000000u | rt << 16 | fs << 11;
}
constexpr uint32_t dmfc1(uint32_t rt, uint32_t fs) {
    return 0x44200000u | rt << 16 | fs << 11;
}
constexpr uint32_t lwc1(uint32_t ft, int32_t offset, uint32_t base) {
    return i_type(0x31, base, ft, offset);
}
constexpr uint32_t swc1(uint32_t ft, int32_t offset, uint32_t base) {
    return i_type(0x39, base, ft, offset);
}
// Floating-point operations: `fmt` 16 single, 17 double; funct 0 add, 1 sub, 2 mul, 3 div.
constexpr uint32_t cop1(uint32_t fmt, uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft) {
    return 0x46000000u | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) {
    return 0x40800000u | rt << 16 | rd << 11;
}
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) {
    return 0x40000000u | rt << 16 | rd << 11;
}

// A context with one non-relocatable section at `vram` holding `words` (in the image's big-endian
// byte order), and one function for each (word offset, word count) pair.
inline TranslationContext make_context(uint32_t vram, const std::vector<uint32_t>& words,
                                       const std::vector<std::pair<size_t, size_t>>& functions) {
    // Every pair in `functions` must lie inside `words`, as the lookups below are not
    // bounds-checked.
    TranslationContext context;
    Section section;
    section.vram = vram;
    section.size = static_cast<uint32_t>(4 * words.size());
    section.name = "test_section";
    context.sections.push_back(section);
    for (uint32_t word : words) {
        // Emits the top byte first, so the image has the same bytes on a host of either byte
        // order.
        for (int shift = 24; shift >= 0; shift -= 8) {
            context.image.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    for (auto [first, count] : functions) {
        Function func;
        func.vram = vram + static_cast<uint32_t>(4 * first);
        func.rom = static_cast<uint32_t>(4 * first);
        func.name = "f" + std::to_string(context.functions.size());
        for (size_t i = 0; i < count; i++) {
            // Function words keep the image's byte order in memory. On a little-endian host,
            // 0x24020001 is stored as 0x01000224, whose bytes read 24 02 00 01.
            func.words.push_back(__builtin_bswap32(words[first + i]));
        }
        // The size before the push is the new function's index, so this must come before
        // push_back.
        context.functions_by_vram[func.vram].push_back(context.functions.size());
        context.functions.push_back(std::move(func));
    }
    return context;
}

} // namespace N64Zorvek::testing
