// The console controller the game reads, from the binding tables and the sampled devices: port 0
// only, driven by the keyboard and every open controller together; and the game's rumble pak.
//
// Game threads read it after poll_input; the VI thread runs the rumble ramp.
#pragma once

#include "kavrin/callbacks.hpp"
#include "zorvek/game/input_bindings.hpp"

#include <cstdint>

namespace zorvek {

// Three of the runtime's input callbacks (game threads; poll_input is in input_devices.hpp).
// get_n64_input writes the 14 console button bits and the stick in [-1, 1] for port 0 and returns
// true; other ports have no controller. Port 0 has a standard controller with a rumble pak.
bool get_n64_input(int port, uint16_t* buttons, float* x, float* y);
void set_rumble(int port, bool on);
kavrin::ConnectedDeviceInfo get_connected_device_info(int port);

// The events callback run on the VI thread after every video interrupt: ramps the rumble level
// towards the game's request and sends it to every controller.
void vi_callback();

// The user interface or the renderer's inspector has the input; the game then sees a controller
// at rest.
bool is_game_input_blocked();

// One binding as an analog value in [0, 1] and as a digital state.
float get_input_field_value(InputField binding);
bool is_input_field_pressed(InputField binding);
// Both slots of one input of one table: values summed and clamped to [0, 1], pressed when either
// slot is.
float get_input_value(int input, InputDevice device);
bool is_input_pressed(int input, InputDevice device);

// A binding axis id (+/-(SDL axis + 1)) summed over all controllers, in [0, 1]. A suppressible
// read of the right stick gives 0 while the patch code suppresses it.
float get_controller_axis_value(int axis_id, bool suppressible);

// The joystick dead-zone option applied to each axis: values inside it read 0, the rest is
// stretched back to the full range. A dead zone of 100 % or more leaves nothing live.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y);

} // namespace zorvek
