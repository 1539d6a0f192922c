// Built when no translated game code is given to the build.
#include "zorvek/game/translated_code.hpp"

namespace zorvek {

const TranslatedGameCode* translated_game_code() {
    return nullptr;
}

} // namespace zorvek
