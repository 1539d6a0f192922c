/*
 * Gives guest code hash maps, hash sets and slot maps that live in host memory and are reached
 * through u32 handles. Each export reads its arguments from the guest registers, finds the
 * container in the registry for its type, works on it under that container's own lock and puts its
 * result in the return register. Containers of guest memory hold addresses of blocks taken from a
 * heap supplied through set_guest_heap, and those blocks must be given back when an entry or the
 * container goes. A registry's lock is released before a container's lock is taken, so the two are
 * not held together. The exports become reachable once register_data_api_exports has registered
 * the table at the end.
 */
#include "zorvek/mods/data_api.hpp"

#include "zorvek/exports.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/fatal_mod_error.hpp"
#include "zorvek/slot_map.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zorvekutil {

namespace {

using zorvek::gpr;

// The mutex guards the map alone; the container's lifetime is in the hands of the registry and of
// the shared_ptr copies taken from it.
struct U32ValueHashmap {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint32_t> map;
};
// The map's values are guest addresses of blocks the container owns. Destroying this struct does
// not free them, so it has to be emptied first, which destroy_memory_container does.
struct U32MemoryHashmap {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint32_t> map;
    // Set by create_container before the handle exists and not changed afterwards, which is why it
    // can be read without the mutex.
    uint32_t block_size = 0;
};
struct U32Hashset {
    std::mutex mutex;
    std::unordered_set<uint32_t> set;
};
struct U32Slotmap {
    std::mutex mutex;
    zorvekui::SlotMap<uint32_t> slots;
};
// As with U32MemoryHashmap, the stored values are addresses of owned blocks that must be freed
// before the container goes.
struct MemorySlotmap {
    std::mutex mutex;
    zorvekui::SlotMap<uint32_t> slots;
    uint32_t block_size = 0;
};

// Maps handles to containers of one type. The entries are shared_ptr so that a container erased by
// one thread stays alive until another thread still working on it lets go of its copy.
template <typename Container>
struct ContainerRegistry {
    std::mutex mutex;
    zorvekui::SlotMap<std::shared_ptr<Container>> containers;
};

// The static inside a function template gives one registry for each container type. A handle
// therefore means something only to exports of the kind that created it: a hash set's handle is
// looked up among hash sets alone.
template <typename Container>
ContainerRegistry<Container>& registry() {
    static ContainerRegistry<Container> instance;
    return instance;
}

// The single heap description shared by allocate_block and free_block; set_guest_heap replaces its
// contents.
GuestHeap& guest_heap() {
    static GuestHeap heap;
    return heap;
}

// Argument n, counted from r4, cut to its low 32 bits: n = 0 reads r4 and n = 2 reads r6. The
// indexing relies on the argument registers being laid out one after another in the context, each
// of the same type as r4.
uint32_t a(const zorvek_context* ctx, unsigned n) {
    return static_cast<uint32_t>((&ctx->r4)[n]);
}
// The two overloads are chosen by the type of the result. A size_t would convert equally well to
// either and make the call ambiguous, so callers that return a size cast it to uint32_t first.
void v0(zorvek_context* ctx, uint32_t value) {
    zorvek::return_u32(*ctx, value);
}
void v0(zorvek_context* ctx, bool value) {
    zorvek::return_u32(*ctx, value ? 1 : 0);
}

// Returns a copy of the shared_ptr, made while the registry is locked, so the container outlives a
// destroy that happens right after. The caller must still take the container's own lock before
// touching its contents.
template <typename Container>
std::shared_ptr<Container> container_of(const char* export_name, uint32_t handle) {
    ContainerRegistry<Container>& r = registry<Container>();
    std::lock_guard lock(r.mutex);
    std::shared_ptr<Container>* found = r.containers.find(handle);
    if (found == nullptr) {
        zorvek::mods::fatal_mod_error(export_name, "handle is invalid");
    }
    // Reaching this line with a null pointer is ruled out only by fatal_mod_error not returning.
    return *found;
}

// Builds the container completely before the registry sees it, so no other thread can find one
// that is half set up. The returned handle is the registry's slot map key.
template <typename Container>
uint32_t create_container(uint32_t block_size = 0) {
    auto container = std::make_shared<Container>();
    // True only for the two memory containers, which have a block_size member. For the others the
    // assignment is not compiled at all and the argument is ignored.
    if constexpr (requires { container->block_size; }) {
        container->block_size = block_size;
    }
    ContainerRegistry<Container>& r = registry<Container>();
    std::lock_guard lock(r.mutex);
    return r.containers.create(std::move(container));
}

// For containers that own no guest memory. It removes the registry's reference; the container
// itself is freed when the last shared_ptr copy goes, which may be in another thread that is still
// inside with_container.
template <typename Container>
void destroy_container(const char* export_name, uint32_t handle) {
    ContainerRegistry<Container>& r = registry<Container>();
    std::lock_guard lock(r.mutex);
    if (!r.containers.erase(handle)) {
        zorvek::mods::fatal_mod_error(export_name, "handle is invalid");
    }
}

// A word written to a guest out-address, which must be a word inside guest memory.
void write_out(uint8_t* rdram, const char* export_name, uint32_t address, uint32_t value) {
    // The memory helpers take addresses as register-wide values, so the 32-bit address is widened
    // before it is checked or used.
    const gpr guest = zorvek::sign_extend_address(address);
    // The alignment test looks at the low two bits: 0x80001002 leaves 2 and is refused, 0x80001004
    // leaves 0. The second test refuses an address with fewer than four bytes of guest memory
    // after it.
    if ((address & 3) != 0 || zorvek::rdram_bytes_from(guest) < 4) {
        zorvek::mods::fatal_mod_error(export_name, "address is invalid");
    }
    zorvek::store_u32(rdram, guest, value);
}

// A zero-filled block of the guest heap; its guest address.
uint32_t allocate_block(uint8_t* rdram, const char* export_name, uint32_t size) {
    // With no allocator set, or a size of 0, the block is null and ends in the same fatal error as
    // an exhausted heap. A memory container created with block size 0 is thus accepted, but
    // creating its first block fails.
    uint8_t* block = guest_heap().alloc != nullptr && size > 0 ? guest_heap().alloc(rdram, size) : nullptr;
    // The order matters: a block below rdram would give a negative difference, which the cast
    // would turn into a huge offset, so that case is settled first. The last test makes sure the
    // whole block, not just its start, lies in guest memory.
    if (block == nullptr || block < rdram || static_cast<size_t>(block - rdram) + size > zorvek::rdram_size) {
        zorvek::mods::fatal_mod_error(export_name, "the guest heap has no free block of that size");
    }
    // Turns the host pointer into a guest address by its offset from rdram: a block at rdram +
    // 0x1000 becomes 0x80001000. free_block goes the other way through host_pointer.
    const auto address = static_cast<uint32_t>(0x80000000u + static_cast<uint32_t>(block - rdram));
    zorvek::fill_guest(rdram, zorvek::sign_extend_address(address), 0, size);
    return address;
}

// The entry holding the address must already be out of its container, or a lookup could still hand
// out a freed block. Without a free function this does nothing.
void free_block(uint8_t* rdram, uint32_t address) {
    if (guest_heap().free != nullptr) {
        guest_heap().free(rdram, zorvek::host_pointer(rdram, zorvek::sign_extend_address(address)));
    }
}

// Gives back every block of a memory container, one at a time without its lock held, then
// destroys the container unless another thread already did.
template <typename Container, typename TakeOne>
void destroy_memory_container(uint8_t* rdram, const char* export_name, uint32_t handle, TakeOne take_one) {
    // Held for the whole loop, so the container stays valid even if another thread erases its
    // handle meanwhile.
    const std::shared_ptr<Container> container = container_of<Container>(export_name, handle);
    for (;;) {
        std::optional<uint32_t> block;
        {
            std::lock_guard lock(container->mutex);
            // take_one must remove the entry it returns and give an empty optional once nothing is
            // left, since that is what ends the loop. Because removal happens under the lock, two
            // threads destroying the same container each take different blocks and none is freed
            // twice.
            block = take_one(*container);
        }
        if (!block) {
            break;
        }
        free_block(rdram, *block);
    }
    ContainerRegistry<Container>& r = registry<Container>();
    std::lock_guard lock(r.mutex);
    r.containers.erase(handle);
}

// Runs `operation` on the container under its lock and returns what it returns.
template <typename Container, typename Operation>
auto with_container(const char* export_name, uint32_t handle, Operation operation) {
    // Declared before the lock so that it is destroyed after it. In the other order the last
    // reference could go, and the mutex with it, while the lock was still held.
    const std::shared_ptr<Container> container = container_of<Container>(export_name, handle);
    std::lock_guard lock(container->mutex);
    // The plain auto return type returns by value, so the result is copied out before the lock is
    // released. A returned pointer into the container would lose that protection; callers copy the
    // value out instead.
    return operation(*container);
}

#define ZORVEKUTIL_EXPORT(name) void name(uint8_t* rdram, zorvek_context* ctx)
// Expands to the name of the function it is written in, which is the exported name. Use it outside
// the lambdas, as inside one __func__ names the lambda's call operator.
#define EXPORT_NAME __func__

// u32 -> u32 hash maps.
ZORVEKUTIL_EXPORT(zorvekutil_create_u32_value_hashmap) {
    (void)rdram;
    v0(ctx, create_container<U32ValueHashmap>());
}
ZORVEKUTIL_EXPORT(zorvekutil_destroy_u32_value_hashmap) {
    (void)rdram;
    destroy_container<U32ValueHashmap>(EXPORT_NAME, a(ctx, 0));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_value_hashmap_contains) {
    (void)rdram;
    v0(ctx, with_container<U32ValueHashmap>(EXPORT_NAME, a(ctx, 0),
                                            [&](U32ValueHashmap& c) { return c.map.contains(a(ctx, 1)); }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_value_hashmap_insert) {
    (void)rdram;
    v0(ctx, with_container<U32ValueHashmap>(EXPORT_NAME, a(ctx, 0), [&](U32ValueHashmap& c) {
           // Overwrites the value of a key that is already there; the result tells only whether
           // the key was new. Inserting 5 -> 10 returns 1, and then 5 -> 20 returns 0 and leaves
           // 20 stored.
           return c.map.insert_or_assign(a(ctx, 1), a(ctx, 2)).second;
       }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_value_hashmap_get) {
    const std::optional<uint32_t> value = with_container<U32ValueHashmap>(
        EXPORT_NAME, a(ctx, 0), [&](U32ValueHashmap& c) -> std::optional<uint32_t> {
            const auto found = c.map.find(a(ctx, 1));
            return found == c.map.end() ? std::nullopt : std::optional(found->second);
        });
    // Guest memory is written after the container's lock is released. For a missing key the
    // out-address is neither checked nor written, and the export returns 0.
    if (value) {
        write_out(rdram, EXPORT_NAME, a(ctx, 2), *value);
    }
    v0(ctx, value.has_value());
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_value_hashmap_erase) {
    (void)rdram;
    v0(ctx, with_container<U32ValueHashmap>(EXPORT_NAME, a(ctx, 0),
                                            [&](U32ValueHashmap& c) { return c.map.erase(a(ctx, 1)) > 0; }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_value_hashmap_size) {
    (void)rdram;
    v0(ctx, with_container<U32ValueHashmap>(EXPORT_NAME, a(ctx, 0), [](U32ValueHashmap& c) {
           // The cast also selects the uint32_t overload of v0, so the guest gets the count rather
           // than a 0 or 1.
           return static_cast<uint32_t>(c.map.size());
       }));
}

// u32 -> guest memory block hash maps.
ZORVEKUTIL_EXPORT(zorvekutil_create_u32_memory_hashmap) {
    (void)rdram;
    v0(ctx, create_container<U32MemoryHashmap>(a(ctx, 0)));
}
ZORVEKUTIL_EXPORT(zorvekutil_destroy_u32_memory_hashmap) {
    destroy_memory_container<U32MemoryHashmap>(rdram, EXPORT_NAME, a(ctx, 0),
                                               [](U32MemoryHashmap& c) -> std::optional<uint32_t> {
                                                   if (c.map.empty()) {
                                                       return std::nullopt;
                                                   }
                                                   // The address is copied before the erase, which
                                                   // invalidates the iterator.
                                                   const uint32_t block = c.map.begin()->second;
                                                   c.map.erase(c.map.begin());
                                                   return block;
                                               });
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_memory_hashmap_contains) {
    (void)rdram;
    v0(ctx, with_container<U32MemoryHashmap>(EXPORT_NAME, a(ctx, 0),
                                             [&](U32MemoryHashmap& c) { return c.map.contains(a(ctx, 1)); }));
}
// Returns 1 when a new zeroed block was added and 0 when the key already had one, which is left
// untouched. The lock is taken twice, with the allocation between, so other threads can use the
// map during it.
ZORVEKUTIL_EXPORT(zorvekutil_u32_memory_hashmap_create) {
    const uint32_t key = a(ctx, 1);
    const std::shared_ptr<U32MemoryHashmap> container =
        container_of<U32MemoryHashmap>(EXPORT_NAME, a(ctx, 0));
    {
        std::lock_guard lock(container->mutex);
        // An early way out that saves an allocation. It does not settle the matter, because the
        // key may appear once this lock is released.
        if (container->map.contains(key)) {
            v0(ctx, false);
            return;
        }
    }
    const uint32_t block = allocate_block(rdram, EXPORT_NAME, container->block_size);
    bool inserted;
    {
        std::lock_guard lock(container->mutex);
        // try_emplace keeps an existing entry, so a false result means another thread added the
        // key since the first check.
        inserted = container->map.try_emplace(key, block).second;
    }
    if (!inserted) {
        // Another thread created the key meanwhile: its block stays, this one goes back.
        free_block(rdram, block);
    }
    v0(ctx, inserted);
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_memory_hashmap_get) {
    (void)rdram;
    v0(ctx, with_container<U32MemoryHashmap>(EXPORT_NAME, a(ctx, 0), [&](U32MemoryHashmap& c) {
           const auto found = c.map.find(a(ctx, 1));
           // A missing key gives 0, which cannot be mistaken for a block, since block addresses
           // are built up from 0x80000000.
           return found == c.map.end() ? 0u : found->second;
       }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_memory_hashmap_erase) {
    // The entry is taken out under the lock and the block freed afterwards, so no lookup in the
    // map can return the address once it has been freed.
    const std::optional<uint32_t> block = with_container<U32MemoryHashmap>(
        EXPORT_NAME, a(ctx, 0), [&](U32MemoryHashmap& c) -> std::optional<uint32_t> {
            const auto found = c.map.find(a(ctx, 1));
            if (found == c.map.end()) {
                return std::nullopt;
            }
            const uint32_t address = found->second;
            c.map.erase(found);
            return address;
        });
    if (block) {
        free_block(rdram, *block);
    }
    v0(ctx, block.has_value());
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_memory_hashmap_size) {
    (void)rdram;
    v0(ctx, with_container<U32MemoryHashmap>(EXPORT_NAME, a(ctx, 0), [](U32MemoryHashmap& c) {
           return static_cast<uint32_t>(c.map.size());
       }));
}

// u32 hash sets.
ZORVEKUTIL_EXPORT(zorvekutil_create_u32_hashset) {
    (void)rdram;
    v0(ctx, create_container<U32Hashset>());
}
ZORVEKUTIL_EXPORT(zorvekutil_destroy_u32_hashset) {
    (void)rdram;
    destroy_container<U32Hashset>(EXPORT_NAME, a(ctx, 0));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_hashset_contains) {
    (void)rdram;
    v0(ctx, with_container<U32Hashset>(EXPORT_NAME, a(ctx, 0),
                                       [&](U32Hashset& c) { return c.set.contains(a(ctx, 1)); }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_hashset_insert) {
    (void)rdram;
    // Returns 1 when the value was added and 0 when the set already held it.
    v0(ctx, with_container<U32Hashset>(EXPORT_NAME, a(ctx, 0),
                                       [&](U32Hashset& c) { return c.set.insert(a(ctx, 1)).second; }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_hashset_erase) {
    (void)rdram;
    v0(ctx, with_container<U32Hashset>(EXPORT_NAME, a(ctx, 0),
                                       [&](U32Hashset& c) { return c.set.erase(a(ctx, 1)) > 0; }));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_hashset_size) {
    (void)rdram;
    v0(ctx, with_container<U32Hashset>(EXPORT_NAME, a(ctx, 0),
                                       [](U32Hashset& c) { return static_cast<uint32_t>(c.set.size()); }));
}

// Slot maps of u32 values.
ZORVEKUTIL_EXPORT(zorvekutil_create_u32_slotmap) {
    (void)rdram;
    v0(ctx, create_container<U32Slotmap>());
}
ZORVEKUTIL_EXPORT(zorvekutil_destroy_u32_slotmap) {
    (void)rdram;
    destroy_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0));
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_contains) {
    (void)rdram;
    v0(ctx, with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0),
                                       [&](U32Slotmap& c) { return c.slots.find(a(ctx, 1)) != nullptr; }));
}
// The new slot starts with the value 0, and its key is the result; zorvekutil_u32_slotmap_set
// gives it another value.
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_create) {
    (void)rdram;
    v0(ctx,
       with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0), [](U32Slotmap& c) { return c.slots.create(0); }));
}
// Unlike the hash map's get, a key that is not found is a fatal error, so this returns 1 whenever
// it returns.
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_get) {
    const std::optional<uint32_t> value =
        with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0), [&](U32Slotmap& c) -> std::optional<uint32_t> {
            const uint32_t* found = c.slots.find(a(ctx, 1));
            // Copies the value while the lock is held, because the pointer refers to storage
            // another thread may change or erase afterwards.
            return found == nullptr ? std::nullopt : std::optional(*found);
        });
    if (!value) {
        zorvek::mods::fatal_mod_error(EXPORT_NAME, "slotmap key is invalid");
    }
    write_out(rdram, EXPORT_NAME, a(ctx, 2), *value);
    v0(ctx, true);
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_set) {
    (void)rdram;
    // The lambda only reports whether the key was found, so the fatal error below is raised after
    // the lock has been released.
    const bool stored = with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0), [&](U32Slotmap& c) {
        uint32_t* found = c.slots.find(a(ctx, 1));
        if (found != nullptr) {
            *found = a(ctx, 2);
        }
        return found != nullptr;
    });
    if (!stored) {
        zorvek::mods::fatal_mod_error(EXPORT_NAME, "slotmap key is invalid");
    }
    v0(ctx, true);
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_erase) {
    (void)rdram;
    with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0),
                               [&](U32Slotmap& c) { return c.slots.erase(a(ctx, 1)); });
    v0(ctx, true);
}
ZORVEKUTIL_EXPORT(zorvekutil_u32_slotmap_size) {
    (void)rdram;
    v0(ctx, with_container<U32Slotmap>(EXPORT_NAME, a(ctx, 0),
                                       [](U32Slotmap& c) { return static_cast<uint32_t>(c.slots.size()); }));
}

// Slot maps of guest memory blocks.
ZORVEKUTIL_EXPORT(zorvekutil_create_memory_slotmap) {
    (void)rdram;
    v0(ctx, create_container<MemorySlotmap>(a(ctx, 0)));
}
ZORVEKUTIL_EXPORT(zorvekutil_destroy_memory_slotmap) {
    // Relies on take_first removing the entry it returns; an empty map has to give an empty result
    // to end the loop.
    destroy_memory_container<MemorySlotmap>(rdram, EXPORT_NAME, a(ctx, 0),
                                            [](MemorySlotmap& c) { return c.slots.take_first(); });
}
ZORVEKUTIL_EXPORT(zorvekutil_memory_slotmap_contains) {
    (void)rdram;
    v0(ctx, with_container<MemorySlotmap>(EXPORT_NAME, a(ctx, 0), [&](MemorySlotmap& c) {
           return c.slots.find(a(ctx, 1)) != nullptr;
       }));
}
// No check for an existing key is needed, unlike in the memory hash map, because the slot map
// makes up the key itself. The block is allocated before the lock is taken.
ZORVEKUTIL_EXPORT(zorvekutil_memory_slotmap_create) {
    const std::shared_ptr<MemorySlotmap> container = container_of<MemorySlotmap>(EXPORT_NAME, a(ctx, 0));
    const uint32_t block = allocate_block(rdram, EXPORT_NAME, container->block_size);
    uint32_t key;
    {
        std::lock_guard lock(container->mutex);
        key = container->slots.create(block);
    }
    // A full map gives the invalid key, and the block goes back.
    if (key == 0) {
        free_block(rdram, block);
    }
    v0(ctx, key);
}
ZORVEKUTIL_EXPORT(zorvekutil_memory_slotmap_get) {
    const std::optional<uint32_t> block = with_container<MemorySlotmap>(
        EXPORT_NAME, a(ctx, 0), [&](MemorySlotmap& c) -> std::optional<uint32_t> {
            const uint32_t* found = c.slots.find(a(ctx, 1));
            return found == nullptr ? std::nullopt : std::optional(*found);
        });
    if (!block) {
        zorvek::mods::fatal_mod_error(EXPORT_NAME, "slotmap key is invalid");
    }
    // The guest receives the block's address, not its contents.
    write_out(rdram, EXPORT_NAME, a(ctx, 2), *block);
}
ZORVEKUTIL_EXPORT(zorvekutil_memory_slotmap_erase) {
    const std::optional<uint32_t> block = with_container<MemorySlotmap>(
        EXPORT_NAME, a(ctx, 0), [&](MemorySlotmap& c) -> std::optional<uint32_t> {
            const uint32_t* found = c.slots.find(a(ctx, 1));
            if (found == nullptr) {
                return std::nullopt;
            }
            // The address is read before the erase because found points into the slot being
            // removed. The block is freed only after the lock is released.
            const uint32_t address = *found;
            c.slots.erase(a(ctx, 1));
            return address;
        });
    if (block) {
        free_block(rdram, *block);
    }
    v0(ctx, block.has_value());
}
ZORVEKUTIL_EXPORT(zorvekutil_memory_slotmap_size) {
    (void)rdram;
    v0(ctx, with_container<MemorySlotmap>(EXPORT_NAME, a(ctx, 0), [](MemorySlotmap& c) {
           return static_cast<uint32_t>(c.slots.size());
       }));
}

#undef EXPORT_NAME
#undef ZORVEKUTIL_EXPORT

// Pairs the name an export is registered under with the function that implements it.
struct DataExport {
    const char* name;
    zorvek_func* func;
};
// Takes both the string and the function from one token, so the registered name cannot differ from
// the function's.
#define DATA_EXPORT(name)                                                                                    \
    DataExport {                                                                                             \
#name, name                                                                                          \
    }
// The exports have internal linkage, so this table is how they are reached: a new one needs a row
// here as well as a definition. The order of the rows does not affect what is registered.
const DataExport data_exports[] = {
    DATA_EXPORT(zorvekutil_create_u32_value_hashmap),
    DATA_EXPORT(zorvekutil_destroy_u32_value_hashmap),
    DATA_EXPORT(zorvekutil_u32_value_hashmap_contains),
    DATA_EXPORT(zorvekutil_u32_value_hashmap_insert),
    DATA_EXPORT(zorvekutil_u32_value_hashmap_get),
    DATA_EXPORT(zorvekutil_u32_value_hashmap_erase),
    DATA_EXPORT(zorvekutil_u32_value_hashmap_size),
    DATA_EXPORT(zorvekutil_create_u32_memory_hashmap),
    DATA_EXPORT(zorvekutil_destroy_u32_memory_hashmap),
    DATA_EXPORT(zorvekutil_u32_memory_hashmap_contains),
    DATA_EXPORT(zorvekutil_u32_memory_hashmap_create),
    DATA_EXPORT(zorvekutil_u32_memory_hashmap_get),
    DATA_EXPORT(zorvekutil_u32_memory_hashmap_erase),
    DATA_EXPORT(zorvekutil_u32_memory_hashmap_size),
    DATA_EXPORT(zorvekutil_create_u32_hashset),
    DATA_EXPORT(zorvekutil_destroy_u32_hashset),
    DATA_EXPORT(zorvekutil_u32_hashset_contains),
    DATA_EXPORT(zorvekutil_u32_hashset_insert),
    DATA_EXPORT(zorvekutil_u32_hashset_erase),
    DATA_EXPORT(zorvekutil_u32_hashset_size),
    DATA_EXPORT(zorvekutil_create_u32_slotmap),
    DATA_EXPORT(zorvekutil_destroy_u32_slotmap),
    DATA_EXPORT(zorvekutil_u32_slotmap_contains),
    DATA_EXPORT(zorvekutil_u32_slotmap_create),
    DATA_EXPORT(zorvekutil_u32_slotmap_get),
    DATA_EXPORT(zorvekutil_u32_slotmap_set),
    DATA_EXPORT(zorvekutil_u32_slotmap_erase),
    DATA_EXPORT(zorvekutil_u32_slotmap_size),
    DATA_EXPORT(zorvekutil_create_memory_slotmap),
    DATA_EXPORT(zorvekutil_destroy_memory_slotmap),
    DATA_EXPORT(zorvekutil_memory_slotmap_contains),
    DATA_EXPORT(zorvekutil_memory_slotmap_create),
    DATA_EXPORT(zorvekutil_memory_slotmap_get),
    DATA_EXPORT(zorvekutil_memory_slotmap_erase),
    DATA_EXPORT(zorvekutil_memory_slotmap_size),
};
#undef DATA_EXPORT
// Catches a row added or dropped by accident: 7 for value maps, 7 for memory maps, 6 for sets, 8
// for u32 slot maps and 7 for memory slot maps. Change the number along with the table.
static_assert(std::size(data_exports) == 35);

} // namespace

// Call this before guest code can create memory blocks, since allocating without an allocator is
// fatal. The assignment takes no lock, so it must not overlap with running exports. Blocks already
// handed out will be freed through whichever heap is set at that time.
void set_guest_heap(const GuestHeap& heap) {
    guest_heap() = heap;
}

// Makes each row of the table known to the overlay system by name; the names are string literals
// and stay valid for the life of the program.
void register_data_api_exports() {
    for (const DataExport& data_export : data_exports) {
        zorvek::overlays::register_base_export(data_export.name, data_export.func);
    }
}

} // namespace zorvekutil
