// The registry of supported games and the entry of every new guest thread.
#pragma once

#include "zorvek/game_entry.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace zorvek {

// Adds game_id -> a copy of the entry; when the id is already registered the first entry stays.
// Returns true. Main thread, before the runtime starts.
bool register_game(const GameEntry& entry);

// A copy of the registered entry, or empty. Any thread.
std::optional<GameEntry> find_game(std::string_view game_id);
// Copies of every registered entry, in id order. Any thread.
std::vector<GameEntry> registered_games();

// Runs the entry function of a new guest thread on the calling host thread: a fresh context with
// a0 = argument and sp = stack pointer, the current game's thread-create callback, then the
// function at the entry address. Called by the OS layer on the thread's own host thread; fatal when
// the current game is not registered.
void run_thread_entry(uint8_t* rdram, uint32_t entry, uint32_t stack_pointer, uint32_t argument);

} // namespace zorvek
