/*
 * Keeps the queue and message the game registered for four events, and posts them when another
 * part of the OS layer reports such an event. The registrations are guarded by events_mutex; the
 * flags per event kind are an atomic word of their own, read without that lock.
 */
#include "kavrin/events.hpp"

#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"

#include <atomic>

namespace kavrin {
namespace {

// Bit k is the flag of event kind k.
std::atomic<uint32_t> event_flag_bits{0};

struct Registrations {
    EventMessage sp;
    EventMessage si;
    EventMessage vi;
    EventMessage dp;
};

Registrations registrations;

// The registration of an event number; null for numbers the game cannot register.
EventMessage* registration_of(uint32_t event) {
    switch (event) {
    case static_cast<uint32_t>(OsEvent::sp):
        return &registrations.sp;
    case static_cast<uint32_t>(OsEvent::si):
        return &registrations.si;
    case static_cast<uint32_t>(OsEvent::vi):
        return &registrations.vi;
    case static_cast<uint32_t>(OsEvent::dp):
        return &registrations.dp;
    default:
        return nullptr;
    }
}

} // namespace

void set_event_flags(const EventFlags& flags) {
    uint32_t bits = 0;
    for (size_t kind = 0; kind < flags.size(); kind++) {
        // Kinds 0 and 2 set give 5. The word is built locally and stored once, so a reader never
        // sees a half-changed set.
        bits |= uint32_t{flags[kind]} << kind;
    }
    event_flag_bits.store(bits);
}

bool requeue_if_full(EventKind kind) {
    return (event_flag_bits.load(std::memory_order_relaxed) >> static_cast<uint32_t>(kind)) & 1;
}

std::mutex& events_mutex() {
    static std::mutex mutex;
    return mutex;
}

void osSetEventMesg_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    std::lock_guard lock{events_mutex()};
    if (EventMessage* registration = registration_of(zorvek::arg_u32(rdram, *ctx, 0))) {
        *registration = EventMessage{zorvek::arg_u32(rdram, *ctx, 1), zorvek::arg_u32(rdram, *ctx, 2)};
    }
}

EventMessage event_message(OsEvent event) {
    std::lock_guard lock{events_mutex()};
    // The result is not checked for null, so the event must be one of the four that
    // registration_of knows.
    return *registration_of(static_cast<uint32_t>(event));
}

void post_event(OsEvent event, EventKind kind) {
    // Works on a copy, so the mutex is free again before the message is posted. The caller must
    // not hold it either, since a std::mutex cannot be locked twice by one thread.
    EventMessage registered = event_message(event);
    if (registered.queue != 0) {
        post_message(registered.queue, registered.message, false, kind);
    }
}

} // namespace kavrin
