// Zero-terminated guest strings read into host strings, never past the end of guest memory.
#pragma once

#include "zorvek/memory.hpp"

#include <optional>
#include <string>

namespace zorvekui {

// The bytes from the address up to its terminator, in guest byte order; none when the address is
// outside guest memory or no terminator comes before its end. Reads whole words where it can.
std::optional<std::string> read_guest_string(const uint8_t* rdram, zorvek::gpr address);
// The same, one byte at a time: the reference the fast form is tested against.
std::optional<std::string> read_guest_string_bytewise(const uint8_t* rdram, zorvek::gpr address);

} // namespace zorvekui
