// Jump-table discovery: a forward flow over a function's basic blocks that tracks, for each
// register and each stack slot, how its value was built (lui/addiu of a table address, addu of an
// index, lw of an entry) where every path into a block agrees, so that a jr through a loaded entry
// reveals the table, bounded by the range check guarding its dispatch.
#pragma once

#include "n64zorvek/decoder.hpp"
#include "n64zorvek/translation_context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace N64Zorvek {

struct JumpTable {
    uint32_t vram = 0;
    uint32_t addend_reg = 0;
    uint32_t rom = 0;
    uint32_t lw_vram = 0;
    uint32_t addu_vram = 0;
    uint32_t jr_vram = 0;
    uint16_t section_index = 0;
    std::vector<uint32_t> entries;
};

// Fills `jump_tables` in ascending table address. False (with a diagnostic) when a stack access
// cannot be tracked or a table has no entry.
bool analyze_function(const TranslationContext& context, const Function& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& jump_tables);

// A loop runs from a backward branch's target to that branch's delay slot. It keeps cached from
// its head on at most `max_registers` general registers: those it reads before writing them (or
// before a call every round makes first, after which they come from the context), the most used
// first, then, in a loop without calls (which write every register back), those it only
// writes, the most used first (kept in their registers, the jumps back need not store them each
// time round). `written`: the registers it writes; `calls`: whether it calls out; `hi_lo`: whether
// it multiplies, divides or moves to or from HI or LO. Register sets hold a bit per register. The
// floating-point registers it keeps cached are chosen the same way (`floats`), in no order of use: a loop
// seldom uses more of them than the host has registers to cache them in.
struct Loop {
    std::vector<unsigned> registers;
    uint32_t written = 0;
    uint32_t floats = 0;
    uint32_t floats_written = 0;
    bool calls = false;
    bool hi_lo = false;
    // The registers every round writes before it can leave the loop or anything can look at them:
    // what they hold when the loop is entered never counts.
    uint32_t overwritten = 0;
    // A register the loop writes only with sign-extended words (32-bit results, word and smaller
    // loads, comparisons), or with bitwise operations of such words: those of `bitwise_sources`.
    uint32_t sign_extends = 0;
    std::array<uint32_t, 32> bitwise_sources{}; // a bit per general register
};

// The loops of a function, by the address of their first instruction, from its instructions in
// address order.
std::unordered_map<uint32_t, Loop> find_loops(std::span<const Instruction> instructions,
                                              size_t max_registers);

// The general registers that a function's first straight run of code (up to its first branch or
// jump, and that one's delay slot) reads before it writes them, a bit per register: the values it
// needs from its caller at once.
uint32_t entry_reads(const Function& function);

// Whether a word of the function names general register `reg` in one of the fields that can hold
// one (rs, rt or rd), whatever its instruction: a quick over-approximation of the words that read
// or write it.
bool names_register(const Function& function, unsigned reg);

} // namespace N64Zorvek
