// Jump-table discovery: one pass over a function's instructions in address order that tracks,
// for each register and each stack slot, how its value was built (lui/addiu of a table address,
// addu of an index, lw of an entry), so that a jr through a loaded entry reveals the table.
#pragma once

#include "n64zorvek/decoder.hpp"
#include "n64zorvek/translation_context.hpp"

#include <cstdint>
#include <span>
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

} // namespace N64Zorvek
