/*
 * Keeps one process-wide copy of the UI service table for other code to read, and reports errors
 * in a message box and on standard output.
 */
#include "zorvek/game/ui_services.hpp"

#include "zorvek/game/window.hpp"
#include "zorvek/platform/message_box.hpp"

#include <cstdio>

namespace zorvek {
namespace {

UiServices services;

} // namespace

void set_ui_services(const UiServices& filled) {
    services = filled;
}

const UiServices& ui_services() {
    return services;
}

void show_error_message(const char* text) {
    platform::show_error_box(program_title, text);
    std::printf("[ERROR] %s\n", text);
}

} // namespace zorvek
