/*
 * Keeps one copy of the host's callback sets and hands out references to it. set_callbacks
 * replaces the whole copy in place without a lock, so it has to finish before another thread calls
 * a getter.
 */
#include "kavrin/callbacks.hpp"

namespace kavrin {
namespace {

struct StoredCallbacks {
    RspTaskRunner rsp;
    RendererCallbacks renderer;
    AudioCallbacks audio;
    InputCallbacks input;
    GfxCallbacks gfx;
    EventsCallbacks events;
    ThreadsCallbacks threads;
};

StoredCallbacks& stored() {
    static StoredCallbacks instance;
    return instance;
}

} // namespace

void set_callbacks(const RspTaskRunner& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const GfxCallbacks& gfx, const EventsCallbacks& events,
                   const ErrorHandlingCallbacks& error_handling, const ThreadsCallbacks& threads) {
    // The braces fill the members by position, so this list must follow the member order of
    // StoredCallbacks. The error-handling set is not kept here but passed on.
    stored() = StoredCallbacks{rsp, renderer, audio, input, gfx, events, threads};
    error_handling::set_callbacks(error_handling);
}

const RspTaskRunner& rsp_task_runner() {
    return stored().rsp;
}
const RendererCallbacks& renderer_callbacks() {
    return stored().renderer;
}
const AudioCallbacks& audio_callbacks() {
    return stored().audio;
}
const InputCallbacks& input_callbacks() {
    return stored().input;
}
const GfxCallbacks& gfx_callbacks() {
    return stored().gfx;
}
const EventsCallbacks& events_callbacks() {
    return stored().events;
}
const ThreadsCallbacks& threads_callbacks() {
    return stored().threads;
}

} // namespace kavrin
