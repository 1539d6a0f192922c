// What the input code asks of the renderer: whether its inspector windows have the input. The
// renderer sits beside the shell, so the program fills this link once at start, on the main thread
// before any game thread exists; while it is null the inspector counts as closed. The user
// interface's part is in ui_services.hpp, the game state is the runtime's (runtime_state.hpp).
#pragma once

#include <SDL_events.h>

namespace zorvek {

struct InputLinks {
    // The renderer's inspector windows have the input. Any thread.
    bool (*is_inspector_open)() = nullptr;
};

void set_input_links(const InputLinks& links);
const InputLinks& input_links();

// The neighbours' answers, each as an absent neighbour gives it when its link is null.
void ui_queue_event(const SDL_Event& event);
bool ui_is_capturing_input();
bool inspector_is_open();

} // namespace zorvek
