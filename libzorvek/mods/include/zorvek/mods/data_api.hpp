// Host-side data containers for mod code: hash maps from u32 to u32 or to zero-filled guest
// memory blocks, hash sets of u32, and slot maps of u32 values or blocks, reached through 32-bit
// handles by the `zorvekutil_*` exports.
//
// Every container kind has one registry with its own mutex, and every container has its own
// mutex; no code path holds two of them, and guest memory is written and the guest heap called
// with none held. A container is kept alive by the operation that uses it, so a destroy from
// another game thread cannot pull it away mid-operation. An invalid handle, an invalid slot-map
// key in get/set, an out-address outside guest memory and an exhausted guest heap are fatal mod
// errors: a message box, then the process ends with status 1.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>

namespace zorvekutil {

// Where blocks come from: the guest heap's allocator (host pointers into rdram, null when no
// block is free) and its release.
struct GuestHeap {
    uint8_t* (*alloc)(uint8_t* rdram, uint32_t size) = nullptr;
    void (*free)(uint8_t* rdram, uint8_t* block) = nullptr;
};
// Called once at start-up, before mod code runs.
void set_guest_heap(const GuestHeap& heap);

// Registers the 35 `zorvekutil_*` exports as base exports (main thread, at start-up).
void register_data_api_exports();

} // namespace zorvekutil
