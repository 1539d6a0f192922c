// The console's message queues (OSMesgQueue): fixed rings of 32-bit messages in guest memory with
// lists of the threads that wait to receive or to send. Game threads change them directly while
// they hold the turn; other host threads post (kavrin/posted_messages.hpp).
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>

namespace kavrin {

// Guest offsets of the record's fields; all are 32-bit words.
namespace os_mesg_queue {
inline constexpr uint32_t receive_waiters = 0x00; // head of the threads waiting for a message
inline constexpr uint32_t send_waiters = 0x04;    // head of the threads waiting for room
inline constexpr uint32_t valid_count = 0x08;     // s32: messages held
inline constexpr uint32_t first = 0x0C;           // s32: index of the oldest message
inline constexpr uint32_t message_count = 0x10;   // s32: capacity of the ring
inline constexpr uint32_t messages = 0x14;        // u32: guest address of the ring
} // namespace os_mesg_queue

// The ring operations on the thread that holds the turn. A blocking call waits on the queue's
// waiter list while the queue is full (send) or empty (receive); true on success, false when the
// call would have to block and may not. `out` 0 discards the received message. Blocking on a thread
// that runs no guest thread (the game start thread) is fatal.
bool send_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block);
bool receive_message(uint8_t* rdram, uint32_t queue, uint32_t out, bool block);

// Stores a message into a queue that has room, as a send does, and makes the first receive waiter
// ready. No hand-over happens here.
void insert_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam);
bool message_queue_full(uint8_t* rdram, uint32_t queue);

// Natives (translated-code signature). A flag of 1 blocks; any other value does not.
// a0 queue, a1 ring, a2 message count.
void osCreateMesgQueue_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 queue, a1 message, a2 flag; v0 = 0, or -1 when the queue was full and the call did not block.
// On a host thread that is no game thread the message is posted and v0 = 0.
void osSendMesg_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osJamMesg_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 queue, a1 address for the message (0 discards it), a2 flag; v0 = 0, or -1 when the queue was
// empty and the call did not block.
void osRecvMesg_zorvek(uint8_t* rdram, zorvek_context* ctx);

} // namespace kavrin
