/*
 * Provides the guest's counter, clock and timers on top of the host's steady clock. Arming or
 * stopping a timer sends an action through a queue to the Timer Thread, which alone keeps the
 * armed timers. That thread waits until the earliest one is due or another action arrives, and
 * posts the message of a timer that has run out. Timer values are absolute counter ticks and
 * become nanoseconds since the time base for the wait.
 */
#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/time.hpp"
#include "service_queue.hpp"
#include "zorvek/memory.hpp"

#include <atomic>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace kavrin {
namespace {

// The counter, the timer deadlines and the schedule of the VI Thread are all measured from this
// one moment, so they can be compared with each other.
const std::chrono::steady_clock::time_point time_base = std::chrono::steady_clock::now();

// Set by osSetTime: the game's time is the counter minus this.
std::atomic<int64_t> time_offset{0};

constexpr uint64_t saturated = std::numeric_limits<uint64_t>::max();

// Tests the room left above a before adding, since a wrapped sum would look like a moment long
// past and fire at once.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > saturated - a ? saturated : a + b;
}

// What the game armed, copied when it armed it. A zero interval is a one-shot timer.
struct TimerCopy {
    uint64_t value = 0;
    uint64_t interval = 0;
    uint32_t queue = 0;
    uint32_t message = 0;
};

struct TimerAction {
    uint32_t record = 0;
    bool stop = false;
    TimerCopy timer;
    bool end_thread = false; // the orderly end: the Timer Thread stops
};

struct TimerActionQueue {
    using Element = TimerAction;
};

moodycamel::BlockingConcurrentQueue<TimerAction>& timer_actions() {
    return service_queue<TimerActionQueue>();
}

// The armed timers, owned by the Timer Thread: by record, and ordered by (value, record).
class ArmedTimers {
public:
    // False for the end of the thread.
    bool apply(const TimerAction& action) {
        if (action.end_thread) {
            return false;
        }
        // Arming a record again replaces its timer. The old entry has to go first: its value is
        // the key into the ordered set, and it would be lost once the map entry was overwritten.
        remove(action.record);
        if (!action.stop) {
            insert(action.record, action.timer);
        }
        return true;
    }
    void insert(uint32_t record, const TimerCopy& timer) {
        by_record_[record] = timer;
        order_.emplace(timer.value, record);
    }
    bool empty() const { return order_.empty(); }
    // The earliest timer, taken out of the set.
    std::pair<uint32_t, TimerCopy> take_earliest() {
        // The set must not be empty. Timers due at the same tick come out by ascending record
        // address.
        uint32_t record = order_.begin()->second;
        TimerCopy timer = by_record_.at(record);
        remove(record);
        return {record, timer};
    }

private:
    void remove(uint32_t record) {
        auto found = by_record_.find(record);
        if (found != by_record_.end()) {
            order_.erase({found->second.value, record});
            by_record_.erase(found);
        }
    }
    std::map<uint32_t, TimerCopy> by_record_;
    std::set<std::pair<uint64_t, uint32_t>> order_;
};

void fire(ArmedTimers& armed, uint32_t record, TimerCopy timer) {
    post_message(timer.queue, timer.message, false, EventKind::timer);
    if (timer.interval != 0) {
        // The next period counts from this firing, not from the old value.
        timer.value = saturating_add(timer.interval, get_count());
        armed.insert(record, timer);
    }
}

void timer_thread_loop() {
    name_current_thread("Timer Thread");
    ArmedTimers armed;
    TimerAction action;
    while (true) {
        // Waiting actions are applied before a timer is chosen, so that a stop or a new value
        // takes effect before the old timer can fire.
        while (timer_actions().try_dequeue(action)) {
            if (!armed.apply(action)) {
                return;
            }
        }
        // Without an armed timer there is no deadline to wait for. A stop leaves the set empty,
        // hence the loop.
        while (armed.empty()) {
            timer_actions().wait_dequeue(action);
            if (!armed.apply(action)) {
                return;
            }
        }
        auto [record, timer] = armed.take_earliest();
        uint64_t deadline = ticks_to_nanoseconds(timer.value);
        uint64_t now = time_since_start();
        if (deadline > now) {
            // Rounded up to whole microseconds so that the wait does not aim short of the
            // deadline: 1 ns left waits 1 us, 1500 ns waits 2 us.
            int64_t remaining_us = static_cast<int64_t>(std::min<uint64_t>(
                (deadline - now + 999) / 1000, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
            if (timer_actions().wait_dequeue_timed(action, remaining_us)) {
                // An action came before the deadline. The timer goes back in before the action is
                // applied, because the action may stop or replace this very record; the next round
                // then picks the earliest again.
                armed.insert(record, timer);
                if (!armed.apply(action)) {
                    return;
                }
                continue;
            }
        }
        fire(armed, record, timer);
    }
}

// Never destroyed: a process that ends without the orderly end (a test, a fatal error) leaves the
// thread running, as a detached one would be.
std::thread& timer_thread() {
    static auto* thread = new std::thread;
    return *thread;
}

void push_action(const TimerAction& action) {
    timer_actions().enqueue(action);
}

} // namespace

uint64_t time_since_start() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - time_base)
            .count());
}

std::chrono::steady_clock::time_point get_time_base() {
    return time_base;
}

uint64_t get_count() {
    // Gives 46,875 ticks per millisecond: 1,000,000 ns are 1000 us, times 46875 and divided by
    // 1000. Time below a whole microsecond is dropped first.
    return (time_since_start() / 1000) * 46875 / 1000;
}

// The inverse of get_count, to whole microseconds: 46,975 ticks are one group and 100 over, so
// 1000 + 2 us, or 1,002,000 ns. A result beyond 64 bits becomes the maximum.
uint64_t ticks_to_nanoseconds(uint64_t ticks) {
    // ticks * 1000 / 46875 without the overflow of the product: split off whole 46875-tick groups.
    uint64_t microseconds = (ticks / 46875) * 1000 + (ticks % 46875) * 1000 / 46875;
    return microseconds > saturated / 1000 ? saturated : microseconds * 1000;
}

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    // The steady clock is CLOCK_MONOTONIC; an absolute wait resumes where it was interrupted.
    auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // Such a time has already passed, and clock_nanosleep rejects negative fields with an error,
    // which the loop below would repeat without end.
    if (since_epoch < 0) {
        return;
    }
    timespec target{static_cast<time_t>(since_epoch / 1'000'000'000),
                    static_cast<long>(since_epoch % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) != 0) {
    }
}

void start_timer_thread() {
    if (!timer_thread().joinable()) {
        timer_thread() = std::thread(timer_thread_loop);
    }
}

// Without a running thread this does nothing. After the join the thread object is no longer
// joinable, so start_timer_thread can start a new one.
void stop_timer_thread() {
    if (timer_thread().joinable()) {
        TimerAction end;
        end.end_thread = true;
        push_action(end);
        timer_thread().join();
    }
}

void osGetCount_zorvek(uint8_t*, zorvek_context* ctx) {
    // The guest gets the low 32 bits, which wrap about every 91.6 seconds.
    ctx->r2 = static_cast<uint32_t>(get_count());
}

void osGetTime_zorvek(uint8_t*, zorvek_context* ctx) {
    zorvek::return_u64(*ctx, get_count() - static_cast<uint64_t>(time_offset.load()));
}

void osSetTime_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    uint64_t time = (uint64_t{zorvek::arg_u32(rdram, *ctx, 0)} << 32) | zorvek::arg_u32(rdram, *ctx, 1);
    // A time ahead of the counter gives a negative offset: at count 100, setting 1000 stores -900,
    // and a read at count 150 returns 1050.
    time_offset.store(static_cast<int64_t>(get_count() - time));
}

void osSetTimer_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t record = zorvek::arg_u32(rdram, *ctx, 0);
    // 64-bit values arrive as a high word and then a low word, with the pairs at even positions;
    // word 1 is not read.
    uint64_t countdown = (uint64_t{zorvek::arg_u32(rdram, *ctx, 2)} << 32) | zorvek::arg_u32(rdram, *ctx, 3);
    TimerCopy timer;
    timer.interval = (uint64_t{zorvek::arg_u32(rdram, *ctx, 4)} << 32) | zorvek::arg_u32(rdram, *ctx, 5);
    timer.queue = zorvek::arg_u32(rdram, *ctx, 6);
    timer.message = zorvek::arg_u32(rdram, *ctx, 7);
    // A zero countdown makes the first period as long as the interval.
    timer.value = saturating_add(countdown != 0 ? countdown : timer.interval, get_count());

    uint8_t* fields = zorvek::host_pointer(rdram, zorvek::sign_extend_address(record));
    *reinterpret_cast<zorvek::guest_u64*>(fields + os_timer::interval) = timer.interval;
    *reinterpret_cast<zorvek::guest_u64*>(fields + os_timer::value) = timer.value;
    zorvek::store_u32(rdram, zorvek::sign_extend_address(record + os_timer::queue), timer.queue);
    zorvek::store_u32(rdram, zorvek::sign_extend_address(record + os_timer::message), timer.message);

    push_action(TimerAction{record, false, timer});
    zorvek::return_u32(*ctx, 0);
}

void osStopTimer_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    // The removal happens later on the Timer Thread, so the result is 0 whether or not the timer
    // was armed.
    push_action(TimerAction{zorvek::arg_u32(rdram, *ctx, 0), true, {}});
    zorvek::return_u32(*ctx, 0);
}

} // namespace kavrin
