/*
 * Holds the registered games by id and starts guest threads for the running one. A single mutex
 * guards the map, and lookups hand out copies, so callers use an entry without holding the lock. A
 * new thread gets its game through current_game_id and find_game, then a fresh context, and then
 * enters guest code.
 */
#include "zorvek/game_registry.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <map>
#include <mutex>
#include <string>

namespace zorvek {
namespace {

struct GameMap {
    std::mutex mutex;
    // The transparent comparator lets find_game search with a string_view without building a
    // string.
    std::map<std::string, GameEntry, std::less<>> games;
};

GameMap& game_map() {
    static GameMap instance;
    return instance;
}

} // namespace

bool register_game(const GameEntry& entry) {
    std::lock_guard lock{game_map().mutex};
    // An id already present keeps its first entry, and the result is true in either case.
    game_map().games.try_emplace(entry.game_id, entry);
    return true;
}

std::optional<GameEntry> find_game(std::string_view game_id) {
    std::lock_guard lock{game_map().mutex};
    auto found = game_map().games.find(game_id);
    if (found == game_map().games.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<GameEntry> registered_games() {
    std::lock_guard lock{game_map().mutex};
    std::vector<GameEntry> entries;
    for (const auto& [id, entry] : game_map().games) {
        entries.push_back(entry);
    }
    return entries;
}

void reset_games_for_tests() {
    std::lock_guard lock{game_map().mutex};
    game_map().games.clear();
}

void run_thread_entry(uint8_t* rdram, uint32_t entry, uint32_t stack_pointer, uint32_t argument) {
    std::string game_id = current_game_id();
    std::optional<GameEntry> game = find_game(game_id);
    if (!game) {
        std::string text = "The running game \"" + game_id + "\" is not registered.";
        kavrin::error_handling::message_box(text.c_str());
        KAVRIN_QUICK_EXIT(1);
    }
    zorvek_context ctx;
    init_context(ctx);
    ctx.r4 = sign_extend(argument);
    ctx.r29 = sign_extend(stack_pointer);
    // Runs once the registers are set and before the entry function, so the callback can still
    // adjust the context that the thread starts with.
    if (game->thread_create_callback) {
        game->thread_create_callback(rdram, &ctx);
    }
    // get_function ends the process for an unknown address, so the result needs no null check.
    get_function(entry)(rdram, &ctx);
}

} // namespace zorvek
