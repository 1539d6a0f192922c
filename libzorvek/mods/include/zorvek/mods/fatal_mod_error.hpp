// How an export ends the process when mod code hands it something it cannot use: the box says
// "Fatal error in mod - <export> : <reason>", then the process ends with status 1.
#pragma once

namespace zorvek::mods {

[[noreturn]] void fatal_mod_error(const char* export_name, const char* reason);

} // namespace zorvek::mods
