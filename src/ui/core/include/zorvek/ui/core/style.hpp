// A set of engine properties built through typed setters. A plain Style only keeps them; an
// Element (element.hpp), itself a Style, also sets each on its engine element at once and applies
// other Styles while named states are on. Styles are resources of one context and are changed on
// the thread that has it open.
#pragma once

#include "uidoc/property.hpp"
#include "zorvek/ui/core/events.hpp"
#include "zorvek/ui/core/ids.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

namespace zorvekui {

class Element;

// 0 px, 1 dp (scaled by the context's dp ratio), 2 percent; any other value names no unit.
enum class Unit : uint32_t { Px = 0, Dp = 1, Percent = 2 };

// Colours are four bytes: red, green, blue, alpha.
using Colour = uidoc::Colour;

class Style {
public:
    Style() = default;
    virtual ~Style() = default;
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Keeps the property, replacing one of the same id.
    virtual void set_property(uidoc::PropertyId id, const uidoc::Property& property);
    // A direction outside the four sets nothing.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    // "#" and the target's RML id as it is now.
    virtual void set_nav(NavDirection direction, Element* target);
    virtual void set_nav_manual(NavDirection direction, std::string_view selector);
    virtual bool is_element() const { return false; }

    const std::map<uidoc::PropertyId, uidoc::Property>& properties() const { return property_map; }
    // none until the context adds it.
    ResourceId get_resource_id() const { return resource_id; }
    void set_resource_id(ResourceId id) { resource_id = id; }

    void set_left(float value, Unit unit);
    void set_top(float value, Unit unit);
    void set_right(float value, Unit unit);
    void set_bottom(float value, Unit unit);
    void set_width(float value, Unit unit);
    void set_width_auto();
    void set_height(float value, Unit unit);
    void set_height_auto();
    void set_min_width(float value, Unit unit);
    void set_min_height(float value, Unit unit);
    void set_max_width(float value, Unit unit);
    void set_max_height(float value, Unit unit);
    void set_padding(float value, Unit unit);
    void set_padding_left(float value, Unit unit);
    void set_padding_top(float value, Unit unit);
    void set_padding_right(float value, Unit unit);
    void set_padding_bottom(float value, Unit unit);
    void set_margin(float value, Unit unit);
    void set_margin_left(float value, Unit unit);
    void set_margin_top(float value, Unit unit);
    void set_margin_right(float value, Unit unit);
    void set_margin_bottom(float value, Unit unit);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_border_width(float value, Unit unit);
    void set_border_left_width(float value, Unit unit);
    void set_border_top_width(float value, Unit unit);
    void set_border_right_width(float value, Unit unit);
    void set_border_bottom_width(float value, Unit unit);
    void set_border_radius(float value, Unit unit);
    void set_border_top_left_radius(float value, Unit unit);
    void set_border_top_right_radius(float value, Unit unit);
    void set_border_bottom_left_radius(float value, Unit unit);
    void set_border_bottom_right_radius(float value, Unit unit);
    void set_background_color(const Colour& colour);
    void set_border_color(const Colour& colour);
    void set_border_left_color(const Colour& colour);
    void set_border_top_color(const Colour& colour);
    void set_border_right_color(const Colour& colour);
    void set_border_bottom_color(const Colour& colour);
    void set_color(const Colour& colour);
    void set_opacity(float opacity);
    // 0 the default cursor, 1 "pointer"; other values set nothing.
    void set_cursor(uint32_t cursor);
    // The enumerations below take the values of the keyword table in style.cpp.
    void set_visibility(uint32_t visibility);
    void set_position(uint32_t position);
    void set_display(uint32_t display);
    void set_justify_content(uint32_t justify);
    void set_flex_direction(uint32_t direction);
    void set_align_items(uint32_t align);
    void set_flex_grow(float grow);
    void set_flex_shrink(float shrink);
    void set_flex_basis(float value, Unit unit);
    void set_flex_basis_auto();
    void set_flex(float grow, float shrink);
    void set_flex(float grow, float shrink, float basis, Unit unit);
    void set_overflow(uint32_t overflow);
    void set_overflow_x(uint32_t overflow);
    void set_overflow_y(uint32_t overflow);
    void set_font_size(float value, Unit unit);
    void set_letter_spacing(float value, Unit unit);
    void set_line_height(float value, Unit unit);
    void set_font_style(uint32_t style);
    // The weight's low 16 bits (400 regular, 700 bold).
    void set_font_weight(uint32_t weight);
    void set_text_align(uint32_t align);
    void set_text_transform(uint32_t transform);
    void set_gap(float value, Unit unit);
    void set_row_gap(float value, Unit unit);
    void set_column_gap(float value, Unit unit);
    void set_drag(uint32_t drag);
    // 1 auto, every other value none.
    void set_tab_index(uint32_t tab_index);
    void set_tab_index_auto();
    void set_focusable(bool focusable);

protected:
    std::map<uidoc::PropertyId, uidoc::Property> property_map;
    ResourceId resource_id = ResourceId::none();

private:
    void set_length(uidoc::PropertyId id, float value, Unit unit);
    void set_lengths(std::span<const uidoc::PropertyId> ids, float value, Unit unit);
    void set_keyword(uidoc::PropertyId id, std::string_view keyword);
    void set_nav_property(NavDirection direction, const uidoc::Property& property);
};

} // namespace zorvekui
