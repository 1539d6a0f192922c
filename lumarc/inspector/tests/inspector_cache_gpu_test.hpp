// The inspector's GPU tests' fixture: a texture cache on lavapipe beside a headless inspector whose
// file dialogs are scripted. Each dialog is kept with whether it came inside an ImGui frame and is
// answered from `answers`, cancelled once they run out.
#pragma once

#include "frame_gpu_test.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "zorvek/platform/file_picker.hpp"

#include <deque>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <string>
#include <vector>

namespace Lumarc::testing {

// Routes file dialogs into a scripted backend: a test queues its replies in `answers`, runs the
// code that opens dialogs, then reads what was asked from `dialogs`. SetUp makes the two workers
// before the cache that is handed both, and the inspector after them; TearDown goes the other way.
// A derived SetUp has to check HasFatalFailure() after calling this one, as the members may still
// be null.
class InspectorCacheGpuTest : public FrameGpuTest {
protected:
    struct ScriptedDialog {
        zorvek::platform::FilePickerRequest request;
        bool insideFrame = false;
        // The patterns of every filter, in order.
        std::vector<std::string> patterns() const {
            // Flattened, so a test compares one list however the patterns are split among the
            // filters.
            std::vector<std::string> all;
            for (const zorvek::platform::FilePickerFilter& filter : request.filters) {
                all.insert(all.end(), filter.patterns.begin(), filter.patterns.end());
            }
            return all;
        }
    };

    void SetUp() override {
        FrameGpuTest::SetUp();
        // A fatal assertion in the base returns from that function alone, so it has to be looked
        // for here before the device is used.
        if (HasFatalFailure()) {
            return;
        }
        directWorker = std::make_unique<RenderWorker>(device.get(), "Inspector Direct",
                                                      quarn::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Inspector Copy",
                                                    quarn::RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
        inspector = std::make_unique<Inspector>(nullptr, nullptr, 2, nullptr);
        // GetIO() below and the backend's GetCurrentContext() act on ImGui's global current
        // context, so it has to be this inspector's.
        ImGui::SetCurrentContext(inspector->imguiContext());
        ImGui::GetIO().IniFilename = nullptr;
        zorvek::platform::set_file_picker_backend([this](const zorvek::platform::FilePickerRequest& request) {
            dialogs.push_back({request, ImGui::GetCurrentContext()->WithinFrameScope});
            zorvek::platform::FilePickerResult answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
    }

    void TearDown() override {
        // The backend captures `this`, so it is replaced while the fixture still exists.
        zorvek::platform::set_file_picker_backend({});
        inspector.reset();
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        // Read after the resets, so messages raised while these objects are destroyed count too.
        EXPECT_TRUE(validationMessages().empty());
        FrameGpuTest::TearDown();
    }

    std::unique_ptr<RenderWorker> directWorker, copyWorker;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<Inspector> inspector;
    std::deque<zorvek::platform::FilePickerResult> answers;
    std::vector<ScriptedDialog> dialogs;
};

} // namespace Lumarc::testing
