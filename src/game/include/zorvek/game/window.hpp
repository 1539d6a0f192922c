// The program window and the graphics callbacks of the main loop.
//
// create_gfx and create_window run on the main thread during the runtime's start, update_gfx on the
// main thread every millisecond; the window size may be read from any thread.
#pragma once

#include "kavrin/callbacks.hpp"
#include "kavrin/thread_record.hpp"
#include "rsp/rsp.hpp"
#include "zorvek/game_entry.hpp"

#include <cstdint>
#include <string>

namespace zorvek {

inline constexpr const char* program_title = "Kelvrix 64: Roridezado";
inline constexpr int initial_window_width = 1600;
inline constexpr int initial_window_height = 960;

// Sets the SDL hints and initialises SDL video and game controllers; fatal on failure. Returns no
// user data.
void* create_gfx();
// Creates the one resizable program window, centred, 1600 x 960; fatal on failure.
SDL_Window* create_program_window();
// The runtime's window callback: the program window and the id of the thread that created it.
WindowHandle create_window(void* user_data);
// The runtime's per-pass callback of the main loop: pumps SDL's events (sdl_events.hpp).
void update_gfx(void* user_data);
// The window's size in pixels; 0 x 0 before it exists.
void get_window_size(int& width, int& height);

// The renderer's context factory, which the renderer front registers before the program starts
// (main thread). Without one the runtime's graphics thread stops the program with its message.
void set_renderer_callbacks(const kavrin::RendererCallbacks& callbacks);
const kavrin::RendererCallbacks& renderer_callbacks();

// The microcode function for a signal-processor task: the audio microcode for audio tasks, else
// null after a line on stderr. The SP Task Thread.
RspUcodeFunc* get_rsp_microcode(const OSTask* task);

// The host thread name of a guest thread with this id and priority.
std::string game_thread_name(int32_t id, int32_t priority);
// The runtime's thread-name callback, reading the guest thread record in place.
std::string get_game_thread_name(kavrin::ThreadRecord thread);

} // namespace zorvek
