// Test support: a shown code-built context driven by the hook driver on a fake clock, open on the
// test's thread between frames so that widgets can be built and given events directly.
#pragma once

#include "support/hook_driver.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/testing/clock.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

namespace zorvekui::testing {

inline uint64_t widget_clock_ns = 0;
inline constexpr uint64_t one_ms = 1'000'000;

class WidgetFixture : public ::testing::Test {
protected:
    WidgetFixture() {
        set_ui_clock([] { return widget_clock_ns; });
        widget_clock_ns = 1000 * one_ms;
        id = create_context();
        id.open();
        // The root lays its children out in a column, each as wide as it needs.
        root()->set_flex_direction(1);
        root()->set_align_items(0);
    }
    ~WidgetFixture() override {
        try_close_current_context();
        set_ui_clock(nullptr);
    }

    template <typename Widget, typename... Arguments>
    Widget* make(Arguments&&... arguments) {
        return id.add_resource(std::make_unique<Widget>(std::forward<Arguments>(arguments)...));
    }
    Element* root() { return id.get_root_element(); }

    // Shows the context (at the first frame) and draws a 1920 x 1080 frame (dp ratio 1) after the
    // events, with the context closed meanwhile.
    void frame(std::initializer_list<SDL_Event> events = {}) {
        id.close();
        if (!shown) {
            show_context(id);
            shown = true;
        }
        for (const SDL_Event& event : events)
            queue_event(event);
        ui.frame();
        id.open();
    }
    // A press and release of the left button at the point, in two frames.
    void click_at(float x, float y) {
        frame({mouse_motion(int32_t(x), int32_t(y)), mouse_button(SDL_BUTTON_LEFT, true)});
        frame({mouse_button(SDL_BUTTON_LEFT, false)});
    }
    uidoc::Element* focused() { return ui.engine().focus_element(); }

    HookDriver ui;
    ContextId id = ContextId::none();
    bool shown = false;
};

inline Colour colour_of(const Element& element, uidoc::PropertyId property) {
    return element.get_rml_element()->property(property).colour;
}
inline Colour colour_of(const uidoc::Element& element, uidoc::PropertyId property) {
    return element.property(property).colour;
}

} // namespace zorvekui::testing
