// The start-up record the program's start hands to zorvek::start: the program's version, the window
// (when the program already has one), every callback group and the event flags.
#pragma once

#include "kavrin/callbacks.hpp"
#include "kavrin/error_handling.hpp"
#include "kavrin/events.hpp"
#include "rsp/rsp.hpp"
#include "zorvek/game_entry.hpp"
#include "zorvek/version.hpp"

namespace zorvek {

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
};

} // namespace zorvek
