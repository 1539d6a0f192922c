// The game options: process-wide atomics with a getter and a setter each, callable from any
// thread. The options menu edits them, the settings files load and save them, game threads read
// them. A setter stores the value and tells the user interface which option changed; it does not
// check ranges (the settings reader clamps what it loads).
#pragma once

#include "zorvek/game/option_enums.hpp"

#include <cstdint>
#include <string_view>

namespace zorvek {

#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file)                                             \
    type get_##name();                                                                                       \
    void set_##name(type value);
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    int32_t get_##name();                                                                                    \
    void set_##name(int32_t value);
#define ZORVEK_BOOL_OPTION(name, key, default_value, file)                                                   \
    bool get_##name();                                                                                       \
    void set_##name(bool value);
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION

// Main, music, effects and voice volume to 100 and low-health beeps on, each marked changed.
void reset_sound_settings();

// Called with the settings key of every option a setter stores (the options menu marks its
// data-model variable changed). Set once by the user interface; null (the start) calls nothing.
using OptionChangedListener = void (*)(std::string_view key);
void set_option_changed_listener(OptionChangedListener listener);

} // namespace zorvek
