/*
 * Builds readable names for the game's threads from their id and, where two threads share an id,
 * their priority.
 */
#include "zorvek/game/game_thread_names.hpp"

namespace zorvek {

std::string game_thread_name(int32_t id, int32_t priority) {
    const char* suffix = nullptr;
    switch (id) {
    case 0:
        // Id 0 with priority 254 gives "[Game] VIMGR" and with 150 "[Game] PIMGR"; another
        // priority leaves no suffix.
        suffix = priority == 254 ? "VIMGR" : priority == 150 ? "PIMGR" : nullptr;
        break;
    case 1:
        suffix = "IDLE";
        break;
    case 2:
        suffix = priority == 127 ? "FAULT" : priority == 5 ? "SLOWLY" : nullptr;
        break;
    case 3:
        suffix = "MAIN";
        break;
    case 4:
        suffix = "GRAPH";
        break;
    case 5:
        suffix = "SCHED";
        break;
    case 7:
        suffix = "PADMGR";
        break;
    case 10:
        suffix = "AUDIOMGR";
        break;
    case 13:
        suffix = "FLASHROM";
        break;
    case 18:
        suffix = "DMAMGR";
        break;
    case 19:
        suffix = "IRQMGR";
        break;
    default:
        break;
    }
    // Without a suffix the number is used, so id 6 gives "[Game] 6".
    return "[Game] " + (suffix != nullptr ? std::string{suffix} : std::to_string(id));
}

std::string get_game_thread_name(kavrin::ThreadRecord thread) {
    return game_thread_name(thread.id(), thread.priority());
}

} // namespace zorvek
