// The loops of a function and the general registers each keeps cached from its head on.
#pragma once

#include "n64zorvek/translation_context.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zorvek::live {

// The translator's name of the label at a branch target: "L_" and eight hexadecimal digits.
std::string branch_label(uint32_t address);

// A loop: the general registers it keeps cached from its head on, at most as many as the cache
// holds: those it reads before writing them, the most used first, then, in a loop without calls
// (which write every register back), those it only writes, the most used first (kept in their
// registers, the jumps back need not store them each time round); and the registers it writes.
struct Loop {
    std::vector<unsigned> registers;
    std::array<bool, 32> written{};
};

// The loops of a function, by the label of their first instruction ("L_" and the address, as the
// translator names branch targets). A loop runs from a backward branch's target to that branch's
// delay slot.
std::unordered_map<std::string, Loop> loop_registers(const Function& func);

} // namespace N64Zorvek::live
