/*
 * Holds what input events produce and hands it out as samples: open controllers, the keyboard
 * state, and mouse and gyro motion. Events add to accumulators; poll_input moves the totals into
 * the samples and restarts them from zero, so readers see the same deltas until the next poll. One
 * mutex guards the controllers and another the motion, while the keyboard sample is three separate
 * atomics.
 */
#include "zorvek/game/input_devices.hpp"

#include <SDL_keyboard.h>
#include <atomic>
#include <unordered_map>

namespace zorvek {
namespace {

std::mutex controllers_mutex;
std::unordered_map<SDL_JoystickID, ControllerState> controller_map;
std::vector<ControllerHandle> handle_list;

std::atomic<const uint8_t*> sampled_keys{nullptr};
std::atomic<int> sampled_key_count{0};
std::atomic<uint16_t> sampled_modifiers{0};

std::mutex delta_mutex;
AimDeltas mouse_accumulator;
AimDeltas mouse_delta_sample;
AimDeltas gyro_accumulator;
AimDeltas gyro_delta_sample;

} // namespace

ControllerHandle adopt_controller(SDL_GameController* controller) {
    return ControllerHandle{controller, SDL_GameControllerClose};
}

// An unknown id gets a new, empty entry. The lock covers only the lookup; the reference survives
// later insertions but dangles once remove_controller erases the id.
ControllerState& controller_state(SDL_JoystickID instance_id) {
    std::lock_guard lock{controllers_mutex};
    return controller_map[instance_id];
}

void store_controller(SDL_JoystickID instance_id, ControllerHandle controller) {
    std::lock_guard lock{controllers_mutex};
    controller_map[instance_id].controller = std::move(controller);
}

void remove_controller(SDL_JoystickID instance_id) {
    std::lock_guard lock{controllers_mutex};
    controller_map.erase(instance_id);
}

size_t controller_count() {
    std::lock_guard lock{controllers_mutex};
    return controller_map.size();
}

void close_controllers() {
    std::lock_guard lock{controllers_mutex};
    // The list holds handles of its own, so clearing only the map would leave those devices open.
    handle_list.clear();
    controller_map.clear();
}

std::mutex& controller_lock() {
    return controllers_mutex;
}

// Takes no lock itself: hold controller_lock() while walking the list, since poll_input rebuilds
// it. That mutex is not recursive, so calling controller_state or controller_count meanwhile would
// deadlock.
const std::vector<ControllerHandle>& controller_handles() {
    return handle_list;
}

void store_keyboard_sample(KeyboardSample sample) {
    // Only the pointer is kept; the key array belongs to SDL and stays valid while the application
    // runs.
    sampled_keys.store(sample.keys, std::memory_order_relaxed);
    sampled_key_count.store(sample.key_count, std::memory_order_relaxed);
    sampled_modifiers.store(sample.modifiers, std::memory_order_relaxed);
}

KeyboardSample keyboard_sample() {
    return {sampled_keys.load(std::memory_order_relaxed), sampled_key_count.load(std::memory_order_relaxed),
            sampled_modifiers.load(std::memory_order_relaxed)};
}

void add_mouse_motion(float x, float y) {
    std::lock_guard lock{delta_mutex};
    mouse_accumulator.x += x;
    mouse_accumulator.y += y;
}

void add_gyro_rates(AimRates rates) {
    std::lock_guard lock{delta_mutex};
    gyro_accumulator.x += rates.pitch;
    gyro_accumulator.y += rates.yaw;
}

AimDeltas mouse_sample() {
    std::lock_guard lock{delta_mutex};
    return mouse_delta_sample;
}

AimDeltas gyro_sample() {
    std::lock_guard lock{delta_mutex};
    return gyro_delta_sample;
}

void poll_input() {
    int key_count = 0;
    const uint8_t* keys = SDL_GetKeyboardState(&key_count);
    store_keyboard_sample({keys, key_count, static_cast<uint16_t>(SDL_GetModState())});
    {
        // Dropping the previous list closes the handles of controllers removed since.
        std::lock_guard lock{controllers_mutex};
        handle_list.clear();
        for (const auto& [id, state] : controller_map) {
            // controller_state can create an entry before a handle is stored, so empty ones are
            // skipped.
            if (state.controller) {
                handle_list.push_back(state.controller);
            }
        }
    }
    std::lock_guard lock{delta_mutex};
    // The sample is replaced, not added to: motions of 3 and 4 before a poll give 7, and a poll
    // with no new motion gives 0.
    gyro_delta_sample = gyro_accumulator;
    mouse_delta_sample = mouse_accumulator;
    gyro_accumulator = {};
    mouse_accumulator = {};
}

} // namespace zorvek
