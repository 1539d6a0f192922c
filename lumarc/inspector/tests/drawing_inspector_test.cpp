// The inspector over the drawing cartridge (N64Zorvek/tests/drawing_cartridge) booted through
// zorvek::start on lavapipe under the validation layers, in a window of a private X server, in
// developer mode: paused on the cartridge's last frame, F1 (pushed as an SDL event) opens the
// inspector with its window where lumarc-imgui.ini puts it, the screenshot differs from the one
// before only inside that window, whose title bar has the style's colour of an active window, a
// right click on the drawn cube lists its draw call, and F1 twice closes the inspector and opens it
// again with its window where the layout file written at closing puts it.
#include "guest_cartridge.hpp"
#include "lumarc/application.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "screenshots.hpp"
#include "support/drawing_cartridge_rows.hpp"
#include "support/forwarding_context.hpp"
#include "support/paused_window.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/runtime_state.hpp"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <mutex>
#include <thread>
#include <unistd.h>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

constexpr int windowWidth = 960, windowHeight = 540;
// Where lumarc-imgui.ini puts the "Game editor" window: clear of the cube right of the image's middle.
constexpr int editorX = 10, editorY = 10, editorWidth = 260, editorHeight = 160;
constexpr int cubeX = 585, cubeY = 280;

std::mutex mutex;
std::condition_variable changed;
uint64_t screenUpdates = 0;
bool reported = false;
Application* application = nullptr;
std::vector<std::string> messages;

void onMessage(void*, uint32_t, const char* message) {
    std::lock_guard lock(mutex);
    messages.emplace_back(message);
}

class InspectedContext final : public testing::ForwardingContext {
public:
    InspectedContext(uint8_t* rdram, zorvek::WindowHandle window)
        : ForwardingContext(rdram, window, true, testing::drawingCartridgeDatabase()) {
        if (Application* app = inner.application()) {
            app->userConfig.developerMode = true;
            app->userConfig.resolution = UserConfiguration::Resolution::Original;
            app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
            app->updateUserConfig(false);
            std::lock_guard lock(mutex);
            application = app;
        }
    }
    void update_screen() override {
        inner.update_screen();
        std::lock_guard lock(mutex);
        screenUpdates++;
        changed.notify_all();
    }
};

void waitForScreenUpdates(uint64_t count) {
    std::unique_lock lock(mutex);
    const uint64_t target = screenUpdates + count;
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return screenUpdates >= target; });
}

void push(SDL_Event event) {
    SDL_PushEvent(&event);
}

// The screenshot with the rectangle painted black.
fs::path masked(const fs::path& shot, const fs::path& out) {
    const std::string command = "convert '" + shot.string() + "' -fill black -draw 'rectangle " +
                                std::to_string(editorX) + "," + std::to_string(editorY) + " " +
                                std::to_string(editorX + editorWidth - 1) + "," +
                                std::to_string(editorY + editorHeight - 1) + "' '" + out.string() + "'";
    return std::system(command.c_str()) == 0 ? out : fs::path();
}

// The red, green and blue bytes of one pixel of a picture.
std::array<int, 3> pixelAt(const fs::path& picture, int x, int y) {
    const std::string command = "convert '" + picture.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                                std::to_string(y) + " -depth 8 rgb:-";
    std::array<int, 3> pixel{-1, -1, -1};
    if (FILE* output = ::popen(command.c_str(), "r")) {
        unsigned char bytes[3];
        if (std::fread(bytes, 1, 3, output) == 3) {
            pixel = {bytes[0], bytes[1], bytes[2]};
        }
        ::pclose(output);
    }
    return pixel;
}

struct Outcome {
    bool skipped = false;
    std::string skipReason;
    bool booted = false;
    bool opened = false;
    long differingPixels = -1;
    long differingOutsideWindow = -1;
    std::array<int, 3> titleBar{};
    bool closedAgain = false;
    long reopenedDiffering = -1;
    long reopenedOutsideWindow = -1;
    std::vector<std::string> picked; // the popup's entries
};

Outcome runInspected() {
    Outcome outcome;
    testing::RendererWindow rendererWindow;
    outcome.skipReason =
        zorvek::testing::has_tool("convert")
            ? rendererWindow.open("drawing cartridge", windowWidth, windowHeight, true, onMessage)
            : "needs ImageMagick (imagemagick)";
    if (!outcome.skipReason.empty()) {
        outcome.skipped = true;
        return outcome;
    }
    SDL_Window* window = rendererWindow.window;
    const fs::path& folder = rendererWindow.folder;
    fs::create_directories(folder / "data" / "lumarc");
    std::ofstream(folder / "data" / "lumarc" / "lumarc-imgui.ini")
        << "[Window][Game editor]\nPos=" << editorX << "," << editorY << "\nSize=" << editorWidth << ","
        << editorHeight << "\nCollapsed=0\n";
    setInspectorRegistration(registerInspector);
    zorvek::Configuration configuration = zorvek::test_cartridge::fake_shell_configuration();
    configuration.window_handle = {window, static_cast<uint32_t>(::gettid())};
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle handle,
           bool) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<InspectedContext>(rdram, handle);
    };
    zorvek::guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        std::lock_guard lock(mutex);
        reported = true;
        changed.notify_all();
    });

    std::thread director([&] {
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(120), [] { return reported && application; })) {
                zorvek::quit();
                return;
            }
        }
        // Frozen on the last frame: the screen updates repeat it, and the inspector's frames go on.
        application->state->debugger.paused = true;
        waitForScreenUpdates(12);
        const fs::path closed = folder / "closed.png";
        zorvek::testing::take_screenshot(closed, windowWidth, windowHeight);

        SDL_Event f1{};
        f1.type = SDL_KEYDOWN;
        f1.key.keysym.scancode = SDL_SCANCODE_F1;
        push(f1);
        waitForScreenUpdates(12);
        outcome.opened = inspectorActive();
        const fs::path open = folder / "open.png";
        zorvek::testing::take_screenshot(open, windowWidth, windowHeight);
        outcome.differingPixels = zorvek::testing::differing_pixels(closed, open);
        outcome.differingOutsideWindow = zorvek::testing::differing_pixels(
            masked(closed, folder / "closed_masked.png"), masked(open, folder / "open_masked.png"));
        // Above the title's letters, inside the window's border.
        outcome.titleBar = pixelAt(open, editorX + editorWidth / 2, editorY + 2);

        // A right click on the cube; ImGui reads the mouse of the window with the focus.
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
        SDL_WarpMouseInWindow(window, cubeX, cubeY);
        // The test's shell pumps no events: SDL learns of the focus and the mouse here.
        for (int pump = 0; pump < 10; pump++) {
            SDL_PumpEvents();
            waitForScreenUpdates(1);
        }
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.button = SDL_BUTTON_RIGHT;
        press.button.state = SDL_PRESSED;
        press.button.x = cubeX;
        press.button.y = cubeY;
        push(press);
        waitForScreenUpdates(6);
        {
            std::lock_guard lock(application->presentQueue->inspectorMutex);
            const DebuggerInspector& debugger = application->state->debugger;
            const Workload& workload =
                application->state->services->workloadSlot(application->state->lastWorkloadIndex);
            for (const CallIndices& call : debugger.popupCalls) {
                outcome.picked.push_back(callLabel(workload, call));
            }
        }
        // Closed, the layout file is written anew; opened again, the window comes back from it.
        fs::remove(folder / "data" / "lumarc" / "lumarc-imgui.ini");
        push(f1);
        waitForScreenUpdates(12);
        outcome.closedAgain = !inspectorActive();
        push(f1);
        waitForScreenUpdates(12);
        const fs::path reopened = folder / "reopened.png";
        zorvek::testing::take_screenshot(reopened, windowWidth, windowHeight);
        outcome.reopenedDiffering = zorvek::testing::differing_pixels(closed, reopened);
        outcome.reopenedOutsideWindow = zorvek::testing::differing_pixels(
            masked(closed, folder / "closed_masked.png"), masked(reopened, folder / "reopened_masked.png"));
        push(f1); // closed again before the end
        waitForScreenUpdates(4);
        application->state->debugger.paused = false;
        zorvek::quit();
    });
    const zorvek::guest_cartridge::BootResult result =
        zorvek::guest_cartridge::boot(drawing_cartridge_program, configuration);
    director.join();
    outcome.booted = result.booted;
    return outcome;
}

TEST(DrawingInspector, F1OpensTheWindowOverThePausedFrameAndARightClickListsTheCube) {
    const Outcome outcome = runInspected();
    if (outcome.skipped) {
        GTEST_SKIP() << outcome.skipReason;
    }
    ASSERT_TRUE(outcome.booted);
    EXPECT_TRUE(outcome.opened);
    EXPECT_GT(outcome.differingPixels, 1000) << "the window shows";
    EXPECT_EQ(outcome.differingOutsideWindow, 0) << "only inside the window from the ini file";
    // The window opened with the focus: its title bar is the dark style's active one, and opaque.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    const ImU32 active = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TitleBgActive]);
    const std::array<int, 3> expected = {int(active & 0xFF), int((active >> 8) & 0xFF),
                                         int((active >> 16) & 0xFF)};
    for (size_t channel = 0; channel < 3; channel++) {
        EXPECT_NEAR(outcome.titleBar[channel], expected[channel], 2)
            << "channel " << channel << " of " << ::testing::PrintToString(outcome.titleBar);
    }
    EXPECT_TRUE(outcome.closedAgain);
    EXPECT_GT(outcome.reopenedDiffering, 1000) << "the window shows again";
    EXPECT_EQ(outcome.reopenedOutsideWindow, 0) << "where the layout file written at closing puts it";
    // The cube's perspective call, under the background's rectangle.
    EXPECT_TRUE(std::any_of(outcome.picked.begin(), outcome.picked.end(), [](const std::string& label) {
        return label.find(" - Perspective #") != std::string::npos;
    })) << ::testing::PrintToString(outcome.picked);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
}

} // namespace
} // namespace Lumarc
