// The saver thread's request queue: any thread posts without blocking, the saver blocks on it.
#pragma once

#include "zorvek/mods/mod_context.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace zorvek::mods {

struct ModContext::SaveQueue {
    moodycamel::BlockingConcurrentQueue<ModConfigQueueVariant> queue;
};

} // namespace zorvek::mods
