// The "Game editor" window in a headless ImGui: a fixed display size and time step, input through
// ImGui's io, text read back through its log, widgets activated by their ids as ImGui computes them.
#include "lumarc/inspector/game_editor.hpp"
#include "lumarc/inspector/inspector.hpp"

#include <SDL_scancode.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace Lumarc {
namespace {

// An ImGui id below a chain of labels, each hashed into the one before, as ImGui's id stack does:
// a window name, then the tab bar, the tab and the widget.
ImGuiID idOf(std::initializer_list<const char*> labels) {
    ImGuiID id = 0;
    for (const char* label : labels) {
        id = ImHashStr(label, 0, id);
    }
    return id;
}

ImGuiID configurationId(const char* widget) {
    return idOf({"Game editor", "##tabs", "Configuration", widget});
}

class GameEditorHarness {
public:
    GameEditorHarness() : inspector(std::make_unique<Inspector>(nullptr, nullptr, 2, nullptr)) {
        ImGui::SetCurrentContext(inspector->imguiContext());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        target.userConfig = &user;
        target.emulatorConfig = &emulator;
        target.enhancementConfig = &enhancement;
        target.debugger = &debugger;
        target.workload = &workload;
        target.graphicsAPI = 1;
        frame(); // a window's first frame lays it out without drawing it
    }

    ~GameEditorHarness() { std::filesystem::remove(logPath); }

    // One frame; `inside` runs after the frame started, before the window. Returns what the frame
    // changed, after applying it as the application does; `text` holds what the frame wrote.
    GameEditorChanges frame(const std::function<void()>& inside = {}, bool selectDebugger = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920.0f, 4000.0f); // every control of the tab in view
        io.DeltaTime = 1.0f / 60.0f;
        const uint32_t samplesBefore = user.msaaSampleCount();
        Inspector::Frame imguiFrame = inspector->newFrame();
        // The left half: the right one is the game's image.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x / 2.0f, io.DisplaySize.y));
        // To a file: the end of a window closes the log, and a log to the buffer loses its text then.
        std::filesystem::remove(logPath);
        ImGui::LogToFile(-1, logPath.c_str());
        if (inside) {
            inside();
        }
        const GameEditorChanges changes = editor.drawWindow(target, selectDebugger);
        ImGui::LogFinish(); // the window's end already closed the log
        imguiFrame.end();
        runAfterFrameWork();
        std::ifstream logged(logPath);
        text.assign(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>());
        applyGameEditorChanges(changes, samplesBefore, user, saveRequest, publisher);
        return changes;
    }

    // Activates a widget by id (the next frame sees it activated) and runs a frame after.
    void activate(ImGuiID id) {
        frame([id] {
            ImGui::ActivateItem(id);
            // As a key would: text fields start editing only when activated from the keyboard.
            ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
        });
        frame();
    }
    void type(const char* characters) {
        ImGui::GetIO().AddInputCharactersUTF8(characters);
        frame();
    }

    std::unique_ptr<Inspector> inspector;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    DebuggerInspector debugger;
    Workload workload;
    GameEditor editor;
    GameEditorTarget target;
    std::string text;
    const std::string logPath =
        (std::filesystem::temp_directory_path() / ("lumarc-game-editor-" + std::to_string(getpid()) + ".log"))
            .string();
    bool saveRequest = false;
    int multisamplingUpdates = 0;
    std::vector<bool> publishedUser; // the discard flag of each publication
    int publishedEnhancement = 0;
    int publishedEmulator = 0;
    GameEditorPublisher publisher{[this] { multisamplingUpdates++; },
                                  [this](bool discard) { publishedUser.push_back(discard); },
                                  [this] { publishedEnhancement++; }, [this] { publishedEmulator++; }};
};

TEST(GameEditor, TheConfigurationTabShowsTheThreeRecords) {
    GameEditorHarness harness;
    harness.frame();
    for (const char* shown : {"User Configuration (persistent)", "Emulator Configuration (not persistent)",
                              "Enhancement Configuration (not persistent)", "Downsample Multiplier",
                              "Force Branch", "Post Blend Noise Negative"}) {
        EXPECT_NE(harness.text.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(harness.text.find("Resolution Multiplier"), std::string::npos)
        << "only for the manual resolution";
    EXPECT_EQ(harness.text.find("restart"), std::string::npos);
}

TEST(GameEditor, ADownsampleMultiplierOutOfRangeIsClampedBeforeItIsPublished) {
    struct Case {
        const char* typed;
        int32_t applied;
    };
    for (const Case& c : {Case{"0", 1}, Case{"200", 32}, Case{"7", 7}}) {
        SCOPED_TRACE(c.typed);
        GameEditorHarness harness;
        // The field inside the control is labelled "" under the control's own id, which hashes to it.
        harness.activate(ImHashStr("", 0, configurationId("Downsample Multiplier")));
        harness.type(c.typed);
        EXPECT_EQ(harness.user.downsampleMultiplier, c.applied);
        ASSERT_FALSE(harness.publishedUser.empty());
        EXPECT_FALSE(harness.publishedUser.back()) << "no resolution change: framebuffers stay";
        EXPECT_TRUE(harness.saveRequest);
        EXPECT_EQ(harness.multisamplingUpdates, 0);
    }
}

TEST(GameEditor, ForceBranchStaysTheStatesWhileRemoveBlackBordersIsPublished) {
    GameEditorHarness harness;
    harness.activate(configurationId("Force Branch"));
    EXPECT_TRUE(harness.enhancement.f3dexForceBranch);
    EXPECT_EQ(harness.publishedEnhancement, 0);
    harness.activate(configurationId("Remove Black Borders"));
    EXPECT_FALSE(harness.enhancement.removeBlackBorders);
    EXPECT_EQ(harness.publishedEnhancement, 1);
    harness.activate(configurationId("Render to RAM"));
    EXPECT_FALSE(harness.emulator.renderToRAM);
    EXPECT_EQ(harness.publishedEmulator, 1);
    EXPECT_TRUE(harness.publishedUser.empty());
}

TEST(GameEditor, MetalIsNotAvailableAndBecomesAutomaticWhenApplied) {
    GameEditorHarness harness;
    harness.activate(configurationId("Graphics API"));
    const ImGuiID popup = ImHashStr("##Combo_00");
    // Combo items are pushed by their index.
    const int index = 2;
    harness.activate(ImHashStr("Metal", 0, ImHashData(&index, sizeof(index), popup)));
    EXPECT_EQ(harness.user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic)
        << "validated when applied";
    ASSERT_EQ(harness.publishedUser.size(), 1u);
    harness.user.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    harness.frame();
    EXPECT_NE(harness.text.find("This API is not available on this platform!"), std::string::npos)
        << harness.text;
    harness.user.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12; // runs as Vulkan here
    harness.frame();
    EXPECT_EQ(harness.text.find("This API is not available"), std::string::npos);
    EXPECT_EQ(harness.text.find("You must restart"), std::string::npos);
}

TEST(GameEditor, OnlyAChangedSampleCountRebuildsAndOnlyOnce) {
    GameEditorHarness harness;
    bool save = false;
    UserConfiguration user;
    user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    applyGameEditorChanges({true, false, false, false}, 1, user, save, harness.publisher);
    EXPECT_EQ(harness.multisamplingUpdates, 1);
    applyGameEditorChanges({true, false, false, false}, 4, user, save, harness.publisher);
    EXPECT_EQ(harness.multisamplingUpdates, 1) << "the same sample count";
    EXPECT_EQ(harness.publishedUser.size(), 2u);
}

TEST(GameEditor, TheColorFormatSeenFirstNeedsARestartToChange) {
    GameEditorHarness harness;
    harness.frame();
    harness.user.internalColorFormat = UserConfiguration::InternalColorFormat::High;
    harness.frame();
    EXPECT_NE(harness.text.find("You must restart the application for this change to be applied."),
              std::string::npos);
    EXPECT_EQ(harness.editor.firstColorFormat, 2);
}

TEST(GameEditor, AClickInThePopupSelectsTheCallAndTheDebuggerTab) {
    GameEditorHarness harness;
    Workload& workload = harness.workload;
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    workload.fbPairs[0].addProjection(0, ProjectionKind::Rectangle);
    DrawCall call = makeDrawCall();
    call.rect = {0, 0, 40, 40};
    workload.fbPairs[0].addDrawCall(call);
    workload.fbPairs[0].addDrawCall(call);
    workload.drawCallCount = 2;
    ASSERT_TRUE(harness.debugger.pickDrawCalls(workload, 5.0f, 5.0f));
    bool selected = false;
    const auto popupFrame = [&](const std::function<void()>& inside = {}) {
        harness.frame(
            [&] {
                if (inside) {
                    inside();
                }
                selected = drawCallPopup(harness.debugger, workload, 0xFF00FF7F);
            },
            selected);
    };
    harness.frame([] { openCallPopup(); });
    popupFrame();
    EXPECT_FALSE(selected);
    EXPECT_EQ(harness.debugger.popupCalls.size(), 2u);
    const ImGuiID debugWindow = ImHashStr("Debug##Default");
    char popupName[32];
    ImFormatString(popupName, sizeof(popupName), "##Popup_%08x",
                   ImHashStr("##popupCallindices", 0, debugWindow));
    const ImGuiID entry = ImHashStr("Framebuffers #0 - Rectangle #0 - Call #0", 0, ImHashStr(popupName));
    popupFrame([entry] { ImGui::ActivateItem(entry); });
    popupFrame();
    EXPECT_TRUE(selected);
    EXPECT_EQ(harness.debugger.selectedCall, (CallIndices{0, 0, 0}));
    EXPECT_TRUE(harness.debugger.selectRequest);
    popupFrame(); // the tab is asked for
    popupFrame(); // and shown
    ImGuiTabBar* tabs = ImGui::GetCurrentContext()->TabBars.GetByKey(idOf({"Game editor", "##tabs"}));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->SelectedTabId, idOf({"Game editor", "##tabs", "Debugger"}));
    EXPECT_TRUE(harness.debugger.popupCalls.empty()) << "the popup closed with the click";
}

// A drag of the middle button over the game's image moves the camera; Ctrl dollies even with Alt;
// over the window nothing moves, but the previous position follows the mouse all the same.
TEST(GameEditor, TheFreeCameraFollowsTheMiddleButtonOverTheImageOnly) {
    struct Case {
        const char* what;
        float startX, endX;
        bool ctrl, alt;
        float expectedZ; // the view's translation after the drag
        float expectedX;
    };
    // A drag of 480 pixels on a 1920-pixel display: a quarter of (1000 - 1) / 5.
    const Case cases[] = {
        {"pan", 1200, 1680, false, false, 0.0f, 49.95f},
        {"dolly with Ctrl", 1200, 1680, true, false, 49.95f, 0.0f},
        {"Ctrl wins over Alt", 1200, 1680, true, true, 49.95f, 0.0f},
        {"over the window", 200, 680, false, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameEditorHarness harness;
        DebugCamera& camera = harness.debugger.camera;
        camera.enabled = 1;
        MouseState previous{static_cast<int32_t>(c.startX), 100, 0, 0};
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[SDL_SCANCODE_LCTRL] = c.ctrl;
        io.KeysDown[SDL_SCANCODE_LALT] = c.alt;
        io.MouseDown[ImGuiMouseButton_Middle] = true;
        for (float x : {c.startX, c.endX}) {
            io.MousePos = ImVec2(x, 100.0f);
            harness.frame([&] {
                updateFreeCamera(previous, camera,
                                 {static_cast<int32_t>(x), 100, static_cast<int32_t>(io.DisplaySize.x),
                                  static_cast<int32_t>(io.DisplaySize.y)});
            });
        }
        EXPECT_EQ(previous.x, static_cast<int32_t>(c.endX));
        EXPECT_NEAR(camera.view[3][0], c.expectedX, 1e-3f);
        EXPECT_NEAR(camera.view[3][2], c.expectedZ, 1e-3f);
    }
}

} // namespace
} // namespace Lumarc
