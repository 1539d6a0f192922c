/*
 * Holds process-wide run state: the game status, the exit flag, the current game id, the shutdown
 * semaphore and the data folder. The status leaves idle once, either to started or to
 * quit_before_start, and whoever waits on it is notified. The id and the folder each have their
 * own mutex, and their getters return copies.
 */
#include "zorvek/runtime_state.hpp"

#include "kavrin/error_handling.hpp"

#include <mutex>
#include <optional>

namespace zorvek {
namespace {

struct CurrentGame {
    std::mutex mutex;
    std::optional<std::string> id;
};

CurrentGame& current_game() {
    static CurrentGame instance;
    return instance;
}

struct DataFolder {
    std::mutex mutex;
    std::filesystem::path path;
};

DataFolder& data_folder() {
    static DataFolder instance;
    return instance;
}

} // namespace

std::atomic<uint32_t>& game_status() {
    static std::atomic<uint32_t> status{static_cast<uint32_t>(GameStatus::idle)};
    return status;
}

std::atomic<uint32_t>& exit_flag() {
    static std::atomic<uint32_t> flag{0};
    return flag;
}

bool is_game_started() {
    // True for any status but idle, so also after a quit that came before a start.
    return game_status().load() != static_cast<uint32_t>(GameStatus::idle);
}

void start_game(const std::string& game_id) {
    std::lock_guard lock{current_game().mutex};
    // Once the program is ending no game starts: quit sets the exit flag before it turns an idle
    // status into quit_before_start, so a request that saw no exit flag either starts first or finds
    // the status no longer idle.
    if ((exit_flag().load() & exit_requested_bit) != 0) {
        return;
    }
    // Stored before the status changes, and under the lock, so a thread woken by the new status
    // finds the id in place.
    current_game().id = game_id;
    uint32_t idle = static_cast<uint32_t>(GameStatus::idle);
    // Succeeds only from idle, so a start that comes after quit has changed the status leaves it
    // as it is.
    game_status().compare_exchange_strong(idle, static_cast<uint32_t>(GameStatus::started));
    game_status().notify_all();
}

void quit() {
    exit_flag().store(1);
    uint32_t idle = static_cast<uint32_t>(GameStatus::idle);
    game_status().compare_exchange_strong(idle, static_cast<uint32_t>(GameStatus::quit_before_start));
    game_status().notify_all();
    std::lock_guard lock{current_game().mutex};
    // Checked under the lock that start_game holds while it sets id and status. A started game
    // keeps its id, because its threads may still ask for it in run_thread_entry.
    if (game_status().load() != static_cast<uint32_t>(GameStatus::started)) {
        current_game().id.reset();
    }
}

std::string current_game_id() {
    std::unique_lock lock{current_game().mutex};
    if (!current_game().id) {
        // Released first so that other threads are not held up on the mutex while the message is
        // shown.
        lock.unlock();
        kavrin::error_handling::message_box(
            "No game is running: the current game id was asked for before a start.");
        KAVRIN_QUICK_EXIT(1);
    }
    return *current_game().id;
}

std::counting_semaphore<>& shutdown_semaphore() {
    // Starts at zero, so an acquire blocks until something releases it.
    static std::counting_semaphore<> semaphore{0};
    return semaphore;
}

void set_data_folder_path(const std::filesystem::path& path) {
    std::lock_guard lock{data_folder().mutex};
    data_folder().path = path;
}

std::filesystem::path runtime_data_folder_path() {
    std::lock_guard lock{data_folder().mutex};
    return data_folder().path;
}

} // namespace zorvek
