// The callback groups through which the OS layer reaches the shell and the runtime's own task
// runner. The runtime start stores them once with set_callbacks, on the main thread before any
// OS-layer thread exists; afterwards they are only read, so no lock guards them. Every member is a
// plain function pointer that may be null; the comment on each says on which thread it is called.
#pragma once

#include "kavrin/error_handling.hpp"
#include "kavrin/thread_record.hpp"
#include "zorvek/context.hpp"
#include "zorvek/game_entry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct OSTask;

namespace kavrin {

namespace renderer {
class RendererContext;
enum class GraphicsApi : int32_t;
} // namespace renderer

// The runtime's own signal-processor task runner.
struct RspTaskRunner {
    // Once, on the graphics thread, after the renderer context came up.
    void (*init)() = nullptr;
    // Every non-graphics task, on the task thread; false when the task failed. Must be set.
    bool (*run_task)(uint8_t* rdram, const OSTask* task) = nullptr;
};

struct RendererCallbacks {
    // Once, on the graphics thread; the caller owns the result. Must be set.
    std::unique_ptr<renderer::RendererContext> (*create_render_context)(uint8_t* rdram,
                                                                        zorvek::WindowHandle window,
                                                                        bool developer_mode) = nullptr;
    // Set-up error messages; without it the built-in names are used.
    std::string (*get_graphics_api_name)(renderer::GraphicsApi api) = nullptr;
};

struct AudioCallbacks {
    // Game threads: `count` signed 16-bit samples (channel pairs) in guest memory.
    void (*queue_samples)(int16_t* samples, size_t count) = nullptr;
    // Game threads: input-rate stereo frames queued beyond one sixtieth of a second.
    uint32_t (*get_frames_remaining)() = nullptr;
    // Game threads and the runtime start.
    void (*set_frequency)(uint32_t rate) = nullptr;
};

// What get_connected_device_info reports for one controller port.
struct ConnectedDeviceInfo {
    uint32_t device = 0; // 0 none, 1 standard controller, other values another device
    uint32_t pak = 0;    // 0 none, 1 rumble pak, other values another accessory
};

struct InputCallbacks {
    // Game threads, at each controller read start: sample the devices once.
    void (*poll_input)() = nullptr;
    // Game threads: the state of one port; false when the port gives no input.
    bool (*get_n64_input)(int port, uint16_t* buttons, float* x, float* y) = nullptr;
    // Game threads.
    void (*set_rumble)(int port, bool on) = nullptr;
    // Game threads.
    ConnectedDeviceInfo (*get_connected_device_info)(int port) = nullptr;
};

// Called by the runtime start itself on the main thread; stored with the others for completeness.
struct GfxCallbacks {
    void* (*create_gfx)() = nullptr;
    zorvek::WindowHandle (*create_window)(void* user_data) = nullptr;
    void (*update_gfx)(void* user_data) = nullptr;
};

struct EventsCallbacks {
    // The video thread, at the end of every video interrupt.
    void (*vi_callback)() = nullptr;
    // Once, on the graphics thread, after the renderer context came up.
    void (*gfx_init_callback)() = nullptr;
    // The game thread that starts a graphics task, right after handing it on, with that thread's
    // guest memory and context: a point where guest code may be called.
    zorvek_func* gfx_task_callback = nullptr;
};

struct ThreadsCallbacks {
    // On the new host thread of each guest thread, before its first turn: the host thread's name.
    std::string (*get_game_thread_name)(ThreadRecord thread) = nullptr;
};

// Stores every group and hands the error-handling group to the fatal-error path.
void set_callbacks(const RspTaskRunner& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const GfxCallbacks& gfx, const EventsCallbacks& events,
                   const ErrorHandlingCallbacks& error_handling, const ThreadsCallbacks& threads);

// The stored groups (all members null before set_callbacks).
const RspTaskRunner& rsp_task_runner();
const RendererCallbacks& renderer_callbacks();
const AudioCallbacks& audio_callbacks();
const InputCallbacks& input_callbacks();
const GfxCallbacks& gfx_callbacks();
const EventsCallbacks& events_callbacks();
const ThreadsCallbacks& threads_callbacks();

} // namespace kavrin
