// The guest heap: the guest memory above the mod code, handed out to mod code (the exports
// "zorvek_alloc" and "zorvek_free") and to host functions that pass buffers to guest code.
//
// A constant-time segregated-fit allocator with power-of-two size classes. Its bookkeeping lives in
// the heap memory itself and links fragments by 32-bit offsets from the arena's start. Game threads
// and the game start thread call it one at a time, so it takes no lock.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>

namespace zorvek {

struct HeapArena {
    uint32_t bin_heads[32];
    uint32_t nonempty_bins;
    uint32_t padding;
    uint32_t capacity;
    uint32_t allocated;
    uint32_t peak_allocated;
    uint32_t peak_request;
    uint64_t out_of_memory_count;
};
static_assert(sizeof(HeapArena) == 160 && offsetof(HeapArena, nonempty_bins) == 0x80 &&
              offsetof(HeapArena, capacity) == 0x88 && offsetof(HeapArena, out_of_memory_count) == 0x98);

struct HeapFragment {
    uint32_t next; // the adjacent fragment at the higher address
    uint32_t prev; // the adjacent fragment at the lower address
    uint32_t size; // header included
    uint8_t used;
    uint8_t padding[3];
    // Free fragments only: the neighbours in the size-class list.
    uint32_t next_free;
    uint32_t prev_free;
};
static_assert(sizeof(HeapFragment) == 24 && offsetof(HeapFragment, size) == 8 &&
              offsetof(HeapFragment, used) == 12 && offsetof(HeapFragment, next_free) == 16);

inline constexpr uint32_t heap_fragment_header_size = 16;
inline constexpr uint32_t heap_min_fragment = 32;

// The arena operations on the arena's host address. arena_init is false (no heap) for a null or
// misaligned base or fewer than 192 bytes.
bool arena_init(void* base, size_t size);
void* arena_allocate(void* base, uint32_t amount);
// A pointer that is no live block of the arena is a fatal error of the caller.
void arena_free(void* base, void* block);

// The size class of a free fragment: floor(log2(size / 32)).
uint32_t heap_bin_of(uint32_t fragment_size);

// Places the heap at the guest address (rounded up to 16) up to the end of guest memory.
void init_heap(uint8_t* rdram, uint32_t guest_address);
// The heap's offset in guest memory; 0 before the first init_heap.
uint32_t heap_offset();
// Null when there is no heap or no block for the request.
void* heap_alloc(uint8_t* rdram, uint32_t size);
void heap_free(uint8_t* rdram, void* block);

// a0 size; v0 the block's guest address or 0.
void zorvek_alloc(uint8_t* rdram, zorvek_context* ctx);
// a0 guest address; 0 does nothing.
void zorvek_free(uint8_t* rdram, zorvek_context* ctx);
void register_heap_exports();

} // namespace zorvek
