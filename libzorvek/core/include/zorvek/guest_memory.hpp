// The host block behind guest memory.
//
// The block sits inside a larger reservation without access: every address that a sign-extended
// 32-bit guest pointer plus a signed 16-bit displacement can reach, and every place rdram - 2 GiB
// plus a 32-bit address (the form translated C++ addresses memory by), is either inside the 512 MiB
// read-write block or in that unmapped window, so a wild guest pointer faults at once instead of
// touching host memory.
#pragma once

#include "zorvek/memory.hpp"

namespace zorvek {

class GuestMemory {
public:
    // Reserves the window and makes the block readable and writable. Fatal on failure.
    GuestMemory();
    ~GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    uint8_t* rdram() const { return rdram_; }

    // Bytes of the whole reservation; the block starts `guard_before` bytes into it.
    static constexpr size_t guard_before = size_t{1} << 31;
    static constexpr size_t guard_after = 0x10000;
    static constexpr size_t window_size = guard_before + (size_t{1} << 32) + guard_after;

private:
    void* window_ = nullptr;
    uint8_t* rdram_ = nullptr;
};

} // namespace zorvek
