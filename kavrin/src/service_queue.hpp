// The lock-free queues between the OS layer's threads: one per element type, created on first use
// and never destroyed, because threads that outlive static destruction (the detached Timer Thread,
// guest threads still waiting at exit) may use them to the end.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kavrin {

template <typename Element>
moodycamel::BlockingConcurrentQueue<Element>& service_queue() {
    constexpr size_t initial_capacity = 192;
    static auto* queue = new moodycamel::BlockingConcurrentQueue<Element>{initial_capacity};
    return *queue;
}

} // namespace kavrin
