// The inspector over the drawing cartridge (N64Zorvek/tests/drawing_cartridge) booted through
// zorvek::start on lavapipe under the validation layers, in a window of a private X server, in
// developer mode. The cartridge is held at its tenth graphics task (the task waits, the retraces go
// on) and the frame paused: F1 (pushed as an SDL event) opens the inspector with its window where
// lumarc-imgui.ini puts it, the screenshot differs from the one before only inside that window, whose
// title bar has the style's colour of an active window, and F1 twice closes the inspector and opens
// it again where the layout file written at closing puts it. A right click on the drawn cube lists
// its draw call and the colour image's clear under it; hovering the clear's entry paints that fill in
// the hovered colour and nothing else, and clicking it shows the "Debugger" tab with the call open,
// tinted while its header is hovered. Then the cartridge goes on, and F4 pauses it from the panel:
// the picture stays as it was while the retraces go on.
#include "guest_cartridge.hpp"
#include "lumarc/application.hpp"
#include "lumarc/frame/color_conversions.hpp"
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
#include <functional>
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
using RGB = std::array<int, 3>;

constexpr int windowWidth = 960, windowHeight = 540;
// The console's 4:3 image between two bars.
constexpr int imageLeft = 120, imageRight = 840;
// Where lumarc-imgui.ini puts the "Game editor" window: clear of the cube right of the image's middle.
constexpr int editorX = 10, editorY = 10, editorWidth = 440, editorHeight = 520;
constexpr int cubeX = 585, cubeY = 280;
// The task the cartridge is held at: its frames before it are drawn.
constexpr uint32_t heldTask = 10;
// The colour image's clear: pair 1 (pair 0 clears the depth image), its rectangles' projection.
constexpr CallIndices colorClear{1, 0, 0};

std::mutex mutex;
std::condition_variable changed;
uint64_t screenUpdates = 0;
uint32_t tasksSent = 0;
bool holding = false;
bool released = false;
bool reported = false;
Application* application = nullptr;
std::vector<std::string> messages;

void onMessage(void*, uint32_t, const char* message) {
    std::lock_guard lock(mutex);
    messages.emplace_back(message);
}

// Holds the cartridge at its task heldTask: the Gfx Thread keeps that task until it is released,
// updating the screen as the retraces would meanwhile, so the cartridge waits for the task's end
// while the frame before it is shown and the inspector's frames go on.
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
    void send_dl(const OSTask* task) override {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                holding = tasksSent == heldTask && !released;
                if (!holding) {
                    tasksSent++;
                    break;
                }
            }
            update_screen();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        inner.send_dl(task);
    }
    void update_screen() override {
        if (Application* app = inner.application()) {
            pause.applyPending(*app);
        }
        inner.update_screen();
        pause.countScreenUpdate();
        std::lock_guard lock(mutex);
        screenUpdates++;
        changed.notify_all();
    }

    static inline testing::RendererPause pause;
};

void waitForScreenUpdates(uint64_t count) {
    std::unique_lock lock(mutex);
    const uint64_t target = screenUpdates + count;
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return screenUpdates >= target; });
}

void push(SDL_Event event) {
    SDL_PushEvent(&event);
}

SDL_Event key(uint32_t type, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = scancode;
    return event;
}

SDL_Event mouseButton(uint32_t type, uint8_t button, int x, int y) {
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// Moves the pointer; the test's shell pumps no events, so SDL learns of it here, and the inspector
// of the focus and the mouse over a few frames.
void moveMouse(SDL_Window* window, int x, int y) {
    SDL_WarpMouseInWindow(window, x, y);
    for (int pump = 0; pump < 4; pump++) {
        SDL_PumpEvents();
        waitForScreenUpdates(1);
    }
}

// The screenshot with the rectangle painted black.
fs::path masked(const fs::path& shot, const fs::path& out) {
    const std::string command = "convert '" + shot.string() + "' -fill black -draw 'rectangle " +
                                std::to_string(editorX) + "," + std::to_string(editorY) + " " +
                                std::to_string(editorX + editorWidth - 1) + "," +
                                std::to_string(editorY + editorHeight - 1) + "' '" + out.string() + "'";
    return std::system(command.c_str()) == 0 ? out : fs::path();
}

// A picture's pixels as ImageMagick reads them, row after row.
struct Pixels {
    explicit Pixels(const fs::path& picture) {
        const std::string command = "convert '" + picture.string() + "' -depth 8 rgb:-";
        if (FILE* output = ::popen(command.c_str(), "r")) {
            bytes.resize(size_t{windowWidth} * windowHeight * 3);
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), output));
            ::pclose(output);
        }
    }
    RGB at(int x, int y) const {
        const size_t i = (size_t(y) * windowWidth + size_t(x)) * 3;
        return i + 2 < bytes.size() ? RGB{bytes[i], bytes[i + 1], bytes[i + 2]} : RGB{-1, -1, -1};
    }
    // Pixels of the hovered colour, magenta (the fill's half alpha is not shown), inside or outside the
    // rectangle [left, right) x [top, bottom).
    long hoveredInside(int left, int top, int right, int bottom, bool inside = true) const {
        long count = 0;
        for (int y = 0; y < windowHeight; y++) {
            for (int x = 0; x < windowWidth; x++) {
                const RGB p = at(x, y);
                const bool within = x >= left && x < right && y >= top && y < bottom;
                count += within == inside && p[0] >= 250 && p[1] <= 5 && p[2] >= 250 ? 1 : 0;
            }
        }
        return count;
    }
    std::vector<uint8_t> bytes;
};

// The inspector's ImGui context, which only the inspector's frames change while the present
// queue's inspector lock is held.
ImGuiContext& inspectorContext() {
    return *static_cast<Inspector&>(*application->presentQueue->inspector).imguiContext();
}

// Probes the rectangle's middle column from its top down until `found` holds (read under the
// inspector's lock); false when it never did.
bool hoverUntil(SDL_Window* window, const ImRect& area, const std::function<bool()>& found) {
    for (float y = area.Min.y + 4.0f; y < area.Max.y; y += 10.0f) {
        moveMouse(window, int((area.Min.x + area.Max.x) / 2.0f), int(y));
        std::lock_guard lock(application->presentQueue->inspectorMutex);
        if (found()) {
            return true;
        }
    }
    return false;
}

const DrawCall* callOf(const Workload& workload, const CallIndices& call) {
    if (call.pairIndex >= workload.fbPairCount ||
        call.projectionIndex >= workload.fbPairs[call.pairIndex].projectionCount) {
        return nullptr;
    }
    const Projection& projection = workload.fbPairs[call.pairIndex].projections[call.projectionIndex];
    return call.callIndex < projection.drawCallCount ? &projection.drawCalls[call.callIndex] : nullptr;
}

struct Outcome {
    bool skipped = false;
    std::string skipReason;
    bool booted = false;
    bool held = false;
    bool opened = false;
    long differingPixels = -1;
    long differingOutsideWindow = -1;
    RGB titleBar{};
    bool closedAgain = false;
    long reopenedDiffering = -1;
    long reopenedOutsideWindow = -1;
    std::vector<std::string> picked; // the popup's entries
    // Hovering the clear's entry: magenta pixels in the image before, inside and outside it while
    // hovered, and on a face of the cube.
    bool hovered = false;
    long hoveredBefore = -1, hoveredInImage = -1, hoveredOutsideImage = -1;
    RGB cubeFace{};
    // Hovering the cube's entry: its face, and the clear around it, while hovered.
    bool cubeHovered = false;
    RGB hoveredCubeFace{};
    long cubeTintedInImage = -1;
    // Its click: the selection the panel consumed, its header found and hovered.
    CallIndices selected{9, 9, 9};
    bool selectConsumed = false;
    bool headerHovered = false;
    long tintedInImage = -1;
    // F4 from the panel while the cartridge goes on.
    bool pausedByF4 = false;
    uint64_t updatesWhilePaused = 0;
    long heldToPaused = -1;  // the held frame against the paused one, outside the editor
    long pausedToLater = -1; // two screenshots of the paused frame as the cartridge draws on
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
            outcome.held = changed.wait_for(lock, std::chrono::seconds(120),
                                            [] { return holding && application != nullptr; });
            if (!outcome.held) {
                released = true;
                lock.unlock();
                zorvek::quit();
                return;
            }
        }
        // Frozen while held: the screen updates repeat the last frame, and the inspector's frames go on.
        InspectedContext::pause.request(true, 1.0f);
        const fs::path closed = rendererWindow.screenshot("closed.png");

        const SDL_Event f1 = key(SDL_KEYDOWN, SDL_SCANCODE_F1);
        push(f1);
        waitForScreenUpdates(12);
        outcome.opened = inspectorActive();
        const fs::path open = rendererWindow.screenshot("open.png");
        outcome.differingPixels = zorvek::testing::differing_pixels(closed, open);
        outcome.differingOutsideWindow = zorvek::testing::differing_pixels(
            masked(closed, folder / "closed_masked.png"), masked(open, folder / "open_masked.png"));
        // Above the title's letters, inside the window's border.
        outcome.titleBar = Pixels(open).at(editorX + editorWidth / 2, editorY + 2);

        // Closed, the layout file is written anew; opened again, the window comes back from it.
        fs::remove(folder / "data" / "lumarc" / "lumarc-imgui.ini");
        push(f1);
        waitForScreenUpdates(12);
        outcome.closedAgain = !inspectorActive();
        push(f1);
        waitForScreenUpdates(12);
        const fs::path reopened = rendererWindow.screenshot("reopened.png");
        outcome.reopenedDiffering = zorvek::testing::differing_pixels(closed, reopened);
        outcome.reopenedOutsideWindow = zorvek::testing::differing_pixels(
            masked(closed, folder / "closed_masked.png"), masked(reopened, folder / "reopened_masked.png"));

        // A right click on the cube; ImGui reads the mouse of the window with the focus.
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
        moveMouse(window, cubeX, cubeY);
        waitForScreenUpdates(6);
        push(mouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, cubeX, cubeY));
        waitForScreenUpdates(6);
        ImRect popup;
        CallIndices cube{9, 9, 9};
        {
            std::lock_guard lock(application->presentQueue->inspectorMutex);
            const DebuggerInspector& debugger = application->state->debugger;
            const Workload& workload =
                application->state->services->workloadSlot(application->state->lastWorkloadIndex);
            for (const CallIndices& call : debugger.popupCalls) {
                outcome.picked.push_back(callLabel(workload, call));
                if (outcome.picked.back().find(" - Perspective #") != std::string::npos) {
                    cube = call;
                }
            }
            const ImGuiContext& context = inspectorContext();
            if (!context.OpenPopupStack.empty() && context.OpenPopupStack.back().Window != nullptr) {
                popup = context.OpenPopupStack.back().Window->Rect();
            }
        }

        // Hovering the clear's entry paints the clear, under everything drawn over it.
        const Pixels before(open);
        outcome.hoveredBefore = before.hoveredInside(0, 0, windowWidth, windowHeight);
        outcome.hovered =
            hoverUntil(window, popup, [] { return application->state->debugger.hoveredCall == colorClear; });
        waitForScreenUpdates(6);
        const Pixels hovered(rendererWindow.screenshot("hovered.png"));
        outcome.hoveredInImage = hovered.hoveredInside(imageLeft, 0, imageRight, windowHeight);
        outcome.hoveredOutsideImage = hovered.hoveredInside(imageLeft, 0, imageRight, windowHeight, false);
        outcome.cubeFace = hovered.at(cubeX - 20, cubeY - 20);

        // Hovering the cube's entry paints the cube's triangles too (the clear's tint stays until the
        // debugger's colouring pass, which runs only with its tab shown).
        outcome.cubeHovered =
            hoverUntil(window, popup, [&] { return application->state->debugger.hoveredCall == cube; });
        waitForScreenUpdates(6);
        const Pixels cubeTinted(rendererWindow.screenshot("cube_hovered.png"));
        outcome.hoveredCubeFace = cubeTinted.at(cubeX - 20, cubeY - 20);
        outcome.cubeTintedInImage = cubeTinted.hoveredInside(imageLeft, 0, imageRight, windowHeight);
        // Back on the clear's entry, which the click below selects.
        hoverUntil(window, popup, [] { return application->state->debugger.hoveredCall == colorClear; });
        waitForScreenUpdates(6);

        // Its click selects the call: the "Debugger" tab opens it and scrolls it to the panel's top,
        // where hovering its header tints it again.
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        push(mouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, x, y));
        waitForScreenUpdates(6);
        ImRect panel;
        {
            std::lock_guard lock(application->presentQueue->inspectorMutex);
            outcome.selected = application->state->debugger.selectedCall;
            outcome.selectConsumed = !application->state->debugger.selectRequest;
            for (ImGuiWindow* child : inspectorContext().Windows) {
                if (std::string(child->Name).find("/##debugger") != std::string::npos && child->Active) {
                    panel = child->Rect();
                }
            }
        }
        outcome.headerHovered = hoverUntil(window, panel, [] {
            const Workload& workload =
                application->state->services->workloadSlot(application->state->lastWorkloadIndex);
            const DrawCall* call = callOf(workload, colorClear);
            return call != nullptr && call->highlightColor == float4ToRGBA32(HighlightColors::hovered);
        });
        waitForScreenUpdates(6);
        const fs::path debuggerShot = rendererWindow.screenshot("debugger.png");
        outcome.tintedInImage =
            Pixels(debuggerShot).hoveredInside(editorX + editorWidth, 0, imageRight, windowHeight);
        // LUMARC_KEEP_SCREENSHOTS names a folder that keeps the three tinted pictures for a look.
        if (const char* keep = std::getenv("LUMARC_KEEP_SCREENSHOTS")) {
            for (const char* name : {"debugger.png", "hovered.png", "cube_hovered.png"}) {
                fs::copy_file(folder / name, fs::path(keep) / name, fs::copy_options::overwrite_existing);
            }
        }

        // Away from the panel, the held frame untinted; then the cartridge goes on and F4, seen by
        // the panel at its next frame, pauses it.
        moveMouse(window, windowWidth - 20, windowHeight - 20);
        const fs::path heldShot = rendererWindow.screenshot("held.png");
        InspectedContext::pause.request(false, 1.0f);
        {
            std::unique_lock lock(mutex);
            released = true;
            changed.wait_for(lock, std::chrono::seconds(60), [] { return tasksSent >= heldTask + 10; });
        }
        push(key(SDL_KEYDOWN, SDL_SCANCODE_F4));
        for (int wait = 0; wait < 5000 && !outcome.pausedByF4; wait++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(application->presentQueue->inspectorMutex);
            outcome.pausedByF4 = application->state->debugger.paused;
        }
        push(key(SDL_KEYUP, SDL_SCANCODE_F4)); // before the key repeats
        uint64_t updatesAtPause = 0;
        {
            std::lock_guard lock(mutex);
            updatesAtPause = screenUpdates;
        }
        waitForScreenUpdates(12);
        const fs::path paused = rendererWindow.screenshot("paused.png");
        waitForScreenUpdates(30);
        const fs::path later = rendererWindow.screenshot("later.png");
        {
            std::lock_guard lock(mutex);
            outcome.updatesWhilePaused = screenUpdates - updatesAtPause;
        }
        outcome.heldToPaused = zorvek::testing::differing_pixels(
            masked(heldShot, folder / "held_masked.png"), masked(paused, folder / "paused_masked.png"));
        outcome.pausedToLater = zorvek::testing::differing_pixels(paused, later);

        push(f1); // closed again before the end
        waitForScreenUpdates(4);
        InspectedContext::pause.request(false, 1.0f);
        zorvek::quit();
    });
    const zorvek::guest_cartridge::BootResult result =
        zorvek::guest_cartridge::boot(drawing_cartridge_program, configuration);
    director.join();
    outcome.booted = result.booted;
    return outcome;
}

TEST(DrawingInspector, TheInspectorOverTheCartridgeOpensPicksTintsSelectsAndFreezesThePicture) {
    const Outcome outcome = runInspected();
    if (outcome.skipped) {
        GTEST_SKIP() << outcome.skipReason;
    }
    ASSERT_TRUE(outcome.booted);
    ASSERT_TRUE(outcome.held) << "the cartridge reached its tenth task";
    EXPECT_TRUE(outcome.opened);
    EXPECT_GT(outcome.differingPixels, 1000) << "the window shows";
    EXPECT_EQ(outcome.differingOutsideWindow, 0) << "only inside the window from the ini file";
    // The window opened with the focus: its title bar is the dark style's active one, and opaque.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    const ImU32 active = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TitleBgActive]);
    const RGB expected = {int(active & 0xFF), int((active >> 8) & 0xFF), int((active >> 16) & 0xFF)};
    for (size_t channel = 0; channel < 3; channel++) {
        EXPECT_NEAR(outcome.titleBar[channel], expected[channel], 2)
            << "channel " << channel << " of " << ::testing::PrintToString(outcome.titleBar);
    }
    EXPECT_TRUE(outcome.closedAgain);
    EXPECT_GT(outcome.reopenedDiffering, 1000) << "the window shows again";
    EXPECT_EQ(outcome.reopenedOutsideWindow, 0) << "where the layout file written at closing puts it";

    // The cube's perspective call, and the clear under it.
    EXPECT_TRUE(std::any_of(outcome.picked.begin(), outcome.picked.end(), [](const std::string& label) {
        return label.find(" - Perspective #") != std::string::npos;
    })) << ::testing::PrintToString(outcome.picked);
    EXPECT_NE(
        std::find(outcome.picked.begin(), outcome.picked.end(), "Framebuffers #1 - Rectangle #0 - Call #0"),
        outcome.picked.end())
        << ::testing::PrintToString(outcome.picked);

    ASSERT_TRUE(outcome.hovered) << "an entry of the popup hovered the clear";
    EXPECT_EQ(outcome.hoveredBefore, 0);
    // The clear covers the image but for the cube, the textured rectangle and the two windows.
    EXPECT_GT(outcome.hoveredInImage, 100000);
    EXPECT_EQ(outcome.hoveredOutsideImage, 0) << "nothing outside the clear's rectangle";
    EXPECT_FALSE(outcome.cubeFace[0] >= 250 && outcome.cubeFace[1] <= 5 && outcome.cubeFace[2] >= 250)
        << "the cube drawn over the clear keeps its colour: " << ::testing::PrintToString(outcome.cubeFace);
    ASSERT_TRUE(outcome.cubeHovered) << "an entry of the popup hovered the cube";
    EXPECT_TRUE(outcome.hoveredCubeFace[0] >= 250 && outcome.hoveredCubeFace[1] <= 5 &&
                outcome.hoveredCubeFace[2] >= 250)
        << "the cube's triangles in the hovered colour: "
        << ::testing::PrintToString(outcome.hoveredCubeFace);
    EXPECT_GT(outcome.cubeTintedInImage, outcome.hoveredInImage + 1000)
        << "the cube's pixels joined the clear's";

    EXPECT_EQ(outcome.selected, colorClear);
    EXPECT_TRUE(outcome.selectConsumed) << "the \"Debugger\" tab drew the panel";
    EXPECT_TRUE(outcome.headerHovered) << "the call's header at the panel's top";
    EXPECT_GT(outcome.tintedInImage, 50000) << "the picked call tinted beside the panel";

    EXPECT_TRUE(outcome.pausedByF4);
    EXPECT_GT(outcome.updatesWhilePaused, 40u) << "the retraces went on";
    EXPECT_GT(outcome.heldToPaused, 100) << "the cube turned between the held frame and the paused one";
    EXPECT_EQ(outcome.pausedToLater, 0) << "and stayed where F4 froze it";
    std::lock_guard lock(mutex);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
}

} // namespace
} // namespace Lumarc
