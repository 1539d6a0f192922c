// The process-wide state words through which the runtime start, the OS layer, the menus and the
// input code learn whether a game was started and whether the program is ending, and the data
// folder every runtime file lies under.
//
// The status word and the exit flag are plain atomics that any thread reads; waiting on the status
// word uses the atomic wait, which start_game and quit wake.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <string>

namespace zorvek {

// Values of the game status word.
enum class GameStatus : uint32_t {
    idle = 0,              // waiting for a start request
    started = 1,           // a start was requested or the game runs
    quit_before_start = 2, // quit came before any start
};

std::atomic<uint32_t>& game_status();
// Bit 0 set: the program is ending. Everyone who polls it tests bit 0 only.
std::atomic<uint32_t>& exit_flag();
inline constexpr uint32_t exit_requested_bit = 1;

// The status word is not idle. Any thread.
bool is_game_started();

// Stores the id as the current game, sets the status to started and wakes every waiter. Ignored
// once the exit flag is set. Any thread.
void start_game(const std::string& game_id);

// Sets the exit flag, turns an idle status into quit_before_start (a started game keeps its status),
// and wakes every waiter. The current game id is cleared only when no game has started, so guest
// threads created while the program shuts down can still find their game. Any thread.
void quit();

// The current game id. Calling it while no game is current is fatal. Any thread.
std::string current_game_id();

// Signalled once by the main loop when it ends; the graphics thread waits on it before shutting the
// renderer down.
std::counting_semaphore<>& shutdown_semaphore();

// The data folder, set once by the program's start before the runtime starts.
void set_data_folder_path(const std::filesystem::path& path);
std::filesystem::path runtime_data_folder_path();

} // namespace zorvek
