// What the graphics thread needs of the renderer. One context per run, created through the shell's
// create_render_context callback and used only on the graphics thread.
#pragma once

#include "kavrin/renderer/graphics_config.hpp"

#include <cstdint>
#include <memory>

struct OSTask;

namespace zorvek {
struct WindowHandle;
}

namespace kavrin::renderer {

// Set-up results of a renderer context.
enum class SetupResult : int {
    success = 0,
    dynamic_library_error = 1,
    graphics_api_not_supported = 2,
    graphics_api_init_error = 3,
    graphics_device_not_found = 4,
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    // True when the renderer came up.
    virtual bool valid() = 0;
    // A SetupResult value; asked when not valid.
    virtual int get_setup_result() = 0;
    // The GraphicsApi value actually used.
    virtual int get_chosen_api() = 0;
    // Applies what changed between the records; false when nothing did.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    // From now on presents each frame as soon as it is ready.
    virtual void enable_instant_present() = 0;
    // Interprets the display list of the task (a copy the caller owns); returns when done.
    virtual void send_dl(const OSTask* task) = 0;
    // Presents, reading the register block of get_vi_regs.
    virtual void update_screen() = 0;
    // Stops the renderer's own threads; once, before destruction.
    virtual void shutdown() = 0;
    virtual int get_display_framerate() = 0;
    virtual float get_resolution_scale() = 0;
};

// The context from the renderer callback group's create_render_context; fatal when the shell did
// not register it.
std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, zorvek::WindowHandle window,
                                                       bool developer_mode);

} // namespace kavrin::renderer
