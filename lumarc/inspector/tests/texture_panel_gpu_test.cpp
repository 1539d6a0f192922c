// The texture-replacement panel and the "Textures" tab over packs that Python wrote (json, zipfile,
// zlib), loaded into a texture cache on lavapipe and drawn in a headless ImGui. The desktop's file
// dialogs are scripted; each must run once the frame is over, never inside it (F1 and the present
// thread wait for the frame's locks while a dialog has the user).
#include "inspector_cache_gpu_test.hpp"
#include "lumarc/inspector/texture_replacement_panel.hpp"
#include "lumarc/state.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t texture_hash = 0x0123456789ABCDEFull;
constexpr const char* directory_only_text =
    "Properties can only be edited when loading a texture pack as a single directory.";

// What one frame showed: its text and which of the panel's three popups are open.
struct Shown {
    std::string text;
    bool directoryOnly = false;
    bool outdated = false;
    bool error = false;

    bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
};

class TexturePanelTest : public testing::InspectorCacheGpuTest {
protected:
    void SetUp() override {
        InspectorCacheGpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        context.textureCache = cache.get();
        char hashText[17];
        std::snprintf(hashText, sizeof hashText, "%016llx", static_cast<unsigned long long>(texture_hash));
        ASSERT_EQ(zorvek::mods::testing::run({LUMARC_SYSTEM_PYTHON,
                                              LUMARC_INSPECTOR_TEST_SCRIPTS "/make_texture_packs.py",
                                              packs.path().string(), hashText}),
                  0);
        frame(); // a window's first frame lays it out without drawing it
    }

    void TearDown() override {
        fs::remove(logPath);
        InspectorCacheGpuTest::TearDown();
    }

    fs::path pack(const std::string& name) const { return packs.path() / name; }

    void load(const std::vector<std::string>& names) {
        std::vector<ReplacementDirectory> list;
        for (const std::string& name : names) {
            list.emplace_back(pack(name), "");
        }
        ASSERT_TRUE(cache->loadReplacementDirectories(list));
    }

    // One frame of a window holding `draw`, `inside` run before it; then what the frame queued for
    // after it, as the Game editor does.
    Shown frame(const std::function<void()>& draw = {}, const std::function<void()>& inside = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280.0f, 2000.0f);
        io.DeltaTime = 1.0f / 60.0f;
        Shown shown;
        {
            Inspector::Frame imguiFrame = inspector->newFrame();
            if (inside) {
                inside();
            }
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("Panel");
            // To a file: a popup's end closes the log, and a log to the buffer loses its text then.
            fs::remove(logPath);
            ImGui::LogToFile(-1, logPath.c_str());
            if (draw) {
                draw();
            }
            ImGui::LogFinish();
            shown.directoryOnly = ImGui::IsPopupOpen(context.directoryOnlyPopup);
            shown.outdated = ImGui::IsPopupOpen(context.outdatedPopup);
            shown.error = ImGui::IsPopupOpen(context.errorPopup);
            ImGui::End();
            imguiFrame.end();
        }
        runAfterFrameWork();
        std::ifstream logged(logPath);
        shown.text.assign(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>());
        return shown;
    }

    Shown panelFrame(const std::function<void()>& inside = {}) {
        return frame([this] { drawTextureReplacementPanel(context, texture_hash, ReplacementShift::Auto); },
                     inside);
    }

    // Clicks a button of the window by its label: the frame after the activation presses it.
    template <typename Draw>
    Shown click(const char* label, Draw draw) {
        const ImGuiID id = ImHashStr(label, 0, ImHashStr("Panel"));
        frame(draw, [id] { ImGui::ActivateItem(id); });
        return frame(draw);
    }
    Shown clickReplace() {
        return click("Replace",
                     [this] { drawTextureReplacementPanel(context, texture_hash, ReplacementShift::Auto); });
    }
    // As a click on a popup's "Close" would.
    Shown closePopupsAndDraw() {
        return panelFrame([] {
            if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) {
                ImGui::ClosePopupToLevel(0, false);
            }
        });
    }

    zorvek::mods::testing::TempDir packs;
    TextureReplacementContext context;
    const std::string logPath =
        (fs::temp_directory_path() / ("lumarc-texture-panel-" + std::to_string(getpid()) + ".log")).string();
};

// Of two packs that both replace the hash, the one loaded last is shown; with more than one pack
// loaded its properties cannot be edited, and "Replace" says why.
TEST_F(TexturePanelTest, TheLastLoadedPackThatNamesTheHashIsShown) {
    struct Case {
        std::vector<std::string> packs;
        const char* shown;
        const char* hidden;
    };
    for (const Case& c : {Case{{"older", "newer"}, "Replacement: newer.png", "older.png"},
                          Case{{"newer", "older"}, "Replacement: older.png", "newer.png"}}) {
        SCOPED_TRACE(c.shown);
        load(c.packs);
        const Shown shown = panelFrame();
        EXPECT_TRUE(shown.has(c.shown)) << shown.text;
        EXPECT_FALSE(shown.has(c.hidden)) << shown.text;
        EXPECT_TRUE(shown.has("Hash: 0x0123456789abcdef")) << shown.text;
        EXPECT_TRUE(shown.has(directory_only_text)) << shown.text;
    }
    EXPECT_TRUE(clickReplace().directoryOnly);
    EXPECT_TRUE(dialogs.empty());
}

// An archive is no single directory: its entry shows, greyed, and "Replace" opens no dialog.
TEST_F(TexturePanelTest, AnArchivePackCannotBeEditedOrReplacedInto) {
    load({"archive.lmz"});
    const Shown shown = panelFrame();
    EXPECT_TRUE(shown.has("Replacement: zipped.png")) << shown.text;
    EXPECT_TRUE(shown.has(directory_only_text)) << shown.text;
    const Shown replaced = clickReplace();
    EXPECT_TRUE(replaced.directoryOnly);
    EXPECT_FALSE(replaced.outdated || replaced.error);
    EXPECT_TRUE(dialogs.empty());
}

// "Replace" in one folder: refused below hash version 5; else an image dialog, run after the frame,
// whose choice inside the folder replaces the texture and whose choice outside it (a relative path
// leaving the folder) is refused with "Replace error" in the next frame; a cancelled dialog does
// nothing.
TEST_F(TexturePanelTest, ReplaceTakesAnImageOfTheFolderOnly) {
    struct Case {
        const char* what;
        const char* pack;
        std::optional<fs::path> chosen; // none: cancelled
        bool dialog;
        bool outdated;
        bool error;
        const char* replacement; // what the panel shows afterwards
    };
    const fs::path outside = pack("outside") / "outside.png";
    const Case cases[] = {
        {"hash version 4", "outdated", std::nullopt, false, true, false, "Replacement: old.png"},
        {"an image of the folder", "current", pack("current") / "inside.png", true, false, false,
         "Replacement: inside.png"},
        {"an image outside the folder", "current", outside, true, false, true, nullptr},
        {"a cancelled dialog", "current", std::nullopt, true, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load({c.pack});
        dialogs.clear();
        if (c.chosen) {
            answers.push_back(std::vector<fs::path>{*c.chosen});
        }
        Shown shown = clickReplace();
        ASSERT_EQ(dialogs.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(dialogs[0].patterns(), (std::vector<std::string>{"*.dds", "*.png"}));
            EXPECT_FALSE(dialogs[0].insideFrame) << "the dialog ran inside the frame";
        }
        EXPECT_EQ(shown.outdated, c.outdated);
        shown = panelFrame(); // what the dialog's answer changed
        EXPECT_EQ(shown.error, c.error);
        EXPECT_FALSE(shown.directoryOnly);
        // An open popup ends the log: the entry is read with the popups closed.
        shown = closePopupsAndDraw();
        EXPECT_FALSE(shown.error) << "said once, not again every frame";
        if (c.replacement != nullptr) {
            EXPECT_TRUE(shown.has(c.replacement)) << shown.text;
        } else {
            EXPECT_FALSE(shown.has("Replacement:")) << shown.text;
            EXPECT_FALSE(cache->hasReplacementHash(texture_hash));
        }
        answers.clear();
    }
}

class TexturesTabTest : public TexturePanelTest {
protected:
    void SetUp() override {
        TexturePanelTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        state = std::make_unique<State>(rdram.data(), &miInterrupt, nullptr);
        target.textureCache = cache.get();
        target.state = state.get();
        target.loadPacks = [this](const std::vector<ReplacementDirectory>& list) {
            loads.push_back(list.size());
            cache->loadReplacementDirectories(list);
        };
    }
    void TearDown() override {
        state.reset();
        TexturePanelTest::TearDown();
    }

    Shown clickTab(const char* label) {
        return click(label, [this] { drawTexturesTab(target); });
    }

    std::vector<std::string> loadedPaths() {
        std::lock_guard lock(cache->textureMapMutex);
        std::vector<std::string> paths;
        for (const ReplacementDirectory& directory : cache->textureMap.replacementMap.directories) {
            paths.push_back(directory.path.filename().string());
        }
        return paths;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
    uint32_t miInterrupt = 0;
    std::unique_ptr<State> state;
    TexturesTabTarget target;
    std::vector<size_t> loads; // the size of each list loaded
};

// "Load packs" repeats its dialog until it is cancelled and loads what was chosen, the last chosen
// first in priority; cancelled at once, it keeps the packs loaded before.
TEST_F(TexturesTabTest, LoadPacksLoadsEveryChoiceUntilCancelledAndNothingWhenCancelledAtOnce) {
    load({"archive.lmz"});
    clickTab("Load packs");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(dialogs[0].insideFrame) << "the dialog ran inside the frame";
    EXPECT_EQ(dialogs[0].patterns(), std::vector<std::string>{"*.lmz"});
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(loadedPaths(), std::vector<std::string>{"archive.lmz"});

    answers = {std::vector<fs::path>{pack("older")}, std::vector<fs::path>{pack("newer")}};
    dialogs.clear();
    clickTab("Load packs");
    EXPECT_EQ(dialogs.size(), 3u) << "until cancelled";
    EXPECT_EQ(loads, std::vector<size_t>{2});
    EXPECT_EQ(loadedPaths(), (std::vector<std::string>{"older", "newer"}));
    const Shown shown = frame([this] { drawTexturesTab(target); });
    EXPECT_TRUE(shown.has("Texture replacement path: " + pack("newer").string())) << shown.text;
}

// "Start dumping textures" with its folder dialog cancelled leaves dumping off, and still forgets
// which textures were dumped; a chosen folder turns it on, and "Stop" off again.
TEST_F(TexturesTabTest, StartDumpingCancelledStaysOffButForgetsTheDumpedTextures) {
    state->textureUploadTracker.dumpedHashes = {1, 2};
    clickTab("Start dumping textures");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(dialogs[0].insideFrame) << "the dialog ran inside the frame";
    EXPECT_TRUE(state->textureDumpFolder.empty());
    EXPECT_TRUE(state->textureUploadTracker.dumpedHashes.empty());

    answers = {std::vector<fs::path>{pack("current")}};
    clickTab("Start dumping textures");
    EXPECT_EQ(state->textureDumpFolder, pack("current"));
    clickTab("Stop dumping textures");
    EXPECT_TRUE(state->textureDumpFolder.empty());
    EXPECT_EQ(dialogs.size(), 2u);
}

} // namespace
} // namespace Lumarc
