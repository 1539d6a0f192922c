/*
 * Manages a heap inside guest memory, from a rounded start address to the end of rdram, and hands
 * out blocks to guest code by guest address. init_heap must succeed first: it records the arena's
 * offset in the shared placement, from which heap_alloc and heap_free compute the host base.
 * Fragments form one chain in address order, and the free ones are also listed in bins by size,
 * with a bit mask of the nonempty bins. Allocation splits a large enough free fragment, and
 * freeing merges with free neighbours, so two free fragments are never adjacent.
 */
#include "zorvek/heap.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/memory.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace zorvek {
namespace {

constexpr uint32_t arena_record_size = sizeof(HeapArena);

// The offset counts bytes from rdram. While ready is false, heap_alloc returns null and heap_free
// of a non-null block ends the process.
struct HeapPlacement {
    uint32_t offset = 0;
    bool ready = false;
};

HeapPlacement& placement() {
    static HeapPlacement instance;
    return instance;
}

HeapArena* arena(void* base) {
    return static_cast<HeapArena*>(base);
}

HeapFragment* fragment(void* base, uint32_t offset) {
    return reinterpret_cast<HeapFragment*>(static_cast<uint8_t*>(base) + offset);
}

// Pushes the fragment onto the front of its bin in constant time. The bin is derived from f->size,
// so the size must be final before this call and stay unchanged until remove_from_bin, which
// derives the bin again.
void insert_into_bin(void* base, uint32_t offset) {
    HeapArena* a = arena(base);
    HeapFragment* f = fragment(base, offset);
    const uint32_t bin = heap_bin_of(f->size);
    f->next_free = a->bin_heads[bin];
    f->prev_free = 0;
    if (f->next_free != 0) {
        fragment(base, f->next_free)->prev_free = offset;
    }
    a->bin_heads[bin] = offset;
    a->nonempty_bins |= 1u << bin;
}

void remove_from_bin(void* base, uint32_t offset) {
    HeapArena* a = arena(base);
    HeapFragment* f = fragment(base, offset);
    const uint32_t bin = heap_bin_of(f->size);
    if (f->prev_free != 0) {
        fragment(base, f->prev_free)->next_free = f->next_free;
    }
    if (f->next_free != 0) {
        fragment(base, f->next_free)->prev_free = f->prev_free;
    }
    // Only the head needs its bin updated. When the list becomes empty the mask bit has to go as
    // well, or arena_allocate would take offset 0 for a fragment.
    if (a->bin_heads[bin] == offset) {
        a->bin_heads[bin] = f->next_free;
        if (f->next_free == 0) {
            a->nonempty_bins &= ~(1u << bin);
        }
    }
}

// Sets a.next = b and b.prev = a, for the fragments that exist (offset 0 is none).
void link(void* base, uint32_t a, uint32_t b) {
    if (a != 0) {
        fragment(base, a)->next = b;
    }
    if (b != 0) {
        fragment(base, b)->prev = a;
    }
}

bool is_free(void* base, uint32_t offset) {
    return offset != 0 && fragment(base, offset)->used == 0;
}

// Whether the offset names a live block's fragment: on the fragment grid, inside the capacity,
// marked used, and consistent with both neighbours. Constant time; rejects foreign pointers, double
// frees and pointers into the middle of a block.
bool is_live_fragment(void* base, uint32_t offset) {
    const HeapArena* a = arena(base);
    const uint64_t end = uint64_t{arena_record_size} + a->capacity;
    if (offset < arena_record_size || offset >= end ||
        (offset - arena_record_size) % heap_min_fragment != 0) {
        return false;
    }
    const HeapFragment* f = fragment(base, offset);
    // A fragment absorbed by a merge may still have its old header bytes, but arena_free leaves
    // them with used and size both 0, so a stale pointer to it fails here.
    if (f->used != 1 || f->size < heap_min_fragment || f->size % heap_min_fragment != 0 ||
        offset + uint64_t{f->size} > end) {
        return false;
    }
    if (f->next != 0 && (f->next != offset + f->size || fragment(base, f->next)->prev != offset)) {
        return false;
    }
    return f->prev == 0 ||
           (f->prev >= arena_record_size && f->prev < offset && fragment(base, f->prev)->next == offset);
}

} // namespace

// Rounds the size down to a power of two, counted in minimal fragments: 1 unit is bin 0, 2 and 3
// units are bin 1, 4 to 7 units are bin 2. The size must be at least one unit, because 0 units
// would wrap to 0xFFFFFFFF.
uint32_t heap_bin_of(uint32_t fragment_size) {
    return static_cast<uint32_t>(std::bit_width(fragment_size / heap_min_fragment)) - 1;
}

bool arena_init(void* base, size_t size) {
    if (base == nullptr || reinterpret_cast<uintptr_t>(base) % 16 != 0 ||
        size < arena_record_size + heap_min_fragment) {
        return false;
    }
    // Keeps whole minimal fragments only. The 2 GiB cap lets std::bit_ceil in arena_allocate stay
    // within 32 bits, since amount plus header never exceeds the capacity there.
    const size_t capacity =
        std::min<size_t>(size - arena_record_size, 0x80000000) & ~size_t{heap_min_fragment - 1};
    HeapArena* a = arena(base);
    std::memset(a, 0, sizeof(HeapArena));
    a->capacity = static_cast<uint32_t>(capacity);
    HeapFragment* first = fragment(base, arena_record_size);
    *first = HeapFragment{};
    first->size = a->capacity;
    insert_into_bin(base, arena_record_size);
    return true;
}

void* arena_allocate(void* base, uint32_t amount) {
    HeapArena* a = arena(base);
    void* block = nullptr;
    if (amount != 0 && amount <= a->capacity - heap_fragment_header_size) {
        const uint32_t fragment_size = std::bit_ceil(amount + heap_fragment_header_size);
        const uint32_t wanted_bin = heap_bin_of(fragment_size);
        // Drops the bins below the wanted one: for wanted_bin 3 and nonempty_bins 0b110010, the
        // mask leaves 0b110000 and countr_zero picks bin 4. As fragment_size is a power of two,
        // even the smallest fragment of the wanted bin is large enough, so the head can be taken
        // without a search.
        const uint32_t candidates = wanted_bin < 32 ? a->nonempty_bins & ~((1u << wanted_bin) - 1) : 0;
        if (candidates != 0) {
            const uint32_t offset = a->bin_heads[std::countr_zero(candidates)];
            // Has to come before the size is changed, because the bin is found from the size.
            remove_from_bin(base, offset);
            HeapFragment* f = fragment(base, offset);
            const uint32_t leftover = f->size - fragment_size;
            f->size = fragment_size;
            if (leftover >= heap_min_fragment) {
                const uint32_t rest = offset + fragment_size;
                HeapFragment* n = fragment(base, rest);
                *n = HeapFragment{};
                n->size = leftover;
                // The old successor is joined to the remainder first, since the second link
                // overwrites f->next.
                link(base, rest, f->next);
                link(base, offset, rest);
                insert_into_bin(base, rest);
            }
            a->allocated += fragment_size;
            a->peak_allocated = std::max(a->peak_allocated, a->allocated);
            f->used = 1;
            block = reinterpret_cast<uint8_t*>(f) + heap_fragment_header_size;
        }
    }
    // Refused requests count too, so this peak can exceed the capacity.
    a->peak_request = std::max(a->peak_request, amount);
    if (amount != 0 && block == nullptr) {
        a->out_of_memory_count += 1;
    }
    return block;
}

void arena_free(void* base, void* block) {
    if (block == nullptr) {
        return;
    }
    const intptr_t distance =
        static_cast<uint8_t*>(block) - static_cast<uint8_t*>(base) - heap_fragment_header_size;
    // A distance that is not positive or does not fit becomes offset 0, which lies inside the
    // arena record and is therefore rejected by is_live_fragment.
    const uint32_t offset =
        distance > 0 && distance < intptr_t{0xFFFFFFFF} ? static_cast<uint32_t>(distance) : 0;
    if (!is_live_fragment(base, offset)) {
        std::fprintf(
            stderr,
            "zorvek_free: %p is not a live block of the guest heap (freed twice, or never allocated)\n",
            block);
        kavrin::error_handling::message_box("A mod freed memory that it did not allocate or had already "
                                            "freed. The application will close now.");
        KAVRIN_QUICK_EXIT(1);
    }
    HeapArena* a = arena(base);
    HeapFragment* f = fragment(base, offset);
    f->used = 0;
    // Subtracted before merging, while the size is still that of this block alone.
    a->allocated -= f->size;
    const uint32_t left = f->prev;
    const uint32_t right = f->next;
    const bool merge_left = is_free(base, left);
    const bool merge_right = is_free(base, right);
    // The lowest fragment of the run survives. With a free 64-byte left neighbour, a freed 32-byte
    // block and a free 32-byte right neighbour, left grows to 96 and then 128 bytes, and is linked
    // to whatever followed the right one. Neighbours leave their bins before their sizes change.
    uint32_t merged = offset;
    if (merge_left) {
        remove_from_bin(base, left);
        fragment(base, left)->size += f->size;
        f->size = 0;
        merged = left;
    }
    if (merge_right) {
        HeapFragment* r = fragment(base, right);
        remove_from_bin(base, right);
        fragment(base, merged)->size += r->size;
        r->size = 0;
        link(base, merged, r->next);
    } else if (merge_left) {
        link(base, merged, right);
    }
    insert_into_bin(base, merged);
}

void init_heap(uint8_t* rdram, uint32_t guest_address) {
    // Rounds up to a multiple of 16, the alignment arena_init demands: 0x80400004 becomes
    // 0x80400010.
    const uint32_t offset = ((guest_address + 15) & ~15u) - static_cast<uint32_t>(rdram_guest_base);
    const uint32_t size = static_cast<uint32_t>(rdram_size) - offset;
    std::printf("Initializing zorvek heap at offset 0x%08X with size 0x%08X\n", offset, size);
    placement().offset = offset;
    // The offset is tested first because size wraps around to a huge value when the offset lies
    // past rdram_size.
    placement().ready = offset < rdram_size && arena_init(rdram + offset, size);
}

uint32_t heap_offset() {
    return placement().offset;
}

void* heap_alloc(uint8_t* rdram, uint32_t size) {
    if (!placement().ready) {
        return nullptr;
    }
    return arena_allocate(rdram + placement().offset, size);
}

void heap_free(uint8_t* rdram, void* block) {
    if (block == nullptr) {
        return;
    }
    if (!placement().ready) {
        std::fprintf(stderr, "zorvek_free: no guest heap exists\n");
        KAVRIN_QUICK_EXIT(1);
    }
    arena_free(rdram + placement().offset, block);
}

// Converts the host pointer to a guest address through its distance from rdram. A failed or
// zero-size request gives the guest address 0, which zorvek_free accepts and ignores.
void zorvek_alloc(uint8_t* rdram, zorvek_context* ctx) {
    void* block = heap_alloc(rdram, arg_u32(rdram, *ctx, 0));
    const uint32_t address =
        block == nullptr ? 0 : static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram + rdram_guest_base);
    return_u32(*ctx, address);
}

void zorvek_free(uint8_t* rdram, zorvek_context* ctx) {
    const uint32_t address = arg_u32(rdram, *ctx, 0);
    if (address == 0) {
        return;
    }
    if (!in_rdram(sign_extend_address(address))) {
        std::fprintf(stderr, "zorvek_free: 0x%08X is outside guest memory\n", address);
        kavrin::error_handling::message_box("A mod freed memory that it did not allocate or had already "
                                            "freed. The application will close now.");
        KAVRIN_QUICK_EXIT(1);
    }
    heap_free(rdram, host_pointer(rdram, sign_extend_address(address)));
}

void register_heap_exports() {
    overlays::register_base_export("zorvek_alloc", zorvek_alloc);
    overlays::register_base_export("zorvek_free", zorvek_free);
}

} // namespace zorvek
