/*
 * Holds the program's options as atomics and defines their getters and setters. The option list is
 * included twice with different macro definitions: first to create the variables with their
 * defaults, then to create the accessors. A setter stores the value and then tells the one
 * registered listener which key was set.
 */
#include "zorvek/game/game_options.hpp"

#include <atomic>

namespace zorvek {
namespace {

std::atomic<OptionChangedListener> option_changed_listener{nullptr};

void option_stored(std::string_view key) {
    // Loaded once into a local, so that clearing the listener on another thread cannot turn the
    // call into one through null.
    if (auto listener = option_changed_listener.load()) {
        listener(key);
    }
}

// First pass over the list. The key and file arguments are not used here, but the parameters must
// match the list's entries.
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file)                                             \
    std::atomic<type> name##_value{type::default_value};
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    std::atomic<int32_t> name##_value{default_value};
#define ZORVEK_BOOL_OPTION(name, key, default_value, file) std::atomic<bool> name##_value{default_value};
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION

} // namespace

// The value is stored before the listener runs, so a listener on this thread reads the new one.
// The call is made even when the value did not change.
#define ZORVEK_OPTION_ACCESSORS(type, name, key)                                                             \
    type get_##name() {                                                                                      \
        return name##_value.load(std::memory_order_relaxed);                                                 \
    }                                                                                                        \
    void set_##name(type value) {                                                                            \
        name##_value.store(value, std::memory_order_relaxed);                                                \
        option_stored(key);                                                                                  \
    }
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file) ZORVEK_OPTION_ACCESSORS(type, name, key)
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    ZORVEK_OPTION_ACCESSORS(int32_t, name, key)
#define ZORVEK_BOOL_OPTION(name, key, default_value, file) ZORVEK_OPTION_ACCESSORS(bool, name, key)
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
#undef ZORVEK_OPTION_ACCESSORS

// Goes through the setters, so the listener hears of these resets too.
void reset_sound_settings() {
    set_main_volume(100);
    set_bgm_volume(100);
    set_sfx_volume(100);
    set_voice_volume(100);
    set_low_health_beeps_enabled(true);
}

// Replaces the previous listener; null turns notification off.
void set_option_changed_listener(OptionChangedListener listener) {
    option_changed_listener.store(listener);
}

} // namespace zorvek
