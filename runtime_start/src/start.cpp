#include "zorvek/start.hpp"

#include "kavrin/error_handling.hpp"
#include "kavrin/runtime.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "zorvek/config_exports.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/mods/data_api.hpp"
#include "zorvek/mods/mod_context.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zorvek {
namespace {

Version& stored_project_version() {
    static Version version;
    return version;
}

// Ends the process through the fatal path with the text of an exception nobody handled.
[[noreturn]] void end_on_uncaught(const char* where, const char* what) {
    const std::string text = std::string{"Unexpected error in the "} + where + ": " + what;
    kavrin::error_handling::message_box(text.c_str());
    KAVRIN_QUICK_EXIT(1);
}

void game_start_thread(uint8_t* rdram, WindowHandle window) {
    struct BootOver {
        ~BootOver() { kavrin::end_boot(); }
    } boot_over;
    try {
        kavrin::name_current_thread("Game Start Thread");
        // From here on this thread is a game thread that runs no guest thread.
        kavrin::start_runtime(rdram, window);
        auto context = std::make_unique<zorvek_context>();
        init_context(*context);
        while (!run_game(rdram, context.get())) {
        }
    } catch (const kavrin::thread_terminated&) {
        // The entry function's thread was destroyed: the boot is over.
    } catch (const std::exception& error) {
        end_on_uncaught("game start", error.what());
    } catch (...) {
        end_on_uncaught("game start", "unknown exception");
    }
}

void run_main_loop(const kavrin::GfxCallbacks& gfx, void* user_data) {
    while ((exit_flag().load() & exit_requested_bit) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
        if (gfx.update_gfx != nullptr) {
            gfx.update_gfx(user_data);
        }
    }
}

// How long the orderly end waits for the guest thread that holds the turn to reach a hand-over.
constexpr auto guest_stop_timeout = std::chrono::seconds(2);

// The orderly end, once the main loop and the game start thread are done: no guest code runs any
// more, then the service threads stop, then what the game and the mods wrote reaches the disk. Only
// then may guest memory and the process's state be torn down.
void end_in_order() {
    const bool guests_stopped = kavrin::stop_guest_threads(guest_stop_timeout);
    kavrin::stop_timer_thread();
    kavrin::stop_graphics_threads();
    kavrin::join_cleanup_thread();
    join_save_writer();
    mods::flush_mod_config_saves();
    if (!guests_stopped) {
        // A guest thread still runs guest code: tearing anything down under it is unsafe.
        std::fputs("A game thread did not stop in time; the program ends without tearing down.\n", stderr);
        kavrin::error_handling::end_process(0);
    }
}

// Mods name the games they target by mod game id, and their configuration files carry the program's
// version: the registry learns both before it opens any mod.
void register_games_with_mod_system(const Version& project_version) {
    for (const GameEntry& entry : registered_games()) {
        if (!entry.mod_game_id.empty()) {
            mods::register_mod_game(entry.mod_game_id);
        }
    }
    std::lock_guard lock{mods::mod_mutex()};
    mods::mod_context().set_project_version(project_version);
}

int start_program(const Configuration& configuration) {
    stored_project_version() = configuration.project_version;
    check_stored_roms();
    set_rsp_callbacks(configuration.rsp_callbacks);
    kavrin::set_callbacks({.init = rsp_init, .run_task = rsp_run_task}, configuration.renderer_callbacks,
                          configuration.audio_callbacks, configuration.input_callbacks,
                          configuration.gfx_callbacks, configuration.events_callbacks,
                          configuration.error_handling_callbacks, configuration.threads_callbacks);
    const kavrin::GfxCallbacks& gfx = configuration.gfx_callbacks;
    void* user_data = gfx.create_gfx != nullptr ? gfx.create_gfx() : nullptr;
    WindowHandle window = configuration.window_handle;
    if (window.window == nullptr && window.thread_id == WindowHandle{}.thread_id &&
        gfx.create_window != nullptr) {
        window = gfx.create_window(user_data);
    }
    kavrin::set_event_flags(configuration.event_flags);
    set_mod_loader(configuration.load_mods);
    register_games_with_mod_system(configuration.project_version);
    mods::prepare_mod_folders();
    mods::scan_mods();

    auto memory = std::make_unique<GuestMemory>();
    uint8_t* rdram = memory->rdram();
    register_heap_exports();
    register_config_exports();
    register_hook_exports();
    zorvekutil::set_guest_heap({
        .alloc = [](uint8_t* rdram, uint32_t size) { return static_cast<uint8_t*>(heap_alloc(rdram, size)); },
        .free = [](uint8_t* rdram, uint8_t* block) { heap_free(rdram, block); },
    });

    std::thread start_thread{game_start_thread, rdram, window};
    run_main_loop(gfx, user_data);
    shutdown_semaphore().release();
    start_thread.join();
    end_in_order();
    return 0;
}

} // namespace

int start(const Configuration& configuration) {
    try {
        return start_program(configuration);
    } catch (const std::exception& error) {
        end_on_uncaught("runtime start", error.what());
    } catch (...) {
        end_on_uncaught("runtime start", "unknown exception");
    }
}

const Version& get_project_version() {
    return stored_project_version();
}

} // namespace zorvek
