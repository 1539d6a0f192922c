// The host block behind guest memory.
//
// The block sits inside a larger reservation without access: every address that a sign-extended
// 32-bit guest pointer plus a signed 16-bit displacement can reach is either inside the 512 MiB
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
    static constexpr size_t guard_before = 0x10000;
    static constexpr size_t window_size = (size_t{1} << 32) + 2 * guard_before;

private:
    void* window_ = nullptr;
    uint8_t* rdram_ = nullptr;
};

} // namespace zorvek
