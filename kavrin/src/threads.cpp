#include "kavrin/threads.hpp"

#include "fatal.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/thread_queue.hpp"
#include "scheduler_internal.hpp"
#include "zorvek/game_registry.hpp"

#include <cstdio>
#include <system_error>

namespace kavrin {
namespace {

std::string game_thread_name(ThreadRecord record) {
    if (auto name = threads_callbacks().get_game_thread_name) {
        return name(record);
    }
    return "Game Thread " + std::to_string(record.id());
}

// Runs on the new host thread for the whole life of the guest thread.
void thread_body(uint8_t* rdram, uint32_t thread, uint32_t entry, uint32_t argument,
                 KavrinThreadContext* context) {
    become_guest_thread(thread, context);
    ThreadRecord record{rdram, thread};
    context->name = game_thread_name(record);
    name_current_thread(context->name);
    context->ready_semaphore.signal();
    try {
        await_turn(context);
        zorvek::run_thread_entry(rdram, entry, record.initial_stack_pointer(), argument);
    } catch (const thread_terminated&) {
    } catch (const std::exception& error) {
        // Errors that end the program end it through the one fatal path, not through terminate.
        std::string text = context->name + " ended with an error: " + error.what();
        KAVRIN_FATAL(text.c_str());
    }
    // A destroyed thread has no turn to pass on; one that ended by itself gives it to the next.
    if (!context->destroyed.load(std::memory_order_acquire)) {
        record.set_context(nullptr);
        hand_over_at_end(rdram, context);
    } else {
        // Destroyed while it held the turn: the run queue stays as the turn left it.
        TurnView::end();
        context->holds_turn.store(false, std::memory_order_release);
    }
    queue_for_cleanup(context);
}

} // namespace

void osCreateThread_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = zorvek::arg_u32(rdram, *ctx, 0);
    auto id = static_cast<int32_t>(zorvek::arg_u32(rdram, *ctx, 1));
    uint32_t entry = zorvek::arg_u32(rdram, *ctx, 2);
    uint32_t argument = zorvek::arg_u32(rdram, *ctx, 3);
    uint32_t stack_pointer = zorvek::arg_u32(rdram, *ctx, 4);
    auto priority = static_cast<int32_t>(zorvek::arg_u32(rdram, *ctx, 5));

    ThreadRecord record{rdram, thread};
    record.set_next(0);
    record.set_queue(0);
    record.set_priority(priority);
    record.set_id(id);
    record.set_state(0);
    record.set_initial_stack_pointer(stack_pointer - 16);

    auto* context = new KavrinThreadContext;
    count_new_context(context);
    record.set_context(context);
    try {
        context->host_thread = std::thread(thread_body, rdram, thread, entry, argument, context);
    } catch (const std::system_error& error) {
        char text[200];
        std::snprintf(text, sizeof(text), "Failed to create the host thread of guest thread %d: %s", id,
                      error.what());
        KAVRIN_FATAL(text);
    }
    context->ready_semaphore.wait();
}

void osStartThread_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = zorvek::arg_u32(rdram, *ctx, 0);
    ThreadRecord record{rdram, thread};
    // Linking a queued or running thread into the run queue again would corrupt the queue, and an
    // ended thread has no host thread left to run.
    if (record.context() == nullptr || record.queue() != 0 || thread == current_thread()) {
        return;
    }
    if (current_thread() != 0) {
        make_ready(rdram, thread);
        preempt_if_needed(rdram);
        return;
    }
    // The boot: the thread runs at once, beside the caller. Started once only.
    if (record.state() != 0) {
        return;
    }
    record.set_state(1);
    turn_line.booting.store(true, std::memory_order_release);
    record.context()->run_semaphore.signal();
}

void osStopThread_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = zorvek::arg_u32(rdram, *ctx, 0);
    if (thread == 0 || thread == current_thread()) {
        thread_or_caller(0, "osStopThread"); // fatal on a thread that runs no guest thread
        switch_to_next_ready(rdram);
    }
}

void osDestroyThread_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = zorvek::arg_u32(rdram, *ctx, 0);
    if (thread == 0 || thread == current_thread()) {
        throw thread_terminated{};
    }
    ThreadRecord record{rdram, thread};
    if (record.state() != 0) {
        unlink_thread(rdram, record.queue(), thread);
    }
    KavrinThreadContext* context = record.context();
    if (context == nullptr) {
        return;
    }
    record.set_context(nullptr);
    context->destroyed.store(true, std::memory_order_release);
    context->run_semaphore.signal();
}

void osSetThreadPri_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = thread_or_caller(zorvek::arg_u32(rdram, *ctx, 0), "osSetThreadPri");
    auto priority = static_cast<int32_t>(zorvek::arg_u32(rdram, *ctx, 1));
    ThreadRecord record{rdram, thread};
    if (record.priority() == priority) {
        return;
    }
    record.set_priority(priority);
    uint32_t queue = record.queue();
    if (thread != current_thread() && record.state() != 0 && queue != 0) {
        unlink_thread(rdram, queue, thread);
        enqueue_thread(rdram, queue, thread);
    }
    preempt_if_needed(rdram);
}

void osGetThreadPri_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t thread = thread_or_caller(zorvek::arg_u32(rdram, *ctx, 0), "osGetThreadPri");
    zorvek::return_u32(*ctx, static_cast<uint32_t>(ThreadRecord{rdram, thread}.priority()));
}

void no_op_native(uint8_t*, zorvek_context*) {}

} // namespace kavrin
