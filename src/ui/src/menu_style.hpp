// The values of the enumerated Style setters the menus use (the keyword table of the UI core's
// style.cpp), so that the menus' layout tables read as the properties they set.
#pragma once

#include <cstdint>

namespace zorvekui::menu_style {

inline constexpr uint32_t display_none = 0, display_block = 1, display_flex = 5;
inline constexpr uint32_t position_absolute = 0, position_relative = 1;
inline constexpr uint32_t direction_row = 0, direction_column = 1;
// justify-content
inline constexpr uint32_t justify_flex_start = 0, justify_center = 2, justify_space_between = 3,
                          justify_space_around = 4, justify_space_evenly = 5;
inline constexpr uint32_t align_center = 2;
inline constexpr uint32_t text_align_left = 0, text_align_center = 2;
inline constexpr uint32_t overflow_hidden = 1;
inline constexpr uint32_t cursor_pointer = 1;
inline constexpr uint32_t drag_drag = 1;

} // namespace zorvekui::menu_style
