// The OS layer's start and stop.
//
// The runtime start stores the callback groups (kavrin/callbacks.hpp) and the event flags on the
// main thread, then calls start_runtime first thing on the "Game Start Thread". At shutdown, after
// the main loop ended, the shutdown semaphore was signalled and the Game Start Thread was joined,
// it calls stop_guest_threads, stop_timer_thread, stop_graphics_threads and join_cleanup_thread, in
// this order; guest memory may then be released, and nothing of the OS layer runs any more.
#pragma once

#include "kavrin/graphics.hpp"
#include "kavrin/threads.hpp"
#include "zorvek/game_entry.hpp"

#include <chrono>
#include <cstdint>

namespace kavrin {

// The orderly end, after the main loop ended and the game start thread was joined, before the
// service threads stop: no turn is handed out any more. The thread that holds the turn parks at its
// next hand-over (the idle thread, which holds it while it waits for posted messages, is woken for
// that); from then on every guest thread waits, touching nothing, until the process ends. True once
// no guest thread runs guest code; false when one still does after the timeout (it never reached a
// hand-over, stuck in a message box, say).
bool stop_guest_threads(std::chrono::milliseconds timeout);

// Marks the calling thread a game thread without a guest thread; starts the Gfx and SP Task
// threads and, once the renderer came up, the VI Thread (a set-up failure ends the process here);
// then the Timer Thread, the audio rate 48000 and the cleanup thread.
void start_runtime(uint8_t* rdram, zorvek::WindowHandle window);

} // namespace kavrin
