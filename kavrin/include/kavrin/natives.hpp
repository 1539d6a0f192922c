// Where the OS layer's natives stand in for the console library: the guest address of the library
// function each one replaces (0 for a native only patch code calls), and the fixed address under which
// patch code calls it (0 for none).
// The registration of the game's function table and of the manual patch symbols reads this table.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>
#include <span>

namespace kavrin {

struct NativeEntry {
    const char* name;
    uint32_t guest_address;
    uint32_t patch_symbol;
    zorvek_func* function;
};

std::span<const NativeEntry> os_natives();

} // namespace kavrin
