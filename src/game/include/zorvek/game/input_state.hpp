// What the host functions for patch code read of the input devices: the aiming deltas sampled at
// the last input poll and the camera stick. Game threads.
#pragma once

namespace zorvek {

// Gyro and mouse aiming deltas since the last poll, scaled by their sensitivities.
void get_gyro_deltas(float* x, float* y);
void get_mouse_deltas(float* x, float* y);
// The controllers' right stick, after the joystick dead zone; 0 while suppressed.
void get_right_analog_inputs(float* x, float* y);
void set_right_analog_suppressed(bool suppressed);

} // namespace zorvek
