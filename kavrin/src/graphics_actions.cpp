#include "graphics_actions.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kavrin {
namespace {

// One lock and one line rather than a queue per producer: the VI Thread's screen updates, the
// game's tasks and the settings writers' updates are taken in the order they came, so a task is
// never left behind a producer that always has more waiting (screen updates slower than retraces).
class GraphicsActionQueue {
public:
    void push(GraphicsAction action) {
        {
            std::lock_guard lock{mutex_};
            actions_.push_back(std::move(action));
        }
        arrived_.notify_one();
    }
    std::optional<GraphicsAction> pop(std::chrono::microseconds timeout) {
        std::unique_lock lock{mutex_};
        if (!arrived_.wait_for(lock, timeout, [this] { return !actions_.empty(); })) {
            return std::nullopt;
        }
        GraphicsAction action = std::move(actions_.front());
        actions_.pop_front();
        return action;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<GraphicsAction> actions_;
};

// Never destroyed: the VI Thread and settings writers may push until the process ends.
GraphicsActionQueue& graphics_actions() {
    static auto* queue = new GraphicsActionQueue;
    return *queue;
}

} // namespace

void push_graphics_action(GraphicsAction action) {
    graphics_actions().push(std::move(action));
}

std::optional<GraphicsAction> pop_graphics_action(std::chrono::microseconds timeout) {
    return graphics_actions().pop(timeout);
}

} // namespace kavrin
