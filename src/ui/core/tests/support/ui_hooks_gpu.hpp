// Test support: the UI driven through its hooks on lavapipe, as the renderer drives it: the init
// hook on the device with the real render interface, frames of the draw hook into the test target.
#pragma once

#include "gpu_frame.hpp"
#include "test_support.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/render_interface.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"

#include <cstdlib>
#include <functional>

namespace zorvekui::testing {

class UiHooksGpuTest : public UiGpuTest {
protected:
    void SetUp() override {
        UiGpuTest::SetUp();
        makeTarget(128, 64);
        setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    }
    void TearDown() override {
        stopUi();
        UiGpuTest::TearDown();
    }

    void startUi(uint32_t samples) {
        force_ui_sample_count(samples);
        set_ui_renderer_factory(make_lumarc_ui_renderer);
        init_hook(renderInterface.get(), device.get());
        std::lock_guard lock(ui_mutex());
        main_context()->load_font_face(uidoc::testing::test_font, true);
    }
    void stopUi() {
        deinit_hook();
        set_ui_renderer_factory(nullptr);
    }
    ReferenceImage frame() {
        return drawFrame(gameImage(), [&] { draw_hook(list.get(), framebuffer.get()); });
    }

    // A shown context holding one absolutely placed element of the tag, set up further while its
    // context is open.
    static void showBox(std::string_view tag, float left, float top, float width, float height,
                        const std::function<void(Element&)>& set_up) {
        showBox(tag, left, top, width, height, [&](ContextId, Element& box) { set_up(box); });
    }
    // The same, for set-ups that add widgets through the context.
    static void showBox(std::string_view tag, float left, float top, float width, float height,
                        const std::function<void(ContextId, Element&)>& set_up) {
        ContextId id = create_context();
        id.open();
        Element* box = id.add_resource(std::make_unique<Element>(id.get_root_element(), 0, tag, false));
        box->set_position(0);
        box->set_left(left, Unit::Px);
        box->set_top(top, Unit::Px);
        box->set_width(width, Unit::Px);
        box->set_height(height, Unit::Px);
        set_up(id, *box);
        id.close();
        show_context(id);
    }
};

} // namespace zorvekui::testing
