// A linked MIPS executable made byte by byte, for inputs the cross toolchain would not write: one
// function of lui/addiu instructions, each with its HI16 or LO16 relocation against the text.
#pragma once

#include <cstdint>
#include <vector>

namespace N64Zorvek::testing {

struct CraftedHalf {
    bool high;          // lui with a HI16 relocation, else addiu with a LO16 relocation
    uint16_t immediate; // the half the instruction holds
};

// The function "crafted" at `base`, one instruction per half in order, relocations in that order,
// then `padding` zero bytes (a multiple of 4) of the same function.
std::vector<uint8_t> crafted_elf(uint32_t base, const std::vector<CraftedHalf>& halves, uint32_t padding = 0);

} // namespace N64Zorvek::testing
