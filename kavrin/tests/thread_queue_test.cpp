/*
 * Tests the priority-ordered thread queue on a plain block of memory, without running any thread.
 * The parameterized tests run once with a head word in guest memory and once with
 * kavrin::run_queue. insert() builds a queue from priorities, and order() follows its links and
 * turns addresses back into insertion indices. The last test checks the byte layout of a record
 * instead.
 */
#include "kavrin/thread_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using kavrin::ThreadRecord;

constexpr uint32_t guest_head_word = 0x80000100;
constexpr uint32_t records = 0x80001000;

// Index 2 gives 0x80001200; order() inverts this with (0x80001200 - 0x80001000) / 0x100 = 2, so
// both must use the same stride.
uint32_t record_address(size_t index) {
    return records + static_cast<uint32_t>(index) * 0x100;
}

class ThreadQueues : public testing::TestWithParam<uint32_t> {
protected:
    uint8_t* rdram() { return reinterpret_cast<uint8_t*>(memory_.data()); }
    uint32_t queue() const { return GetParam(); }

    // Records with the given priorities, inserted in order.
    void insert(const std::vector<int32_t>& priorities) {
        for (size_t i = 0; i < priorities.size(); i++) {
            ThreadRecord record{rdram(), record_address(i)};
            // The priority has to be in the record before it is enqueued, because it decides the
            // place in the queue.
            record.set_priority(priorities[i]);
            kavrin::enqueue_thread(rdram(), queue(), record.address());
        }
    }
    // The record indices along the queue.
    std::vector<size_t> order() {
        std::vector<size_t> indices;
        for (uint32_t thread = kavrin::first_thread(rdram(), queue()); thread != 0;
             thread = ThreadRecord{rdram(), thread}.next()) {
            indices.push_back((thread - records) / 0x100);
        }
        return indices;
    }
    // Besides running after each test, this is called between the cases of the order test, which
    // reuse the same queue and records. On an empty queue it does nothing.
    void TearDown() override {
        while (!kavrin::thread_queue_empty(rdram(), queue())) {
            kavrin::dequeue_thread(rdram(), queue());
        }
    }

    // One MiB of zeroed memory, held as 64-bit words so that the block is aligned for guest
    // accesses of that size.
    std::vector<uint64_t> memory_ = std::vector<uint64_t>(1 << 17);
};

struct OrderCase {
    std::vector<int32_t> priorities;
    std::vector<size_t> order;
};

TEST_P(ThreadQueues, InsertGoesBeforeTheFirstEqualOrLowerPriority) {
    // In the third case the second 5 (index 2) goes before the first (index 0), and the second 10
    // (index 3) before index 1, which gives 3 1 2 0 4. The last case shows that priorities compare
    // as signed: -1 stands behind 0 but ahead of -5.
    const std::vector<OrderCase> cases = {
        {{5, 10, 1}, {1, 0, 2}},
        {{7, 7, 7}, {2, 1, 0}}, // equal priorities: the last inserted comes first
        {{5, 10, 5, 10, 1}, {3, 1, 2, 0, 4}},
        {{-1, 0, -5, 0x7FFFFFFF}, {3, 1, 0, 2}},
    };
    for (const OrderCase& c : cases) {
        insert(c.priorities);
        EXPECT_EQ(order(), c.order);
        for (size_t i = 0; i < c.priorities.size(); i++) {
            EXPECT_EQ(ThreadRecord(rdram(), record_address(i)).queue(), queue());
        }
        TearDown();
    }
}

TEST_P(ThreadQueues, DequeueTakesTheHeadAndClearsItsQueueField) {
    insert({3, 9, 6});
    EXPECT_EQ(kavrin::dequeue_thread(rdram(), queue()), record_address(1));
    EXPECT_EQ(ThreadRecord(rdram(), record_address(1)).queue(), 0u);
    EXPECT_EQ(kavrin::first_thread(rdram(), queue()), record_address(2));
    EXPECT_EQ(order(), (std::vector<size_t>{2, 0}));
}

TEST_P(ThreadQueues, UnlinkRemovesARecordWhereverItStands) {
    insert({1, 2, 3, 4}); // order 3 2 1 0
    // The three removals cover a record in the middle, the head and the tail, since each changes
    // different links.
    EXPECT_TRUE(kavrin::unlink_thread(rdram(), queue(), record_address(1)));
    EXPECT_EQ(order(), (std::vector<size_t>{3, 2, 0}));
    EXPECT_TRUE(kavrin::unlink_thread(rdram(), queue(), record_address(3)));
    EXPECT_EQ(order(), (std::vector<size_t>{2, 0}));
    EXPECT_TRUE(kavrin::unlink_thread(rdram(), queue(), record_address(0)));
    EXPECT_EQ(order(), (std::vector<size_t>{2}));
    EXPECT_EQ(ThreadRecord(rdram(), record_address(1)).queue(), 0u);
    // A record that is no longer queued and a queue address of 0 both give false, and the
    // remaining queue stays as it was.
    EXPECT_FALSE(kavrin::unlink_thread(rdram(), queue(), record_address(1)));
    EXPECT_FALSE(kavrin::unlink_thread(rdram(), 0, record_address(2)));
    EXPECT_EQ(order(), (std::vector<size_t>{2}));
}

INSTANTIATE_TEST_SUITE_P(GuestAndRunQueue, ThreadQueues, testing::Values(guest_head_word, kavrin::run_queue),
                         [](const auto& info) {
                             return info.param == kavrin::run_queue ? "RunQueue" : "GuestHead";
                         });

TEST(ThreadRecords, FieldsSitAtTheirGuestOffsetsByTheByteRules) {
    std::vector<uint64_t> memory(1 << 12);
    auto* rdram = reinterpret_cast<uint8_t*>(memory.data());
    ThreadRecord record{rdram, 0x80000040};
    record.set_next(0x80001234);
    record.set_priority(-2);
    record.set_queue(kavrin::run_queue);
    record.set_state(1);
    record.set_id(7);
    record.set_initial_stack_pointer(0x80400000);
    // The pointer is never dereferenced; its eight differing bytes would reveal a store that kept
    // only half of it.
    auto* context = reinterpret_cast<kavrin::KavrinThreadContext*>(0x123456789ABCDEF0);
    record.set_context(context);
    // Read back as the console would see the bytes (big-endian stream).
    uint8_t bytes[0x2C];
    zorvek::copy_from_guest(rdram, zorvek::sign_extend_address(0x80000040), bytes, sizeof(bytes));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x80, 0x00, 0x12, 0x34}));
    // A priority of -2 is FF FF FF FE in big-endian order, while the state is a halfword, so only
    // two bytes are compared at 0x10.
    EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 0x10, bytes + 0x12), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 0x14, bytes + 0x18),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 0x28, bytes + 0x2C),
              (std::vector<uint8_t>{0x80, 0x40, 0x00, 0x00}));
    EXPECT_EQ(record.context(), context);
    EXPECT_EQ(record.queue(), kavrin::run_queue);
}

} // namespace
