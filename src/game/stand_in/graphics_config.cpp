/*
 * Keeps the current graphics settings behind a mutex and answers queries about frame rate,
 * resolution scale and elapsed time.
 */
#include "kavrin/renderer/graphics_config.hpp"

#include <chrono>
#include <mutex>

namespace kavrin::renderer {
namespace {

std::mutex config_mutex;
GraphicsConfig current_config;

} // namespace

void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock{config_mutex};
    current_config = config;
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock{config_mutex};
    return current_config;
}

} // namespace kavrin::renderer

namespace kavrin {
namespace {

// Taken during static initialisation, so elapsed time does not depend on when it is first asked
// for.
const auto start_time = std::chrono::steady_clock::now();

} // namespace

int get_target_framerate(int original) {
    // This is a copy, so the lock is already released when the option is examined. Manual with a
    // value of 90 gives 90 whatever `original` is.
    auto config = renderer::get_graphics_config();
    switch (config.rr_option) {
    case renderer::RefreshRate::Display:
        return get_display_refresh_rate();
    case renderer::RefreshRate::Manual:
        return config.rr_manual_value;
    default:
        return original;
    }
}

int get_display_refresh_rate() {
    return 60;
}

float get_resolution_scale() {
    return 1.0f;
}

uint64_t time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_time)
        .count();
}

} // namespace kavrin
