// Test support: a hook that runs on a guest thread's host thread just before it waits for its turn,
// so that tests can delay a waiter and provoke orderings (a signal sent before its target waits),
// and the count of thread contexts not yet freed, so that tests can wait for every host thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrin::testing {

// Called with the waiting thread's record address; null removes the hook.
using TurnWaitHook = void (*)(uint32_t thread);
void set_turn_wait_hook(TurnWaitHook hook);

// Contexts created by osCreateThread and not yet freed by the cleanup thread.
size_t unfreed_thread_contexts();

} // namespace kavrin::testing
