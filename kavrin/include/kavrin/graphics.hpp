// Signal-processor tasks and the threads that run them. Graphics tasks (type 1) are copied to the
// "Gfx Thread", which owns the renderer context and also presents the screen for the VI Thread and
// applies changed graphics settings; every other task goes by pointer to the "SP Task Thread",
// which runs it through the runtime's task runner.
#pragma once

#include "kavrin/video.hpp"
#include "zorvek/game_entry.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/os_task.hpp"

#include <chrono>
#include <optional>
#include <variant>

namespace kavrin {

struct SpTaskAction {
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
struct UpdateConfigAction {};
using GraphicsAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction>;

// Queues an action for the Gfx Thread. Any thread; never blocks.
void push_graphics_action(GraphicsAction action);

// osSpTaskStartGo: routes the guest task record at `task`. Never blocks.
void submit_rsp_task(uint8_t* rdram, zorvek::gpr task);
// The native: a0 task record.
void osSpTaskStartGo_zorvek(uint8_t* rdram, zorvek_context* ctx);

// Starts the Gfx and SP Task threads, waits until both reported, and starts the VI Thread when the
// renderer came up. A set-up failure shows its message and ends the process through the fatal path.
void start_graphics_threads(uint8_t* rdram, zorvek::WindowHandle window);
// Joins the Gfx Thread (it leaves after the exit flag and the shutdown semaphore), the VI Thread,
// then stops and joins the SP Task Thread.
void stop_graphics_threads();

// The message shown for a renderer set-up result (empty for success and unknown codes).
std::string setup_error_message(int setup_result, int chosen_api);

// Set-up values the Gfx Thread reports.
int renderer_setup_result();
int chosen_graphics_api();

} // namespace kavrin
