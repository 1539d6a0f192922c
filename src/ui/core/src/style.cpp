/*
 * Turns typed style calls into engine properties, keyed by property id. The setters all end in
 * set_property: lengths reach it through set_length, which translates the unit, and numbered
 * choices through a keyword table and set_keyword. Macros generate the setters that differ only in
 * their property. Shorthands such as set_padding write each side as a property of its own, so the
 * order of calls matters: a shorthand replaces a side set earlier, and a side set afterwards
 * replaces the shorthand's value.
 */
#include "zorvek/ui/core/style.hpp"

#include "zorvek/ui/core/element.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>

namespace zorvekui {

namespace {

using uidoc::Property;
using uidoc::PropertyId;

// The switch has no default, so a compiler can warn when a new Unit lacks a case. A number outside
// the enumeration falls through to None.
uidoc::Unit engine_unit(Unit unit) {
    switch (unit) {
    case Unit::Px:
        return uidoc::Unit::Px;
    case Unit::Dp:
        return uidoc::Unit::Dp;
    case Unit::Percent:
        return uidoc::Unit::Percent;
    }
    return uidoc::Unit::None;
}

// The keywords an enumerated setter's values select, by position, and what other values do:
// either set the keyword at `fallback` or (with no fallback) set nothing.
struct KeywordChoices {
    // Fourteen is the length of the longest list, that of display. Shorter lists leave the
    // remaining entries empty, and pick treats an empty entry as no keyword.
    std::array<std::string_view, 14> keywords;
    // A position in keywords, which has to hold a keyword: pick returns it without a further
    // check.
    std::optional<uint32_t> fallback;

    // Both tests are needed. For overflow, 9 lies inside the array but is empty and 20 lies beyond
    // it; both give "visible" through the fallback. For visibility, which has no fallback, 5 gives
    // nothing and the setter then changes nothing.
    std::optional<std::string_view> pick(uint32_t value) const {
        if (value < keywords.size() && !keywords[value].empty())
            return keywords[value];
        if (fallback)
            return keywords[*fallback];
        return std::nullopt;
    }
};

// In this and the following tables the position is the number callers pass, so inserting or
// reordering keywords changes what existing calls mean. New keywords belong at the end.
const KeywordChoices visibility_choices{{"visible", "hidden"}, std::nullopt};
const KeywordChoices position_choices{{"absolute", "relative"}, std::nullopt};
// The fallback is "block" rather than position 0, so an unknown number doesn't hide the element.
// The list fills the array, and one more keyword needs a larger array.
const KeywordChoices display_choices{{"none", "block", "inline", "inline-block", "flow-root", "flex",
                                      "inline-flex", "table", "inline-table", "table-row", "table-row-group",
                                      "table-column", "table-column-group", "table-cell"},
                                     1};
const KeywordChoices justify_content_choices{
    {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}, 0};
// Without a fallback, 4 and above leave the direction as it was.
const KeywordChoices flex_direction_choices{{"row", "column", "row-reverse", "column-reverse"}, std::nullopt};
const KeywordChoices align_items_choices{{"flex-start", "flex-end", "center", "baseline", "stretch"}, 0};
const KeywordChoices overflow_choices{{"visible", "hidden", "auto", "scroll"}, 0};
const KeywordChoices font_style_choices{{"normal", "italic"}, std::nullopt};
const KeywordChoices text_align_choices{{"left", "right", "center", "justify"}, 0};
const KeywordChoices text_transform_choices{{"none", "capitalize", "uppercase", "lowercase"}, 0};
const KeywordChoices drag_choices{{"none", "drag", "drag-drop", "block", "clone"}, 0};

// The properties each shorthand sets, in the order it sets them.
constexpr std::array<PropertyId, 4> padding_sides = {PropertyId::PaddingLeft, PropertyId::PaddingTop,
                                                     PropertyId::PaddingRight, PropertyId::PaddingBottom};
constexpr std::array<PropertyId, 4> margin_sides = {PropertyId::MarginLeft, PropertyId::MarginTop,
                                                    PropertyId::MarginRight, PropertyId::MarginBottom};
constexpr std::array<PropertyId, 4> border_width_sides = {
    PropertyId::BorderTopWidth, PropertyId::BorderBottomWidth, PropertyId::BorderLeftWidth,
    PropertyId::BorderRightWidth};
constexpr std::array<PropertyId, 4> border_radius_corners = {
    PropertyId::BorderTopLeftRadius, PropertyId::BorderTopRightRadius, PropertyId::BorderBottomLeftRadius,
    PropertyId::BorderBottomRightRadius};
constexpr std::array<PropertyId, 4> border_colour_sides = {
    PropertyId::BorderTopColor, PropertyId::BorderBottomColor, PropertyId::BorderLeftColor,
    PropertyId::BorderRightColor};

// Indexed by the numeric value of NavDirection, so the order up, right, down, left has to match
// that enumeration.
constexpr std::array<PropertyId, 4> nav_properties = {PropertyId::NavUp, PropertyId::NavRight,
                                                      PropertyId::NavDown, PropertyId::NavLeft};

} // namespace

// One entry per property: setting it again replaces the earlier value instead of adding a second.
void Style::set_property(PropertyId id, const Property& property) {
    property_map.insert_or_assign(id, property);
}

void Style::set_length(PropertyId id, float value, Unit unit) {
    set_property(id, Property::length(value, engine_unit(unit)));
}

// Each property gets its own set_length call with the same value and unit. Percentages are not
// divided among the sides.
void Style::set_lengths(std::span<const PropertyId> ids, float value, Unit unit) {
    for (PropertyId id : ids)
        set_length(id, value, unit);
}

// The keyword's index is looked up for this very property, so the word has to be one that the
// property itself knows.
void Style::set_keyword(PropertyId id, std::string_view keyword) {
    set_property(id, Property::keyword_value(uidoc::keyword_index(id, keyword)));
}

// A direction beyond the four is ignored, which also keeps the array access within bounds.
void Style::set_nav_property(NavDirection direction, const Property& property) {
    if (uint32_t(direction) < nav_properties.size())
        set_property(nav_properties[uint32_t(direction)], property);
}

// The index is looked up under NavUp whatever the direction, which relies on "auto" having the
// same index in all four navigation properties.
void Style::set_nav_auto(NavDirection direction) {
    set_nav_property(direction, Property::keyword_value(uidoc::keyword_index(PropertyId::NavUp, "auto")));
}

// Looks up "none" under NavUp for the same reason. The slider uses this for left and right, which
// it needs for its value.
void Style::set_nav_none(NavDirection direction) {
    set_nav_property(direction, Property::keyword_value(uidoc::keyword_index(PropertyId::NavUp, "none")));
}

// The target is dereferenced, so it must not be null. Its id is read now and stored as a "#id"
// selector, so the id has to be set before this call and a later change is not followed.
void Style::set_nav(NavDirection direction, Element* target) {
    set_nav_property(direction, Property::string_value("#" + target->get_id()));
}

// The selector is stored as given: for an id the caller writes the "#" that set_nav adds by
// itself.
void Style::set_nav_manual(NavDirection direction, std::string_view selector) {
    set_nav_property(direction, Property::string_value(std::string(selector)));
}

// `property` is pasted behind PropertyId::, so a misspelt name fails to compile. The macro is
// undefined after its last use to keep it out of the rest of the file.
#define ZORVEKUI_LENGTH_SETTER(setter, property)                                                             \
    void Style::setter(float value, Unit unit) {                                                             \
        set_length(PropertyId::property, value, unit);                                                       \
    }
// Expands to a set_left that calls set_length with PropertyId::Left, so 50 percent is stored as a
// length of 50 in the engine's percent unit.
ZORVEKUI_LENGTH_SETTER(set_left, Left)
ZORVEKUI_LENGTH_SETTER(set_top, Top)
ZORVEKUI_LENGTH_SETTER(set_right, Right)
ZORVEKUI_LENGTH_SETTER(set_bottom, Bottom)
ZORVEKUI_LENGTH_SETTER(set_width, Width)
ZORVEKUI_LENGTH_SETTER(set_height, Height)
ZORVEKUI_LENGTH_SETTER(set_min_width, MinWidth)
ZORVEKUI_LENGTH_SETTER(set_min_height, MinHeight)
ZORVEKUI_LENGTH_SETTER(set_max_width, MaxWidth)
ZORVEKUI_LENGTH_SETTER(set_max_height, MaxHeight)
ZORVEKUI_LENGTH_SETTER(set_padding_left, PaddingLeft)
ZORVEKUI_LENGTH_SETTER(set_padding_top, PaddingTop)
ZORVEKUI_LENGTH_SETTER(set_padding_right, PaddingRight)
ZORVEKUI_LENGTH_SETTER(set_padding_bottom, PaddingBottom)
ZORVEKUI_LENGTH_SETTER(set_margin_left, MarginLeft)
ZORVEKUI_LENGTH_SETTER(set_margin_top, MarginTop)
ZORVEKUI_LENGTH_SETTER(set_margin_right, MarginRight)
ZORVEKUI_LENGTH_SETTER(set_margin_bottom, MarginBottom)
ZORVEKUI_LENGTH_SETTER(set_border_left_width, BorderLeftWidth)
ZORVEKUI_LENGTH_SETTER(set_border_top_width, BorderTopWidth)
ZORVEKUI_LENGTH_SETTER(set_border_right_width, BorderRightWidth)
ZORVEKUI_LENGTH_SETTER(set_border_bottom_width, BorderBottomWidth)
ZORVEKUI_LENGTH_SETTER(set_border_top_left_radius, BorderTopLeftRadius)
ZORVEKUI_LENGTH_SETTER(set_border_top_right_radius, BorderTopRightRadius)
ZORVEKUI_LENGTH_SETTER(set_border_bottom_left_radius, BorderBottomLeftRadius)
ZORVEKUI_LENGTH_SETTER(set_border_bottom_right_radius, BorderBottomRightRadius)
ZORVEKUI_LENGTH_SETTER(set_flex_basis, FlexBasis)
ZORVEKUI_LENGTH_SETTER(set_font_size, FontSize)
ZORVEKUI_LENGTH_SETTER(set_letter_spacing, LetterSpacing)
ZORVEKUI_LENGTH_SETTER(set_line_height, LineHeight)
ZORVEKUI_LENGTH_SETTER(set_row_gap, RowGap)
ZORVEKUI_LENGTH_SETTER(set_column_gap, ColumnGap)
#undef ZORVEKUI_LENGTH_SETTER

#define ZORVEKUI_COLOUR_SETTER(setter, property)                                                             \
    void Style::setter(const Colour& colour) {                                                               \
        set_property(PropertyId::property, Property::colour_value(colour));                                  \
    }
ZORVEKUI_COLOUR_SETTER(set_background_color, BackgroundColor)
ZORVEKUI_COLOUR_SETTER(set_border_left_color, BorderLeftColor)
ZORVEKUI_COLOUR_SETTER(set_border_top_color, BorderTopColor)
ZORVEKUI_COLOUR_SETTER(set_border_right_color, BorderRightColor)
ZORVEKUI_COLOUR_SETTER(set_border_bottom_color, BorderBottomColor)
ZORVEKUI_COLOUR_SETTER(set_color, Color)
#undef ZORVEKUI_COLOUR_SETTER

#define ZORVEKUI_AUTO_SETTER(setter, property)                                                               \
    void Style::setter() {                                                                                   \
        set_keyword(PropertyId::property, "auto");                                                           \
    }
ZORVEKUI_AUTO_SETTER(set_width_auto, Width)
ZORVEKUI_AUTO_SETTER(set_height_auto, Height)
ZORVEKUI_AUTO_SETTER(set_margin_left_auto, MarginLeft)
ZORVEKUI_AUTO_SETTER(set_margin_top_auto, MarginTop)
ZORVEKUI_AUTO_SETTER(set_margin_right_auto, MarginRight)
ZORVEKUI_AUTO_SETTER(set_margin_bottom_auto, MarginBottom)
ZORVEKUI_AUTO_SETTER(set_flex_basis_auto, FlexBasis)
ZORVEKUI_AUTO_SETTER(set_tab_index_auto, TabIndex)
#undef ZORVEKUI_AUTO_SETTER

#define ZORVEKUI_KEYWORD_SETTER(setter, property, choices)                                                   \
    void Style::setter(uint32_t value) {                                                                     \
        if (const auto keyword = choices.pick(value))                                                        \
            set_keyword(PropertyId::property, *keyword);                                                     \
    }
ZORVEKUI_KEYWORD_SETTER(set_visibility, Visibility, visibility_choices)
ZORVEKUI_KEYWORD_SETTER(set_position, Position, position_choices)
ZORVEKUI_KEYWORD_SETTER(set_display, Display, display_choices)
ZORVEKUI_KEYWORD_SETTER(set_justify_content, JustifyContent, justify_content_choices)
ZORVEKUI_KEYWORD_SETTER(set_flex_direction, FlexDirection, flex_direction_choices)
ZORVEKUI_KEYWORD_SETTER(set_align_items, AlignItems, align_items_choices)
ZORVEKUI_KEYWORD_SETTER(set_overflow_x, OverflowX, overflow_choices)
ZORVEKUI_KEYWORD_SETTER(set_overflow_y, OverflowY, overflow_choices)
ZORVEKUI_KEYWORD_SETTER(set_font_style, FontStyle, font_style_choices)
ZORVEKUI_KEYWORD_SETTER(set_text_align, TextAlign, text_align_choices)
ZORVEKUI_KEYWORD_SETTER(set_text_transform, TextTransform, text_transform_choices)
ZORVEKUI_KEYWORD_SETTER(set_drag, Drag, drag_choices)
#undef ZORVEKUI_KEYWORD_SETTER

void Style::set_padding(float value, Unit unit) {
    // Writes the four sides one by one, replacing any side set before; to make one side differ,
    // set it afterwards.
    set_lengths(padding_sides, value, unit);
}

void Style::set_margin(float value, Unit unit) {
    set_lengths(margin_sides, value, unit);
}

void Style::set_margin_auto() {
    // "auto" is a keyword and not a length, so this can't go through set_lengths and loops itself.
    for (PropertyId id : margin_sides)
        set_keyword(id, "auto");
}

void Style::set_border_width(float value, Unit unit) {
    set_lengths(border_width_sides, value, unit);
}

void Style::set_border_radius(float value, Unit unit) {
    // All four corners get the same radius. The slider's handle, 16 dp wide with a radius of 8 dp,
    // becomes a circle this way.
    set_lengths(border_radius_corners, value, unit);
}

void Style::set_border_color(const Colour& colour) {
    for (PropertyId id : border_colour_sides)
        set_property(id, Property::colour_value(colour));
}

void Style::set_opacity(float opacity) {
    // The number is passed on as it is, with no clamping to 0 to 1 here.
    set_property(PropertyId::Opacity, Property::plain_number(opacity));
}

void Style::set_cursor(uint32_t cursor) {
    // Accepts 0 and 1 alone; a larger number leaves the cursor as it was instead of falling back
    // to a default.
    if (cursor <= 1)
        set_property(PropertyId::Cursor, Property::string_value(cursor == 0 ? "" : "pointer"));
}

void Style::set_flex_grow(float grow) {
    set_property(PropertyId::FlexGrow, Property::plain_number(grow));
}

void Style::set_flex_shrink(float shrink) {
    set_property(PropertyId::FlexShrink, Property::plain_number(shrink));
}

void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    // Written on purpose even though the caller names no basis: otherwise a basis set earlier
    // would stay in force beside the new factors.
    set_flex_basis_auto();
}

void Style::set_flex(float grow, float shrink, float basis, Unit unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    // The counterpart with a given basis, which replaces the "auto" the shorter form would set.
    set_flex_basis(basis, unit);
}

void Style::set_overflow(uint32_t overflow) {
    // Both axes use the same table, so an unknown number makes both "visible".
    set_overflow_x(overflow);
    set_overflow_y(overflow);
}

void Style::set_font_weight(uint32_t weight) {
    // The weight itself serves as the keyword's number, without a keyword_index lookup. The mask
    // keeps the low 16 bits: 700 stays 700, and 66236, which is 65536 + 700, also gives 700.
    set_property(PropertyId::FontWeight, Property::keyword_value(int(weight & 0xFFFF)));
}

void Style::set_gap(float value, Unit unit) {
    // The engine receives no single gap property from here; rows and columns are set apart, so one
    // of them can still be changed afterwards.
    set_row_gap(value, unit);
    set_column_gap(value, unit);
}

void Style::set_tab_index(uint32_t tab_index) {
    // Only 1 gives "auto"; 0 and everything above 1 give "none". Unlike set_cursor, this writes a
    // value for every number.
    set_keyword(PropertyId::TabIndex, tab_index == 1 ? "auto" : "none");
}

void Style::set_focusable(bool focusable) {
    // Sets the Focus property alone. The tab index is a separate property and keeps its value, so
    // an element meant to be reached by tabbing needs both.
    set_keyword(PropertyId::Focus, focusable ? "auto" : "none");
}

} // namespace zorvekui
