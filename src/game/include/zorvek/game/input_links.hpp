// What the input code asks of the renderer and the runtime: whether the renderer's inspector has
// the input, whether a game start was requested, and the request to end the program. The program
// fills these links once at start, on the main thread before any game thread exists. A null link
// answers as a neighbour that is not there: the inspector is closed, no game has started, a quit
// only ends the event pump. The user interface's part is in ui_services.hpp.
#pragma once

#include <SDL_events.h>

namespace zorvek {

struct InputLinks {
    // The renderer's inspector windows have the input. Any thread.
    bool (*is_inspector_open)() = nullptr;
    // A game start was requested. Any thread.
    bool (*is_game_started)() = nullptr;
    // Asks the program to end. Main thread.
    void (*quit)() = nullptr;
};

void set_input_links(const InputLinks& links);
const InputLinks& input_links();

// The neighbours' answers, each as an absent neighbour gives it when its link is null.
void ui_queue_event(const SDL_Event& event);
bool ui_is_capturing_input();
bool inspector_is_open();
bool game_has_started();

} // namespace zorvek
