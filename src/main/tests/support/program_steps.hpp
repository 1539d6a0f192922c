// Test support for runs of the program as a user would make them, under a private X server: its
// arguments, its output file, the display's tools (xdotool, ImageMagick) without a shell, and
// screenshots compared with reviewed pictures in ZORVEK_MAIN_TEST_PICTURES.
#pragma once

#include "screenshots.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvek::testing {

namespace fs = std::filesystem;

// A null-ended argument vector over the strings (which must outlive it).
inline std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

inline std::string read_text(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream{path}.rdbuf();
    return text.str();
}

// Runs a tool of the display's (xsetroot, ImageMagick) without a shell; false when it failed.
inline bool run_tool(std::vector<std::string> arguments) {
    std::vector<char*> argv = argv_of(arguments);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Clicks at a point of the screen and waits for what the click sets off.
inline void click_screen(int x, int y) {
    run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(std::chrono::seconds{2});
}

// Presses the keys one after another, each after the frame that shows the one before.
inline void press_keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        run_tool({"xdotool", "key", key});
        std::this_thread::sleep_for(std::chrono::milliseconds{500});
    }
}

// Waits up to 20 s for the output to hold the text.
inline bool wait_for_output(const std::function<std::string()>& output, const std::string& text) {
    for (int i = 0; i < 2000 && output().find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return output().find(text) != std::string::npos;
}

// Shoots the screen into <name>.png until it shows the reviewed picture tests/pictures/<name>.png
// (the first frames of a menu may take a while on a loaded machine), for 30 s at the most. The
// text's anti-aliased edges may fall a shade apart between runs; nothing else may differ. A shot
// that never matched is kept as zorvek-<name>-shot.png in the temporary folder for review.
inline bool screen_shows(const std::string& name) {
    constexpr long allowed_differing = 200;
    const fs::path reference = fs::path{ZORVEK_MAIN_TEST_PICTURES} / (name + ".png");
    const fs::path shot = name + ".png";
    long differing = -1;
    for (int attempt = 0; attempt < 15; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds{2});
        if (run_tool({"import", "-window", "root", shot.string()})) {
            differing = zorvek::testing::differing_pixels(reference, shot, 8);
            if (differing >= 0 && differing <= allowed_differing) {
                return true;
            }
        }
    }
    const fs::path kept = fs::temp_directory_path() / ("zorvek-" + name + "-shot.png");
    std::error_code ignored;
    fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, ignored);
    ADD_FAILURE() << name << ": " << differing << " pixels differ from the reviewed picture; kept as "
                  << kept;
    return false;
}

} // namespace zorvek::testing
