#include "zorvek/game/input_links.hpp"

namespace zorvek {
namespace {

InputLinks links;

} // namespace

void set_input_links(const InputLinks& new_links) {
    links = new_links;
}

const InputLinks& input_links() {
    return links;
}

void ui_queue_event(const SDL_Event& event) {
    if (links.queue_event) {
        links.queue_event(event);
    }
}

bool ui_is_capturing_input() {
    return links.is_context_capturing_input && links.is_context_capturing_input();
}

bool inspector_is_open() {
    return links.is_inspector_open && links.is_inspector_open();
}

bool game_has_started() {
    return links.is_game_started && links.is_game_started();
}

} // namespace zorvek
