// What the host functions for patch code read of the input devices: the aiming deltas sampled at
// the last input poll and the camera stick. Game threads.
#pragma once

namespace zorvek {

// Gyro and mouse aiming deltas since the last poll, scaled by their sensitivities.
void get_gyro_deltas(float* x, float* y);
void get_mouse_deltas(float* x, float* y);
// The controllers' right stick, after the joystick dead zone, whatever the bindings say.
void get_right_analog_inputs(float* x, float* y);
// While set, right-stick bindings of the game's inputs read 0; the camera stick above still reads.
void set_right_analog_suppressed(bool suppressed);

} // namespace zorvek
