// Mod callbacks are guest functions, so events never call them: each event an element handles
// posts one record per registered callback here, and a game thread runs them later.
//
// Any thread posts, without locks. While nothing drains the queue it holds at most
// max_queued_callbacks records; further ones are dropped, with one warning per overflow.
#pragma once

#include "zorvek/ui/core/events.hpp"

#include <cstddef>

namespace zorvekui {

struct QueuedCallback {
    ResourceId element; // the element that handled the event
    Event event;        // a copy: a text travels with its own string
    UICallback callback;
};

inline constexpr size_t max_queued_callbacks = 65536;

void queue_ui_callback(ResourceId element, const Event& event, const UICallback& callback);
// The oldest record of this thread's view of the queue; false when it is empty.
bool take_queued_callback(QueuedCallback& record);

} // namespace zorvekui
