// What the open inspector adds to a frame of the renderer, on lavapipe in a window of a private X
// server: the application repeats one frame of a small scene (a fill and a shaded triangle) while
// the debugger is paused, each repeat a workload pass and a present waited for, unpaced and without
// vertical sync; the reference runs
// with the inspector closed, the others with the "Game editor" window open on its "Configuration"
// or its "Render" tab (goal: at most 20% more).
#include "lumarc/application.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "private_display.hpp"
#include "support/filled_triangle_guest.hpp"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace Lumarc;
using namespace Lumarc::testing;

constexpr uint32_t color_image = 0x600000;

// The application over the scene, its first frame drawn and presented, then paused on it.
struct PausedScene {
    std::unique_ptr<zorvek::testing::PrivateDisplay> display;
    SDL_Window* window = nullptr;
    // The image filled, then a triangle over its lower half.
    FilledTriangleGuest triangle{color_image, {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}};
    std::filesystem::path dataHome =
        std::filesystem::temp_directory_path() / ("lumarc-inspector-bench-" + std::to_string(::getpid()));
    std::unique_ptr<Application> app;
    bool ready = false;

    PausedScene() {
        const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        if (std::filesystem::exists(lavapipe)) {
            ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
            ::setenv("VK_DRIVER_FILES", lavapipe, 1);
        }
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        display = std::make_unique<zorvek::testing::PrivateDisplay>();
        if (!display->up() || SDL_Init(SDL_INIT_VIDEO) != 0) {
            return;
        }
        window =
            SDL_CreateWindow("inspector bench", 0, 0, 1280, 720, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS);
        if (window == nullptr) {
            return;
        }
        setInspectorRegistration(registerInspector);
        app = std::make_unique<Application>(triangle.core(window), FilledTriangleGuest::configuration());
        // Frames as fast as they come: no pacing to a refresh rate, no waiting for the display.
        app->userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        app->userConfig.idleWorkActive = false;
        if (app->setup(0) != Application::SetupResult::Success) {
            return;
        }
        app->swapChain->setVsyncEnabled(false);
        app->userConfig.developerMode = true;
        app->state->rsp->reset();
        app->interpreter->loadUCode(text_address, data_address, true);
        app->processDisplayLists(triangle.guest.rdram(), list_address, 0, true);
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->presentCounter);
        app->state->debugger.paused = true;
        ready = true;
    }

    ~PausedScene() {
        if (app != nullptr) {
            app->state->debugger.paused = false;
            app->end();
            app.reset();
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        std::filesystem::remove_all(dataHome);
    }

    // One repeat of the paused frame, with the inspector's frame when it is open, waited for.
    void frame() {
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->presentCounter);
    }

    // Opens or closes the inspector; an open one shows the tab named, from the frame after.
    void showInspector(bool open, const char* tab) {
        if (inspectorActive() != open) {
            app->toggleInspector(0);
        }
        if (!open) {
            return;
        }
        frame(); // the window and its tab bar exist from here
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        auto* inspector = dynamic_cast<Inspector*>(app->presentQueue->inspector.get());
        const ImGuiID tabBar = ImHashStr("##tabs", 0, ImHashStr("Game editor"));
        if (ImGuiTabBar* bar = inspector->imguiContext()->TabBars.GetByKey(tabBar)) {
            bar->NextSelectedTabId = ImHashStr(tab, 0, tabBar);
        }
    }
};

PausedScene& scene() {
    static PausedScene instance;
    return instance;
}

void runFrames(benchmark::State& state, bool inspector, const char* tab) {
    PausedScene& paused = scene();
    if (!paused.ready) {
        state.SkipWithError("needs Xvfb and a Vulkan device (lavapipe)");
        return;
    }
    paused.showInspector(inspector, tab);
    for (int warm = 0; warm < 10; warm++) {
        paused.frame();
    }
    for (auto _ : state) {
        paused.frame();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RendererFrame(benchmark::State& state) {
    runFrames(state, false, nullptr);
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RendererFrameWithInspectorConfiguration(benchmark::State& state) {
    runFrames(state, true, "Configuration");
}
BENCHMARK(BM_RendererFrameWithInspectorConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RendererFrameWithInspectorRender(benchmark::State& state) {
    runFrames(state, true, "Render");
}
BENCHMARK(BM_RendererFrameWithInspectorRender)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
