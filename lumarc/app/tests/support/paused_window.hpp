// Test support for runs on the real renderer that check what its window shows: a borderless window
// at the top left corner of a private X server, on lavapipe when it is installed; the inspector's
// pause and blend weight, asked for by a director thread and applied on the Gfx Thread; and
// screenshots of the window.
#pragma once

#include "lumarc/application.hpp"
#include "private_display.hpp"
#include "screenshots.hpp"

#include <SDL.h>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace Lumarc::testing {

// A request waits this many screen updates, so the renderer has shown its result when it returns.
constexpr uint64_t screenUpdatesToSettle = 12;

class RendererPause {
public:
    // On the Gfx Thread, before the context's screen update.
    void applyPending(Application& app) {
        std::lock_guard lock(mutex_);
        if (pending_) {
            app.state->debugger.paused = paused_;
            app.state->debugger.view.interpolationWeight = weight_;
            pending_ = false;
        }
    }
    // On the Gfx Thread, after the context's screen update.
    void countScreenUpdate() {
        std::lock_guard lock(mutex_);
        screenUpdates_++;
        changed_.notify_all();
    }

    // On the director: returns once the Gfx Thread applied the request and the renderer had time to
    // show its result.
    void request(bool paused, float weight) {
        {
            std::lock_guard lock(mutex_);
            paused_ = paused;
            weight_ = weight;
            pending_ = true;
        }
        settle();
    }
    // Waits for the renderer to show what changed since (a UI shown or hidden, say).
    void settle() {
        std::unique_lock lock(mutex_);
        const uint64_t target = screenUpdates_ + screenUpdatesToSettle;
        changed_.wait(lock, [&] { return screenUpdates_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t screenUpdates_ = 0;
    bool pending_ = false, paused_ = false;
    float weight_ = 1.0f;
};

class RendererWindow {
public:
    // Empty when the window is open, else why the test cannot run here. The renderer's data goes to
    // a folder of the process's own; the Vulkan messages (with the validation layers when asked) go
    // to the callback.
    std::string open(const char* title, int width, int height, bool validation,
                     void (*onMessage)(void*, uint32_t, const char*)) {
        using zorvek::testing::has_tool;
        if (!has_tool("Xvfb") || !has_tool("import") || !has_tool("compare")) {
            return "needs Xvfb and ImageMagick (xvfb, imagemagick)";
        }
        if (!display_.up()) {
            return "the private X server did not start";
        }
        const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        if (std::filesystem::exists(lavapipe)) {
            ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
            ::setenv("VK_DRIVER_FILES", lavapipe, 1);
        }
        folder = std::filesystem::temp_directory_path() /
                 (std::string("lumarc-window-") + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        quarn::VulkanDebugOptions options;
        options.validation = validation;
        options.messageCallback = onMessage;
        setVulkanDebugOptions(options);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return SDL_GetError();
        }
        videoUp_ = true;
        width_ = width, height_ = height;
        window = SDL_CreateWindow(title, 0, 0, width, height,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
        return window != nullptr ? std::string() : SDL_GetError();
    }
    ~RendererWindow() {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        if (videoUp_) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    // A screenshot of the window into the process's folder, its format by the name's extension (an
    // empty path when it failed).
    std::filesystem::path screenshot(const std::string& fileName) const {
        const std::filesystem::path shot = folder / fileName;
        return zorvek::testing::take_screenshot(shot, width_, height_) ? shot : std::filesystem::path();
    }

    SDL_Window* window = nullptr;
    std::filesystem::path folder;

private:
    zorvek::testing::PrivateDisplay display_;
    bool videoUp_ = false;
    int width_ = 0, height_ = 0;
};

} // namespace Lumarc::testing
