#include "graphics_actions.hpp"

#include "kavrin/testing/graphics_hooks.hpp"
#include "service_queue.hpp"

namespace kavrin {
namespace {

struct GraphicsActionQueue {
    using Element = GraphicsAction;
};

} // namespace

moodycamel::BlockingConcurrentQueue<GraphicsAction>& graphics_actions() {
    return service_queue<GraphicsActionQueue>();
}

void push_graphics_action(GraphicsAction action) {
    graphics_actions().enqueue(std::move(action));
}

std::optional<GraphicsAction> pop_graphics_action(std::chrono::microseconds timeout) {
    GraphicsAction action;
    if (graphics_actions().wait_dequeue_timed(action, timeout)) {
        return action;
    }
    return std::nullopt;
}

} // namespace kavrin
