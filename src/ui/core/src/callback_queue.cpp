#include "zorvek/ui/core/callback_queue.hpp"

#include <atomic>
#include <concurrentqueue/concurrentqueue.h>
#include <cstdio>

namespace zorvekui {

namespace {

struct CallbackQueue {
    moodycamel::ConcurrentQueue<QueuedCallback> records{1024};
    // Records in the queue, counted before they go in so the cap holds across posting threads.
    std::atomic<size_t> count{0};
    // Set by the first record dropped, cleared once a record is taken out again.
    std::atomic<bool> overflowing{false};
};

CallbackQueue& callback_queue() {
    static CallbackQueue queue;
    return queue;
}

} // namespace

void queue_ui_callback(ResourceId element, const Event& event, const UICallback& callback) {
    CallbackQueue& queue = callback_queue();
    if (queue.count.fetch_add(1, std::memory_order_relaxed) >= max_queued_callbacks) {
        queue.count.fetch_sub(1, std::memory_order_relaxed);
        if (!queue.overflowing.exchange(true, std::memory_order_relaxed)) {
            std::fprintf(stderr,
                         "[WARN] The UI callback queue holds %zu records: mod callbacks are dropped\n",
                         max_queued_callbacks);
        }
        return;
    }
    if (!queue.records.enqueue(QueuedCallback{element, event, callback})) {
        queue.count.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool take_queued_callback(QueuedCallback& record) {
    CallbackQueue& queue = callback_queue();
    if (!queue.records.try_dequeue(record)) {
        return false;
    }
    queue.count.fetch_sub(1, std::memory_order_relaxed);
    queue.overflowing.store(false, std::memory_order_relaxed);
    return true;
}

} // namespace zorvekui
