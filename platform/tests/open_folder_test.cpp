#include "zorvek/platform/open_folder.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A stand-in xdg-open first on PATH writes its arguments, one a line, to a file beside it.
TEST(OpenFolder, RunsXdgOpenWithThePathAsOneArgumentAndNoShell) {
    const fs::path bin = fs::temp_directory_path() / ("open_folder_test_" + std::to_string(::getpid()));
    fs::create_directories(bin);
    const fs::path record = bin / "arguments.txt";
    {
        std::ofstream script(bin / "xdg-open");
        // The script writes to partial and renames it at the end, so arguments.txt appears only
        // when it is complete and the loop below cannot read half of it.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
               << (bin / "partial").string() << "\"\nmv \"" << (bin / "partial").string() << "\" \""
               << record.string() << "\"\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    // A shell would end the command at the semicolon and run touch, which would create the file
    // injected.
    const fs::path folder = "/tmp/a folder; touch " + (bin / "injected").string();
    EXPECT_TRUE(zorvek::platform::open_folder(folder));
    // At most 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), folder.string() + "\n");
    EXPECT_FALSE(fs::exists(bin / "injected"));

    ::setenv("PATH", bin.string().c_str(), 1);
    // PATH holds only this folder now, so without the script there is no xdg-open left to find.
    fs::remove(bin / "xdg-open");
    EXPECT_FALSE(zorvek::platform::open_folder(folder)); // nothing to start
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(bin);
}

TEST(OpenFolder, AReplacedOpenerGetsTheFolderUntilRestored) {
    fs::path seen;
    zorvek::platform::set_folder_opener([&](const fs::path& folder) {
        seen = folder;
        // The opener's return value becomes the result of open_folder.
        return false;
    });
    EXPECT_FALSE(zorvek::platform::open_folder("/data/mods"));
    EXPECT_EQ(seen, "/data/mods");
    zorvek::platform::set_folder_opener({});
}

} // namespace
