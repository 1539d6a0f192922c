/*
 * Drives the container exports through a register context: arguments go into r4 to r6, the
 * function is looked up by name, and the result is read from r2. Guest memory, the registered
 * exports and the heap are set up once for the suite, so heap addresses carry on from one test to
 * the next. Containers of blocks draw on a bump heap that records what is freed, which lets tests
 * compare blocks handed out with blocks returned. Calls expected to end the process go through a
 * helper that returns the printed message. One test works on the slot map directly.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/data_api.hpp"
#include "zorvek/slot_map.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace zorvek;
using ::testing::HasSubstr;

// A bump heap at 0x80400000 that records what is given back.
struct TestHeap {
    // An offset into rdram, not a guest address. It is not reset between tests, so a block address
    // is not handed out twice.
    static inline uint32_t next = 0x400000;
    static inline uint32_t limit = 0x800000;
    static inline std::multiset<uint32_t> freed;
    static uint8_t* alloc(uint8_t* rdram, uint32_t size) {
        // Size 0 is refused like a full heap, which gives tests a cheap way to make an allocation
        // fail.
        if (size == 0 || next + size > limit) {
            return nullptr;
        }
        uint8_t* block = rdram + next;
        // Rounds up to 16 so that blocks stay aligned: a request for 24 bytes moves next by 32.
        next += (size + 15) & ~15u;
        return block;
    }
    static void free(uint8_t* rdram, uint8_t* block) {
        if (count_only) {
            freed_count++;
            return;
        }
        // Turns the host pointer back into the guest address that the exports report. The multiset
        // keeps duplicates, so a block freed twice shows up in a comparison.
        freed.insert(0x80000000u + static_cast<uint32_t>(block - rdram));
    }
    // For a million blocks: counted, not kept.
    static inline bool count_only = false;
    static inline size_t freed_count = 0;
};

class DataApi : public testing::Test {
protected:
    // The export table is emptied before registering, so names left by other suites in the process
    // cannot be found here.
    static void SetUpTestSuite() {
        memory = new GuestMemory();
        overlays::reset_exports_for_tests();
        zorvekutil::register_data_api_exports();
        zorvekutil::set_guest_heap({TestHeap::alloc, TestHeap::free});
    }
    static void TearDownTestSuite() { delete memory; }
    void SetUp() override {
        init_context(ctx);
        TestHeap::freed.clear();
        // A test may move the limit, so it is put back here.
        TestHeap::limit = 0x800000;
    }

    uint32_t call(const char* name, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        zorvek_func* func = overlays::get_base_export(name);
        EXPECT_NE(func, nullptr) << name;
        ctx.r4 = sign_extend(a0);
        ctx.r5 = sign_extend(a1);
        ctx.r6 = sign_extend(a2);
        // A marker in the result register, so that an export which writes no result is not
        // mistaken for one that returned 0 or 1.
        ctx.r2 = 0xDEAD;
        func(memory->rdram(), &ctx);
        return static_cast<uint32_t>(ctx.r2);
    }
    // The message a fatal call shows, with the process end caught.
    std::string fatal(const char* name, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        testing::internal::CaptureStderr();
        // The status is empty when no process end was caught, and that fails the comparison with 1
        // as well.
        const std::optional<int> status =
            kavrin::testing::process_end_status([&] { call(name, a0, a1, a2); });
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << name;
        return printed;
    }
    uint32_t word(uint32_t address) { return load_u32(memory->rdram(), sign_extend_address(address)); }

    static inline GuestMemory* memory = nullptr;
    zorvek_context ctx;
};

// Where the exports store values they return through a pointer. It lies below the heap's first
// block at 0x80400000, so the two do not overlap.
constexpr uint32_t out = 0x80100000;

TEST_F(DataApi, AllThirtyFiveExportsAreRegistered) {
    // Not each kind has each operation: the loops try 5 * 9 = 45 names, and 35 of them must exist.
    const char* kinds[] = {"u32_value_hashmap", "u32_memory_hashmap", "u32_hashset", "u32_slotmap",
                           "memory_slotmap"};
    int found = 0;
    for (const char* kind : kinds) {
        for (const std::string op : {"create_", "destroy_"}) {
            found += overlays::get_base_export("zorvekutil_" + op + kind) != nullptr;
        }
        for (const char* op : {"_contains", "_insert", "_get", "_erase", "_size", "_create", "_set"}) {
            found += overlays::get_base_export(std::string("zorvekutil_") + kind + op) != nullptr;
        }
    }
    EXPECT_EQ(found, 35);
}

TEST_F(DataApi, ValueHashmap) {
    const uint32_t map = call("zorvekutil_create_u32_value_hashmap");
    EXPECT_NE(map, 0u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_insert", map, 5, 1), 1u);
    // Inserting a present key returns 0 but still replaces the value, as the later get of 2 shows.
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_insert", map, 5, 2), 0u);
    // A known value in the output word shows that a get which misses leaves it untouched.
    store_u32(memory->rdram(), sign_extend_address(out), 77);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_get", map, 6, out), 0u);
    EXPECT_EQ(word(out), 77u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_get", map, 5, out), 1u);
    EXPECT_EQ(word(out), 2u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_contains", map, 5), 1u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_size", map), 1u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_erase", map, 5), 1u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_erase", map, 5), 0u);
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_contains", map | 0xC0000000u, 5), 0u); // top bits ignored
    ctx.r2 = 0x1234;
    call("zorvekutil_destroy_u32_value_hashmap", map);
    EXPECT_THAT(fatal("zorvekutil_u32_value_hashmap_size", map),
                HasSubstr("Fatal error in mod - zorvekutil_u32_value_hashmap_size : handle is invalid"));
    EXPECT_THAT(fatal("zorvekutil_u32_hashset_size", 0), HasSubstr("handle is invalid"));
}

TEST_F(DataApi, MemoryHashmapBlocksAreZeroFilledAndGivenBack) {
    // Dirties the memory the heap will hand out next, so the zeros read below must come from the
    // container. This has to happen before the block is created.
    fill_guest(memory->rdram(), sign_extend_address(0x80000000 + TestHeap::next), 0xAB, 64);
    const uint32_t map = call("zorvekutil_create_u32_memory_hashmap", 24);
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_create", map, 9), 1u);
    const uint32_t block = call("zorvekutil_u32_memory_hashmap_get", map, 9);
    ASSERT_NE(block, 0u);
    for (uint32_t i = 0; i < 24; i += 4) {
        EXPECT_EQ(word(block + i), 0u);
    }
    store_u32(memory->rdram(), sign_extend_address(block), 0x55);
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_create", map, 9), 0u); // keeps the old block
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_get", map, 9), block);
    EXPECT_EQ(word(block), 0x55u);
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_get", map, 10), 0u);
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_create", map, 10), 1u);
    const uint32_t second = call("zorvekutil_u32_memory_hashmap_get", map, 10);
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_erase", map, 9), 1u);
    // Erase returns the block at once. Destroying the map then adds just the second block; freeing
    // the first again would put it in the multiset twice.
    EXPECT_EQ(TestHeap::freed, std::multiset<uint32_t>{block});
    EXPECT_EQ(call("zorvekutil_u32_memory_hashmap_size", map), 1u);
    call("zorvekutil_destroy_u32_memory_hashmap", map);
    EXPECT_EQ(TestHeap::freed, (std::multiset<uint32_t>{block, second}));
}

TEST_F(DataApi, AnExhaustedHeapOrABadOutAddressIsAModError) {
    // An element size of 0 is accepted when the map is made; the failure comes with the first
    // block, which the heap refuses.
    const uint32_t map = call("zorvekutil_create_u32_memory_hashmap", 0);
    EXPECT_THAT(fatal("zorvekutil_u32_memory_hashmap_create", map, 1), HasSubstr("no free block"));
    // One block of 1 << 30 bytes is far larger than the heap. Making the slotmap succeeds, since
    // its blocks are allocated on create.
    const uint32_t slots = call("zorvekutil_create_memory_slotmap", 1 << 30);
    EXPECT_THAT(fatal("zorvekutil_memory_slotmap_create", slots), HasSubstr("no free block"));
    const uint32_t values = call("zorvekutil_create_u32_value_hashmap");
    // The key must be present, because a get that misses has nothing to store and would not show
    // the address check.
    call("zorvekutil_u32_value_hashmap_insert", values, 1, 1);
    // The first two lie outside the range from 0x80000000 up to 0xA0000000, and the last two are
    // not multiples of 4. A word at 0x9FFFFFFE would also run past the end of that range.
    for (uint32_t bad : {0x00001000u, 0xA0000000u, 0x9FFFFFFEu, out + 2}) {
        EXPECT_THAT(fatal("zorvekutil_u32_value_hashmap_get", values, 1, bad),
                    HasSubstr("address is invalid"))
            << bad;
    }
}

TEST_F(DataApi, SlotmapsOfValuesAndBlocks) {
    const uint32_t slots = call("zorvekutil_create_u32_slotmap");
    const uint32_t key = call("zorvekutil_u32_slotmap_create", slots);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_get", slots, key, out), 1u);
    EXPECT_EQ(word(out), 0u);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_set", slots, key, 42), 1u);
    call("zorvekutil_u32_slotmap_get", slots, key, out);
    EXPECT_EQ(word(out), 42u);
    const uint32_t other = call("zorvekutil_u32_slotmap_create", slots);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_size", slots), 2u);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_erase", slots, key), 1u);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_erase", slots, key), 1u); // stale: no change
    EXPECT_EQ(call("zorvekutil_u32_slotmap_size", slots), 1u);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_contains", slots, key), 0u);
    EXPECT_EQ(call("zorvekutil_u32_slotmap_contains", slots, other), 1u);
    // contains answers 0 for a stale key, while get and set treat the same key as fatal.
    EXPECT_THAT(fatal("zorvekutil_u32_slotmap_get", slots, key, out), HasSubstr("slotmap key is invalid"));
    EXPECT_THAT(fatal("zorvekutil_u32_slotmap_set", slots, key, 1), HasSubstr("slotmap key is invalid"));

    const uint32_t blocks = call("zorvekutil_create_memory_slotmap", 8);
    const uint32_t first = call("zorvekutil_memory_slotmap_create", blocks);
    const uint32_t second = call("zorvekutil_memory_slotmap_create", blocks);
    call("zorvekutil_memory_slotmap_get", blocks, first, out);
    const uint32_t first_block = word(out);
    call("zorvekutil_memory_slotmap_get", blocks, second, out);
    const uint32_t second_block = word(out);
    EXPECT_NE(first_block, second_block);
    EXPECT_EQ(call("zorvekutil_memory_slotmap_erase", blocks, first), 1u);
    // Unlike the slotmap of values, the slotmap of blocks returns 0 when a stale key is erased.
    EXPECT_EQ(call("zorvekutil_memory_slotmap_erase", blocks, first), 0u);
    EXPECT_THAT(fatal("zorvekutil_memory_slotmap_get", blocks, first, out),
                HasSubstr("slotmap key is invalid"));
    call("zorvekutil_destroy_memory_slotmap", blocks);
    // The first block came back through erase and the second through destroy, each once.
    EXPECT_EQ(TestHeap::freed, (std::multiset<uint32_t>{first_block, second_block}));
}

// Every slot of a block map in use: a create past the last gives the invalid key 0 and its block back
// to the heap, and destroying the full map gives back every block (in one pass over the slots).
TEST_F(DataApi, AFullMemorySlotmapLosesNoBlock) {
    using Slots = zorvekui::SlotMap<uint32_t>;
    // Taken from the container's own constants, so the test follows a change of page size or page
    // count.
    constexpr uint32_t capacity = Slots::page_slots * Slots::max_pages;
    TestHeap::count_only = true;
    TestHeap::freed_count = 0;
    // Leaves room for one block more than there are slots, at 16 bytes each after rounding. The
    // create past the last slot must get its block and then fail for lack of a slot, not for lack
    // of memory.
    TestHeap::limit = TestHeap::next + (capacity + 1) * 16;
    const uint32_t blocks = call("zorvekutil_create_memory_slotmap", 4);
    // Looked up once, as the loop below calls it for each slot.
    zorvek_func* create = overlays::get_base_export("zorvekutil_memory_slotmap_create");
    uint32_t refused = 0;
    for (uint32_t i = 0; i < capacity; ++i) {
        ctx.r4 = sign_extend(blocks);
        create(memory->rdram(), &ctx);
        refused += ctx.r2 == 0;
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(call("zorvekutil_memory_slotmap_create", blocks), 0u);
    EXPECT_EQ(TestHeap::freed_count, 1u) << "the refused create's block went back";
    call("zorvekutil_destroy_memory_slotmap", blocks);
    // One block per slot, plus the one from the refused create.
    EXPECT_EQ(TestHeap::freed_count, capacity + 1);
    // SetUp does not reset this flag, so it is cleared here for tests that compare the freed
    // addresses.
    TestHeap::count_only = false;
}

TEST_F(DataApi, FreedHandlesReturnOnlyWhenMoreThan64Wait) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < 65; ++i) {
        handles.push_back(call("zorvekutil_create_u32_hashset"));
    }
    call("zorvekutil_destroy_u32_hashset", handles[0]);
    const uint32_t fresh = call("zorvekutil_create_u32_hashset");
    // The low 20 bits are the slot index and the bits above hold the version. Just one freed slot
    // waits at this point, so the new handle takes a different slot.
    EXPECT_NE(fresh & 0xFFFFF, handles[0] & 0xFFFFF);
    for (int i = 1; i < 65; ++i) {
        call("zorvekutil_destroy_u32_hashset", handles[i]);
    }
    // 65 wait now: the oldest comes back, one version up, and its old handle stays dead.
    const uint32_t reused = call("zorvekutil_create_u32_hashset");
    EXPECT_EQ(reused & 0xFFFFF, handles[0] & 0xFFFFF);
    EXPECT_EQ(reused >> 20, (handles[0] >> 20) + 1);
    EXPECT_THAT(fatal("zorvekutil_u32_hashset_size", handles[0]), HasSubstr("handle is invalid"));
    EXPECT_EQ(call("zorvekutil_u32_hashset_size", reused), 0u);
}

TEST(SlotMap, VersionsSkipZeroWhenTheyWrap) {
    zorvekui::SlotMap<int> map;
    std::vector<uint32_t> keys;
    // Two more than the 64 that must stay waiting, so creates keep reusing these slots even while
    // one is taken out.
    for (int i = 0; i < 66; ++i) {
        keys.push_back(map.create(i));
    }
    const uint32_t first = keys[0];
    for (uint32_t key : keys) {
        map.erase(key);
    }
    // With 66 slots waiting, each create takes the oldest: the slots come round one after another.
    std::set<uint32_t> versions_of_first;
    // Each of the 66 slots gets 1100 turns, more than the 1023 usable versions, so each version
    // counter wraps at least once.
    for (int i = 0; i < 66 * 1100; ++i) {
        const uint32_t key = map.create(i);
        ASSERT_NE(key >> 20, 0u);
        if ((key & 0xFFFFF) == (first & 0xFFFFF)) {
            versions_of_first.insert(key >> 20);
        }
        ASSERT_TRUE(map.erase(key));
    }
    EXPECT_EQ(versions_of_first.size(), 1023u); // every version but 0
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.erase(first & 0xFFFFF)); // version 0 is never valid
}

TEST_F(DataApi, GameThreadsShareContainersSafely) {
    const uint32_t shared = call("zorvekutil_create_u32_value_hashmap");
    auto worker = [shared](uint32_t base) {
        // Each thread has its own registers; sharing ctx would mix up the arguments and results of
        // different calls.
        zorvek_context local;
        init_context(local);
        auto run = [&](const char* name, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
            local.r4 = sign_extend(a0);
            local.r5 = sign_extend(a1);
            local.r6 = sign_extend(a2);
            overlays::get_base_export(name)(memory->rdram(), &local);
            return static_cast<uint32_t>(local.r2);
        };
        for (uint32_t i = 0; i < 200; ++i) {
            // The bases are 1000 apart and each thread adds 200 keys, so no two threads insert the
            // same key and the final size must be 4 * 200 = 800.
            run("zorvekutil_u32_value_hashmap_insert", shared, base + i, i);
            // Making and destroying private sets puts the handle bookkeeping under load from all
            // threads while they insert into the shared map.
            const uint32_t own = run("zorvekutil_create_u32_hashset", 0);
            run("zorvekutil_u32_hashset_insert", own, i);
            run("zorvekutil_destroy_u32_hashset", own);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back(worker, t * 1000);
    }
    // The joins must come before the size is read, and before the vector goes away, as destroying
    // a joinable std::thread terminates the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(call("zorvekutil_u32_value_hashmap_size", shared), 800u);
}

} // namespace
