// What the shell uses of the user interface, which sits above it: the interface fills this
// narrow set of functions when it starts. Every member may be null, in which case the shell goes
// on without it (no UI exports, events are not forwarded, no capture, no prompts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

union SDL_Event;
struct zorvek_context;

namespace zorvek {

struct UiServices {
    // Registers the UI functions for mods by name. Main thread, before the runtime starts.
    void (*register_ui_exports)() = nullptr;
    // Copies one SDL event into the interface's queue. Main thread.
    void (*queue_event)(const SDL_Event& event) = nullptr;
    // Whether a shown UI context captures input. Any thread.
    bool (*is_context_capturing_input)() = nullptr;
    // Switches the interface to mouse mode. Main thread.
    void (*set_mouse_active)() = nullptr;
    // Runs the mods' queued UI callbacks (translated-code signature). The game thread that starts a
    // graphics task, once per task.
    void (*run_ui_callbacks)(uint8_t* rdram, zorvek_context* ctx) = nullptr;
    // The menus' refresh of graphics capability flags. Once, on the graphics thread.
    void (*gfx_init)() = nullptr;
    // Asks the user whether to quit. Main thread.
    void (*open_quit_game_prompt)() = nullptr;
    // Ends a binding scan without storing anything and refreshes the binding rows. Main thread.
    void (*cancel_scanning_input)() = nullptr;
    // Flips the window mode of the edited graphics settings and applies it. Main thread.
    void (*toggle_fullscreen)() = nullptr;
    // Installs the dropped files as mods; the list is not modified. Main thread.
    void (*drop_files)(const std::vector<std::filesystem::path>& paths) = nullptr;
    // Queues a refresh of the mod menu. Main thread.
    void (*update_mod_menu)() = nullptr;
};

// Set once by the interface before the runtime starts.
void set_ui_services(const UiServices& services);
const UiServices& ui_services();

// The error callback of the runtime: an error box titled with the program's title, then
// "[ERROR] <text>" on stdout. Returns when the user closed the box. Any thread.
void show_error_message(const char* text);

} // namespace zorvek
