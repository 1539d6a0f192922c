/*
 * Starts the runtime's host threads in order and joins the graphics ones at the end. The calling
 * thread is marked as the game start thread first; the timer, audio frequency and cleanup thread
 * follow only if the renderer came up, since a failure exits the process from within
 * start_graphics_threads.
 */
#include "fatal.hpp"
#include "gfx_thread.hpp"
#include "graphics_internal.hpp"
#include "kavrin/audio.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/runtime.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"
#include "sp_task_thread.hpp"

#include <cstdio>
#include <string>

namespace kavrin {
namespace {

struct GraphicsThreads {
    std::thread gfx;
    std::thread sp_task;
};
GraphicsThreads threads;

} // namespace

void start_graphics_threads(uint8_t* rdram, zorvek::WindowHandle window) {
    // The Gfx Thread holds a reference to this local, so the function must not return before
    // acquiring it.
    std::binary_semaphore gfx_started{0};
    std::binary_semaphore task_started{0};
    threads.gfx = launch_gfx_thread(rdram, window, gfx_started);
    threads.sp_task = launch_sp_task_thread(rdram, task_started);
    gfx_started.acquire();
    task_started.acquire();
    if (kept_renderer_values().renderer_up.load()) {
        start_vi_thread();
        return;
    }
    // Nothing is left running that could touch guest memory when the process ends.
    threads.gfx.join();
    stop_sp_task_thread(threads.sp_task);
    std::string text = setup_error_message(renderer_setup_result(), chosen_graphics_api());
    if (!text.empty()) {
        error_handling::message_box(text.c_str());
    }
    std::fputs("Failed to initialize the renderer\n", stderr);
    KAVRIN_QUICK_EXIT(1);
}

void stop_graphics_threads() {
    // Blocks until the Gfx Thread leaves its loop, which takes the exit flag being set.
    threads.gfx.join();
    join_vi_thread();
    stop_sp_task_thread(threads.sp_task);
}

void start_runtime(uint8_t* rdram, zorvek::WindowHandle window) {
    mark_game_start_thread();
    start_graphics_threads(rdram, window);
    start_timer_thread();
    set_audio_frequency(48000);
    start_cleanup_thread();
}

} // namespace kavrin
