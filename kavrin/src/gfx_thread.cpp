#include "fatal.hpp"
#include "graphics_internal.hpp"
#include "kavrin/audio.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "kavrin/runtime.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "service_queue.hpp"
#include "zorvek/runtime_state.hpp"

#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>

namespace kavrin {
namespace {

constexpr auto gfx_wait = std::chrono::milliseconds(1);

moodycamel::BlockingConcurrentQueue<GraphicsAction>& graphics_actions() {
    return service_queue<GraphicsAction>();
}

// Null ends the SP Task Thread.
moodycamel::BlockingConcurrentQueue<const OSTask*>& sp_tasks() {
    return service_queue<const OSTask*>();
}

struct GraphicsThreads {
    std::thread gfx;
    std::thread sp_task;
};
GraphicsThreads threads;

bool exit_requested() {
    return (zorvek::exit_flag().load() & zorvek::exit_requested_bit) != 0;
}

// Applies one action on the Gfx Thread.
class GfxActionHandler {
public:
    explicit GfxActionHandler(renderer::RendererContext& context)
        : context_(context), applied_(renderer::get_graphics_config()) {}

    void operator()(const SpTaskAction& action) {
        if (zorvek::is_game_started() && !instant_present_) {
            context_.enable_instant_present();
            instant_present_ = true;
        }
        // The game learns that its task is done before the display list is processed.
        post_event(OsEvent::sp, EventKind::sp_task_done);
        context_.send_dl(&action.task);
        post_event(OsEvent::dp, EventKind::dp);
    }
    void operator()(const ScreenUpdateAction& action) {
        *renderer::get_vi_regs() = action.registers;
        context_.update_screen();
        kept_renderer_values().display_refresh_rate.store(context_.get_display_framerate());
        kept_renderer_values().resolution_scale.store(context_.get_resolution_scale());
    }
    void operator()(const UpdateConfigAction&) {
        renderer::GraphicsConfig requested = renderer::get_graphics_config();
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
    kept.chosen_api.store(context->get_chosen_api());
    if (!context->valid()) {
        kept.setup_result.store(context->get_setup_result());
        kept.renderer_up.store(false);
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
    GfxActionHandler handler{*context};
    started.release();

    GraphicsAction action;
    while (!exit_requested()) {
        if (graphics_actions().wait_dequeue_timed(action, gfx_wait)) {
            std::visit(handler, action);
        }
    }
    // The renderer goes down only after the main loop stopped using the window.
    zorvek::shutdown_semaphore().acquire();
    context->shutdown();
}

void task_thread_func(uint8_t* rdram, std::binary_semaphore& started) {
    name_current_thread("SP Task Thread");
    started.release();
    const OSTask* task;
    while (true) {
        sp_tasks().wait_dequeue(task);
        if (task == nullptr) {
            return;
        }
        auto run_task = rsp_task_runner().run_task;
        if (run_task == nullptr || !run_task(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            KAVRIN_QUICK_EXIT(1);
        }
        post_event(OsEvent::sp, EventKind::sp_task_done);
    }
}

void stop_task_thread() {
    sp_tasks().enqueue(nullptr);
    threads.sp_task.join();
}

} // namespace

void push_graphics_action(GraphicsAction action) {
    graphics_actions().enqueue(std::move(action));
}

std::optional<GraphicsAction> pop_graphics_action(std::chrono::microseconds timeout) {
    GraphicsAction action;
    if (graphics_actions().wait_dequeue_timed(action, timeout)) {
        return action;
    }
    return std::nullopt;
}

void submit_rsp_task(uint8_t* rdram, zorvek::gpr task) {
    auto record = reinterpret_cast<const OSTask*>(zorvek::host_pointer(rdram, task));
    if (zorvek::load_u32(rdram, task) == zorvek::task_type_graphics) {
        SpTaskAction action;
        std::memcpy(&action.task, record, sizeof(OSTask));
        push_graphics_action(action);
    } else {
        sp_tasks().enqueue(record);
    }
}

void osSpTaskStartGo_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    submit_rsp_task(rdram, ctx->r4);
}

void start_graphics_threads(uint8_t* rdram, zorvek::WindowHandle window) {
    std::binary_semaphore gfx_started{0};
    std::binary_semaphore task_started{0};
    threads.gfx = std::thread(gfx_thread_func, rdram, window, std::ref(gfx_started));
    threads.sp_task = std::thread(task_thread_func, rdram, std::ref(task_started));
    gfx_started.acquire();
    task_started.acquire();
    if (kept_renderer_values().renderer_up.load()) {
        start_vi_thread();
        return;
    }
    // Nothing is left running that could touch guest memory when the process ends.
    threads.gfx.join();
    stop_task_thread();
    std::string text = setup_error_message(renderer_setup_result(), chosen_graphics_api());
    if (!text.empty()) {
        error_handling::message_box(text.c_str());
    }
    std::fputs("Failed to initialize the renderer\n", stderr);
    KAVRIN_QUICK_EXIT(1);
}

void stop_graphics_threads() {
    threads.gfx.join();
    join_vi_thread();
    stop_task_thread();
}

void start_runtime(uint8_t* rdram, zorvek::WindowHandle window) {
    mark_game_start_thread();
    start_graphics_threads(rdram, window);
    start_timer_thread();
    set_audio_frequency(48000);
    start_cleanup_thread();
}

} // namespace kavrin
