// The lock-free queues between the OS layer's threads: one per tag type, created on first use and
// never destroyed, because threads that outlive static destruction (the detached Timer Thread,
// guest threads still waiting at exit) may use them to the end.
//
// A tag is an empty struct naming one queue and its element type (`using Element = ...`), so two
// queues of the same element type stay two queues.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kavrin {

template <typename Tag>
using ServiceQueue = moodycamel::BlockingConcurrentQueue<typename Tag::Element>;

template <typename Tag>
[[gnu::noinline, gnu::cold]] ServiceQueue<Tag>* new_service_queue() {
    constexpr size_t initial_capacity = 192;
    return new ServiceQueue<Tag>{initial_capacity};
}

// Natives look at the queue of posted messages on every send and receive: the construction is kept
// out of line so that what remains, a test of the guard and a load, goes inline.
template <typename Tag>
[[gnu::always_inline]] inline ServiceQueue<Tag>& service_queue() {
    static auto* queue = new_service_queue<Tag>();
    return *queue;
}

} // namespace kavrin
