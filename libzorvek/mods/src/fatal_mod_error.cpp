/*
 * Shows a message box naming the export and the reason a mod failed, then passes the same export
 * name to quick_exit.
 */
#include "zorvek/mods/fatal_mod_error.hpp"

#include "kavrin/error_handling.hpp"

#include <string>

namespace zorvek::mods {

void fatal_mod_error(const char* export_name, const char* reason) {
    const std::string message = std::string("Fatal error in mod - ") + export_name + " : " + reason;
    kavrin::error_handling::message_box(message.c_str());
    kavrin::error_handling::quick_exit(__FILE__, __LINE__, export_name, 1);
}

} // namespace zorvek::mods
