// Runs the built program as a user would, in a fresh portable data folder, and the program with a
// test cartridge and a scripted launcher under the display (Xvfb in CI).
#include "private_display.hpp"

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

struct ProgramRun {
    int exit_code;
    std::string output;
};

// A null-ended argument vector over the strings (which must outlive it).
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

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

std::string read_text(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream{path}.rdbuf();
    return text.str();
}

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

// Runs a tool of the display's (xsetroot, ImageMagick) without a shell; false when it failed.
bool run_tool(std::vector<std::string> arguments) {
    std::vector<char*> argv = argv_of(arguments);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool has_tool(const char* name) {
    return run_tool({"sh", "-c", std::string{"command -v "} + name + " >/dev/null"});
}

// Colour counts of an image: "(r,g,b)" to pixels.
std::map<std::string, long> colour_counts(const fs::path& image) {
    run_tool({"sh", "-c",
              "convert '" + image.string() + "' -depth 8 -format %c histogram:info:- > histogram.txt"});
    std::map<std::string, long> counts;
    std::ifstream histogram{"histogram.txt"};
    std::string line;
    while (std::getline(histogram, line)) {
        long count = std::atol(line.c_str());
        size_t open = line.find('(');
        size_t close = line.find(')', open);
        if (open != std::string::npos && close != std::string::npos) {
            std::string colour = line.substr(open, close - open + 1);
            colour.erase(std::remove(colour.begin(), colour.end(), ' '), colour.end());
            counts[colour] += count;
        }
    }
    return counts;
}

// The program with its renderer: on the magenta root window of a screen of its own it shows its
// 1600 x 960 window, uniformly black, under the validation layers without a message from them or from the
// set-up, and a SIGTERM ends it with status 0.
TEST_F(Program, ShowsItsBlackWindowAndEndsCleanlyOnATerminationSignal) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    if (!has_tool("xsetroot") || !has_tool("import") || !has_tool("convert") || !has_tool("Xvfb")) {
        GTEST_SKIP() << "needs Xvfb, xsetroot and ImageMagick (xvfb, x11-xserver-utils, imagemagick)";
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
    std::ofstream{"zorvekcontrollerdb.txt"}
        << "03000000de280000ff11000001000000,Test Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
    ASSERT_TRUE(run_tool({"xsetroot", "-solid", "magenta"}));
    bool shot = false;
    ProgramRun result =
        run(ZORVEK_PROGRAM_PATH, {}, [&](pid_t child, const std::function<std::string()>& output) {
            for (int i = 0; i < 3000 && output().find("SDL Video Driver") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds{10});
            }
            // Some screen updates later the window holds a presented frame.
            std::this_thread::sleep_for(std::chrono::seconds{3});
            shot = run_tool({"import", "-window", "root", "screen.png"});
            ::kill(child, SIGTERM);
        });
    ::unsetenv("VK_INSTANCE_LAYERS");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* text :
         {"Validation", "VUID", "Unable to", "Failed to initialize the renderer", "Unhandled"}) {
        EXPECT_EQ(result.output.find(text), std::string::npos) << text << " in:\n" << result.output;
    }
    EXPECT_EQ(result.output.find("Failed to load controller mappings"), std::string::npos) << result.output;
    ASSERT_TRUE(shot);
    std::map<std::string, long> counts = colour_counts("screen.png");
    EXPECT_EQ(counts["(0,0,0)"], 1600L * 960L);
    long total = 0;
    for (const auto& [colour, count] : counts) {
        total += count;
    }
    EXPECT_EQ(counts["(255,0,255)"] + 1600L * 960L, total);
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

// While a game runs, a termination signal (either kind) ends the program in order with status 0:
// it does not wait for an answer to the quit prompt, which the window's close button opens.
TEST_F(Program, EndsCleanlyOnATerminationSignalWhileAGameRuns) {
    if (!has_display()) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    ::setenv("ZORVEK_TEST_LAUNCHER", "draw", 1);
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        bool drawn = false;
        ProgramRun result = run(ZORVEK_ENTRY_TEST_PROGRAM_PATH, {},
                                [&](pid_t child, const std::function<std::string()>& output) {
                                    for (int i = 0; i < 6000 && !drawn; ++i) {
                                        drawn = output().find("[Test] game report") != std::string::npos;
                                        std::this_thread::sleep_for(std::chrono::milliseconds{10});
                                    }
                                    ::kill(child, signal_number);
                                });
        EXPECT_TRUE(drawn) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("[Test] exit"), std::string::npos) << result.output;
    }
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
