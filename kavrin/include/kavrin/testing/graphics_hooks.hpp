// Test support: the Gfx Thread's queue and the video interface, driven without their threads.
#pragma once

#include "kavrin/graphics.hpp"

#include <chrono>
#include <optional>

namespace kavrin {

// Takes the next action (tests that run without a Gfx Thread).
std::optional<GraphicsAction> pop_graphics_action(std::chrono::microseconds timeout);

// Back to the state at program start.
void reset_video_state();

} // namespace kavrin
