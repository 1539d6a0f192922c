// The spine of the user interface: the one UI state, made by the renderer's init hook, driven once
// per presented frame by its draw hook and destroyed by its deinit hook; the stack of shown
// contexts; the queue through which other threads hand SDL events and UI work to the frame.
//
// Threads: the hooks run on the renderer's threads (the draw hook on the present thread, which is
// then the UI thread); queue_event and post_ui_task on any thread; show, hide and the queries on
// the UI thread and on game threads. The draw hook holds the UI mutex for the whole frame and every
// shown context's lock right after it, so no other thread changes a shown document meanwhile.
#pragma once

#include "zorvek/ui/core/ids.hpp"

#include <functional>
#include <memory>

union SDL_Event;

namespace zorvek {
struct UiServices;
}

namespace quarn {
struct RenderCommandList;
struct RenderDevice;
struct RenderFramebuffer;
struct RenderInterface;
} // namespace quarn

namespace uidoc {
class RenderInterface;
}

namespace zorvekui {

// What draws the UI into the renderer's frames: made by the init hook, started and ended around
// each frame's drawing.
class UiRenderer {
public:
    virtual ~UiRenderer() = default;
    virtual void init(quarn::RenderInterface* render_interface, quarn::RenderDevice* device) = 0;
    virtual void start(quarn::RenderCommandList* command_list, int width, int height) = 0;
    virtual void end(quarn::RenderCommandList* command_list, quarn::RenderFramebuffer* framebuffer) = 0;
    virtual uidoc::RenderInterface& get_rml_interface() = 0;
};
using UiRendererFactory = std::unique_ptr<UiRenderer> (*)();
// The init hook makes its renderer with the factory; without one it makes no UI.
void set_ui_renderer_factory(UiRendererFactory factory);

// Stores the three hooks in the renderer's hook slots.
void register_renderer_hooks();
void init_hook(quarn::RenderInterface* render_interface, quarn::RenderDevice* device);
void draw_hook(quarn::RenderCommandList* command_list, quarn::RenderFramebuffer* framebuffer);
void deinit_hook();

// Copies the event for the next frame. Any thread.
void queue_event(const SDL_Event& event);
// Runs the task at the start of the next frame, under the UI mutex, before that frame's events.
// False, and nothing queued, while no UI exists. Any thread.
bool post_ui_task(std::function<void()> task);

// Whether the calling thread is running the UI's frame (its tasks, events, updates and listeners).
bool is_in_ui_frame();

// Show and hide close the thread's open context around their work and open it again after. They
// do nothing while no UI exists.
void show_context(ContextId id);
void hide_context(ContextId id);
void hide_all_contexts();
// False while no UI exists.
bool is_context_shown(ContextId id);
bool is_context_capturing_input();
bool is_context_capturing_mouse();
// Switches to mouse mode at the next frame (the shell calls it from the main thread).
void set_mouse_active();

// Fills the members of the shell's UI services that this layer provides: queue_event,
// is_context_capturing_input and set_mouse_active.
void fill_ui_services(zorvek::UiServices& services);

// The program's error box, then "[ERROR] <text>" on stdout.
void message_box(const char* text);

} // namespace zorvekui
