#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace N64Zorvek::testing {

// The text the cross disassembler (without aliases, VR4300) gives for each word placed from vram
// on; empty strings when the tool could not run.
std::vector<std::string> objdump_disassemble(const std::vector<uint32_t>& words, uint32_t vram);

} // namespace N64Zorvek::testing
