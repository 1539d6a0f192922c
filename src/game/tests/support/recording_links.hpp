// Neighbours for tests: each records what the input code asked of it; the answers the input
// code asks for (does the interface capture input, is the inspector open) are the test's to set.
// The game state is the runtime's own: a test sets the status word and reads the exit flag.
#pragma once

#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/input_links.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"

#include <filesystem>
#include <vector>

namespace zorvek::testing {

struct Recorder {
    std::vector<SDL_Event> queued;
    bool capturing = false;
    bool inspector_open = false;
    int mouse_active = 0;
    int cancels = 0;
    int fullscreen_toggles = 0;
    int mod_menu_updates = 0;
    int quit_prompts = 0;
    std::vector<std::vector<std::filesystem::path>> drops;

    size_t queued_of_type(uint32_t type) const {
        size_t count = 0;
        for (const SDL_Event& event : queued) {
            count += event.type == type;
        }
        return count;
    }
};

inline Recorder recorder;

inline void set_game_started(bool started) {
    game_status().store(static_cast<uint32_t>(started ? GameStatus::started : GameStatus::idle));
}

inline bool quit_was_requested() {
    return (exit_flag().load() & exit_requested_bit) != 0;
}

inline void install_recording_links() {
    recorder = {};
    set_game_started(false);
    UiServices ui;
    ui.queue_event = [](const SDL_Event& event) { recorder.queued.push_back(event); };
    ui.is_context_capturing_input = [] { return recorder.capturing; };
    ui.set_mouse_active = [] { ++recorder.mouse_active; };
    // What the options menu's cancel step does to the shell's state.
    ui.cancel_scanning_input = [] {
        ++recorder.cancels;
        cancel_rebinding();
    };
    ui.toggle_fullscreen = [] { ++recorder.fullscreen_toggles; };
    ui.drop_files = [](const std::vector<std::filesystem::path>& paths) { recorder.drops.push_back(paths); };
    ui.update_mod_menu = [] { ++recorder.mod_menu_updates; };
    ui.open_quit_game_prompt = [] { ++recorder.quit_prompts; };
    set_ui_services(ui);
    InputLinks links;
    links.is_inspector_open = [] { return recorder.inspector_open; };
    set_input_links(links);
}

} // namespace zorvek::testing
