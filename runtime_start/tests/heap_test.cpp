/*
 * Checks the heap at two levels: the arena functions over plain host buffers, and the exported
 * alloc and free over guest memory. An arena begins with 160 bytes of bookkeeping followed by
 * fragments, each with a 16-byte header in front of the block handed out. Fragments are linked to
 * their neighbours by offsets from the arena's base, and the free ones also hang in bins by size.
 * The tests allocate and free through the public functions, then read these structures directly,
 * with check_tiling as the common consistency check.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>

namespace zorvek {
namespace {

struct ArenaBuffer {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so bytes should be a
    // multiple of 16. The destructor frees the buffer, which is why helpers take this type by
    // reference.
    explicit ArenaBuffer(size_t bytes)
        : size(bytes), base(static_cast<uint8_t*>(std::aligned_alloc(16, bytes))) {}
    ~ArenaBuffer() { std::free(base); }
    size_t size;
    uint8_t* base;
    HeapArena* arena() const { return reinterpret_cast<HeapArena*>(base); }
    HeapFragment* fragment(const void* block) const {
        return reinterpret_cast<HeapFragment*>(static_cast<uint8_t*>(const_cast<void*>(block)) - 16);
    }
};

// Walks the fragments by their neighbour links: they tile the capacity, and every free one is in
// the bin of its size (checked through the bin lists and the mask).
void check_tiling(const ArenaBuffer& buffer) {
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its code after
    // the call still runs.
    const HeapArena* arena = buffer.arena();
    uint64_t covered = 0;
    // The first fragment follows the 160-byte arena header. Offset 0 is the arena itself, so it
    // can serve as the end mark of both the neighbour chain and the free lists.
    uint32_t offset = 160, prev = 0;
    size_t free_fragments = 0;
    while (offset != 0) {
        const auto* f = reinterpret_cast<const HeapFragment*>(buffer.base + offset);
        ASSERT_EQ(f->prev, prev);
        ASSERT_GE(f->size, 32u);
        ASSERT_EQ(f->size % 32, 0u);
        covered += f->size;
        free_fragments += f->used == 0;
        prev = offset;
        offset = f->next;
        if (offset != 0) {
            ASSERT_EQ(offset, prev + f->size);
        }
    }
    ASSERT_EQ(covered, arena->capacity);
    size_t in_bins = 0;
    for (uint32_t bin = 0; bin < 32; ++bin) {
        ASSERT_EQ((arena->nonempty_bins >> bin) & 1, arena->bin_heads[bin] != 0 ? 1u : 0u);
        for (uint32_t at = arena->bin_heads[bin]; at != 0;) {
            const auto* f = reinterpret_cast<const HeapFragment*>(buffer.base + at);
            ASSERT_EQ(f->used, 0);
            ASSERT_EQ(heap_bin_of(f->size), bin);
            ++in_bins;
            at = f->next_free;
        }
    }
    // Each listed fragment was found free and in its proper bin, so equal counts mean that no free
    // fragment is missing from the lists.
    ASSERT_EQ(in_bins, free_fragments);
}

TEST(Heap, RandomisedAgainstAModelOfLiveBlocks) {
    ArenaBuffer buffer{1 << 20};
    ASSERT_TRUE(arena_init(buffer.base, buffer.size));
    // The fixed seed makes each run take the same steps, so a failure can be repeated.
    std::mt19937 random{1234};
    std::map<uintptr_t, uint32_t> live; // block address -> requested size
    uint64_t expected_allocated = 0, expected_failures = 0;
    for (int step = 0; step < 20000; ++step) {
        // Allocations are slightly favoured, so the heap fills over time and the failure path is
        // reached.
        if (live.empty() || random() % 100 < 55) {
            // Mostly small requests, now and then one too large for what is left.
            const uint32_t size = random() % 10 == 0 ? random() % (1 << 19) : random() % 2000;
            void* block = arena_allocate(buffer.base, size);
            if (block == nullptr) {
                // A request of 0 also yields null but is not counted as out of memory.
                expected_failures += size != 0;
                continue;
            }
            ASSERT_NE(size, 0u);
            const auto address = reinterpret_cast<uintptr_t>(block);
            ASSERT_EQ(address % 16, 0u);
            ASSERT_GE(address, reinterpret_cast<uintptr_t>(buffer.base) + 160 + 16);
            ASSERT_LE(address + size, reinterpret_cast<uintptr_t>(buffer.base) + buffer.size);
            // The live blocks are already known not to overlap one another, so comparing the new
            // one with its nearest neighbour on each side is enough.
            auto after = live.lower_bound(address);
            if (after != live.end()) {
                ASSERT_LE(address + size, after->first) << "overlaps the next live block";
            }
            if (after != live.begin()) {
                const auto before = std::prev(after);
                ASSERT_LE(before->first + before->second, address) << "overlaps the previous live block";
            }
            // The fragment is the next power of two that holds the request and its header: 100 +
            // 16 = 116 gives 128.
            ASSERT_EQ(buffer.fragment(block)->size, std::bit_ceil(size + 16));
            std::memset(block, 0xA5, size); // bookkeeping must not live inside user blocks
            live.emplace(address, size);
            expected_allocated += std::bit_ceil(size + 16);
        } else {
            auto victim = live.begin();
            std::advance(victim, random() % live.size());
            expected_allocated -= std::bit_ceil(victim->second + 16);
            arena_free(buffer.base, reinterpret_cast<void*>(victim->first));
            live.erase(victim);
        }
        ASSERT_EQ(buffer.arena()->allocated, expected_allocated);
        // The full walk visits every fragment, so it is done only at every 500th step, while the
        // cheap total is checked each time.
        if (step % 500 == 0) {
            check_tiling(buffer);
        }
    }
    EXPECT_GT(expected_failures, 0u) << "the run never exhausted the heap";
    EXPECT_EQ(buffer.arena()->out_of_memory_count, expected_failures);
    for (const auto& [address, size] : live) {
        arena_free(buffer.base, reinterpret_cast<void*>(address));
    }
    check_tiling(buffer);
    // Everything coalesced back into the one first fragment.
    const auto* first = reinterpret_cast<const HeapFragment*>(buffer.base + 160);
    EXPECT_EQ(first->size, buffer.arena()->capacity);
    EXPECT_EQ(first->next, 0u);
    EXPECT_EQ(buffer.arena()->allocated, 0u);
}

TEST(Heap, FragmentSizesAndSplitting) {
    ArenaBuffer buffer{4096};
    ASSERT_TRUE(arena_init(buffer.base, buffer.size));
    // The requests sit on both sides of each limit: 16 + 16 just fills 32, while 17 + 16 = 33
    // needs 64 and 49 + 16 = 65 needs 128.
    for (const auto& [request, fragment] :
         {std::pair{1u, 32u}, {16u, 32u}, {17u, 64u}, {48u, 64u}, {49u, 128u}}) {
        void* block = arena_allocate(buffer.base, request);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(buffer.fragment(block)->size, fragment) << request;
        arena_free(buffer.base, block);
    }
    EXPECT_EQ(arena_allocate(buffer.base, 0), nullptr);
    EXPECT_EQ(buffer.arena()->out_of_memory_count, 0u);
    // The capacity is 4096 - 160 = 3936, so this asks for 3921 bytes, which with the header make
    // 3937, one too many. The refused request still counts as the peak.
    EXPECT_EQ(arena_allocate(buffer.base, buffer.arena()->capacity - 15), nullptr);
    EXPECT_EQ(buffer.arena()->out_of_memory_count, 1u);
    EXPECT_EQ(buffer.arena()->peak_request, buffer.arena()->capacity - 15);
    arena_free(buffer.base, nullptr);
}

TEST(Heap, AFragmentTooSmallForTheWantedClassIsPassedOver) {
    // Leave one free 192-byte fragment in bin 2 between used blocks.
    ArenaBuffer buffer{4096};
    ASSERT_TRUE(arena_init(buffer.base, buffer.size));
    void* a = arena_allocate(buffer.base, 100); // 128
    void* b = arena_allocate(buffer.base, 40);  // 64
    void* c = arena_allocate(buffer.base, 40);  // 64
    void* fence = arena_allocate(buffer.base, 40);
    arena_free(buffer.base, a);
    arena_free(buffer.base, b); // a+b = 192 free
    (void)c;
    (void)fence;
    ASSERT_EQ(buffer.fragment(a)->size, 192u);
    EXPECT_EQ(heap_bin_of(192), 2u);
    // 200 + 16 = 216 rounds up to 256. The bin of the 192-byte fragment also has to be searched
    // with care, as not every size in it suits a request.
    void* big = arena_allocate(buffer.base, 200); // needs 256: not from the 192-byte fragment
    EXPECT_NE(big, a);
    void* mid = arena_allocate(buffer.base, 100); // needs 128: takes it and splits off 64
    EXPECT_EQ(mid, a);
    // The 128 bytes taken from the front end just where b's header was, so the split-off rest can
    // be read through b's old address.
    EXPECT_EQ(buffer.fragment(b)->size, 64u);
    EXPECT_EQ(buffer.fragment(b)->used, 0);
    check_tiling(buffer);
}

TEST(Heap, FreeingLeftRightMiddleLeavesOneFragment) {
    ArenaBuffer buffer{4096};
    ASSERT_TRUE(arena_init(buffer.base, buffer.size));
    void* left = arena_allocate(buffer.base, 16);
    void* middle = arena_allocate(buffer.base, 16);
    void* right = arena_allocate(buffer.base, 16);
    // Keeps the three from merging with the free space behind them, so the final size is 3 * 32 =
    // 96 and no more.
    void* fence = arena_allocate(buffer.base, 16);
    arena_free(buffer.base, left);
    arena_free(buffer.base, right);
    // Freed last, the middle one has a free neighbour on each side and must join both in a single
    // call.
    arena_free(buffer.base, middle);
    EXPECT_EQ(buffer.fragment(left)->size, 96u);
    EXPECT_EQ(buffer.fragment(left)->next,
              static_cast<uint32_t>(static_cast<uint8_t*>(fence) - 16 - buffer.base));
    check_tiling(buffer);
}

TEST(Heap, ArenaRefusesUnusableSpace) {
    ArenaBuffer buffer{4096};
    EXPECT_FALSE(arena_init(nullptr, 4096));
    EXPECT_FALSE(arena_init(buffer.base + 8, 4000));
    // The least usable space is the 160-byte header and one 32-byte fragment, 192 bytes in all.
    EXPECT_FALSE(arena_init(buffer.base, 191));
    EXPECT_TRUE(arena_init(buffer.base, 192));
    EXPECT_EQ(buffer.arena()->capacity, 32u);
}

TEST(Heap, FreeingWhatIsNoLiveBlockIsFatal) {
    ArenaBuffer buffer{4096};
    ASSERT_TRUE(arena_init(buffer.base, buffer.size));
    auto* block = static_cast<uint8_t*>(arena_allocate(buffer.base, 64));
    void* other = arena_allocate(buffer.base, 64);
    kavrin::testing::CatchProcessEnd catcher;
    // One address inside a live block, one in the tail that was not handed out, and the arena's
    // start, whose header would lie in front of the buffer.
    for (void* wrong : {static_cast<void*>(block + 16), static_cast<void*>(buffer.base + 4000),
                        static_cast<void*>(buffer.base)}) {
        EXPECT_THROW(arena_free(buffer.base, wrong), kavrin::testing::ProcessEnded);
    }
    arena_free(buffer.base, block);
    EXPECT_THROW(arena_free(buffer.base, block), kavrin::testing::ProcessEnded) << "double free";
    // The refused calls must have changed nothing: the other block can still be freed and the
    // fragments still tile the arena.
    arena_free(buffer.base, other);
    check_tiling(buffer);
}

TEST(Heap, GuestHeapAfterTheModCodeAndItsExports) {
    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    zorvek_context ctx{};
    init_context(ctx);
    // The export registry is shared by the whole process, so it is emptied before this test and
    // again at its end.
    overlays::reset_exports_for_tests();
    register_heap_exports();
    zorvek_func* alloc = overlays::get_base_export("zorvek_alloc");
    zorvek_func* free = overlays::get_base_export("zorvek_free");
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(free, nullptr);

    testing::internal::CaptureStdout();
    init_heap(rdram, 0x81000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initializing zorvek heap at offset 0x01000000 with size 0x1F000000\n");
    // The size less the arena header: 0x1F000000 - 0xA0 = 0x1EFFFF60. The first block then lies
    // 0xA0 + 0x10 = 0xB0 above the heap's start.
    EXPECT_EQ(reinterpret_cast<HeapArena*>(rdram + 0x01000000)->capacity, 0x1EFFFF60u);
    ctx.r4 = 24;
    alloc(rdram, &ctx);
    EXPECT_EQ(ctx.r2, sign_extend_address(0x810000B0));
    ctx.r4 = ctx.r2;
    free(rdram, &ctx);
    ctx.r4 = 0;
    free(rdram, &ctx);
    ctx.r4 = 0x20000000; // more than the heap holds
    alloc(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);

    // No room for a heap above the address: every request gets 0.
    testing::internal::CaptureStdout();
    // The start is rounded up to a multiple of 16, 0x9FFFFFF0, which leaves 16 bytes, too few for
    // an arena.
    init_heap(rdram, 0x9FFFFFE1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initializing zorvek heap at offset 0x1FFFFFF0 with size 0x00000010\n");
    ctx.r4 = 1;
    alloc(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    overlays::reset_exports_for_tests();
}

} // namespace
} // namespace zorvek
