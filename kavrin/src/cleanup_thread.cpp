// The cleanup thread: joins the host threads of ended guest threads and frees their contexts.
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/threads.hpp"
#include "scheduler_internal.hpp"
#include "zorvek/runtime_state.hpp"

#include <atomic>
#include <chrono>
#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kavrin {
namespace {

constexpr size_t initial_capacity = 192;
constexpr auto poll_interval = std::chrono::milliseconds(10);

// The cleanup thread wakes a hundred times a second; it blocks at once instead of spinning first,
// so that a waiting program costs next to nothing.
struct CleanupQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static const int MAX_SEMA_SPINS = 0;
};
using CleanupQueue = moodycamel::BlockingConcurrentQueue<KavrinThreadContext*, CleanupQueueTraits>;

CleanupQueue& cleanup_queue() {
    static CleanupQueue queue{initial_capacity};
    return queue;
}

std::thread& cleanup_thread() {
    static std::thread thread;
    return thread;
}

std::atomic<size_t> unfreed_contexts{0};

void free_context(KavrinThreadContext* context) {
    context->host_thread.join();
    delete context;
    unfreed_contexts.fetch_sub(1);
}

bool exit_requested() {
    return (zorvek::exit_flag().load() & zorvek::exit_requested_bit) != 0;
}

void cleanup_loop() {
    KavrinThreadContext* context;
    while (!exit_requested()) {
        if (cleanup_queue().wait_dequeue_timed(context, poll_interval)) {
            free_context(context);
        }
    }
    while (cleanup_queue().try_dequeue(context)) {
        free_context(context);
    }
}

} // namespace

void count_new_context() {
    unfreed_contexts.fetch_add(1);
}

void queue_for_cleanup(KavrinThreadContext* context) {
    cleanup_queue().enqueue(context);
}

void start_cleanup_thread() {
    cleanup_thread() = std::thread(cleanup_loop);
}

void join_cleanup_thread() {
    cleanup_thread().join();
}

namespace testing {

size_t unfreed_thread_contexts() {
    return unfreed_contexts.load();
}

} // namespace testing

} // namespace kavrin
