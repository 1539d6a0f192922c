// The program's start: prepares the process, registers the supported game and everything the
// runtime needs to know about it, loads the settings and hands over to the runtime. Runs on the
// process's main thread before any other thread of the program exists.
#pragma once

namespace zorvek {

inline constexpr const char* program_version = "1.0.3";

// The process exit code: 0 after a normal run, 1 when the program's own version does not parse.
int run_program(int argc, char** argv);

} // namespace zorvek
