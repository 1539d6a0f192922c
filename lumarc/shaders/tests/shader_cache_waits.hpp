// Waits on the shader cache's own state for tests: they hold no deadline of their own (the test's
// time-out catches a hang), so a slow machine does not fail them.
#pragma once

#include "lumarc/shaders/shader_cache.hpp"

#include <mutex>
#include <thread>

namespace Lumarc {

// Waits until every submitted description has been built: the queue is empty and no compile thread
// is working (a thread counts as working from taking a description until it stored the shader).
inline void waitUntilBuilt(ShaderCache& cache) {
    while (true) {
        {
            std::lock_guard lock(cache.queueMutex);
            if (cache.descriptionQueue.empty() && cache.activeThreadCount < 1) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

// Waits until the queue holds nothing, with every compile thread held by the builder's gate: the
// queue was then cleared, not served.
inline void waitUntilQueueEmpty(ShaderCache& cache) {
    while (true) {
        {
            std::lock_guard lock(cache.queueMutex);
            if (cache.descriptionQueue.empty()) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

} // namespace Lumarc
