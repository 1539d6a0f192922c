// The inspector host without back ends: its frames, its ini file and what it consumes.
#include "lumarc/inspector/inspector.hpp"
#include "recording_command_list.hpp"

#include <SDL.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace Lumarc {
namespace {

// The inspector with no device, swap chain or window: what a build without a renderer back end is.
// It keeps no ini file unless the test names one.
std::unique_ptr<Inspector> headlessInspector() {
    auto inspector = std::make_unique<Inspector>(nullptr, nullptr, 2, nullptr);
    ImGui::SetCurrentContext(inspector->imguiContext());
    ImGui::GetIO().IniFilename = nullptr;
    return inspector;
}

// One frame at a fixed display size and time step, with the window at (x, y) the first time ImGui
// sees it (later frames keep what the ini file or the last frame gave it).
void buildFrame(Inspector& inspector, float x = 40.0f, float y = 50.0f) {
    ImGui::SetCurrentContext(inspector.imguiContext());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    Inspector::Frame frame = inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_FirstUseEver);
    ImGui::Begin("Game editor");
    ImGui::End();
    frame.end();
}

ImVec2 gameEditorPosition(Inspector& inspector) {
    ImGui::SetCurrentContext(inspector.imguiContext());
    ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
    return window != nullptr ? window->Pos : ImVec2(-1.0f, -1.0f);
}

std::filesystem::path scratchFolder() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumarc-inspector-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(Inspector, WithoutARendererBackEndFramesAreBuiltAndDrawNothing) {
    ::testing::internal::CaptureStderr();
    std::unique_ptr<Inspector> inspector = headlessInspector();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no renderer back end"), std::string::npos) << said;
    EXPECT_NE(said.find("no SDL window"), std::string::npos) << said;
    EXPECT_FALSE(inspector->hasRendererBackend());

    Lumarc::testing::RecordingCommandList list;
    inspector->draw(list);
    EXPECT_TRUE(list.calls.empty()) << "nothing was built yet";
    buildFrame(*inspector);
    buildFrame(*inspector);
    inspector->draw(list);
    EXPECT_TRUE(list.calls.empty());
    ImGui::SetCurrentContext(inspector->imguiContext());
    EXPECT_NE(ImGui::GetDrawData(), nullptr);
}

TEST(Inspector, WithoutAnIniPathImGuiKeepsItsDefaults) {
    auto inspector = std::make_unique<Inspector>(nullptr, nullptr, 2, nullptr);
    ImGui::SetCurrentContext(inspector->imguiContext());
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_STREQ(io.IniFilename, "imgui.ini");
    EXPECT_EQ(io.FontGlobalScale, 1.0f);
    EXPECT_EQ(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, 0);

    const std::filesystem::path path = scratchFolder() / "lumarc-imgui.ini";
    inspector->setIniPath(path);
    EXPECT_EQ(std::string(io.IniFilename), path.string());
    EXPECT_EQ(io.FontGlobalScale, 3.0f);
    EXPECT_NE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, 0);
    inspector.reset();
    std::filesystem::remove_all(path.parent_path());
}

TEST(Inspector, ClosingAndOpeningAgainRestoresTheWindowFromTheIniFile) {
    const std::filesystem::path folder = scratchFolder();
    const std::filesystem::path path = folder / "lumarc-imgui.ini";
    {
        std::unique_ptr<Inspector> inspector = headlessInspector();
        inspector->setIniPath(path);
        buildFrame(*inspector, 300.0f, 200.0f);
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[Window][Game editor]"), std::string::npos) << text.str();

    std::unique_ptr<Inspector> reopened = headlessInspector();
    reopened->setIniPath(path);
    buildFrame(*reopened, 10.0f, 10.0f);
    EXPECT_EQ(gameEditorPosition(*reopened).x, 300.0f);
    EXPECT_EQ(gameEditorPosition(*reopened).y, 200.0f);
    reopened.reset();
    std::filesystem::remove_all(folder);
}

// An exception thrown while a window is half built ends the frame: the present thread can draw,
// and the next frame starts as if the last one had closed its windows.
TEST(Inspector, AnExceptionInsideAFrameEndsItAndReleasesTheLock) {
    std::unique_ptr<Inspector> inspector = headlessInspector();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    EXPECT_THROW(
        {
            Inspector::Frame frame = inspector->newFrame();
            ImGui::Begin("Game editor");
            ImGui::BeginChild("panel");
            ImGui::PushID("entry");
            throw std::runtime_error("a picker failed");
        },
        std::runtime_error);
    Lumarc::testing::RecordingCommandList list;
    std::future<void> drawn = std::async(std::launch::async, [&] { inspector->draw(list); });
    ASSERT_EQ(drawn.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the lock is held";
    buildFrame(*inspector);
    EXPECT_EQ(ImGui::GetCurrentContext()->CurrentWindowStack.Size, 0);
    EXPECT_NE(ImGui::GetDrawData(), nullptr);
}

TEST(Inspector, WithoutAWindowNoEventIsConsumed) {
    std::unique_ptr<Inspector> inspector = headlessInspector();
    for (uint32_t type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_KEYDOWN, SDL_TEXTINPUT}) {
        SDL_Event event{};
        event.type = type;
        EXPECT_FALSE(inspector->handleSdlEvent(event)) << type;
    }
}

} // namespace
} // namespace Lumarc
