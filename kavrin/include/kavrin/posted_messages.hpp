// Messages that host threads post to guest message queues.
//
// Only the thread that holds the turn touches guest queues. Every other host thread (timer, video,
// task and graphics threads, cartridge DMA) posts a QueuedMessage to one lock-free queue instead;
// the game side applies the posted messages whenever a game thread sends or receives, and the idle
// thread waits for them when every other guest thread waits.
#pragma once

#include "kavrin/events.hpp"

#include <cstdint>

namespace kavrin {

struct QueuedMessage {
    uint32_t queue; // guest address of the target message queue; 0 discards the message
    uint32_t message;
    bool jam;             // put it at the front instead of the back
    bool requeue_if_full; // keep it and try again later when the queue is full, else drop it
};

// Posts a message of an event kind; its requeue_if_full is the kind's flag. Any thread; never blocks.
void post_message(uint32_t queue, uint32_t message, bool jam, EventKind kind);
// Posts a message as given. Any thread; never blocks.
void post_queued_message(const QueuedMessage& message);

// On the thread that holds the turn: applies every message waiting, without blocking. Messages kept
// for a full queue are posted again once the queue of posted messages has been emptied.
void apply_posted_messages(uint8_t* rdram);
// On the idle thread: waits for one posted message and applies it; a kept message is posted again.
void apply_one_posted_message(uint8_t* rdram);

} // namespace kavrin
