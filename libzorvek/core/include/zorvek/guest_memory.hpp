// The host block behind guest memory.
//
// The block sits inside a larger reservation without access, and the same memory shows a second
// time 4 GiB above it: rdram + 2 GiB plus a guest address, sign-extended or zero-extended from 32
// bits, is the address's byte either way (the live generator addresses memory from a register
// that holds a 32-bit address in either form). Every place such a sum plus a signed 16-bit
// displacement can reach, and every place rdram - 2 GiB plus a 32-bit address and a displacement
// of 0 to 32767 (the form translated C++ addresses memory by), is inside one of the two views of
// the 512 MiB read-write block or in that unmapped window, so a wild guest pointer faults at once
// instead of touching host memory.
#pragma once

#include "zorvek/memory.hpp"

namespace zorvek {

class GuestMemory {
public:
    // Reserves the window and maps the block readable and writable at rdram and at
    // rdram + alias_distance. Fatal on failure.
    GuestMemory();
    ~GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    uint8_t* rdram() const { return rdram_; }

    // Bytes of the whole reservation; the block starts `guard_before` bytes into it, and its second
    // view `alias_distance` bytes after it, followed by the places of the zero-extended addresses
    // below 0x80000000 and `guard_after`.
    static constexpr size_t guard_before = size_t{1} << 31;
    static constexpr size_t alias_distance = size_t{1} << 32;
    static constexpr size_t guard_after = 0x10000;
    static constexpr size_t window_size = guard_before + alias_distance + (size_t{1} << 31) + guard_after;

private:
    void* window_ = nullptr;
    uint8_t* rdram_ = nullptr;
};

} // namespace zorvek
