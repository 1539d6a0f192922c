// Decoding of VR4300 instruction words.
//
// Every instruction is one row of instructions.inc; the ids, mnemonics, operand layouts, the
// dispatch and the properties below all come from that table. A word that no row accepts
// decodes to InstrId::invalid. Pseudo-instructions (b, beqz, nop, ...) are reported only when
// the caller asks for them, so a decode never depends on process-wide settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace N64Zorvek {

enum class InstrId : uint16_t {
    invalid,
#define INSTRUCTION(id, mnemonic, match, mask, operands, flags) id,
#include "n64zorvek/instructions.inc"
#undef INSTRUCTION
    // Pseudo-instructions, reported only when enabled in PseudoInstructions.
    b,    // beq zero, zero
    beqz, // beq rs, zero
    bnez, // bne rs, zero
    bal,  // bgezal zero
    move, // or rd, rs, zero
    not_, // nor rd, rs, zero
    negu, // subu rd, zero, rt
    nop,  // sll zero, zero, 0 (the word 0)
    count,
};

// Which pseudo-instructions a decode reports instead of the instruction they stand for.
struct PseudoInstructions {
    bool b = false;
    bool beqz = false;
    bool bnez = false;
    bool bal = false;
    bool move = false;
    bool not_ = false;
    bool negu = false;
    bool nop = false;

    static constexpr PseudoInstructions none() { return {}; }
    // What the translator wants: b, negu and nop, but beq/bne/or/nor/bgezal as themselves.
    static constexpr PseudoInstructions translator() {
        PseudoInstructions p;
        p.b = true;
        p.negu = true;
        p.nop = true;
        return p;
    }
};

enum InstrFlag : uint32_t {
    BRANCH = 1u << 0,    // pc-relative target
    JUMP = 1u << 1,      // absolute target in the 256 MiB region
    JUMP_REG = 1u << 2,  // register target
    LINK = 1u << 3,      // writes the return address
    LIKELY = 1u << 4,    // delay slot runs only when taken
    WRITES_RD = 1u << 5, // writes the general register in rd
    WRITES_RT = 1u << 6, // writes the general register in rt
    FALLBACK = 1u << 7,  // accepted only when no other row accepts the word
};

// The flags of each id; a pseudo-instruction has those of the instruction it stands for. Read on
// every question the translator and its analyses ask of an instruction, so it is a plain table.
extern const std::array<uint32_t, static_cast<size_t>(InstrId::count)> instruction_flags;

class Instruction {
public:
    Instruction() = default;
    Instruction(uint32_t word, uint32_t vram, PseudoInstructions pseudos);

    uint32_t word() const { return word_; }
    uint32_t vram() const { return vram_; }
    InstrId id() const { return id_; }
    bool valid() const { return id_ != InstrId::invalid; }

    unsigned rs() const { return (word_ >> 21) & 31; }
    unsigned rt() const { return (word_ >> 16) & 31; }
    unsigned rd() const { return (word_ >> 11) & 31; }
    unsigned sa() const { return (word_ >> 6) & 31; }
    unsigned fd() const { return (word_ >> 6) & 31; }
    unsigned fs() const { return (word_ >> 11) & 31; }
    unsigned ft() const { return (word_ >> 16) & 31; }
    uint16_t imm_u16() const { return static_cast<uint16_t>(word_); }
    int16_t imm_s16() const { return static_cast<int16_t>(word_); }

    uint32_t flags() const { return instruction_flags[static_cast<size_t>(id_)]; }
    bool is_branch() const { return flags() & BRANCH; }
    bool is_jump() const { return flags() & (JUMP | JUMP_REG); }
    bool has_delay_slot() const { return flags() & (BRANCH | JUMP | JUMP_REG); }
    bool is_link() const { return flags() & LINK; }
    bool is_likely() const { return flags() & LIKELY; }
    bool writes_rd() const { return flags() & WRITES_RD; }
    bool writes_rt() const { return flags() & WRITES_RT; }

    // The target of a pc-relative branch or of j/jal (0 for anything else).
    uint32_t branch_target() const;

    std::string_view mnemonic() const;
    // Text in the form of a disassembler without aliases: "addiu sp,sp,-32".
    std::string disassemble() const;

private:
    uint32_t word_ = 0;
    uint32_t vram_ = 0;
    InstrId id_ = InstrId::invalid;
};

std::string_view mnemonic(InstrId id);
// The general-register name in the o32 convention ("zero", "at", "v0", ... "ra").
std::string_view gpr_name(unsigned reg);

} // namespace N64Zorvek
