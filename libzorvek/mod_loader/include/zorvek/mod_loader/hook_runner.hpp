// What generated code calls where a hook slot runs: at the start of a hooked function, or just
// before it returns. The hook tables do not exist yet: for now it only records the slots it is
// asked to run, in order, so that the places where hooks run can be seen.
//
// Called from game threads (which run one at a time) and read on any thread.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>
#include <vector>

namespace zorvek::mods {

void run_hook(uint8_t* rdram, zorvek_context* ctx, uint64_t hook_slot);

// The slots run_hook was asked to run since the last call, oldest first; empties the record.
std::vector<uint64_t> take_requested_hook_slots();

} // namespace zorvek::mods
