// Runs the built program as a user would, in a fresh portable data folder.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exit_code;
    std::string output;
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
        // In sanitizer builds: SDL's D-Bus connection keeps buffers that libdbus never frees.
        std::ofstream{"leaks.supp"} << "leak:libdbus-1.so\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + (folder_ / "leaks.supp").string()).c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // Runs the program with the arguments; stdout and stderr together.
    ProgramRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ZORVEK_PROGRAM_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "output.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::stringstream output;
        output << std::ifstream{"output.txt"}.rdbuf();
        fs::remove("output.txt");
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output.str()};
    }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(Program, StartsWritesItsSettingsAndEndsCleanly) {
    ProgramRun result = run({"--show-console", "--show-console", "--unknown"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* name : {"general.json", "graphics.json", "controls.json", "sound.json"}) {
        EXPECT_TRUE(fs::exists(name)) << name;
    }
    // Without the mapping database the program says so once and goes on.
    EXPECT_NE(result.output.find("Failed to load controller mappings"), std::string::npos) << result.output;
}

TEST_F(Program, ReadsTheControllerMappingDatabase) {
    std::ofstream{"zorvekcontrollerdb.txt"}
        << "03000000de280000ff11000001000000,Test Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
    ProgramRun result = run({});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("Failed to load controller mappings"), std::string::npos) << result.output;
}

TEST_F(Program, KeepsReadableSettings) {
    std::ofstream{"sound.json"} << R"({"main_volume": 30})";
    ProgramRun result = run({});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::stringstream sound;
    sound << std::ifstream{"sound.json"}.rdbuf();
    EXPECT_EQ(sound.str(), R"({"main_volume": 30})");
}

} // namespace
