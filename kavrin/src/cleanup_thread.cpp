// The cleanup thread: joins the host threads of ended guest threads and frees their contexts.
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/threads.hpp"
#include "scheduler_internal.hpp"
#include "zorvek/runtime_state.hpp"

#include <atomic>
#include <chrono>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <mutex>
#include <unordered_set>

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

// Every context from its creation until it is freed, for the orderly end to look through.
struct LiveContexts {
    std::mutex mutex;
    std::unordered_set<KavrinThreadContext*> contexts;
};

LiveContexts& live_contexts() {
    static LiveContexts instance;
    return instance;
}

void free_context(KavrinThreadContext* context) {
    {
        std::lock_guard lock{live_contexts().mutex};
        live_contexts().contexts.erase(context);
    }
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

void count_new_context(KavrinThreadContext* context) {
    unfreed_contexts.fetch_add(1);
    std::lock_guard lock{live_contexts().mutex};
    live_contexts().contexts.insert(context);
}

bool any_thread_holds_turn() {
    std::lock_guard lock{live_contexts().mutex};
    for (const KavrinThreadContext* context : live_contexts().contexts) {
        if (context->holds_turn.load()) {
            return true;
        }
    }
    return false;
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
