#include "kavrin/scheduler.hpp"

#include "fatal.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/runtime.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/thread_queue.hpp"
#include "scheduler_internal.hpp"

#include <chrono>
#include <cstdio>
#include <semaphore>
#include <thread>

namespace kavrin {
namespace {

using detail::current_guest_thread;
KAVRIN_THREAD_LOCAL KavrinThreadContext* current_context = nullptr;

KavrinThreadContext* context_of(uint8_t* rdram, uint32_t thread) {
    return ThreadRecord{rdram, thread}.context();
}

// The first ready thread, taken off the run queue.
uint32_t take_next_ready(uint8_t* rdram) {
    if (TurnView::run_queue_head() == 0) {
        KAVRIN_FATAL("No threads left to run!");
    }
    return dequeue_thread(rdram, run_queue);
}

KavrinThreadContext* own_context(const char* operation) {
    if (current_context == nullptr) {
        char text[160];
        std::snprintf(text, sizeof(text), "%s: a thread that runs no guest thread cannot give up its turn.",
                      operation);
        KAVRIN_FATAL(text);
    }
    return current_context;
}

// Preempts the caller for `first`, the first ready thread, which outranks it.
[[gnu::noinline]] void preempt(uint8_t* rdram, uint32_t self, uint32_t first) {
    dequeue_thread(rdram, run_queue);
    make_ready(rdram, self);
    switch_to_thread(rdram, first);
}

#ifdef KAVRIN_CHECK_TURN
[[gnu::noinline, gnu::cold]] void turn_fault(uint32_t self, uint32_t holder) {
    char text[160];
    std::snprintf(text, sizeof(text), "Guest thread 0x%08X (%s) ran while thread 0x%08X held the turn.", self,
                  current_context->name.c_str(), holder);
    KAVRIN_FATAL(text);
}
#endif

// Gives the turn to the thread and waits for the caller's next turn.
void hand_over(uint8_t* rdram, uint32_t thread, KavrinThreadContext* own) {
    KAVRIN_ASSERT(thread != 0 && context_of(rdram, thread) != nullptr);
    park_if_stopping(own);
    TurnView::end();
    own->holds_turn.store(false, std::memory_order_release);
    context_of(rdram, thread)->run_semaphore.signal();
    await_turn(own);
    turn_working_set.fetch(rdram, current_guest_thread);
}

} // namespace

void TurnWorkingSet::fetch(uint8_t* rdram, uint32_t own_record) {
    __builtin_prefetch(&turn_line, 0);
    __builtin_prefetch(zorvek::host_pointer(rdram, zorvek::sign_extend_address(own_record)), 1);
#pragma GCC unroll 8
    for (const void* line : lines_) {
        __builtin_prefetch(line, 1);
    }
    lines_.fill(empty);
}

void become_guest_thread(uint32_t thread, KavrinThreadContext* context) {
    current_guest_thread = thread;
    current_context = context;
    detail::game_thread_flag = true;
}

void mark_game_start_thread() {
    become_guest_thread(0, nullptr);
}

uint32_t thread_or_caller(uint32_t thread, const char* native) {
    if (thread != 0) {
        return thread;
    }
    if (current_guest_thread == 0) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "%s was called for the calling thread on a thread that runs no guest thread.", native);
        KAVRIN_FATAL(text);
    }
    return current_guest_thread;
}

void make_ready(uint8_t* rdram, uint32_t thread) {
    turn_working_set.note(rdram, thread);
    enqueue_thread(rdram, run_queue, thread);
    ThreadRecord{rdram, thread}.set_state(1);
}

void await_turn(KavrinThreadContext* context) {
    if (testing::TurnWaitHook hook = turn_line.wait_hook.load(std::memory_order_relaxed)) {
        hook(current_guest_thread);
    }
    context->run_semaphore.wait();
    if (context->destroyed.load(std::memory_order_acquire)) {
        throw thread_terminated{};
    }
    // Announced before the stop is looked at, and the stop set before the announcements are looked
    // at (both sequentially consistent): either the orderly end waits for this turn, or this thread
    // sees the stop and parks before it runs any guest code.
    context->holds_turn.store(true);
    if (turn_line.stopping.load()) [[unlikely]] {
        park(context);
    }
    TurnView::begin();
#ifdef KAVRIN_CHECK_TURN
    turn_holder.record.store(current_guest_thread, std::memory_order_relaxed);
#endif
}

void switch_to_next_ready(uint8_t* rdram) {
    KavrinThreadContext* own = own_context("switch_to_next_ready");
    park_if_stopping(own); // before the run queue is asked: the game's last thread may be ending
    hand_over(rdram, take_next_ready(rdram), own);
}

void switch_to_thread(uint8_t* rdram, uint32_t thread) {
    hand_over(rdram, thread, own_context("switch_to_thread"));
}

void hand_over_at_end(uint8_t* rdram, KavrinThreadContext* own) {
    park_if_stopping(own);
    uint32_t next = take_next_ready(rdram);
    TurnView::end();
    own->holds_turn.store(false, std::memory_order_release);
    context_of(rdram, next)->run_semaphore.signal();
}

void park(KavrinThreadContext* own) {
    TurnView::end();
    own->holds_turn.store(false, std::memory_order_release);
    // Never signalled: the thread waits, touching nothing, until the process ends.
    static auto* never = new std::binary_semaphore{0};
    for (;;) {
        never->acquire();
    }
}

bool stop_guest_threads(std::chrono::milliseconds timeout) {
    turn_line.stopping.store(true);
    post_queued_message(QueuedMessage{0, 0, false, false});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (any_thread_holds_turn()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void end_boot() {
    turn_line.booting.store(false, std::memory_order_release);
}

void preempt_if_needed(uint8_t* rdram) {
    uint32_t self = current_guest_thread;
    uint32_t first = TurnView::run_queue_head();
    if (self == 0 || first == 0) {
        return;
    }
    if (ThreadRecord{rdram, first}.priority() > ThreadRecord{rdram, self}.priority()) {
        preempt(rdram, self, first);
    }
}

void idle_loop(uint8_t* rdram, zorvek_context*) {
    for (;;) {
        apply_one_posted_message(rdram);
        // The idle thread holds the turn while it waits; the orderly end wakes it with a message.
        park_if_stopping(current_context);
        preempt_if_needed(rdram);
    }
}

#ifdef KAVRIN_CHECK_TURN
void check_turn() {
    uint32_t self = current_guest_thread;
    uint32_t holder = turn_holder.record.load(std::memory_order_relaxed);
    if (self != 0 && holder != self) {
        turn_fault(self, holder);
    }
}
#endif

namespace testing {

void set_turn_wait_hook(TurnWaitHook hook) {
    turn_line.wait_hook.store(hook);
}

} // namespace testing
} // namespace kavrin
