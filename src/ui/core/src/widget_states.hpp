// What the widgets share: the Style setters' numbers they use, and their looks when enabled,
// disabled or hovered.
#pragma once

#include "zorvek/ui/core/element.hpp"

namespace zorvekui {

// Values of the enumerated Style setters (the keyword table in style.cpp).
namespace style_value {
inline constexpr uint32_t display_block = 1;
inline constexpr uint32_t display_flex = 5;
inline constexpr uint32_t flex_direction_row = 0;
inline constexpr uint32_t justify_flex_start = 0;
inline constexpr uint32_t align_flex_start = 0;
inline constexpr uint32_t position_relative = 1;
inline constexpr uint32_t overflow_auto = 2;
inline constexpr uint32_t cursor_pointer = 1;
inline constexpr uint32_t drag_drag = 1;
inline constexpr uint32_t text_align_left = 0;
inline constexpr uint32_t text_transform_uppercase = 2;
inline constexpr uint32_t font_style_normal = 0;
} // namespace style_value

// A pointer cursor and keyboard focus while enabled; the default cursor and no focus otherwise.
inline void set_interactive(Element& element, bool enabled) {
    element.set_cursor(enabled ? style_value::cursor_pointer : 0);
    element.set_focusable(enabled);
}

// The state "disabled" as well, for widgets with disabled styles.
inline void show_enabled(Element& element, bool enabled) {
    element.set_style_enabled("disabled", !enabled);
    set_interactive(element, enabled);
}

// Hover shows only while enabled; Enable switches the disabled look; other events do nothing.
inline void show_hover_or_enabled(Element& element, const Event& event) {
    switch (event.type) {
    case EventType::Hover:
        element.set_style_enabled("hover",
                                  std::get<EventHover>(event.payload).active && element.is_enabled());
        break;
    case EventType::Enable:
        show_enabled(element, std::get<EventEnable>(event.payload).active);
        break;
    default:
        break;
    }
}

} // namespace zorvekui
