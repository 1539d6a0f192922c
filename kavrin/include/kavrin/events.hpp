// Event kinds, their start-up flags, and the game's registrations for hardware events.
//
// Host threads deliver hardware events as posted messages (kavrin/posted_messages.hpp). The flag of
// an event kind decides what happens to such a message when its guest queue is full: wait for room
// (true) or be dropped (false).
#pragma once

#include "zorvek/context.hpp"

#include <array>
#include <cstdint>
#include <mutex>

namespace kavrin {

enum class EventKind : uint32_t {
    timer = 0,           // a timer expired: the timer's own queue and message
    sp_task_done = 1,    // a signal-processor task finished: the sp registration
    si = 2,              // a controller read or query started: the si registration
    video_interrupt = 3, // every video interrupt: the vi registration
    video_retrace = 4,   // every n-th video interrupt: the queue set by the video event native
    pi = 5,              // a cartridge DMA or Flash operation completed: the operation's queue
    dp = 6,              // a graphics task's display list was processed: the dp registration
};
inline constexpr size_t event_kind_count = 7;

// One flag per event kind, indexed by EventKind.
using EventFlags = std::array<bool, event_kind_count>;

// Stores the flags (runtime start, before any OS-layer thread exists).
void set_event_flags(const EventFlags& flags);
// Whether a message of the kind waits for room in a full guest queue. Any thread.
bool requeue_if_full(EventKind kind);

// The event numbers the game registers queues for with osSetEventMesg.
enum class OsEvent : uint32_t {
    sp = 4,
    si = 5,
    vi = 6,
    dp = 9,
};

struct EventMessage {
    uint32_t queue = 0; // 0: not registered, messages are not delivered
    uint32_t message = 0;
};

// a0 event number, a1 queue, a2 message. Numbers other than 4, 5, 6 and 9 are ignored.
void osSetEventMesg_zorvek(uint8_t* rdram, zorvek_context* ctx);

// The registration of an event, read under the events mutex. Any thread.
EventMessage event_message(OsEvent event);
// Posts the event's registered message, when there is one, as a message of the kind. Any thread.
void post_event(OsEvent event, EventKind kind);

// Guards the event registrations and the video interface state.
std::mutex& events_mutex();

} // namespace kavrin
