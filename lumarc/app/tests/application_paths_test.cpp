// The application's data folder and paths; nothing here touches the GPU.
#include "lumarc/application.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system's temporary directory and puts the environment
// back afterwards. The tests steer the code through XDG_DATA_HOME and HOME, which belong to the
// whole process, so a value left behind would reach the next test.
class ApplicationPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the folders of two tests apart. A run with the same seed gets the
        // same path again, so leftovers are removed before the folder is made.
        root = fs::temp_directory_path() /
               ("lumarc-paths-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Kept because the first test overwrites HOME and then unsets it; TearDown writes this
        // value back.
        if (const char* home = std::getenv("HOME")) {
            savedHome = home;
        }
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", savedHome.c_str(), 1);
        fs::remove_all(root);
    }

    fs::path root;
    std::string savedHome;
};

// Three steps in order of precedence: XDG_DATA_HOME wins, an empty one counts as not set and falls
// back to HOME, and with neither the result is an empty path.
TEST_F(ApplicationPathsTest, TheDataFolderComesFromXdgDataHomeOrHome) {
    Application::ApplicationConfiguration config;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    EXPECT_EQ(getApplicationDataPath(config), root / "data" / "lumarc");
    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(getApplicationDataPath(config), root / ".local" / "share" / "lumarc");
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(getApplicationDataPath(config), fs::path());
}

// SetUp makes only the root, so neither "deep" nor "data" exists yet: the constructor has to
// create the missing parents as well.
TEST_F(ApplicationPathsTest, TheConstructorMakesTheFolderAndDerivesThePaths) {
    ::setenv("XDG_DATA_HOME", (root / "deep" / "data").c_str(), 1);
    Application app({}, {});
    EXPECT_TRUE(fs::is_directory(root / "deep" / "data" / "lumarc"));
    EXPECT_EQ(app.paths.dataPath, root / "deep" / "data" / "lumarc");
    EXPECT_EQ(app.paths.gamesPath, app.paths.dataPath / "games");
    EXPECT_EQ(app.paths.userConfigPath, app.paths.dataPath / "lumarc.json");
    EXPECT_EQ(app.paths.imguiIniPath, app.paths.dataPath / "lumarc-imgui.ini");
    EXPECT_EQ(app.paths.logPath, app.paths.dataPath / "lumarc.log");
    EXPECT_GE(app.threadsAvailable, 1u);
    // Only the folder itself is made.
    EXPECT_FALSE(fs::exists(app.paths.gamesPath));
    EXPECT_EQ(app.displayListTimer.sampleCount(), 120u);
}

// A regular file stands where the parent folder should be. Unlike a folder without write
// permission, this fails for the superuser too.
TEST_F(ApplicationPathsTest, AFolderThatCannotBeMadeLeavesThePathsEmpty) {
    std::ofstream{root / "file"} << "not a folder";
    ::setenv("XDG_DATA_HOME", (root / "file").c_str(), 1);
    ::testing::internal::CaptureStderr();
    Application app({}, {});
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app.paths.isEmpty());
    EXPECT_TRUE(app.paths.logPath.empty());
    // One newline means the failure is reported once, in one line.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("data folder"), std::string::npos) << output;
}

TEST_F(ApplicationPathsTest, AnExistingFolderAndNoDetectionAreFine) {
    Application::ApplicationConfiguration config;
    config.detectDataPath = false;
    config.appDataPath = root;
    Application app({}, config);
    EXPECT_EQ(app.paths.dataPath, root);
    config.appDataPath.clear();
    Application empty({}, config);
    EXPECT_TRUE(empty.paths.isEmpty());
    // An empty data path must not turn into the relative path "games".
    EXPECT_TRUE(empty.paths.gamesPath.empty());
}

TEST(ApplicationSizes, ThreadCountsFollowTheHardwareThreads) {
    struct Case {
        uint32_t threads, compile, ubershader, stream;
    };
    // The rows fit half the threads, all but two, and a quarter, each at least 1: 8 gives 4, 6 and
    // 2, while 3 gives 1, 1 and 1.
    const Case cases[] = {{1, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 1}, {8, 4, 6, 2}, {16, 8, 14, 4}};
    for (const Case& test : cases) {
        EXPECT_EQ(Application::shaderCompileThreadCount(test.threads), test.compile) << test.threads;
        EXPECT_EQ(Application::ubershaderPipelineThreadCount(test.threads), test.ubershader) << test.threads;
        EXPECT_EQ(Application::textureStreamThreadCount(test.threads), test.stream) << test.threads;
    }
}

TEST(ApplicationSizes, TheReplacementPoolIsTwoThirdsOfVideoMemoryAndAtLeast512MiB) {
    constexpr uint64_t MiB = 1ull << 20;
    // 6144 MiB * 2 / 3 is 4096 MiB. Two thirds of 512 MiB would be about 341 MiB, so the lower
    // bound applies, as it does for 0 and for 1001 bytes.
    EXPECT_EQ(Application::replacementPoolMaxSize(6144 * MiB), 4096 * MiB);
    EXPECT_EQ(Application::replacementPoolMaxSize(512 * MiB), 512 * MiB);
    EXPECT_EQ(Application::replacementPoolMaxSize(0), 512 * MiB);
    EXPECT_EQ(Application::replacementPoolMaxSize(1001), 512 * MiB);
}

} // namespace
} // namespace Lumarc
