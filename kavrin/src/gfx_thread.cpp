/*
 * Creates the renderer on a thread of its own and applies queued graphics actions to it one at a
 * time. The set-up result goes into the kept renderer values before the started semaphore is
 * released, so the thread that waits for it can read the outcome. After the exit bit is seen, the
 * renderer stays up until the shutdown semaphore is signalled.
 */
#include "gfx_thread.hpp"

#include "graphics_actions.hpp"
#include "graphics_internal.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "kavrin/thread_name.hpp"
#include "zorvek/runtime_state.hpp"

namespace kavrin {
namespace {

constexpr auto gfx_wait = std::chrono::milliseconds(1);

bool exit_requested() {
    return (zorvek::exit_flag().load() & zorvek::exit_requested_bit) != 0;
}

// Applies one action on the Gfx Thread.
class GfxActionHandler {
public:
    explicit GfxActionHandler(renderer::RendererContext& context)
        : context_(context), applied_(renderer::get_graphics_config()) {}

    void operator()(const SpTaskAction& action) {
        // Done once, at the first task that arrives after the game has started; instant_present_
        // spares later tasks the call.
        if (zorvek::is_game_started() && !instant_present_) {
            context_.enable_instant_present();
            instant_present_ = true;
        }
        // The game learns that its task is done before the display list is processed.
        post_event(OsEvent::sp, EventKind::sp_task_done);
        context_.send_dl(&action.task);
        // Posted only after send_dl has returned, so the game gets the two messages of a task in a
        // fixed order.
        post_event(OsEvent::dp, EventKind::dp);
    }
    void operator()(const ScreenUpdateAction& action) {
        *renderer::get_vi_regs() = action.registers;
        context_.update_screen();
        // Refreshed with each presented screen, so the kept values are as old as the last screen
        // update.
        kept_renderer_values().display_refresh_rate.store(context_.get_display_framerate());
        kept_renderer_values().resolution_scale.store(context_.get_resolution_scale());
    }
    void operator()(const UpdateConfigAction&) {
        renderer::GraphicsConfig requested = renderer::get_graphics_config();
        // applied_ moves on only when the context returns true; after a false, the next action
        // passes the same old configuration for comparison again.
        if (context_.update_config(applied_, requested)) {
            applied_ = requested;
        }
    }

private:
    renderer::RendererContext& context_;
    renderer::GraphicsConfig applied_;
    bool instant_present_ = false;
};

void gfx_thread_func(uint8_t* rdram, zorvek::WindowHandle window, std::binary_semaphore& started) {
    name_current_thread("Gfx Thread");
    bool developer_mode = renderer::get_graphics_config().developer_mode;
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, developer_mode);
    KeptRendererValues& kept = kept_renderer_values();
    if (context == nullptr) {
        // A factory that could not build a renderer at all: the API that runs here did not come up.
        kept.chosen_api.store(static_cast<int>(renderer::GraphicsApi::Vulkan));
        kept.setup_result.store(static_cast<int>(renderer::SetupResult::graphics_api_init_error));
        kept.renderer_up.store(false);
        started.release();
        return;
    }
    kept.chosen_api.store(context->get_chosen_api());
    if (!context->valid()) {
        kept.setup_result.store(context->get_setup_result());
        kept.renderer_up.store(false);
        // The unusable context is destroyed on this thread before the waiting starter is let go.
        context.reset();
        started.release();
        return;
    }
    kept.setup_result.store(0);
    kept.renderer_up.store(true);
    if (auto callback = events_callbacks().gfx_init_callback) {
        callback();
    }
    if (auto init = rsp_task_runner().init) {
        init();
    }
    // One handler serves the whole loop: std::visit picks the overload by the action's type, and
    // its state lasts from one action to the next.
    GfxActionHandler handler{*context};
    // Comes after both start-up callbacks, so they have finished when the starter goes on. The
    // failure paths release it as well; otherwise the starter would wait forever.
    started.release();

    while (!exit_requested()) {
        // An empty result only leads back to the exit check, which is why the wait is short.
        // Actions still queued when the exit bit is seen are not applied.
        if (std::optional<GraphicsAction> action = pop_graphics_action(gfx_wait)) {
            std::visit(handler, *action);
        }
    }
    // The renderer goes down only after the main loop stopped using the window.
    zorvek::shutdown_semaphore().acquire();
    context->shutdown();
}

} // namespace

std::thread launch_gfx_thread(uint8_t* rdram, zorvek::WindowHandle window, std::binary_semaphore& started) {
    return std::thread(gfx_thread_func, rdram, window, std::ref(started));
}

} // namespace kavrin
