// The "Gfx Thread": creates the renderer context, reports whether it came up, then applies the
// queued graphics actions until the exit flag is set; the renderer goes down after the shutdown
// semaphore.
#pragma once

#include "zorvek/game_entry.hpp"

#include <cstdint>
#include <semaphore>
#include <thread>

namespace kavrin {

// Starts the thread; `started` is released once the renderer is up or has failed
// (kept_renderer_values says which). A failed thread leaves by itself.
std::thread launch_gfx_thread(uint8_t* rdram, zorvek::WindowHandle window, std::binary_semaphore& started);

} // namespace kavrin
