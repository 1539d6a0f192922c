// Redirecting a compiled host function: its first bytes become a jump to other code (a mod's
// replacement, or a function translated again with hooks), and the bytes it had come back when the
// redirect is undone. The build-time back end aligns its functions to 16 bytes and keeps them out
// of line, so those 16 bytes are the function's own and every call passes through them.
//
// Game start thread, before the redirected functions run; other threads may be running code on the
// same pages, which therefore stay executable while they are written.
#pragma once

#include "zorvek/context.hpp"

#include <array>
#include <cstdint>

namespace zorvek::mods {

using HostFunctionBytes = std::array<uint8_t, 16>;

// The 12-byte jump written over a function: movabs rax, target; jmp rax.
std::array<uint8_t, 12> host_jump_bytes(const void* target);

// Keeps the function's first 16 bytes in `saved`, then writes the jump to `target` over them.
// False when the pages' protection cannot be changed.
bool redirect_host_function(zorvek_func* function, const void* target, HostFunctionBytes& saved);
// Writes `saved` back over the function's first 16 bytes; false when the pages' protection cannot
// be changed.
bool restore_host_function(zorvek_func* function, const HostFunctionBytes& saved);

} // namespace zorvek::mods
