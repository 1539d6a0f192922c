#include "lumarc/inspector/game_editor.hpp"

#include "lumarc/application.hpp"
#include "lumarc/inspector/inspector.hpp"

#include <imgui.h>
#include <mutex>

namespace Lumarc {

void drawGameEditor(Application& app) {
    if (app.presentQueue == nullptr || app.state == nullptr) {
        return;
    }
    std::lock_guard lock(app.presentQueue->inspectorMutex);
    auto* inspector = dynamic_cast<Inspector*>(app.presentQueue->inspector.get());
    if (inspector == nullptr) {
        return;
    }
    inspector->newFrame();
    if (app.inspectorOpened.exchange(false)) {
        app.state->debugger.camera.enabled = 0;
    }
    ImGui::Begin("Game editor");
    ImGui::End();
    inspector->endFrame();
}

} // namespace Lumarc
