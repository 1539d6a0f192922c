// The host thread names of the game's guest threads, as debuggers and profilers show them.
#pragma once

#include "kavrin/thread_record.hpp"

#include <cstdint>
#include <string>

namespace zorvek {

// The host thread name of a guest thread with this id and priority.
std::string game_thread_name(int32_t id, int32_t priority);
// The runtime's thread-name callback, reading the guest thread record in place.
std::string get_game_thread_name(kavrin::ThreadRecord thread);

} // namespace zorvek
