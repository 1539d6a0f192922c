// The rumble pak: the game switches port 0's motor on and off; every video interrupt ramps a
// level towards that request (about six interrupts to full strength, a geometric decay back to 0),
// shapes it with a smoothstep and sends it to every controller scaled by the rumble-strength option.
#include "zorvek/game/controller_state.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"

#include <algorithm>
#include <atomic>

namespace zorvek {
namespace {

std::atomic<bool> rumble_on{false};
// Touched by the VI thread only.
float rumble_level = 0.0f;

// Long enough to last until the next interrupt sends the level again.
constexpr uint32_t rumble_duration_ms = 1000000;

} // namespace

void set_rumble(int port, bool on) {
    if (port == 0) {
        rumble_on.store(on);
    }
}

void vi_callback() {
    if (rumble_on.load()) {
        rumble_level = std::min(1.0f, rumble_level + 0.17f);
    } else {
        rumble_level = std::max(0.0f, rumble_level * 0.92f - 0.01f);
    }
    float shaped = (3.0f - 2.0f * rumble_level) * rumble_level * rumble_level;
    // The option is a percentage; a value beyond it would overflow the 16-bit amplitude.
    int32_t strength = std::clamp(get_rumble_strength(), 0, 100);
    float full_scale = static_cast<float>(strength * 65535 / 100);
    auto amplitude = static_cast<uint16_t>(shaped * full_scale);
    for_each_controller([&](SDL_GameController* controller) {
        SDL_GameControllerRumble(controller, 0, amplitude, rumble_duration_ms);
    });
}

} // namespace zorvek
