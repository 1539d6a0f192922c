/*
 * Stores one set of input callbacks and passes events and queries on to optional UI callbacks,
 * where an unset query answers false and an unset event sink drops the event.
 */
#include "zorvek/game/input_links.hpp"

#include "zorvek/game/ui_services.hpp"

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
    if (ui_services().queue_event) {
        ui_services().queue_event(event);
    }
}

bool ui_is_capturing_input() {
    return ui_services().is_context_capturing_input && ui_services().is_context_capturing_input();
}

bool inspector_is_open() {
    return links.is_inspector_open && links.is_inspector_open();
}

} // namespace zorvek
