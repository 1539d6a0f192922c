#include "zorvek/main/program.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/configuration.hpp"
#include "zorvek/game/audio_output.hpp"
#include "zorvek/game/controller_state.hpp"
#include "zorvek/game/game_thread_names.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/renderer_callbacks.hpp"
#include "zorvek/game/rsp_microcode.hpp"
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/game/texture_pack_content.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/game/window.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/main/preload.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/mods/data_api.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"
#include "zorvek/version.hpp"

#include <SDL.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvek {
namespace {

constexpr const char* controller_mappings_file = "zorvekcontrollerdb.txt";

// Output already goes to the terminal the program was started from; the option is accepted so
// that launchers that pass it keep working.
void accept_show_console(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show-console") == 0) {
            return;
        }
    }
}

void load_controller_mappings() {
    auto path = (get_program_path() / controller_mappings_file).string();
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (file == nullptr || SDL_GameControllerAddMappingsFromRW(file, 1) < 0) {
        std::fprintf(stderr, "Failed to load controller mappings: %s\n", SDL_GetError());
    }
}

// The data folder, created when missing; nothing when it cannot be used (a file in its place, a
// folder that cannot be created), after saying so.
std::optional<std::filesystem::path> settle_data_folder() {
    std::filesystem::path folder;
    std::error_code error;
    try {
        folder = get_data_folder_path();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder, error);
        }
    } catch (const std::filesystem::filesystem_error& thrown) {
        error = thrown.code();
    }
    if (error) {
        const std::string text = "The data folder \"" + folder.string() +
                                 "\" cannot be used: " + error.message() +
                                 ". Check that it is a folder that can be written (or point XDG_DATA_HOME "
                                 "elsewhere).";
        kavrin::error_handling::message_box(text.c_str());
        return std::nullopt;
    }
    return folder;
}

// Everything the runtime reads when it starts: the games, the exports for mod code, the
// translated code's tables, the settings and the kinds of mod content beyond code.
void register_everything(const std::filesystem::path& data_folder) {
    set_data_folder_path(data_folder);
    for (const GameEntry& game : supported_games()) {
        register_game(game);
    }
    register_game_exports();
    if (auto register_ui_exports = ui_services().register_ui_exports) {
        register_ui_exports();
    }
    zorvekutil::register_data_api_exports();
    register_game_overlays();
    register_game_patches();
    load_config();
    register_texture_pack_content();
}

// What the runtime calls back into the shell for.
Configuration make_configuration(const Version& version) {
    Configuration configuration;
    configuration.project_version = version;
    configuration.rsp_callbacks.get_rsp_microcode = get_rsp_microcode;
    configuration.renderer_callbacks = renderer_callbacks();
    configuration.audio_callbacks = {queue_samples, get_frames_remaining, set_frequency};
    configuration.input_callbacks = {poll_input, get_n64_input, set_rumble, get_connected_device_info};
    configuration.gfx_callbacks = {create_gfx, create_window, update_gfx};
    configuration.events_callbacks = {vi_callback, ui_services().gfx_init, ui_services().run_ui_callbacks};
    configuration.error_handling_callbacks.message_box = show_error_message;
    configuration.threads_callbacks.get_game_thread_name = get_game_thread_name;
    // Timer, task-done, controller and display-list messages wait for room in a full queue.
    configuration.event_flags = {true, true, true, false, false, false, true};
    configuration.load_mods = mods::load_game_mods;
    return configuration;
}

} // namespace

int run_program(int argc, char** argv) {
    // Log lines reach a redirected output (a file, a pipe) as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Version version;
    if (!Version::from_string(program_version, version)) {
        kavrin::error_handling::message_box(
            (std::string{"Invalid version string: "} + program_version).c_str());
        return 1;
    }
    PreloadedExecutable preloaded;
    if (!preloaded.loaded()) {
        std::fprintf(stderr, "Failed to preload executable!\n");
    }
    accept_show_console(argc, argv);

    catch_termination_signals();
    // SDL picks its own audio driver; only the audio subsystem starts here, video comes with the
    // runtime's graphics set-up.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "Failed to initialize SDL audio: %s\n", SDL_GetError());
    }
    open_audio_device(default_audio_rate);
    load_controller_mappings();
    const std::optional<std::filesystem::path> data_folder = settle_data_folder();
    if (!data_folder) {
        SDL_Quit();
        return 1;
    }
    register_everything(*data_folder);

    int status = start(make_configuration(version));
    // SDL frees what is still open when it quits.
    close_controllers();
    SDL_Quit();
    return status;
}

} // namespace zorvek
