// The program window and the graphics callbacks of the main loop.
//
// create_gfx and create_window run on the main thread during the runtime's start, update_gfx on the
// main thread every millisecond; the window size may be read from any thread.
#pragma once

#include "zorvek/game_entry.hpp"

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

} // namespace zorvek
