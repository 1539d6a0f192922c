// What the input code calls in its neighbours: the user interface and its menus, the renderer's
// inspector and the runtime's game state. They sit above the shell or beside it, so the program
// fills these links once at start, on the main thread before any game thread exists. A null link
// stands for a neighbour that is not there: no event reaches an interface, nothing captures input,
// the inspector is closed, no game has started.
#pragma once

#include <SDL_events.h>

#include <filesystem>
#include <vector>

namespace zorvek {

struct InputLinks {
    // User interface. Copies one event into the interface's event queue (main thread).
    void (*queue_event)(const SDL_Event& event) = nullptr;
    // True while any shown interface context captures input (any thread).
    bool (*is_context_capturing_input)() = nullptr;
    // Switches the interface to mouse mode (main thread).
    void (*set_mouse_active)() = nullptr;

    // Menus (main thread). Ends a binding scan without storing anything and refreshes the bindings.
    void (*cancel_scanning_input)() = nullptr;
    void (*toggle_fullscreen)() = nullptr;
    // Installs the dropped files as mods; the list is not modified.
    void (*drop_files)(const std::vector<std::filesystem::path>& paths) = nullptr;
    void (*update_mod_menu)() = nullptr;
    // "Are you sure you want to quit?"; its quit choice ends the program.
    void (*open_quit_game_prompt)() = nullptr;

    // Renderer: the inspector windows have the input (any thread).
    bool (*is_inspector_open)() = nullptr;

    // Runtime (any thread): a game start was requested, and the request to end the program.
    bool (*is_game_started)() = nullptr;
    void (*quit)() = nullptr;
};

void set_input_links(const InputLinks& links);
const InputLinks& input_links();

// The links, each answering as an absent neighbour when null.
void ui_queue_event(const SDL_Event& event);
bool ui_is_capturing_input();
bool inspector_is_open();
bool game_has_started();

} // namespace zorvek
