// Test support: drives the UI through its three hooks as the renderer does, without a device. The
// UI draws into uidoc's recording render interface; frames are drawn into a framebuffer of any size.
#pragma once

#include "quarn/render_interface.hpp"
#include "test_support.hpp"
#include "zorvek/ui/core/ui_host.hpp"
#include "zorvek/ui/core/ui_state.hpp"

#include <SDL2/SDL_events.h>
#include <chrono>
#include <cstdlib>

namespace zorvekui::testing {

// Both hooks' device arguments are ignored here, which is what lets HookDriver pass null for them.
class RecordingUiRenderer : public UiRenderer {
public:
    void init(quarn::RenderInterface*, quarn::RenderDevice*) override {}
    // Each start drops the draws of the frame before, so after a frame recording.draws, width and
    // height describe that frame alone, while the counters and the summed time run on over all
    // frames.
    void start(quarn::RenderCommandList*, int frame_width, int frame_height) override {
        started = std::chrono::steady_clock::now();
        ++starts;
        width = frame_width, height = frame_height;
        recording.draws.clear();
    }
    void end(quarn::RenderCommandList*, quarn::RenderFramebuffer*) override {
        ++ends;
        between_start_and_end += std::chrono::steady_clock::now() - started;
    }
    uidoc::RenderInterface& get_rml_interface() override { return recording; }

    uidoc::testing::RecordingRenderInterface recording;
    int starts = 0, ends = 0, width = 0, height = 0;
    // The time from the start of start to the end: the renderer's and the engine's part of the
    // frames (the engine's update and render).
    std::chrono::steady_clock::duration between_start_and_end{};
    std::chrono::steady_clock::time_point started;
    // Set by the factory in HookDriver's constructor and not owned: the unique_ptr handed to the
    // UI owns the renderer, so the pointer is good only as long as that owner lives.
    static inline RecordingUiRenderer* last_made = nullptr;
};

// Answers the size queries and nothing else; there is no image behind it.
struct TestFramebuffer : quarn::RenderFramebuffer {
    TestFramebuffer(uint32_t frame_width, uint32_t frame_height) : width(frame_width), height(frame_height) {}
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    uint32_t width, height;
};

class HookDriver {
public:
    // The factory is set before init_hook, and the font is loaded after it because main_context()
    // is used there, under the UI mutex, which stays locked until the constructor returns.
    HookDriver() {
        setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
        set_ui_renderer_factory([]() -> std::unique_ptr<UiRenderer> {
            auto renderer = std::make_unique<RecordingUiRenderer>();
            RecordingUiRenderer::last_made = renderer.get();
            return renderer;
        });
        init_hook(nullptr, nullptr);
        std::lock_guard lock(ui_mutex());
        main_context()->load_font_face(uidoc::testing::test_font, true);
    }
    ~HookDriver() {
        deinit_hook();
        set_ui_renderer_factory(nullptr);
    }
    // A copy would run deinit_hook a second time when it is destroyed.
    HookDriver(const HookDriver&) = delete;
    HookDriver& operator=(const HookDriver&) = delete;

    // The framebuffer lives only for this call.
    void frame(uint32_t width = 1920, uint32_t height = 1080) {
        TestFramebuffer framebuffer(width, height);
        draw_hook(nullptr, &framebuffer);
    }
    RecordingUiRenderer& renderer() { return *RecordingUiRenderer::last_made; }
    // Read under the UI mutex, or between frames on the driving thread.
    uidoc::Context& engine() { return *main_context(); }
};

inline SDL_Event controller_button(uint8_t button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = button;
    event.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Scales by 32768 and caps the top: 0.5 gives 16384, -1 gives -32768, and 1 would give 32768, one
// more than int16_t holds, so it becomes 32767. Values must not be below -1.
inline SDL_Event controller_axis(uint8_t axis, float value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = int16_t(value * 32768.0f > 32767.0f ? 32767.0f : value * 32768.0f);
    return event;
}

inline SDL_Event key_down(SDL_Keycode key, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    return event;
}

inline SDL_Event mouse_motion(int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

// Only the type tells a press from a release. The position stays zero, so WidgetFixture::click_at
// sends a mouse_motion first.
inline SDL_Event mouse_button(uint8_t button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    return event;
}

} // namespace zorvekui::testing
