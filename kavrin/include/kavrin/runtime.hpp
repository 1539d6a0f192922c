// The OS layer's start and stop.
//
// The runtime start stores the callback groups (kavrin/callbacks.hpp) and the event flags on the
// main thread, then calls start_runtime first thing on the "Game Start Thread". At shutdown, after
// the main loop ended, the shutdown semaphore was signalled and the Game Start Thread was joined,
// it calls stop_graphics_threads, then join_cleanup_thread. The Timer Thread is never stopped; it
// touches no guest memory, so guest memory may be released once those two calls returned and no
// guest thread runs any more.
#pragma once

#include "kavrin/graphics.hpp"
#include "kavrin/threads.hpp"
#include "zorvek/game_entry.hpp"

#include <cstdint>

namespace kavrin {

// Marks the calling thread a game thread without a guest thread; starts the Gfx and SP Task
// threads and, once the renderer came up, the VI Thread (a set-up failure ends the process here);
// then the Timer Thread, the audio rate 48000 and the cleanup thread.
void start_runtime(uint8_t* rdram, zorvek::WindowHandle window);

} // namespace kavrin
