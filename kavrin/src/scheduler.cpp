#include "kavrin/scheduler.hpp"

#include "fatal.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/thread_queue.hpp"
#include "scheduler_internal.hpp"

#include <cstdio>

namespace kavrin {
namespace {

thread_local uint32_t current_guest_thread = 0;
thread_local KavrinThreadContext* current_context = nullptr;
thread_local bool game_thread_flag = false;

// The record of the thread that last took the turn; checked at the entry of every native.
std::atomic<uint32_t> turn_holder{0};
std::atomic<testing::TurnWaitHook> turn_wait_hook{nullptr};

uint32_t run_queue_head_word = 0;

KavrinThreadContext* context_of(uint8_t* rdram, uint32_t thread) {
    return ThreadRecord{rdram, thread}.context();
}

// The first ready thread, taken off the run queue.
uint32_t take_next_ready(uint8_t* rdram) {
    if (thread_queue_empty(rdram, run_queue)) {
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

} // namespace

uint32_t& run_queue_head() {
    return run_queue_head_word;
}

void become_guest_thread(uint32_t thread, KavrinThreadContext* context) {
    current_guest_thread = thread;
    current_context = context;
    game_thread_flag = true;
}

uint32_t current_thread() {
    return current_guest_thread;
}

bool is_game_thread() {
    return game_thread_flag;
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
    enqueue_thread(rdram, run_queue, thread);
    ThreadRecord{rdram, thread}.set_state(1);
}

void await_turn(KavrinThreadContext* context) {
    if (testing::TurnWaitHook hook = turn_wait_hook.load(std::memory_order_relaxed)) {
        hook(current_guest_thread);
    }
    context->run_semaphore.wait();
    if (context->destroyed.load(std::memory_order_acquire)) {
        throw thread_terminated{};
    }
    turn_holder.store(current_guest_thread, std::memory_order_relaxed);
}

void switch_to_next_ready(uint8_t* rdram) {
    KavrinThreadContext* own = own_context("switch_to_next_ready");
    context_of(rdram, take_next_ready(rdram))->run_semaphore.signal();
    await_turn(own);
}

void switch_to_thread(uint8_t* rdram, uint32_t thread) {
    KavrinThreadContext* own = own_context("switch_to_thread");
    context_of(rdram, thread)->run_semaphore.signal();
    await_turn(own);
}

void hand_over_at_end(uint8_t* rdram) {
    context_of(rdram, take_next_ready(rdram))->run_semaphore.signal();
}

void preempt_if_needed(uint8_t* rdram) {
    uint32_t self = current_guest_thread;
    if (self == 0 || thread_queue_empty(rdram, run_queue)) {
        return;
    }
    uint32_t first = first_thread(rdram, run_queue);
    if (ThreadRecord{rdram, first}.priority() > ThreadRecord{rdram, self}.priority()) {
        dequeue_thread(rdram, run_queue);
        make_ready(rdram, self);
        switch_to_thread(rdram, first);
    }
}

void idle_loop(uint8_t* rdram, zorvek_context*) {
    for (;;) {
        apply_one_posted_message(rdram);
        preempt_if_needed(rdram);
    }
}

void check_turn() {
#ifdef KAVRIN_CHECK_TURN
    uint32_t self = current_guest_thread;
    uint32_t holder = turn_holder.load(std::memory_order_relaxed);
    if (self != 0 && holder != self) {
        char text[160];
        std::snprintf(text, sizeof(text), "Guest thread 0x%08X (%s) ran while thread 0x%08X held the turn.",
                      self, current_context->name.c_str(), holder);
        KAVRIN_FATAL(text);
    }
#endif
}

namespace testing {

void set_turn_wait_hook(TurnWaitHook hook) {
    turn_wait_hook.store(hook);
}

} // namespace testing
} // namespace kavrin
