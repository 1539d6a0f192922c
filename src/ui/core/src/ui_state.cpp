/*
 * Runs the UI from the renderer's hooks. Init builds the state aside, publishes it under the UI
 * mutex, then loads the style sheet and the menus' documents; each draw runs posted tasks, routes
 * input, updates the shown contexts and renders; deinit destroys the contexts, then the state.
 * Other threads hand over events and tasks through two queues that need no lock, or take the UI
 * mutex to show, hide and query contexts. That mutex comes before a context's own lock, so a
 * caller's open context is closed around show and hide.
 */
#include "zorvek/ui/core/ui_state.hpp"

#include "context_internal.hpp"
#include "lumarc/render_hooks.hpp"
#include "ui_state_record.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/pumped_system_interface.hpp"
#include "zorvek/ui/core/render_interface.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"

#include <algorithm>
#include <atomic>
#include <concurrentqueue/concurrentqueue.h>

namespace zorvekui {

namespace {

// Owns the state although it is a raw pointer: init_hook releases a unique_ptr into it, and
// deinit_hook or a later init_hook takes it back to delete it.
UIState* state_pointer = nullptr; // under the UI mutex
// Whether a UI exists, for the queues' producers, which take no lock.
std::atomic<bool> ui_alive{false};
UiRendererFactory renderer_factory = nullptr;
UiStartup& startup() {
    static UiStartup what;
    return what;
}
// Set after the change and cleared before the read, so a change during a read is read again.
std::atomic<bool> capture_stale{true};

// 1024 is the initial capacity, not a limit: enqueue allocates more when it is used up. Order is
// kept per producing thread, not between threads.
moodycamel::ConcurrentQueue<SDL_Event>& event_queue() {
    static moodycamel::ConcurrentQueue<SDL_Event> queue{1024};
    return queue;
}

moodycamel::ConcurrentQueue<std::function<void()>>& task_queue() {
    static moodycamel::ConcurrentQueue<std::function<void()>> queue{64};
    return queue;
}

// Font faces in the assets folder; one that does not load is skipped.
constexpr std::pair<const char*, bool> font_faces[] = {
    {"LatoLatin-Regular.ttf", false}, {"ChiaroNormal.otf", false},
    {"ChiaroBold.otf", false},        {"LatoLatin-Italic.ttf", false},
    {"LatoLatin-Bold.ttf", false},    {"LatoLatin-BoldItalic.ttf", false},
    {"NotoEmoji-Regular.ttf", true},  {"promptfont/promptfont.ttf", false},
};

void show_in_state(UIState& state, ContextId id) {
    const bool twice = std::any_of(state.shown_contexts.begin(), state.shown_contexts.end(),
                                   [&](const ShownContext& shown) { return shown.id == id; });
    if (twice)
        message_box("Attemped to show the same context twice");
    uidoc::Document* document = id.get_document();
    // True when the lock was taken here and must be given back. In a frame the context is held
    // until the frame ends instead, and a context this thread has open is locked already.
    const bool locked = lock_for_document_work(id);
    state.shown_contexts.push_back({id, document});
    set_context_shown(id, true);
    note_capture_change();
    state.context->pull_to_front(document);
    document->show();
    // The context's lock is not recursive, so it must be free before the open below takes it. Off
    // the frame that open also takes the UI mutex again, since the context now counts as shown.
    if (locked)
        unlock_after_document_work(id);
    // Open, not just locked: the focus event's listener opens the element's context, which must
    // find it open already rather than wait on its own lock.
    if (Element* autofocus = id.get_autofocus_element()) {
        id.open();
        autofocus->focus();
        id.close();
    }
}

// The context leaves the shown ones; its document hides under its lock.
void hide_document(const ShownContext& shown) {
    const bool locked = lock_for_document_work(shown.id);
    set_context_shown(shown.id, false);
    shown.document->hide();
    if (locked)
        unlock_after_document_work(shown.id);
}

void hide_in_state(UIState& state, ContextId id) {
    const size_t removed =
        std::erase_if(state.shown_contexts, [&](const ShownContext& shown) { return shown.id == id; });
    if (removed == 0)
        message_box("Attemped to hide a context that isn't shown");
    note_capture_change();
    hide_document({id, id.get_document()});
}

// Closes the thread's open context around the work, which takes the UI mutex.
template <typename Work>
void with_own_context_closed(Work&& work) {
    // Waiting for the UI mutex with a context's lock held could deadlock with the frame, which
    // takes them the other way round.
    ContextId reopen = try_close_current_context();
    {
        std::lock_guard lock(ui_mutex());
        if (UIState* state = ui_state())
            work(*state);
    }
    // Reopened after the mutex is released, so that open picks its locks afresh: a context that
    // has just been shown now needs the UI mutex as well as its own lock.
    if (!(reopen == ContextId::none()))
        reopen.open();
}

template <typename Flag>
bool any_shown_context(Flag flag) {
    std::lock_guard lock(ui_mutex());
    UIState* state = ui_state();
    if (state == nullptr)
        return false;
    for (const ShownContext& shown : state->shown_contexts) {
        if (flag(ContextId(shown.id)))
            return true;
    }
    return false;
}

} // namespace

UIState* ui_state() {
    return state_pointer;
}

// Call with the UI mutex held. The flags are ORed over the shown contexts: if one captures just
// input and another just the mouse, both come out true.
CaptureFlags capture_flags(UIState& state) {
    if (capture_stale.exchange(false)) {
        state.capture = {};
        for (const ShownContext& shown : state.shown_contexts) {
            ContextId id = shown.id;
            state.capture.input = state.capture.input || id.captures_input();
            state.capture.mouse = state.capture.mouse || id.captures_mouse();
        }
    }
    return state.capture;
}

void note_capture_change() {
    capture_stale.store(true);
}

void set_ui_renderer_factory(UiRendererFactory factory) {
    renderer_factory = factory;
}

void register_renderer_hooks() {
    // A factory set earlier is kept; the default fills in when there is none.
    if (renderer_factory == nullptr)
        renderer_factory = make_lumarc_ui_renderer;
    Lumarc::setRenderHooks(init_hook, draw_hook, deinit_hook);
}

void init_hook(quarn::RenderInterface* render_interface, quarn::RenderDevice* device) {
    if (renderer_factory == nullptr)
        return;
    auto state = std::make_unique<UIState>();
    state->system_interface = std::make_unique<PumpedSystemInterface>();
    state->renderer = renderer_factory();
    state->renderer->init(render_interface, device);
    // The context takes its size from the first frame's framebuffer.
    state->context = std::make_unique<uidoc::Context>("main", 0, 0, state->renderer->get_rml_interface(),
                                                      *state->system_interface);
    state->context->set_event_listener_instancer(&state->instancer);
    for (const CustomElement& element : startup().elements)
        state->context->register_element_instancer(element.tag, element.instancer);
    // All menus exist and have registered their events before the first one makes its bindings,
    // and all of that precedes the loading of documents.
    for (MenuFactory make_menu : startup().menus) {
        state->menus.push_back(make_menu());
        state->menus.back()->register_events(state->instancer);
    }
    for (const auto& menu : state->menus)
        menu->make_bindings(*state->context);
    for (const auto& [file, fallback] : font_faces)
        state->context->load_font_face(zorvek::get_asset_path(file).string(), fallback);
    // Declared outside the locked block, so that an earlier state is destroyed when this function
    // returns, not with the mutex held.
    std::unique_ptr<UIState> previous;
    {
        std::lock_guard lock(ui_mutex());
        previous.reset(state_pointer);
        state_pointer = state.release();
        set_main_context(state_pointer->context.get());
        reset_key_repeat();
        note_capture_change();
        ui_alive.store(true);
    }
    // Must come before the documents, because create_context gives a new document whichever sheet
    // is registered at that moment.
    load_style_sheet(zorvek::get_asset_path("zorvek.rcss"));
    // The pointers are copied so that load_document runs without the UI mutex. They stay valid
    // because the state owns the controllers.
    std::vector<MenuController*> menus;
    {
        std::lock_guard lock(ui_mutex());
        for (const auto& menu : state_pointer->menus)
            menus.push_back(menu.get());
    }
    for (MenuController* menu : menus)
        menu->load_document();
    if (startup().after_documents != nullptr)
        startup().after_documents();
}

// Set this before init_hook runs: it reads the elements and menus once, while draw_hook looks its
// functions up on each frame.
void set_ui_startup(UiStartup what) {
    startup() = std::move(what);
}

const UiStartup& ui_startup() {
    return startup();
}

void draw_hook(quarn::RenderCommandList* command_list, quarn::RenderFramebuffer* framebuffer) {
    // Held for the whole frame, so a show or hide from another thread waits until the frame is
    // over.
    std::lock_guard lock(ui_mutex());
    UIState* state = ui_state();
    if (state == nullptr)
        return;
    const UiStartup& hooks = startup();
    // Done before the frame's holds begin, so show_context locks and releases the launcher itself,
    // and the loop below then holds it with the rest.
    if (state->shown_contexts.empty() && !zorvek::is_game_started() &&
        hooks.get_launcher_context_id != nullptr) {
        ContextId launcher = hooks.get_launcher_context_id();
        if (launcher.exists())
            show_context(launcher);
    }
    // From here to end_frame_holds, opening a held context on this thread just selects it, without
    // locking.
    begin_frame_holds();
    for (const ShownContext& shown : state->shown_contexts)
        hold_for_frame(shown.id);

    std::function<void()> task;
    // Tasks run on this thread, under the mutex and the holds, and before events are routed. The
    // loop goes on until the queue is empty, so a task posted by a task can run in the same frame.
    while (task_queue().try_dequeue(task))
        task();
    if (hooks.frame_start != nullptr)
        hooks.frame_start();
    FrameInput input;
    for (auto menu_context : {hooks.get_config_context_id, hooks.get_config_sub_menu_context_id}) {
        if (menu_context != nullptr && is_context_shown(menu_context()))
            input.menu_open = true;
    }
    SDL_Event event;
    while (event_queue().try_dequeue(event))
        route_event(*state, event, input);
    finish_frame_input(*state, input);

    if (!state->shown_contexts.empty()) {
        // Updates may show and hide contexts: walk a copy of the stack as it stood.
        const std::vector<ShownContext> shown_now = state->shown_contexts;
        for (const ShownContext& shown : shown_now) {
            ContextId id = shown.id;
            // A context hidden by an earlier one's updates is still held by the frame, so opening
            // it here takes no lock.
            id.open();
            id.process_updates();
            id.close();
        }
        const int width = int(framebuffer->getWidth());
        const int height = int(framebuffer->getHeight());
        // A minimised window's frame has no pixels to draw into (its projection would divide by 0).
        if (width > 0 && height > 0) {
            // Scales the layout by height against 1080: a 2160 pixel high frame gives 2.0, a 720
            // one about 0.67.
            state->context->set_dp_ratio(float(height) / 1080.0f);
            state->renderer->start(command_list, width, height);
            // Dimensions are passed on when they change, not on each frame.
            if (state->last_frame_size != std::array<int, 2>{width, height}) {
                state->context->set_dimensions(width, height);
                state->last_frame_size = {width, height};
            }
            state->context->update();
            state->context->render();
            state->renderer->end(command_list, framebuffer);
        }
    }
    end_frame_holds();
}

void deinit_hook() {
    // Comes first because it hides the shown contexts through the state and destroys their
    // elements while the engine still exists.
    destroy_all_contexts();
    std::unique_ptr<UIState> state;
    std::lock_guard lock(ui_mutex());
    // Cleared before the queue is emptied, so that later posts are refused. The tasks left in the
    // queue are dropped without being run.
    ui_alive.store(false);
    std::function<void()> task;
    while (task_queue().try_dequeue(task)) {
    }
    state.reset(state_pointer);
    state_pointer = nullptr;
    if (state != nullptr) {
        // The menus let go of their data models while the engine's context still holds them.
        state->menus.clear();
        // The context was built on the renderer's interface, so it goes before the renderer does.
        state->context.reset();
        state->renderer.reset();
    }
    set_main_context(nullptr);
}

void queue_event(const SDL_Event& event) {
    event_queue().enqueue(event);
}

// False means that there is no UI or the queue could not take the task. True means queued, not
// run: deinit_hook may still drop it.
bool post_ui_task(std::function<void()> task) {
    if (!ui_alive.load())
        return false;
    return task_queue().enqueue(std::move(task));
}

void show_context(ContextId id) {
    with_own_context_closed([&](UIState& state) { show_in_state(state, id); });
}

void hide_context(ContextId id) {
    with_own_context_closed([&](UIState& state) { hide_in_state(state, id); });
}

// Does nothing without a UI. The list is cleared after the walk, since hide_document leaves it
// alone.
void hide_all_contexts() {
    std::lock_guard lock(ui_mutex());
    UIState* state = ui_state();
    if (state == nullptr)
        return;
    for (const ShownContext& shown : state->shown_contexts)
        hide_document(shown);
    state->shown_contexts.clear();
    note_capture_change();
}

bool is_context_shown(ContextId id) {
    return any_shown_context([&](ContextId shown) { return shown == id; });
}

// Picks one flag through a member pointer, refreshing the cached flags if they are stale. Without
// a UI nothing is captured.
template <typename Flag>
bool capturing(Flag flag) {
    std::lock_guard lock(ui_mutex());
    UIState* state = ui_state();
    return state != nullptr && capture_flags(*state).*flag;
}

bool is_context_capturing_input() {
    return capturing(&CaptureFlags::input);
}

bool is_context_capturing_mouse() {
    return capturing(&CaptureFlags::mouse);
}

void set_mouse_active() {
    // Posted as a task so that the state changes inside the frame, whichever thread calls. With no
    // UI the post is refused and the call has no effect.
    post_ui_task([] {
        if (UIState* state = ui_state()) {
            state->update_mouse_active(true, false);
            state->update_focus(false);
        }
    });
}

void fill_ui_services(zorvek::UiServices& services) {
    services.queue_event = queue_event;
    services.is_context_capturing_input = is_context_capturing_input;
    services.set_mouse_active = set_mouse_active;
}

void message_box(const char* text) {
    zorvek::show_error_message(text);
}

} // namespace zorvekui
