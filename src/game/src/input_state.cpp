// No input device is read yet: aiming deltas and the camera stick are at rest.
#include "zorvek/game/input_state.hpp"

#include <atomic>

namespace zorvek {
namespace {

std::atomic<bool> right_analog_suppressed{false};

} // namespace

void get_gyro_deltas(float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
}

void get_mouse_deltas(float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
}

void get_right_analog_inputs(float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
}

void set_right_analog_suppressed(bool suppressed) {
    right_analog_suppressed.store(suppressed, std::memory_order_relaxed);
}

} // namespace zorvek
