// The SDL event pump of the main loop: controllers opened and closed on hot-plug, events forwarded
// to the user interface, the capture step of a binding scan, mouse motion for aiming, sensor
// samples for gyro aiming, dropped files for the mod installer, the quit request and the
// fullscreen keys.
#pragma once

#include <SDL_events.h>
#include <functional>
#include <string>

namespace zorvek {

// Drains SDL's event queue, then decides mouse capture and the cursor. Main thread, once per
// main-loop pass; after a quit request it handles no further events.
void pump_sdl_events();
// Handles one event; true asks the pump to stop and the program to end. Main thread.
bool process_sdl_event(const SDL_Event& event);

// SIGTERM is a quit request, as the window's close button makes: once a game runs it opens the
// prompt that asks first (each time one comes), before that it ends the program. SIGINT ends the
// program in order (the saves reach the disk, status 0), a game running or not, and a second one
// during the end ends the process at once. SDL does not turn either into its quit event; the next
// pump handles them. Before SDL starts; main thread.
void catch_termination_signals();

// Whether the cursor shows while the mouse is not captured for the game; the user interface sets
// it with its mouse mode. Any thread.
void set_cursor_visible(bool visible);

// Work on SDL's video state (cursors, mouse capture), which belongs to the main thread: it runs at
// the start of the pump's next pass, in the order posted. Any thread.
void post_to_event_pump(std::function<void()> work);
// Puts the text on the clipboard as posted work does. Any thread.
void set_clipboard_text_later(std::string text);
// The clipboard's text as the pump last read it: at its first pass, after it put text there and
// when SDL reports a change. Any thread.
std::string clipboard_text();

} // namespace zorvek
