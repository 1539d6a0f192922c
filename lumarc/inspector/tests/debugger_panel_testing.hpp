// Headless frames of the debugger panel for its tests and benchmark: a window of the display's size
// holding the panel, and the panel's child region, whose storage of open nodes the tests set.
#pragma once

#include "lumarc/inspector/inspector.hpp"

#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>

namespace Lumarc::testing {

// One frame: `before` runs once it started, `draw` inside a window filling the display; then the
// work the frame queued for after it, as the Game editor runs it.
inline void panelFrame(Inspector& inspector, ImVec2 display, const std::function<void()>& before,
                       const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    {
        Inspector::Frame frame = inspector.newFrame();
        if (before) {
            before();
        }
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(display);
        ImGui::Begin("Panel");
        draw();
        ImGui::End();
        frame.end();
    }
    runAfterFrameWork();
}

// The panel's child region, once a frame drew it; null before.
inline ImGuiWindow* debuggerPanelWindow() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).find("/##debugger") != std::string::npos) {
            return window;
        }
    }
    return nullptr;
}

// The id under `pushes` integer ids in the panel's child region, as ImGui hashes PushID(int).
inline ImGuiID debuggerPanelSeed(std::initializer_list<int> pushes) {
    ImGuiID seed = debuggerPanelWindow()->ID;
    for (const int id : pushes) {
        seed = ImHashData(&id, sizeof id, seed);
    }
    return seed;
}

} // namespace Lumarc::testing
