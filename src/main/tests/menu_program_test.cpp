// The program's menus as a user meets them, in a separate process under a private X server, on
// lavapipe under the validation layers: the program with its renderer and menus and the drawing
// cartridge as the game (menu_test_program.cpp), driven by xdotool and by a virtual controller the
// program attaches, its settings read back with Python's json, each step's screen against its
// reviewed picture.
#include "private_display.hpp"
#include "support/program_steps.hpp"
#include "test_files.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zorvek::testing;

// The window stands at +160+60 on the 1920 x 1080 screen; points of it in screen pixels.
constexpr int launcher_button_x = 960, select_rom_y = 448, mods_y = 625;
constexpr int mod_entry_x = 520, first_entry_y = 253;

// A Python expression over the settings file, printed by Python's json module.
std::string json_value(const fs::path& file, const std::string& expression) {
    const fs::path answer = file.parent_path() / "answer.txt";
    std::vector<std::string> arguments{
        "sh", "-c",
        "python3 -c \"import json,sys; v=json.load(open(sys.argv[1])); print(" + expression +
            ")\" \"$0\" > \"$1\"",
        file.string(), answer.string()};
    if (!run_tool(arguments)) {
        return "(unreadable " + file.string() + ")";
    }
    std::string text = read_text(answer);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// From the program's log: for every input handed to the UI, the frames from its arrival to the
// first shown frame that the UI drew after taking it (1: the next frame shows it).
std::vector<uint64_t> frames_to_effect(const std::string& log) {
    std::vector<uint64_t> waiting, frames;
    std::istringstream lines(log);
    constexpr std::string_view before = " before frame ";
    for (std::string line; std::getline(lines, line);) {
        unsigned long long drawn = 0;
        if (std::sscanf(line.c_str(), "[Test] inputs drawn in frame %llu", &drawn) == 1) {
            for (uint64_t arrived : waiting) {
                frames.push_back(drawn + 1 - arrived);
            }
            waiting.clear();
        } else if (const size_t at = line.find(before);
                   line.starts_with("[Test] input ") && at != std::string::npos) {
            waiting.push_back(std::stoull(line.substr(at + before.size())));
        }
    }
    return frames;
}

class MenuProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xsetroot", "import", "compare", "xdotool", "python3"}) {
            if (!has_tool(tool)) {
                GTEST_SKIP() << "needs " << tool << " (scripts/setup.sh installs it)";
            }
        }
        folder_ = fs::temp_directory_path() / ("zorvek-menu-program-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(data_ / "mods");
        const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        if (fs::exists(lavapipe)) {
            ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
            ::setenv("VK_DRIVER_FILES", lavapipe, 1);
        }
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
        ::setenv("ZORVEK_TEST_PICKED_IMAGE", (folder_ / "picked.z64").c_str(), 1);
        // In sanitizer builds the Vulkan driver and the layers keep what they keep until unloaded.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        ::setenv(
            "ASAN_OPTIONS",
            ((sanitizer_options != nullptr ? std::string{sanitizer_options} + ":" : "") + "detect_leaks=0")
                .c_str(),
            1);
    }
    void TearDown() override {
        ::unsetenv("VK_INSTANCE_LAYERS");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("ZORVEK_TEST_PICKED_IMAGE");
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (controller_ >= 0) {
            ::close(controller_);
        }
        fs::remove_all(folder_);
    }

    void add_mod(const std::string& id, const std::string& name) {
        zorvek::mods::testing::make_stored_zip(
            data_ / "mods" / (id + ".nzm"),
            {{"mod.json",
              zorvek::mods::testing::manifest_json(
                  id, {{"game_id", "kx64"}, {"display_name", name}, {"short_description", "A test mod"}})
                  .dump()}});
    }

    // Starts the test program beside the program's assets, its output into a file, its standard
    // input the controller's commands.
    void start() {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        std::vector<std::string> arguments{ZORVEK_MENU_TEST_PROGRAM_PATH};
        std::vector<char*> argv = argv_of(arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions,
                                             fs::path{ZORVEK_MENU_TEST_PROGRAM_PATH}.parent_path().c_str());
        ASSERT_EQ(posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[0]);
        controller_ = pipe_ends[1];
    }

    fs::path output_file() const { return folder_ / "output.txt"; }
    std::string output() const { return read_text(output_file()); }
    bool output_shows(const std::string& text) {
        return wait_for_output([this] { return output(); }, text);
    }

    // Presses and releases a button of the virtual controller, then waits for its frame.
    void press_button(const std::string& button) {
        for (const char* command : {"press ", "release "}) {
            const std::string line = command + button + "\n";
            ASSERT_EQ(::write(controller_, line.data(), line.size()), ssize_t(line.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds{150});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{350});
    }

    bool running() {
        int status = 0;
        return ::waitpid(child_, &status, WNOHANG) == 0;
    }

    // The exit status once the program ended (within 30 s), else -1.
    int exit_status() {
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return -1;
    }

    fs::path folder_;
    fs::path data_ = fs::temp_directory_path() / ("zorvek-menu-program-" + std::to_string(::getpid())) /
                     "Kelvrix64Roridezado";
    pid_t child_ = 0;
    int controller_ = -1;
};

// The launcher's mods entry lists two test mods; a drag puts the first below the second and the
// controller's D-pad and A turn the one now first off ("mods.json"). Back at the launcher the
// scripted picker picks the cartridge's image, which the launcher accepts, and the game starts.
// Escape opens the options menu over the game's picture; the keyboard and the controller raise the
// rumble strength and set the window mode to fullscreen; closing asks "Graphics options have
// changed", and Apply writes both into "general.json" and "graphics.json". A quit request
// (SIGTERM) asks first: Cancel keeps the program running, Quit ends it with status 0. Each step's
// screen matches its reviewed picture; the validation layers said nothing.
TEST_F(MenuProgram, ModsLauncherGameMenuSettingsAndQuitPrompt) {
    add_mod("first_mod", "First Mod");
    add_mod("second_mod", "Second Mod");
    PrivateDisplay display;
    ASSERT_TRUE(display.up());
    ASSERT_TRUE(run_tool({"xsetroot", "-solid", "magenta"}));
    start();
    ASSERT_TRUE(output_shows("[Test] controller attached")) << output();
    EXPECT_TRUE(screen_shows("launcher"));

    click_screen(launcher_button_x, mods_y);
    EXPECT_TRUE(screen_shows("mods_two"));
    // A press on the first entry, moves past the second's middle, the release below it.
    run_tool({"sh", "-c",
              "xdotool mousemove $0 $1 mousedown 1; for dy in 10 30 50 80 110 140 160; do "
              "xdotool mousemove $0 $(($1 + dy)); sleep 0.15; done; sleep 0.5; xdotool mouseup 1",
              std::to_string(mod_entry_x), std::to_string(first_entry_y)});
    EXPECT_TRUE(screen_shows("mods_dragged"));
    EXPECT_EQ(json_value(data_ / "mods.json", "' '.join(v['mod_order'])"), "second_mod first_mod");
    // The first press brings the focus to the menu's tabs; down to the first entry, right to its
    // switch, A turns it off.
    for (const char* button : {"dpdown", "dpdown", "dpright", "a"}) {
        press_button(button);
    }
    EXPECT_TRUE(screen_shows("mods_toggled"));
    EXPECT_EQ(json_value(data_ / "mods.json", "' '.join(v['enabled_mods'])"), "first_mod");

    press_keys({"Escape"});
    EXPECT_TRUE(screen_shows("launcher"));
    click_screen(launcher_button_x, select_rom_y);
    EXPECT_TRUE(screen_shows("launcher_rom_stored"));
    click_screen(launcher_button_x, select_rom_y);
    ASSERT_TRUE(output_shows("[Test] game report")) << output();
    EXPECT_TRUE(screen_shows("game"));

    // The menu opens on the tab it was left on, the mods tab: up to the tabs, left to the first,
    // Return; down to its first option, Tab twice to the rumble slider, two steps up by key and
    // one by the D-pad.
    press_keys({"Escape"});
    EXPECT_TRUE(screen_shows("menu_over_game"));
    press_keys({"Up", "Up", "Up", "Up", "Up", "Left", "Left", "Left", "Left", "Left", "Return", "Down", "Tab",
                "Tab", "Right", "Right"});
    press_button("dpright");
    EXPECT_TRUE(screen_shows("rumble_raised"));
    // Up to the option above, up to the tab over it, left to the graphics tab, A; down to the window
    // mode, right to fullscreen, A.
    for (const char* button :
         {"dpup", "dpup", "dpleft", "a", "dpdown", "dpdown", "dpdown", "dpdown", "dpdown", "dpright", "a"}) {
        press_button(button);
    }
    EXPECT_TRUE(screen_shows("fullscreen_chosen"));
    // Closing asks; its focus starts on Discard, left of which is Apply.
    press_keys({"Escape"});
    EXPECT_TRUE(screen_shows("graphics_prompt"));
    press_keys({"Left", "Return"});
    EXPECT_TRUE(screen_shows("game"));
    EXPECT_EQ(json_value(data_ / "general.json", "v['rumble_strength']"), "53");
    EXPECT_EQ(json_value(data_ / "graphics.json", "v['wm_option']"), "Fullscreen");

    // The request puts the menus in mouse mode, the focus nowhere: the first key focuses one of the
    // prompt's buttons, and Cancel is the rightmost.
    ::kill(child_, SIGTERM);
    press_keys({"Right", "Right", "Right"});
    EXPECT_TRUE(screen_shows("quit_prompt_cancel_focused"));
    press_keys({"Return"});
    EXPECT_TRUE(screen_shows("game"));
    EXPECT_TRUE(running());
    ::kill(child_, SIGTERM);
    for (const char* button : {"dpleft", "dpleft", "dpleft"}) {
        press_button(button);
    }
    EXPECT_TRUE(screen_shows("quit_prompt_quit_focused"));
    press_button("a");
    const std::string log = output();
    EXPECT_EQ(exit_status(), 0) << log;
    const std::vector<uint64_t> frames = frames_to_effect(log);
    std::map<uint64_t, int> counts;
    for (uint64_t count : frames) {
        ++counts[count];
    }
    std::string figure;
    for (const auto& [count, inputs] : counts) {
        figure += " " + std::to_string(inputs) + " in " + std::to_string(count);
    }
    std::printf("Frames from input to its effect:%s\n", figure.c_str());
    ::testing::Test::RecordProperty("frames_to_effect", figure);
    EXPECT_GT(frames.size(), 40u) << log;
    for (const char* text : {"Validation", "VUID", "Unable to", "Failed to initialize the renderer",
                             "Unhandled", "uidoc error", "[WARN]"}) {
        EXPECT_EQ(log.find(text), std::string::npos) << text << " in:\n" << log;
    }
}

} // namespace
