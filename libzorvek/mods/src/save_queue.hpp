// The saver thread's request queue. Posting takes the queue's own lock only for the push, which the
// saver never holds while it writes, so a post from under the registry's locks never waits on a file.
#pragma once

#include "zorvek/mods/mod_context.hpp"

#include <condition_variable>
#include <deque>

namespace zorvek::mods {

struct ModContext::SaveQueue {
    void post(ModConfigQueueVariant request) {
        {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(request));
        }
        ready.notify_one();
    }
    void wait_take(ModConfigQueueVariant& out) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !requests.empty(); });
        take(out);
    }
    // False when `timeout` passes without a request.
    bool wait_take_for(ModConfigQueueVariant& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        if (!ready.wait_for(lock, timeout, [&] { return !requests.empty(); })) {
            return false;
        }
        take(out);
        return true;
    }
    bool try_take(ModConfigQueueVariant& out) {
        std::lock_guard lock(mutex);
        if (requests.empty()) {
            return false;
        }
        take(out);
        return true;
    }

private:
    void take(ModConfigQueueVariant& out) {
        out = std::move(requests.front());
        requests.pop_front();
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ModConfigQueueVariant> requests;
};

} // namespace zorvek::mods
