// Runs one exported function of a translated program the way the developer tools do: on fresh
// guest memory, with a0 = the address of a zeroed guest buffer and sp just below it. The function
// returns in v0 how many 32-bit words of the buffer it filled; those words are written to a file in
// the console's big-endian byte order.
#pragma once

#include "n64zorvek/translated_program.hpp"

#include <string>

namespace N64Zorvek::tools {

// False with `problem` set when the program exports no such function, the count is larger than
// the buffer, or the file cannot be written.
bool run_function_into_file(const TranslatedProgram& program, const std::string& function,
                            const std::string& output_path, std::string& problem);

} // namespace N64Zorvek::tools
