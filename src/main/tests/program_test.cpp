// Runs the built program as a user would, in a fresh portable data folder, and the program with a
// test cartridge and a scripted launcher under the display (Xvfb in CI).
#include "private_display.hpp"
#include "support/program_steps.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zorvek::testing;

struct ProgramRun {
    int exit_code;
    std::string output;
};

// Unsets an environment variable for its lifetime and then puts back what it held, so a case that
// hides the display leaves it to the cases after it in the same process.
class UnsetVariable {
public:
    explicit UnsetVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
        ::unsetenv(name);
    }
    ~UnsetVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        }
    }
    UnsetVariable(const UnsetVariable&) = delete;
    UnsetVariable& operator=(const UnsetVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ =
            fs::temp_directory_path() / ("zorvek-program-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        std::ofstream{"portable.txt"};
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
        // In sanitizer builds: SDL's D-Bus connection keeps buffers that libdbus never frees.
        std::ofstream{"leaks.supp"} << "leak:libdbus-1.so\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + (folder_ / "leaks.supp").string()).c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static bool has_display() { return std::getenv("DISPLAY") != nullptr; }

    // Runs the program with stdout and stderr into one file. `while_running` gets the process id and
    // a reader of the output so far; the run ends after 60 s at most.
    ProgramRun
    run(const char* program, std::vector<std::string> arguments,
        const std::function<void(pid_t, const std::function<std::string()>&)>& while_running = {}) {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv = argv_of(arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "output.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (!working_folder_.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, working_folder_.c_str());
        }
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (while_running) {
            while_running(child, [] { return read_text("output.txt"); });
        }
        int status = 0;
        for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == 6000) {
                ::kill(child, SIGKILL);
                ADD_FAILURE() << "the program did not end";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        std::string output = read_text("output.txt");
        fs::remove("output.txt");
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    // A cartridge image for the test game: big-endian, with its name in the header and room for
    // the 1 MiB boot copy.
    static void store_test_cartridge() {
        std::vector<char> image(0x101000, 0);
        const unsigned char magic[] = {0x80, 0x37, 0x12, 0x40};
        std::memcpy(image.data(), magic, sizeof(magic));
        std::memcpy(image.data() + 0x20, "TESTCART", 8);
        std::ofstream{"zorvek.test.cartridge.z64", std::ios::binary}.write(
            image.data(), static_cast<std::streamsize>(image.size()));
    }

    static size_t position(const std::string& output, const char* text) {
        size_t found = output.find(text);
        EXPECT_NE(found, std::string::npos) << "missing \"" << text << "\" in:\n" << output;
        return found;
    }

    fs::path previous_;
    fs::path folder_;
    // Where run starts the program; the test's folder when empty.
    fs::path working_folder_;
};

TEST_F(Program, WithoutADisplayWritesItsSettingsThenEndsWithTheVideoError) {
    UnsetVariable display("DISPLAY"), wayland_display("WAYLAND_DISPLAY");
    ProgramRun result = run(ZORVEK_PROGRAM_PATH, {"--show-console", "--show-console", "--unknown"});
    EXPECT_EQ(result.exit_code, 1) << result.output;
    for (const char* name : {"general.json", "graphics.json", "controls.json", "sound.json"}) {
        EXPECT_TRUE(fs::exists(name)) << name;
    }
    // Without the mapping database the program says so once and goes on; SDL then has no video
    // driver that can give a Vulkan window.
    size_t video_error = result.output.find("Failed to create window");
    if (video_error == std::string::npos) {
        video_error = position(result.output, "Failed to initialize SDL2");
    }
    EXPECT_LT(position(result.output, "Failed to load controller mappings"), video_error);
}

// A data folder that cannot be made (here a file stands where its parent should be) ends the
// program with one line naming it and why, and the error exit status; never an abort.
TEST_F(Program, AnUnusableDataFolderEndsWithOneClearMessage) {
    fs::remove("portable.txt");
    std::ofstream{"not-a-folder"} << "a file";
    ::setenv("XDG_DATA_HOME", (folder_ / "not-a-folder").c_str(), 1);
    ProgramRun result = run(ZORVEK_PROGRAM_PATH, {});
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string line = "The data folder \"" +
                             (folder_ / "not-a-folder" / "Kelvrix64Roridezado").string() +
                             "\" cannot be used: Not a directory.";
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("terminate"), std::string::npos) << result.output;
}

// The program as scripts/run.sh runs it, in its own folder with its assets and a fresh data folder,
// with its renderer under the validation layers on the magenta root window of a screen of its own:
// its 1600 x 960 window shows the launcher as its reviewed picture has it; "Select ROM" opens the
// desktop's picker (zenity), into which a path is typed, and the program reports that file's check;
// keys open the options menu's mods tab without mods and Escape closes it back to the launcher, as
// "Mods" and the menu's close control do with the mouse, and the launcher's Exit ends the program
// with status 0; nothing came from the validation layers.
TEST_F(Program, ShowsTheLauncherChecksAPickedFileAndEndsThroughItsExitControl) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    for (const char* tool : {"xsetroot", "import", "compare", "Xvfb", "xdotool", "zenity"}) {
        if (!has_tool(tool)) {
            GTEST_SKIP() << "needs " << tool << " (scripts/setup.sh installs it)";
        }
    }
    zorvek::testing::PrivateDisplay display;
    ASSERT_TRUE(display.up());
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) {
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
        ::setenv("VK_DRIVER_FILES", lavapipe, 1);
    }
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    // In sanitizer builds: the Vulkan driver and the layers are unloaded before the leak check runs,
    // so what they keep cannot be told from the program's own; memory errors are still fatal.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             ((sanitizer_options != nullptr ? std::string{sanitizer_options} + ":" : "") + "detect_leaks=0")
                 .c_str(),
             1);
    // GTK's picker would otherwise wait for an accessibility bus the private display has none of.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Each typed key waits for the picker's completion of the field, which reads the folder typed so
    // far: a short path through small folders (the temporary folder of a busy machine is not one).
    const fs::path small_folder =
        fs::is_directory("/dev/shm") ? fs::path{"/dev/shm"} : fs::temp_directory_path();
    const fs::path picked = small_folder / ("zr" + std::to_string(::getpid()) + ".z64");
    std::ofstream{picked, std::ios::binary} << std::string(4096, 'x');
    working_folder_ = fs::path{ZORVEK_PROGRAM_PATH}.parent_path();
    ASSERT_TRUE(run_tool({"xsetroot", "-solid", "magenta"}));
    // The window stands at +160+60: "Select ROM" and "Exit" of the launcher's column, in screen pixels.
    constexpr int button_x = 960, select_rom_y = 448, mods_y = 625, exit_y = 682;
    // The options menu's close control, at its top right.
    constexpr int close_x = 1580, close_y = 163;
    bool reported = false;
    ProgramRun result =
        run(ZORVEK_PROGRAM_PATH, {}, [&](pid_t child, const std::function<std::string()>& output) {
            if (!wait_for_output(output, "SDL Video Driver")) {
                ::kill(child, SIGTERM);
                return;
            }
            screen_shows("launcher");
            run_tool({"sh", "-c",
                      "for attempt in 1 2 3 4 5; do xdotool mousemove $0 $1 click 1; sleep 2; "
                      "xdotool search --name 'Select a file' >/dev/null && exit 0; done; exit 1",
                      std::to_string(button_x), std::to_string(select_rom_y)});
            // The path, given to the shell as $0, is typed into the picker's location field (Ctrl+L,
            // then Ctrl+A over what it holds); a loaded machine may drop keys sent before the dialog
            // is ready, so it is typed again while the dialog stays.
            run_tool({"sh", "-c",
                      "w=$(xdotool search --name 'Select a file' | head -n 1); [ -n \"$w\" ] || exit 1; "
                      "for attempt in 1 2 3; do sleep 2; xdotool windowfocus --sync \"$w\"; sleep 0.5; "
                      "xdotool key ctrl+l; sleep 1; xdotool key ctrl+a; xdotool type --delay 60 \"$0\"; "
                      "sleep 2; xdotool key Return; sleep 3; "
                      "xdotool search --name 'Select a file' >/dev/null || exit 0; done; "
                      "xdotool key Escape; exit 1",
                      picked.string()});
            reported = wait_for_output(output, "[ERROR] This is not a valid ROM file.");
            // With no window manager the closed picker leaves the keyboard focus nowhere: it goes
            // back to the program's window, as a desktop would give it back.
            run_tool({"sh", "-c", "xdotool search --name '^Kelvrix' windowfocus --sync"});
            // Keys: from the launcher's first button down to "Settings", up from the first option
            // into the tabs and right to "Mods"; Escape closes the menu back to the launcher.
            press_keys({"Up", "Up", "Down", "Return", "Up", "Right", "Right", "Right", "Right", "Return"});
            screen_shows("mods_tab");
            press_keys({"Escape"});
            screen_shows("launcher");
            // The mouse: "Mods", then the menu's close control back to the launcher.
            click_screen(button_x, mods_y);
            screen_shows("mods_tab");
            click_screen(close_x, close_y);
            screen_shows("launcher");
            click_screen(button_x, exit_y);
        });
    ::unsetenv("VK_INSTANCE_LAYERS");
    ::unsetenv("XDG_DATA_HOME");
    fs::remove(picked);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(reported) << result.output;
    for (const char* text : {"Validation", "VUID", "Unable to", "Failed to initialize the renderer",
                             "Unhandled", "uidoc error", "[WARN]"}) {
        EXPECT_EQ(result.output.find(text), std::string::npos) << text << " in:\n" << result.output;
    }
    EXPECT_EQ(result.output.find("Failed to load controller mappings"), std::string::npos) << result.output;
}

// A termination signal before the launcher started a game ends the program cleanly.
TEST_F(Program, EndsCleanlyOnAQuitRequest) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    store_test_cartridge();
    ::setenv("ZORVEK_TEST_LAUNCHER", "wait", 1);
    ProgramRun result =
        run(ZORVEK_ENTRY_TEST_PROGRAM_PATH, {}, [](pid_t child, const std::function<std::string()>& output) {
            for (int i = 0; i < 3000 && output().find("[Test] launcher request") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds{10});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
            ::kill(child, SIGTERM);
        });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("[Test] game entry"), std::string::npos);
    EXPECT_NE(result.output.find("[Test] exit"), std::string::npos) << result.output;
}

// While a game runs, SIGTERM is a quit request, which asks first (this program has no menus to
// ask with, so it keeps running), and SIGINT ends the program in order with status 0.
TEST_F(Program, AsksOnSigtermAndEndsCleanlyOnSigintWhileAGameRuns) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    ::setenv("ZORVEK_TEST_LAUNCHER", "draw", 1);
    bool drawn = false, running_after_sigterm = false;
    ProgramRun result =
        run(ZORVEK_ENTRY_TEST_PROGRAM_PATH, {}, [&](pid_t child, const std::function<std::string()>& output) {
            for (int i = 0; i < 6000 && !drawn; ++i) {
                drawn = output().find("[Test] game report") != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds{10});
            }
            ::kill(child, SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds{2});
            int status = 0;
            running_after_sigterm = ::waitpid(child, &status, WNOHANG) == 0;
            ::kill(child, SIGINT);
        });
    EXPECT_TRUE(drawn) << result.output;
    EXPECT_TRUE(running_after_sigterm) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[Test] exit"), std::string::npos) << result.output;
}

TEST_F(Program, BootsTheTestCartridgeThroughTheRealEntryPath) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    store_test_cartridge();
    ::setenv("ZORVEK_TEST_LAUNCHER", "start", 1);
    ProgramRun result = run(ZORVEK_ENTRY_TEST_PROGRAM_PATH, {});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    size_t mappings = position(result.output, "Failed to load controller mappings");
    size_t video = position(result.output, "SDL Video Driver");
    size_t request = position(result.output, "[Test] launcher request");
    size_t entry = position(result.output, "[Test] game entry");
    size_t exit = position(result.output, "[Test] exit");
    EXPECT_LT(mappings, video);
    EXPECT_LT(video, request);
    EXPECT_LT(request, entry);
    EXPECT_LT(entry, exit);
    EXPECT_TRUE(fs::exists("general.json"));
    EXPECT_TRUE(fs::exists("zorvek.test.cartridge.z64"));
    EXPECT_TRUE(fs::exists(fs::path{"saves"}));
}

TEST_F(Program, QuitBeforeAnyStartEndsWithoutRunningTheGame) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    store_test_cartridge();
    ::setenv("ZORVEK_TEST_LAUNCHER", "quit", 1);
    ProgramRun result = run(ZORVEK_ENTRY_TEST_PROGRAM_PATH, {});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_LT(position(result.output, "[Test] launcher request"), position(result.output, "[Test] exit"));
    EXPECT_EQ(result.output.find("[Test] game entry"), std::string::npos);
}

} // namespace
