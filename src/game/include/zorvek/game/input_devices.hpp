// The input devices as the shell samples them: the open game controllers, the keyboard sample and
// the aiming accumulators.
//
// The main thread owns the controller map (entries come and go with SDL's hot-plug events); game
// threads and the VI thread see the controllers only through the handle list, which poll_input
// rebuilds from the map under the controller lock. All open controllers act as one: buttons are
// or-ed, axes summed, rumble goes to all of them. A handle is shared between the map and the handle
// list and closed when the last of them lets it go, so a removed controller stays readable until
// the next poll and is closed then.
#pragma once

#include "zorvek/game/motion_aiming.hpp"

#include <SDL_gamecontroller.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvek {

using ControllerHandle = std::shared_ptr<SDL_GameController>;

struct ControllerState {
    // Null until the controller is opened (an entry may come from a sensor event first).
    ControllerHandle controller;
    // The latest accelerometer sample, in g.
    Vec3 latest_accel;
    MotionFilter motion;
    // SDL time stamp in milliseconds of the previous gyroscope sample.
    uint32_t previous_gyro_timestamp = 0;
};

// Takes ownership of an opened controller: the handle is closed once neither the map nor a handle
// list holds it.
ControllerHandle adopt_controller(SDL_GameController* controller);

// The map entry of a joystick instance id, created when missing. Main thread; the reference stays
// valid until the entry is erased (on the main thread).
ControllerState& controller_state(SDL_JoystickID instance_id);
// Stores the handle in the entry of the instance id (created when missing). Main thread.
void store_controller(SDL_JoystickID instance_id, ControllerHandle controller);
// Erases the entry. Main thread.
void remove_controller(SDL_JoystickID instance_id);
// The number of map entries. Main thread.
size_t controller_count();
// Empties the map and the handle list, closing every handle. Main thread, before SDL_Quit (which
// frees what is still open).
void close_controllers();

std::mutex& controller_lock();
// The handles copied from the map by the last poll_input; read under controller_lock().
const std::vector<ControllerHandle>& controller_handles();

// Calls f(SDL_GameController*) for every controller in the handle list, under the controller lock.
template <typename F>
void for_each_controller(F&& f) {
    std::lock_guard lock{controller_lock()};
    for (const ControllerHandle& handle : controller_handles()) {
        f(handle.get());
    }
}

// SDL's key array (one byte per scancode), its length and the modifier state, as poll_input took
// them. No keys before the first poll.
struct KeyboardSample {
    const uint8_t* keys = nullptr;
    int key_count = 0;
    uint16_t modifiers = 0;
};
void store_keyboard_sample(KeyboardSample sample);
KeyboardSample keyboard_sample();

// Aiming motion summed since the last poll_input (the accumulators) and what the poll moved out of
// them (the samples). Any thread; the delta lock guards all four.
struct AimDeltas {
    float x = 0.0f;
    float y = 0.0f;
};
void add_mouse_motion(float x, float y);
void add_gyro_rates(AimRates rates);
AimDeltas mouse_sample();
// x is the pitch rate, y the yaw rate, each summed over the samples.
AimDeltas gyro_sample();

// The input callback run on a game thread when the game starts a controller read: takes the
// keyboard sample, rebuilds the handle list and moves the aiming accumulators into their samples.
void poll_input();

} // namespace zorvek
