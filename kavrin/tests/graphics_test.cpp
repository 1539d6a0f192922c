#include "kavrin/audio.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "kavrin/runtime.hpp"
#include "kavrin/testing/graphics_hooks.hpp"
#include "kavrin/testing/process_end.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/threads.hpp"
#include "support/posted.hpp"
#include "support/scenario.hpp"
#include "zorvek/runtime_state.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kavrin::test::collect_messages;
using kavrin::test::Scenario;

// What the fake renderer and the callbacks saw, in order.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock{mutex};
        events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock{mutex};
        return events;
    }
    size_t count(const std::string& event) {
        auto all = snapshot();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }
};
Log log_;

struct FakeSettings {
    bool valid = true;
    int setup_result = 0;
    int chosen_api = 2;
    int display_framerate = 144;
    float resolution_scale = 2.0f;
    // When set, send_dl waits for it, so a test can look at what was posted meanwhile.
    std::binary_semaphore* hold_send_dl = nullptr;
    // How long a screen update takes; longer than a retrace, the VI Thread's updates pile up.
    std::chrono::milliseconds screen_update_time{0};
};
FakeSettings fake;
std::string last_message_box;

class RecordingContext final : public kavrin::renderer::RendererContext {
public:
    RecordingContext() { log_.add("create"); }
    ~RecordingContext() override { log_.add("destroy"); }
    bool valid() override { return fake.valid; }
    int get_setup_result() override { return fake.setup_result; }
    int get_chosen_api() override { return fake.chosen_api; }
    bool update_config(const kavrin::renderer::GraphicsConfig& old_config,
                       const kavrin::renderer::GraphicsConfig& new_config) override {
        bool changed = !old_config.same_settings(new_config);
        log_.add(changed ? "update_config changed" : "update_config same");
        return changed;
    }
    void enable_instant_present() override { log_.add("instant_present"); }
    void send_dl(const OSTask* task) override {
        log_.add("send_dl " + std::to_string(task->type) + " " + std::to_string(task->data_ptr));
        if (fake.hold_send_dl != nullptr) {
            fake.hold_send_dl->acquire();
        }
    }
    void update_screen() override {
        log_.add("update_screen " + std::to_string(kavrin::renderer::get_vi_regs()->width));
        std::this_thread::sleep_for(fake.screen_update_time);
    }
    void shutdown() override { log_.add("shutdown"); }
    int get_display_framerate() override { return fake.display_framerate; }
    float get_resolution_scale() override { return fake.resolution_scale; }
};

std::unique_ptr<kavrin::renderer::RendererContext> create_recording_context(uint8_t*, zorvek::WindowHandle,
                                                                            bool developer_mode) {
    log_.add(developer_mode ? "create_render_context developer" : "create_render_context");
    return std::make_unique<RecordingContext>();
}

bool record_task(uint8_t*, const OSTask* task) {
    log_.add("run_task " + std::to_string(task->type));
    return true;
}

// Also starts a fresh log and default settings.
void install_callbacks(kavrin::RendererCallbacks renderer = {create_recording_context, nullptr}) {
    kavrin::renderer::set_graphics_config({});
    {
        std::lock_guard lock{log_.mutex};
        log_.events.clear();
    }
    kavrin::RspTaskRunner rsp{[] { log_.add("rsp_init"); }, record_task};
    kavrin::AudioCallbacks audio{nullptr, nullptr,
                                 [](uint32_t rate) { log_.add("set_frequency " + std::to_string(rate)); }};
    kavrin::EventsCallbacks events{[] { log_.add("vi_callback"); }, [] { log_.add("gfx_init_callback"); },
                                   [](uint8_t*, zorvek_context* ctx) {
                                       log_.add("gfx_task_callback " + std::to_string(uint32_t(ctx->r4)));
                                   }};
    kavrin::ErrorHandlingCallbacks errors{[](const char* text) { last_message_box = text; }};
    kavrin::set_callbacks(rsp, renderer, audio, {}, {}, events, errors, {});
}

// Ends the graphics threads the way the runtime's shutdown does.
void shut_down() {
    zorvek::exit_flag().store(zorvek::exit_requested_bit);
    zorvek::shutdown_semaphore().release();
    kavrin::stop_graphics_threads();
}

// What a stopped Gfx Thread left, so that the next test starts from an empty queue.
void drop_queued_actions() {
    while (kavrin::pop_graphics_action(0us)) {
    }
}

size_t index_of(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

constexpr uint32_t task_record = 0x80030000;

void write_task(Scenario& scenario, uint32_t type, uint32_t data_ptr) {
    OSTask task{};
    task.type = type;
    task.data_ptr = data_ptr;
    std::memcpy(zorvek::host_pointer(scenario.rdram(), zorvek::sign_extend_address(task_record)), &task,
                sizeof(task));
}

// First in the file: the kept values before any renderer reported.
TEST(GraphicsSettings, DisplayRateAndScaleBeforeTheFirstScreenUpdate) {
    kavrin::renderer::GraphicsConfig config;
    config.rr_option = kavrin::renderer::RefreshRate::Display;
    kavrin::renderer::set_graphics_config(config);
    EXPECT_EQ(kavrin::get_target_framerate(30), 60);
    EXPECT_EQ(kavrin::get_resolution_scale(), 1.0f);
    // Only the fields are copied; the stored record stays a plain settings record.
    struct Derived : kavrin::renderer::GraphicsConfig {
        int extra = 5;
    } derived;
    derived.ds_option = 4;
    kavrin::renderer::set_graphics_config(derived);
    EXPECT_EQ(kavrin::renderer::get_graphics_config().ds_option, 4);
}

TEST(GraphicsThreads, GraphicsTasksReachTheRendererAndOtherTasksTheTaskRunner) {
    Scenario scenario{};
    install_callbacks();
    uint32_t sp_queue = scenario.new_message_queue(8);
    uint32_t dp_queue = scenario.new_message_queue(8);
    scenario.call(kavrin::osSetEventMesg_zorvek, {4, sp_queue, 0x44});
    scenario.call(kavrin::osSetEventMesg_zorvek, {9, dp_queue, 0x99});
    std::binary_semaphore hold{0};
    fake = FakeSettings{};
    fake.hold_send_dl = &hold;
    kavrin::start_graphics_threads(scenario.rdram(), {});

    write_task(scenario, zorvek::task_type_graphics, 0x1234);
    scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    write_task(scenario, zorvek::task_type_audio, 0); // the graphics task went as a copy
    // The task-done message comes while the display list is still being processed; the
    // display-list message only after.
    EXPECT_EQ(collect_messages(scenario, sp_queue, 1), std::vector<uint32_t>{0x44});
    EXPECT_EQ(collect_messages(scenario, dp_queue, 1, 30ms), std::vector<uint32_t>{});
    hold.release();
    EXPECT_EQ(collect_messages(scenario, dp_queue, 1), std::vector<uint32_t>{0x99});

    scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    EXPECT_EQ(collect_messages(scenario, sp_queue, 1), std::vector<uint32_t>{0x44});
    EXPECT_EQ(collect_messages(scenario, dp_queue, 1, 30ms), std::vector<uint32_t>{});
    shut_down();

    std::vector<std::string> events = log_.snapshot();
    EXPECT_EQ(log_.count("send_dl 1 4660"), 1u);
    EXPECT_EQ(log_.count("run_task 2"), 1u);
    EXPECT_EQ(log_.count("run_task 1"), 0u);
    // On the starting thread, for the graphics task only.
    EXPECT_EQ(log_.count("gfx_task_callback " + std::to_string(task_record)), 1u);
    EXPECT_EQ(log_.count("instant_present"), 1u);
    EXPECT_LT(index_of(events, "instant_present"), index_of(events, "send_dl 1 4660"));
}

// Screen updates slower than the retraces: the VI Thread's updates pile up, and a graphics task the
// game starts meanwhile is still handled after those queued before it, not after the pile.
TEST(GraphicsThreads, ATaskIsHandledWhileScreenUpdatesPileUp) {
    Scenario scenario{};
    install_callbacks();
    uint32_t sp_queue = scenario.new_message_queue(8);
    scenario.call(kavrin::osSetEventMesg_zorvek, {4, sp_queue, 0x44});
    fake = FakeSettings{};
    fake.screen_update_time = 25ms;
    kavrin::start_graphics_threads(scenario.rdram(), {});
    std::this_thread::sleep_for(250ms);
    write_task(scenario, zorvek::task_type_graphics, 0x55);
    scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    EXPECT_EQ(collect_messages(scenario, sp_queue, 1, 5s), std::vector<uint32_t>{0x44});
    shut_down();
    EXPECT_EQ(log_.count("send_dl 1 85"), 1u);
    drop_queued_actions();
}

// A thread that pushes on request, so that the order in which several producers push is known.
class Producer {
public:
    Producer() : thread_([this] { serve(); }) {}
    ~Producer() {
        run(nullptr);
        thread_.join();
    }
    // Runs `work` on the producer's thread (null ends it) and waits until it ran.
    void run(std::function<void()> work) {
        work_ = std::move(work);
        go_.release();
        done_.acquire();
    }

private:
    void serve() {
        while (true) {
            go_.acquire();
            bool last = work_ == nullptr;
            if (!last) {
                work_();
            }
            done_.release();
            if (last) {
                return;
            }
        }
    }
    std::binary_semaphore go_{0};
    std::binary_semaphore done_{0};
    std::function<void()> work_;
    std::thread thread_;
};

// The queue's three producers (the VI Thread, a game thread, a settings writer) push in turns; the
// Gfx Thread's side takes every action in the order they arrived, whichever producer has the most
// waiting.
TEST(GraphicsActionQueue, ActionsFromSeveralProducersLeaveInArrivalOrder) {
    drop_queued_actions();
    enum class Kind { screen_update, task, config };
    struct Turn {
        Kind kind;
        uint32_t count;
    };
    const Turn turns[] = {
        {Kind::screen_update, 40}, {Kind::task, 1},          {Kind::screen_update, 40},
        {Kind::config, 1},         {Kind::task, 2},          {Kind::screen_update, 3},
        {Kind::config, 1},         {Kind::screen_update, 1}, {Kind::task, 1},
    };
    Producer vi;
    Producer game;
    Producer settings;
    // An action's number is its place in arrival order; updates and tasks carry it.
    std::vector<std::string> arrived;
    for (const Turn& turn : turns) {
        Producer& producer = turn.kind == Kind::screen_update ? vi
                             : turn.kind == Kind::task        ? game
                                                              : settings;
        producer.run([&] {
            for (uint32_t i = 0; i < turn.count; i++) {
                auto number = static_cast<uint32_t>(arrived.size());
                if (turn.kind == Kind::screen_update) {
                    kavrin::ScreenUpdateAction update{};
                    update.registers.width = number;
                    kavrin::push_graphics_action(update);
                    arrived.push_back("update " + std::to_string(number));
                } else if (turn.kind == Kind::task) {
                    kavrin::SpTaskAction task{};
                    task.task.data_ptr = number;
                    kavrin::push_graphics_action(task);
                    arrived.push_back("task " + std::to_string(number));
                } else {
                    kavrin::push_graphics_action(kavrin::UpdateConfigAction{});
                    arrived.push_back("config");
                }
            }
        });
    }
    std::vector<std::string> taken;
    while (std::optional<kavrin::GraphicsAction> action = kavrin::pop_graphics_action(0us)) {
        if (auto* update = std::get_if<kavrin::ScreenUpdateAction>(&*action)) {
            taken.push_back("update " + std::to_string(update->registers.width));
        } else if (auto* task = std::get_if<kavrin::SpTaskAction>(&*action)) {
            taken.push_back("task " + std::to_string(task->task.data_ptr));
        } else {
            taken.push_back("config");
        }
    }
    EXPECT_EQ(taken, arrived);
}

// Without the optional members (RSP init, the events group) the threads start, run and stop.
TEST(GraphicsThreads, OptionalCallbacksMayBeMissing) {
    Scenario scenario{};
    install_callbacks();
    kavrin::set_callbacks({nullptr, record_task}, {create_recording_context, nullptr}, {}, {}, {}, {}, {},
                          {});
    fake = FakeSettings{};
    kavrin::start_graphics_threads(scenario.rdram(), {});
    write_task(scenario, zorvek::task_type_graphics, 3);
    scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    while (log_.count("send_dl 1 3") == 0) {
        std::this_thread::sleep_for(1ms);
    }
    shut_down();
    EXPECT_EQ(log_.count("gfx_init_callback") + log_.count("rsp_init") + log_.count("vi_callback") +
                  log_.count("gfx_task_callback " + std::to_string(task_record)),
              0u);
    EXPECT_EQ(log_.snapshot().back(), "destroy");
}

TEST(GraphicsThreads, InstantPresentOnlyOnceAndOnlyAfterTheGameStarted) {
    Scenario scenario{};
    install_callbacks();
    fake = FakeSettings{};
    zorvek::game_status().store(static_cast<uint32_t>(zorvek::GameStatus::idle));
    kavrin::start_graphics_threads(scenario.rdram(), {});
    write_task(scenario, zorvek::task_type_graphics, 1);
    scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    while (log_.count("send_dl 1 1") == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(log_.count("instant_present"), 0u);
    zorvek::game_status().store(static_cast<uint32_t>(zorvek::GameStatus::started));
    for (int i = 0; i < 3; i++) {
        scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
    }
    while (log_.count("send_dl 1 1") < 4) {
        std::this_thread::sleep_for(1ms);
    }
    shut_down();
    EXPECT_EQ(log_.count("instant_present"), 1u);
}

TEST(GraphicsThreads, ChangedSettingsReachTheRendererAndEqualOnesChangeNothing) {
    Scenario scenario{};
    install_callbacks();
    fake = FakeSettings{};
    kavrin::renderer::GraphicsConfig config;
    config.developer_mode = true;
    kavrin::renderer::set_graphics_config(config);
    kavrin::start_graphics_threads(scenario.rdram(), {});
    kavrin::renderer::set_graphics_config(config); // the same as the applied one
    config.rr_option = kavrin::renderer::RefreshRate::Manual;
    config.rr_manual_value = 90;
    kavrin::renderer::set_graphics_config(config);
    kavrin::renderer::set_graphics_config(config); // applied now: the same again
    while (log_.count("update_config same") + log_.count("update_config changed") < 3) {
        std::this_thread::sleep_for(1ms);
    }
    while (log_.count("update_screen 320") == 0) { // the VI Thread presents the built-in mode
        std::this_thread::sleep_for(1ms);
    }
    shut_down();
    EXPECT_EQ(log_.count("create_render_context developer"), 1u);
    EXPECT_EQ(log_.count("update_config changed"), 1u);
    // The update queued before the threads started applies to the record the thread began with.
    EXPECT_GE(log_.count("update_config same"), 2u);
    EXPECT_EQ(kavrin::get_target_framerate(30), 90);
    config.rr_option = kavrin::renderer::RefreshRate::Display;
    kavrin::renderer::set_graphics_config(config);
    EXPECT_EQ(kavrin::get_target_framerate(30), 144) << "the display rate the renderer measured";
    EXPECT_EQ(kavrin::get_resolution_scale(), 2.0f);
    config.rr_option = kavrin::renderer::RefreshRate::Original;
    kavrin::renderer::set_graphics_config(config);
    EXPECT_EQ(kavrin::get_target_framerate(30), 30);
}

// The runtime start: both graphics threads report (the renderer came up, its init callbacks ran)
// before the VI Thread's first interrupt; then the audio rate; the shutdown stops the renderer on
// the Gfx Thread and every service thread is gone afterwards. Repeated, as a quit can come at any
// moment of a run.
TEST(RuntimeStart, StartsInOrderAndStopsCleanlyAgainAndAgain) {
    Scenario scenario{};
    install_callbacks();
    fake = FakeSettings{};
    // The runtime start brings its own cleanup thread.
    zorvek::exit_flag().store(zorvek::exit_requested_bit);
    kavrin::join_cleanup_thread();
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        {
            std::lock_guard lock{log_.mutex};
            log_.events.clear();
        }
        zorvek::exit_flag().store(0);
        std::thread game_start([&] { kavrin::start_runtime(scenario.rdram(), {}); });
        game_start.join();
        write_task(scenario, round % 2 == 0 ? zorvek::task_type_graphics : zorvek::task_type_audio, 7);
        scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
        if (round % 3 == 0) {
            while (log_.count("vi_callback") == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        std::thread quitter([] { zorvek::quit(); });
        quitter.join();
        zorvek::shutdown_semaphore().release();
        kavrin::stop_graphics_threads();
        kavrin::join_cleanup_thread();

        std::vector<std::string> events = log_.snapshot();
        ASSERT_GE(events.size(), 5u);
        EXPECT_EQ(events[0], "create_render_context");
        EXPECT_EQ(events[1], "create");
        EXPECT_EQ(events[2], "gfx_init_callback");
        EXPECT_EQ(events[3], "rsp_init");
        EXPECT_LT(index_of(events, "rsp_init"), index_of(events, "set_frequency 48000"));
        EXPECT_EQ(log_.count("set_frequency 48000"), 1u);
        // The VI and SP Task threads, joined after the Gfx Thread, may still work; the renderer's
        // end is its shutdown, then its destruction, after everything else it saw.
        std::vector<std::string> renderer_events;
        std::copy_if(events.begin(), events.end(), std::back_inserter(renderer_events),
                     [](const std::string& event) {
                         return event != "vi_callback" && event.rfind("run_task", 0) != 0;
                     });
        ASSERT_GE(renderer_events.size(), 2u);
        EXPECT_EQ(renderer_events.back(), "destroy");
        EXPECT_EQ(renderer_events[renderer_events.size() - 2], "shutdown");
        EXPECT_EQ(kavrin::audio_frequency(), 48000u);
        for (size_t i = 0; i < events.size(); i++) {
            if (events[i] == "vi_callback") {
                EXPECT_GT(i, index_of(events, "rsp_init"));
            }
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(log_.snapshot().size(), events.size()) << "nothing runs after the shutdown";
    }
    zorvek::exit_flag().store(0);
    kavrin::start_cleanup_thread();
}

// A renderer that did not come up, and a factory that gave no renderer at all, end the same way:
// the set-up message, then the fatal path, with no graphics thread left behind.
TEST(RuntimeStart, RendererSetUpFailureShowsItsMessageAndEndsThroughTheFatalPath) {
    struct Case {
        const char* name;
        kavrin::RendererCallbacks renderer;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"context not valid",
         {create_recording_context, nullptr},
         {"create_render_context", "create", "destroy"}},
        {"factory gave null",
         {[](uint8_t*, zorvek::WindowHandle, bool) -> std::unique_ptr<kavrin::renderer::RendererContext> {
              log_.add("null factory");
              return nullptr;
          },
          nullptr},
         {"null factory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario{};
        install_callbacks(c.renderer);
        fake = FakeSettings{};
        fake.valid = false;
        fake.setup_result = 3;
        fake.chosen_api = 2;
        last_message_box.clear();
        kavrin::testing::CatchProcessEnd catcher;
        try {
            kavrin::start_graphics_threads(scenario.rdram(), {});
            ADD_FAILURE() << "the start went on";
        } catch (const kavrin::testing::ProcessEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        // Both graphics threads are gone and the VI Thread never started.
        EXPECT_EQ(log_.snapshot(), c.events);
        EXPECT_EQ(last_message_box,
                  "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make "
                  "sure your GPU drivers and your OS are up to date.");
    }
}

TEST(RuntimeStart, MissingRendererCallbackIsFatal) {
    install_callbacks({nullptr, nullptr});
    last_message_box.clear();
    kavrin::testing::CatchProcessEnd catcher;
    EXPECT_THROW(kavrin::renderer::create_render_context(nullptr, {}, false), kavrin::testing::ProcessEnded);
    EXPECT_EQ(last_message_box,
              "[Error] The mandatory render callback `create_render_context` was not registered");
}

TEST(RuntimeStartDeathTest, FailedTaskEndsTheProcessWithItsType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Scenario scenario{};
            install_callbacks();
            kavrin::set_callbacks({nullptr, [](uint8_t*, const OSTask*) { return false; }},
                                  {create_recording_context, nullptr}, {}, {}, {}, {}, {}, {});
            kavrin::start_graphics_threads(scenario.rdram(), {});
            write_task(scenario, 5, 0);
            scenario.call(kavrin::osSpTaskStartGo_zorvek, {task_record});
            std::this_thread::sleep_for(5s);
        },
        ::testing::ExitedWithCode(1), "Failed to execute task type: 5\n.*task_thread_func");
}

TEST(SetUpMessages, NameTheApiAndTheFix) {
    install_callbacks();
    const std::string prefix = "An error has been encountered on startup: ";
    const std::string drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
    struct Case {
        int result;
        int api;
        std::string message;
    };
    const Case cases[] = {
        {0, 2, ""},
        {1, 2,
         prefix + "Failed to load dynamic libraries. Make sure the DLLs are next to the zorvek executable."},
        {2, 1, prefix + "D3D12 is not supported on this platform. Please select a different graphics API."},
        {3, 2, prefix + "Unable to initialize Vulkan." + drivers},
        {4, 3, prefix + "Unable to find compatible graphics device." + drivers},
        {3, 7, prefix + "Unable to initialize [Unknown graphics API]." + drivers},
        {9, 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavrin::setup_error_message(c.result, c.api), c.message) << c.result;
    }
    EXPECT_EQ(kavrin::renderer::get_graphics_api_name(kavrin::renderer::GraphicsApi::Auto), "Auto");
    install_callbacks({create_recording_context,
                       [](kavrin::renderer::GraphicsApi api) { return "api " + std::to_string(int(api)); }});
    EXPECT_EQ(kavrin::setup_error_message(2, 7),
              prefix + "api 7 is not supported on this platform. Please select a different graphics API.");
}

} // namespace
