// What the program needs of the desktop around its window: the window itself, event pumping,
// the drawable size and the display's refresh rate.
#pragma once

struct SDL_Window;

namespace zorvek::platform {

// Creates the program window (resizable and Vulkan-capable, centred) and keeps it as the
// window reference; null with SDL's error text on failure. Main thread.
SDL_Window* create_window(const char* title, int width, int height);
// The window reference; null before the window exists. Any thread.
SDL_Window* window_reference();
// Lets SDL gather pending platform events. Main thread.
void process_events();
// The window's size in pixels; 0 x 0 before it exists. Any thread.
void screen_size(int& width, int& height);
// The refresh rate of the window's display in Hz; 60 when it is unknown or reported as 0.
int refresh_rate();
// The same for the display of any window (null: 60).
int refresh_rate(SDL_Window* window);

} // namespace zorvek::platform
