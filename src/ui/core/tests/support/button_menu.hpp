// Test support: a column of focusable, clickable buttons in a code-built context, the first one
// focused when the context is shown; each has one mod callback whose user data is its index.
#pragma once

#include "zorvek/ui/core/element.hpp"

#include <memory>
#include <vector>

namespace zorvekui::testing {

inline constexpr uint32_t button_callback_base = 0x80400000u;

// Builds under `parent` (a column) in the open context `menu`.
inline std::vector<Element*> add_button_column(ContextId menu, Element* parent, uint32_t count) {
    parent->set_display(5);
    parent->set_flex_direction(1);
    std::vector<Element*> buttons;
    for (uint32_t i = 0; i < count; ++i) {
        auto* button =
            menu.add_resource(std::make_unique<Element>(parent, event_bit(EventType::Click), "div", false));
        button->set_width(200, Unit::Px);
        button->set_height(40, Unit::Px);
        button->enable_focus();
        button->register_callback(menu, button_callback_base + i, i);
        buttons.push_back(button);
    }
    menu.set_autofocus_element(buttons[0]);
    return buttons;
}

} // namespace zorvekui::testing
