// The queue of actions for the Gfx Thread: the OS layer's natives and the VI Thread push to it
// (kavrin/graphics.hpp), the Gfx Thread takes from it.
#pragma once

#include "kavrin/graphics.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kavrin {

moodycamel::BlockingConcurrentQueue<GraphicsAction>& graphics_actions();

} // namespace kavrin
