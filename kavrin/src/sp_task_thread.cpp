/*
 * Splits guest signal-processor tasks by type. A graphics task is copied and pushed as a graphics
 * action; any other task goes as a pointer through a queue to a thread that runs it and then posts
 * the SP event. A null pointer in the same queue ends that thread.
 */
#include "sp_task_thread.hpp"

#include "fatal.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/thread_name.hpp"
#include "service_queue.hpp"

#include <cstdio>
#include <cstring>

namespace kavrin {
namespace {

// Null ends the SP Task Thread.
struct SpTaskQueue {
    using Element = const OSTask*;
};

moodycamel::BlockingConcurrentQueue<const OSTask*>& sp_tasks() {
    return service_queue<SpTaskQueue>();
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
        // A missing or failing runner ends the process, so no completion event is posted for a
        // task that did not run.
        auto run_task = rsp_task_runner().run_task;
        if (run_task == nullptr || !run_task(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            KAVRIN_QUICK_EXIT(1);
        }
        post_event(OsEvent::sp, EventKind::sp_task_done);
    }
}

} // namespace

std::thread launch_sp_task_thread(uint8_t* rdram, std::binary_semaphore& started) {
    return std::thread(task_thread_func, rdram, std::ref(started));
}

void stop_sp_task_thread(std::thread& thread) {
    sp_tasks().enqueue(nullptr);
    thread.join();
}

void submit_rsp_task(uint8_t* rdram, zorvek::gpr task) {
    auto record = reinterpret_cast<const OSTask*>(zorvek::host_pointer(rdram, task));
    if (zorvek::load_u32(rdram, task) == zorvek::task_type_graphics) {
        SpTaskAction action;
        // The copy detaches a graphics task from later guest writes; the other branch queues the
        // guest record itself, which must stay as it is until the thread has run it.
        std::memcpy(&action.task, record, sizeof(OSTask));
        push_graphics_action(action);
    } else {
        sp_tasks().enqueue(record);
    }
}

void osSpTaskStartGo_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    const zorvek::gpr task = zorvek::sign_extend_address(zorvek::arg_u32(rdram, *ctx, 0));
    // Taken before the task is handed over, so the choice does not depend on what happens to the
    // record afterwards.
    const bool graphics = zorvek::load_u32(rdram, task) == zorvek::task_type_graphics;
    submit_rsp_task(rdram, task);
    if (auto callback = events_callbacks().gfx_task_callback; graphics && callback != nullptr) {
        callback(rdram, ctx);
    }
}

} // namespace kavrin
