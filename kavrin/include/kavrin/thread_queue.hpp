// Thread queues: the run queue and the waiter lists of message queues.
//
// Every queue is ordered by descending priority; a record that is inserted goes before the first
// record whose priority is equal to or lower than its own, so among equal priorities the record
// inserted last comes first. Only the thread that holds the turn calls these.
#pragma once

#include "kavrin/thread_record.hpp"

namespace kavrin {

// Inserts the record by priority and sets its `queue` field to the queue.
void enqueue_thread(uint8_t* rdram, uint32_t queue, uint32_t thread);
// Removes and returns the first record and sets its `queue` field to 0. The queue must not be empty.
uint32_t dequeue_thread(uint8_t* rdram, uint32_t queue);
// Removes the record wherever it stands and sets its `queue` field to 0; false when it is not on the
// queue. A queue of 0 holds nothing.
bool unlink_thread(uint8_t* rdram, uint32_t queue, uint32_t thread);
// The first record, 0 when the queue is empty.
uint32_t first_thread(const uint8_t* rdram, uint32_t queue);
bool thread_queue_empty(const uint8_t* rdram, uint32_t queue);

} // namespace kavrin
