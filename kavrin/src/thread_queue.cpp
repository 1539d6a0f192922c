/*
 * Keeps guest threads in singly linked lists that run through their own records, from the highest
 * priority to the lowest, with 0 as the end of a list. The run queue and the queues in guest
 * memory share this code and differ only in where the head word lives. A record also names the
 * queue it is in, which is set on insertion and zeroed on removal.
 */
#include "kavrin/thread_queue.hpp"

#include "scheduler_internal.hpp"

namespace kavrin {
namespace {

// The head word of a queue: a host word for the run queue, a guest word for any other queue.
uint32_t load_head(const uint8_t* rdram, uint32_t queue) {
    if (queue == run_queue) {
        return TurnView::run_queue_head();
    }
    return zorvek::load_u32(rdram, zorvek::sign_extend_address(queue));
}

void store_head(uint8_t* rdram, uint32_t queue, uint32_t value) {
    if (queue == run_queue) {
        TurnView::run_queue_head() = value;
    } else {
        zorvek::store_u32(rdram, zorvek::sign_extend_address(queue), value);
    }
}

// Points the head (when `previous` is 0) or the `next` field of `previous` at `value`.
void relink(uint8_t* rdram, uint32_t queue, uint32_t previous, uint32_t value) {
    if (previous == 0) {
        store_head(rdram, queue, value);
    } else {
        ThreadRecord{rdram, previous}.set_next(value);
    }
}

} // namespace

void enqueue_thread(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    ThreadRecord record{rdram, thread};
    int32_t priority = record.priority();
    uint32_t previous = 0;
    uint32_t position = load_head(rdram, queue);
    // Only strictly higher priorities are passed, so a thread goes ahead of those equal to it: 5
    // put into 10, 5, 3 lands right after the 10.
    while (position != 0 && ThreadRecord{rdram, position}.priority() > priority) {
        previous = position;
        position = ThreadRecord{rdram, position}.next();
    }
    record.set_next(position);
    relink(rdram, queue, previous, thread);
    record.set_queue(queue);
}

// The queue must not be empty, because the head is used as a record without a test for 0.
uint32_t dequeue_thread(uint8_t* rdram, uint32_t queue) {
    uint32_t thread = load_head(rdram, queue);
    ThreadRecord record{rdram, thread};
    store_head(rdram, queue, record.next());
    record.set_queue(0);
    return thread;
}

// The links run one way, so the walk starts at the head to learn the predecessor. A thread that is
// not found leaves the queue untouched.
bool unlink_thread(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    if (queue == 0) {
        return false;
    }
    uint32_t previous = 0;
    for (uint32_t position = load_head(rdram, queue); position != 0;
         position = ThreadRecord{rdram, position}.next()) {
        if (position == thread) {
            relink(rdram, queue, previous, ThreadRecord{rdram, thread}.next());
            ThreadRecord{rdram, thread}.set_queue(0);
            return true;
        }
        previous = position;
    }
    return false;
}

uint32_t first_thread(const uint8_t* rdram, uint32_t queue) {
    return load_head(rdram, queue);
}

bool thread_queue_empty(const uint8_t* rdram, uint32_t queue) {
    return load_head(rdram, queue) == 0;
}

} // namespace kavrin
