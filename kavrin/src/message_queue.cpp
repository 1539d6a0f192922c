/*
 * Implements the guest's message queues as rings in guest memory, each with one list of threads
 * waiting to receive and one of threads waiting to send. A native first applies the messages
 * posted by other host threads, then sends or receives, then gives way to a ready thread of higher
 * priority. Inserting a message wakes a receiver and taking one wakes a sender. Queue fields have
 * no lock: the guest thread holding the turn changes them, and threads outside the game post their
 * messages instead.
 */
#include "kavrin/message_queue.hpp"

#include "fatal.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/thread_queue.hpp"
#include "scheduler_internal.hpp"

#include <cstdio>

namespace kavrin {
namespace {

// A view of one OSMesgQueue in guest memory.
class MesgQueueRecord {
public:
    // Keeps the address but no field values, so each accessor reads guest memory afresh. The wait
    // loops rely on this, since other threads change the queue while the caller waits.
    MesgQueueRecord(uint8_t* rdram, uint32_t address) : rdram_(rdram), address_(address) {}

    // The address of the list's head, not its value, because queueing a thread has to change the
    // head itself.
    uint32_t receive_waiters() const { return address_ + os_mesg_queue::receive_waiters; }
    uint32_t send_waiters() const { return address_ + os_mesg_queue::send_waiters; }
    int32_t valid_count() const { return load_i32(os_mesg_queue::valid_count); }
    void set_valid_count(int32_t value) const {
        store(os_mesg_queue::valid_count, static_cast<uint32_t>(value));
    }
    int32_t first() const { return load_i32(os_mesg_queue::first); }
    void set_first(int32_t value) const { store(os_mesg_queue::first, static_cast<uint32_t>(value)); }
    int32_t message_count() const { return load_i32(os_mesg_queue::message_count); }
    uint32_t messages() const { return load(os_mesg_queue::messages); }

    // A queue with a message_count of 0 counts as full even when empty, which keeps senders that
    // test this first away from the division by the count in insert_message.
    bool full() const { return valid_count() >= message_count(); }
    bool empty() const { return valid_count() == 0; }
    // Slots are 4 bytes apart: index 3 of a ring at 0x80001000 is at 0x8000100C.
    uint32_t slot(int32_t index) const { return messages() + 4 * static_cast<uint32_t>(index); }

    void create(uint32_t ring, int32_t count) const {
        store(os_mesg_queue::receive_waiters, 0);
        store(os_mesg_queue::send_waiters, 0);
        set_valid_count(0);
        set_first(0);
        store(os_mesg_queue::message_count, static_cast<uint32_t>(count));
        store(os_mesg_queue::messages, ring);
    }

private:
    // As for thread records: the queue lies inside guest memory, so its fields share one base.
    zorvek::gpr field(uint32_t offset) const { return zorvek::sign_extend_address(address_) + offset; }
    uint32_t load(uint32_t offset) const { return zorvek::load_u32(rdram_, field(offset)); }
    int32_t load_i32(uint32_t offset) const { return static_cast<int32_t>(load(offset)); }
    void store(uint32_t offset, uint32_t value) const { zorvek::store_u32(rdram_, field(offset), value); }

    uint8_t* rdram_;
    uint32_t address_;
};

// Puts the calling thread on a waiter list and gives the turn away until a thread wakes it.
void wait_on(uint8_t* rdram, uint32_t waiters, const char* operation) {
    if (current_thread() == 0) {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "%s would block on a thread that runs no guest thread (the game start thread), which "
                      "has no thread record to wait with.",
                      operation);
        KAVRIN_FATAL(text);
    }
    // The thread must be on the list before the turn goes: a waker finds it only there, and
    // without that it would not be made ready again.
    enqueue_thread(rdram, waiters, current_thread());
    switch_to_next_ready(rdram);
}

// Makes the first thread of a waiter list ready, if there is one.
void wake_first(uint8_t* rdram, uint32_t waiters) {
    if (!thread_queue_empty(rdram, waiters)) {
        // This only moves the thread to the run queue. The caller keeps the turn until it waits
        // itself or preempt_if_needed finds a higher priority.
        make_ready(rdram, dequeue_thread(rdram, waiters));
    }
}

// The send and receive natives are where guest threads hand the turn over: each is compiled as one
// function, with everything it calls inlined into it (the queue and scheduler steps, the semaphore's
// wait), so that a hand-over runs no calls, prologues or reloads of what the caller already held.
[[gnu::flatten]] void send_native(uint8_t* rdram, zorvek_context* ctx, bool jam) {
    check_turn();
    uint32_t queue = zorvek::arg_u32(rdram, *ctx, 0);
    uint32_t message = zorvek::arg_u32(rdram, *ctx, 1);
    bool block = zorvek::arg_u32(rdram, *ctx, 2) == 1;
    // A thread outside the game must not touch the queue, so it posts the message and returns 0
    // before anyone knows whether there is room. The block flag has no effect here, and the
    // message is dropped if the queue is full when it is applied.
    if (!is_game_thread()) {
        post_queued_message(QueuedMessage{queue, message, jam, false});
        zorvek::return_u32(*ctx, 0);
        return;
    }
    // Messages posted earlier go in first, so this send does not overtake them and sees the room
    // they leave.
    apply_posted_messages(rdram);
    bool sent = send_message(rdram, queue, message, jam, block);
    preempt_if_needed(rdram);
    zorvek::return_u32(*ctx, sent ? 0 : 0xFFFFFFFF);
}

} // namespace

bool message_queue_full(uint8_t* rdram, uint32_t queue) {
    return MesgQueueRecord{rdram, queue}.full();
}

// The caller must have checked that the queue is not full; otherwise a waiting message is
// overwritten and the count exceeds the ring. With 4 slots, first 0 and 2 messages, a send writes
// slot 2, while a jam writes slot 3 and makes it first, so the reading order becomes 3, 0, 1.
void insert_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam) {
    MesgQueueRecord record{rdram, queue};
    int32_t count = record.message_count();
    int32_t index;
    if (jam) {
        // Adding count keeps the dividend from being negative: with first 0, -1 % count would be
        // -1, not the last slot.
        index = (count + record.first() - 1) % count;
        record.set_first(index);
    } else {
        index = (record.first() + record.valid_count()) % count;
    }
    zorvek::store_u32(rdram, zorvek::sign_extend_address(record.slot(index)), message);
    turn_working_set.note(rdram, queue);
    turn_working_set.note(rdram, record.slot(index));
    record.set_valid_count(record.valid_count() + 1);
    wake_first(rdram, record.receive_waiters());
}

bool send_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block) {
    MesgQueueRecord record{rdram, queue};
    // Tested again after each wait, because a woken sender is merely ready and another thread may
    // fill the free slot before it runs.
    while (record.full()) {
        if (!block) {
            return false;
        }
        wait_on(rdram, record.send_waiters(), jam ? "osJamMesg" : "osSendMesg");
    }
    insert_message(rdram, queue, message, jam);
    return true;
}

bool receive_message(uint8_t* rdram, uint32_t queue, uint32_t out, bool block) {
    MesgQueueRecord record{rdram, queue};
    while (record.empty()) {
        if (!block) {
            return false;
        }
        wait_on(rdram, record.receive_waiters(), "osRecvMesg");
    }
    // Read after the wait, since a jam in the meantime moves it.
    int32_t first = record.first();
    turn_working_set.note(rdram, queue);
    turn_working_set.note(rdram, record.slot(first));
    // A zero address discards the message, but its slot is still freed and a sender woken.
    if (out != 0) {
        uint32_t message = zorvek::load_u32(rdram, zorvek::sign_extend_address(record.slot(first)));
        zorvek::store_u32(rdram, zorvek::sign_extend_address(out), message);
    }
    record.set_first((first + 1) % record.message_count());
    record.set_valid_count(record.valid_count() - 1);
    wake_first(rdram, record.send_waiters());
    return true;
}

void osCreateMesgQueue_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    MesgQueueRecord{rdram, zorvek::arg_u32(rdram, *ctx, 0)}.create(
        zorvek::arg_u32(rdram, *ctx, 1), static_cast<int32_t>(zorvek::arg_u32(rdram, *ctx, 2)));
}

void osSendMesg_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    send_native(rdram, ctx, false);
}

void osJamMesg_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    send_native(rdram, ctx, true);
}

// Flattened as send_native is.
[[gnu::flatten]] void osRecvMesg_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t queue = zorvek::arg_u32(rdram, *ctx, 0);
    uint32_t out = zorvek::arg_u32(rdram, *ctx, 1);
    bool block = zorvek::arg_u32(rdram, *ctx, 2) == 1;
    // Done before the queue is looked at, so that a receive that does not block still finds a
    // message another host thread has just posted.
    apply_posted_messages(rdram);
    bool received = receive_message(rdram, queue, out, block);
    // Taking a message may have readied a sender that outranks this thread. The result is kept in
    // a local and written to the context once the turn is back.
    preempt_if_needed(rdram);
    zorvek::return_u32(*ctx, received ? 0 : 0xFFFFFFFF);
}

} // namespace kavrin
