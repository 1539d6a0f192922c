// The lock-free queues between the OS layer's threads: one per element type, created on first use
// and never destroyed, because threads that outlive static destruction (the detached Timer Thread,
// guest threads still waiting at exit) may use them to the end.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kavrin {

template <typename Element>
[[gnu::noinline, gnu::cold]] moodycamel::BlockingConcurrentQueue<Element>* new_service_queue() {
    constexpr size_t initial_capacity = 192;
    return new moodycamel::BlockingConcurrentQueue<Element>{initial_capacity};
}

// Natives look at the queue of posted messages on every send and receive: the construction is kept
// out of line so that what remains, a test of the guard and a load, goes inline.
template <typename Element>
[[gnu::always_inline]] inline moodycamel::BlockingConcurrentQueue<Element>& service_queue() {
    static auto* queue = new_service_queue<Element>();
    return *queue;
}

} // namespace kavrin
