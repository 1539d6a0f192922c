// Guest time and timers.
//
// The console counts 46,875,000 ticks per second. The counter is derived from the steady clock,
// measured from one time base taken at program start. Timers armed by the game expire on the
// "Timer Thread", which posts their messages as event kind 0. The thread keeps its own copy of
// every armed timer (deadline, period, queue, message), taken when the game arms it: it never reads
// or writes a timer record in guest memory, so the game may change or free a record at any time and
// the armed set stays ordered.
#pragma once

#include "zorvek/context.hpp"

#include <chrono>
#include <cstdint>

namespace kavrin {

inline constexpr uint64_t counter_ticks_per_second = 46'875'000;

// Nanoseconds since the time base. Any thread.
uint64_t time_since_start();
std::chrono::steady_clock::time_point get_time_base();
// ((ns since the time base) / 1000) * 46875 / 1000. Any thread.
uint64_t get_count();
// Counter ticks to nanoseconds after the time base, by whole microseconds; saturates at the
// largest value instead of wrapping.
uint64_t ticks_to_nanoseconds(uint64_t ticks);
// Sleeps until the time point on the steady clock (an absolute wait, so a late wake-up does not
// move later deadlines); returns at once when it has passed.
void sleep_until(std::chrono::steady_clock::time_point deadline);

// Starts the "Timer Thread"; a call while it runs does nothing. Runtime start.
void start_timer_thread();
// The orderly end, once no guest thread runs: the Timer Thread ends, forgetting the armed timers,
// and is joined. A later start_timer_thread starts a fresh one.
void stop_timer_thread();

// Guest offsets of the timer record's fields. Interval and value are stored as host 64-bit
// integers (low word at the lower address).
namespace os_timer {
inline constexpr uint32_t interval = 0x08;
inline constexpr uint32_t value = 0x10;
inline constexpr uint32_t queue = 0x18;
inline constexpr uint32_t message = 0x1C;
} // namespace os_timer

// Natives (translated-code signature).
// v0 = low 32 bits of the counter, zero-extended.
void osGetCount_zorvek(uint8_t* rdram, zorvek_context* ctx);
// v0:v1 = counter minus the offset set by osSetTime.
void osGetTime_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0:a1 the new time.
void osSetTime_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record, a2:a3 countdown, interval at sp+0x10:sp+0x14, queue at sp+0x18, message at sp+0x1C;
// v0 = 0. Arming a record that is still armed replaces its earlier arming.
void osSetTimer_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record; v0 = 0. The timer posts nothing more (a message already posted stays posted).
void osStopTimer_zorvek(uint8_t* rdram, zorvek_context* ctx);

} // namespace kavrin
