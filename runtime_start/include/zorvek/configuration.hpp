// The start-up record the program's start hands to zorvek::start: the program's version, the window
// (when the program already has one), every callback group and the event flags.
#pragma once

#include "kavrin/callbacks.hpp"
#include "kavrin/error_handling.hpp"
#include "kavrin/events.hpp"
#include "rsp/rsp.hpp"
#include "zorvek/game_entry.hpp"
#include "zorvek/mods/mod_context.hpp"
#include "zorvek/version.hpp"

#include <cstdint>
#include <vector>

namespace zorvek {

// Loads the enabled mods of the starting game into guest memory from `load_address` and sets
// `ram_used` to the bytes their code takes there; empty when every mod loaded. The mod loader sits
// above the runtime, so the program hands it over. Game start thread, under mods::mod_mutex().
using ModLoaderCallback = std::vector<mods::ModLoadFailure> (*)(const GameEntry& entry, uint8_t* rdram,
                                                                uint32_t load_address, uint32_t& ram_used);

struct Configuration {
    Version project_version;
    WindowHandle window_handle;
    RspCallbacks rsp_callbacks;
    kavrin::RendererCallbacks renderer_callbacks;
    kavrin::AudioCallbacks audio_callbacks;
    kavrin::InputCallbacks input_callbacks;
    kavrin::GfxCallbacks gfx_callbacks;
    kavrin::EventsCallbacks events_callbacks;
    kavrin::ErrorHandlingCallbacks error_handling_callbacks;
    kavrin::ThreadsCallbacks threads_callbacks;
    // Per event kind (kavrin::EventKind order): a posted message waits for room in a full queue.
    kavrin::EventFlags event_flags{};
    // None: a game that takes mods starts without them, saying so.
    ModLoaderCallback load_mods = nullptr;
};

} // namespace zorvek
