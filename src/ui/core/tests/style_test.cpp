/*
 * Holds the Style setters to the engine's own style sheet parser. Each table row pairs one setter
 * call with the declarations it should amount to, and css() turns those declarations into the
 * property ids and values that the parser gives. The main test runs every row on a new Style,
 * reads back all stored properties and compares the two lists in property id order. A second test
 * covers what the table cannot: a unit outside the known ones, and two calls on the same Style.
 */
#include "zorvek/ui/core/style.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zorvekui;
using uidoc::Property;
using uidoc::PropertyId;

// The property a style sheet gives for the declaration: the reference every setter is held to.
std::pair<PropertyId, Property> css(std::string_view name, std::string_view value) {
    // The lookup is by the name of a single property, so shorthands do not go through here: a row
    // for padding spells out padding-left, padding-top, padding-right and padding-bottom.
    const auto id = uidoc::find_property(name);
    EXPECT_TRUE(id.has_value()) << name;
    const auto parsed = uidoc::parse_property_value(*id, value);
    // Uses EXPECT because the ASSERT macros return without a value and so work only in functions
    // returning void. The message names the declaration, which points to a mistake in the table
    // rather than in a setter.
    EXPECT_TRUE(parsed.has_value()) << name << ": " << value;
    // After a value that does not parse, the default Property lets the rest of the table be built;
    // the failure is already recorded by then.
    return {*id, parsed.value_or(Property{})};
}

// One row of the table: a call to make on an empty Style and the complete set of properties it
// should leave there. An empty expected list means that the call must store nothing at all.
struct SetterCase {
    // Shown when the row fails. The rows share one assertion, so its line number alone would not
    // tell which setter is wrong.
    const char* what;
    // A std::function rather than a function pointer, because the colour rows capture a local
    // variable, which a plain pointer could not carry.
    std::function<void(Style&)> set;
    std::vector<std::pair<PropertyId, Property>> expected; // in property id order
};

// Lets a row list its properties in whatever order reads best; the border width row, for instance,
// goes top, bottom, left, right. The list is taken by value, so sorting works on a copy and the
// const row stays as written.
std::vector<std::pair<PropertyId, Property>> sorted(std::vector<std::pair<PropertyId, Property>> entries) {
    // Comparing ids is enough, as a row names each property once; the order of equal ids would
    // otherwise be unspecified with std::sort.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

// The parser serves as the reference so that a setter and the matching style sheet text cannot
// drift apart: set_width(50, Unit::Percent) has to store exactly what "width: 50%" parses to, both
// number and unit. A new setter needs a row here, and setters that take a number for a keyword
// need a further row for a number outside their range.
TEST(Style, EverySetterGivesTheDeclarationsAStyleSheetWould) {
    // Alpha is the last of the four and is written last in the text too: 128 is 0x80, which makes
    // the colour #ff000080. A half-transparent value shows that alpha is carried over and not
    // replaced by full opacity. The lambdas hold this by reference, so it has to outlive the loop
    // that calls them.
    const Colour red{255, 0, 0, 128};
    // Numbers outside a setter's range are treated in two ways. Cursor, visibility, position,
    // flex-direction, font-style and the nav direction ignore them and store nothing. Display,
    // justify-content, align-items, overflow, text-align, text-transform and drag fall back to a
    // keyword, so display 42 gives block and drag 5 gives none. Font weight keeps only the low 16
    // bits: 0x10190 becomes 0x190, which is 400. The numbers do not follow one scheme across
    // setters, and in flex-direction 1 is column while 2 is row-reverse. set_flex without a basis
    // still stores one, auto.
    const SetterCase cases[] = {
        {"left px", [](Style& s) { s.set_left(3, Unit::Px); }, {css("left", "3px")}},
        {"top dp", [](Style& s) { s.set_top(4, Unit::Dp); }, {css("top", "4dp")}},
        {"right %", [](Style& s) { s.set_right(5, Unit::Percent); }, {css("right", "5%")}},
        {"bottom", [](Style& s) { s.set_bottom(6, Unit::Px); }, {css("bottom", "6px")}},
        {"width 50%", [](Style& s) { s.set_width(50, Unit::Percent); }, {css("width", "50%")}},
        {"width auto", [](Style& s) { s.set_width_auto(); }, {css("width", "auto")}},
        {"height", [](Style& s) { s.set_height(7, Unit::Dp); }, {css("height", "7dp")}},
        {"height auto", [](Style& s) { s.set_height_auto(); }, {css("height", "auto")}},
        {"min-width", [](Style& s) { s.set_min_width(1, Unit::Px); }, {css("min-width", "1px")}},
        {"min-height", [](Style& s) { s.set_min_height(2, Unit::Px); }, {css("min-height", "2px")}},
        {"max-width", [](Style& s) { s.set_max_width(3, Unit::Px); }, {css("max-width", "3px")}},
        {"max-height", [](Style& s) { s.set_max_height(4, Unit::Px); }, {css("max-height", "4px")}},
        {"padding 4dp",
         [](Style& s) { s.set_padding(4, Unit::Dp); },
         {css("padding-left", "4dp"), css("padding-top", "4dp"), css("padding-right", "4dp"),
          css("padding-bottom", "4dp")}},
        {"padding-left", [](Style& s) { s.set_padding_left(1, Unit::Px); }, {css("padding-left", "1px")}},
        {"padding-top", [](Style& s) { s.set_padding_top(1, Unit::Px); }, {css("padding-top", "1px")}},
        {"padding-right", [](Style& s) { s.set_padding_right(1, Unit::Px); }, {css("padding-right", "1px")}},
        {"padding-bottom",
         [](Style& s) { s.set_padding_bottom(1, Unit::Px); },
         {css("padding-bottom", "1px")}},
        {"margin",
         [](Style& s) { s.set_margin(2, Unit::Percent); },
         {css("margin-left", "2%"), css("margin-top", "2%"), css("margin-right", "2%"),
          css("margin-bottom", "2%")}},
        {"margin-left", [](Style& s) { s.set_margin_left(1, Unit::Px); }, {css("margin-left", "1px")}},
        {"margin-top", [](Style& s) { s.set_margin_top(1, Unit::Px); }, {css("margin-top", "1px")}},
        {"margin-right", [](Style& s) { s.set_margin_right(1, Unit::Px); }, {css("margin-right", "1px")}},
        {"margin-bottom", [](Style& s) { s.set_margin_bottom(1, Unit::Px); }, {css("margin-bottom", "1px")}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {css("margin-left", "auto"), css("margin-top", "auto"), css("margin-right", "auto"),
          css("margin-bottom", "auto")}},
        {"margin-left auto", [](Style& s) { s.set_margin_left_auto(); }, {css("margin-left", "auto")}},
        {"margin-top auto", [](Style& s) { s.set_margin_top_auto(); }, {css("margin-top", "auto")}},
        {"margin-right auto", [](Style& s) { s.set_margin_right_auto(); }, {css("margin-right", "auto")}},
        {"margin-bottom auto", [](Style& s) { s.set_margin_bottom_auto(); }, {css("margin-bottom", "auto")}},
        {"border width",
         [](Style& s) { s.set_border_width(2, Unit::Dp); },
         {css("border-top-width", "2dp"), css("border-bottom-width", "2dp"), css("border-left-width", "2dp"),
          css("border-right-width", "2dp")}},
        {"border-left-width",
         [](Style& s) { s.set_border_left_width(1, Unit::Px); },
         {css("border-left-width", "1px")}},
        {"border-top-width",
         [](Style& s) { s.set_border_top_width(1, Unit::Px); },
         {css("border-top-width", "1px")}},
        {"border-right-width",
         [](Style& s) { s.set_border_right_width(1, Unit::Px); },
         {css("border-right-width", "1px")}},
        {"border-bottom-width",
         [](Style& s) { s.set_border_bottom_width(1, Unit::Px); },
         {css("border-bottom-width", "1px")}},
        {"border radius",
         [](Style& s) { s.set_border_radius(8, Unit::Px); },
         {css("border-top-left-radius", "8px"), css("border-top-right-radius", "8px"),
          css("border-bottom-left-radius", "8px"), css("border-bottom-right-radius", "8px")}},
        {"top-left radius",
         [](Style& s) { s.set_border_top_left_radius(1, Unit::Px); },
         {css("border-top-left-radius", "1px")}},
        {"top-right radius",
         [](Style& s) { s.set_border_top_right_radius(1, Unit::Px); },
         {css("border-top-right-radius", "1px")}},
        {"bottom-left radius",
         [](Style& s) { s.set_border_bottom_left_radius(1, Unit::Px); },
         {css("border-bottom-left-radius", "1px")}},
        {"bottom-right radius",
         [](Style& s) { s.set_border_bottom_right_radius(1, Unit::Px); },
         {css("border-bottom-right-radius", "1px")}},
        {"background",
         [&](Style& s) { s.set_background_color(red); },
         {css("background-color", "#ff000080")}},
        {"border colour",
         [&](Style& s) { s.set_border_color(red); },
         {css("border-top-color", "#ff000080"), css("border-bottom-color", "#ff000080"),
          css("border-left-color", "#ff000080"), css("border-right-color", "#ff000080")}},
        {"border-left-color",
         [&](Style& s) { s.set_border_left_color(red); },
         {css("border-left-color", "#ff000080")}},
        {"border-top-color",
         [&](Style& s) { s.set_border_top_color(red); },
         {css("border-top-color", "#ff000080")}},
        {"border-right-color",
         [&](Style& s) { s.set_border_right_color(red); },
         {css("border-right-color", "#ff000080")}},
        {"border-bottom-color",
         [&](Style& s) { s.set_border_bottom_color(red); },
         {css("border-bottom-color", "#ff000080")}},
        {"color", [&](Style& s) { s.set_color(red); }, {css("color", "#ff000080")}},
        {"opacity", [](Style& s) { s.set_opacity(0.5f); }, {css("opacity", "0.5")}},
        {"cursor 0", [](Style& s) { s.set_cursor(0); }, {{PropertyId::Cursor, Property::string_value("")}}},
        {"cursor 1", [](Style& s) { s.set_cursor(1); }, {css("cursor", "pointer")}},
        {"cursor 2 ignored", [](Style& s) { s.set_cursor(2); }, {}},
        {"visibility 1", [](Style& s) { s.set_visibility(1); }, {css("visibility", "hidden")}},
        {"visibility 2 ignored", [](Style& s) { s.set_visibility(2); }, {}},
        {"position 0", [](Style& s) { s.set_position(0); }, {css("position", "absolute")}},
        {"position 1", [](Style& s) { s.set_position(1); }, {css("position", "relative")}},
        {"position 2 ignored", [](Style& s) { s.set_position(2); }, {}},
        {"display 5", [](Style& s) { s.set_display(5); }, {css("display", "flex")}},
        {"display 13", [](Style& s) { s.set_display(13); }, {css("display", "table-cell")}},
        {"display 42 is block", [](Style& s) { s.set_display(42); }, {css("display", "block")}},
        {"justify 5", [](Style& s) { s.set_justify_content(5); }, {css("justify-content", "space-evenly")}},
        {"justify 9", [](Style& s) { s.set_justify_content(9); }, {css("justify-content", "flex-start")}},
        {"flex-direction 1 is column",
         [](Style& s) { s.set_flex_direction(1); },
         {css("flex-direction", "column")}},
        {"flex-direction 2",
         [](Style& s) { s.set_flex_direction(2); },
         {css("flex-direction", "row-reverse")}},
        {"flex-direction 3",
         [](Style& s) { s.set_flex_direction(3); },
         {css("flex-direction", "column-reverse")}},
        {"flex-direction 4 ignored", [](Style& s) { s.set_flex_direction(4); }, {}},
        {"align 3", [](Style& s) { s.set_align_items(3); }, {css("align-items", "baseline")}},
        {"align 7", [](Style& s) { s.set_align_items(7); }, {css("align-items", "flex-start")}},
        {"flex-grow", [](Style& s) { s.set_flex_grow(2); }, {css("flex-grow", "2")}},
        {"flex-shrink", [](Style& s) { s.set_flex_shrink(0); }, {css("flex-shrink", "0")}},
        {"flex-basis", [](Style& s) { s.set_flex_basis(10, Unit::Px); }, {css("flex-basis", "10px")}},
        {"flex-basis auto", [](Style& s) { s.set_flex_basis_auto(); }, {css("flex-basis", "auto")}},
        {"flex 1 0",
         [](Style& s) { s.set_flex(1, 0); },
         {css("flex-grow", "1"), css("flex-shrink", "0"), css("flex-basis", "auto")}},
        {"flex 1 0 20%",
         [](Style& s) { s.set_flex(1, 0, 20, Unit::Percent); },
         {css("flex-grow", "1"), css("flex-shrink", "0"), css("flex-basis", "20%")}},
        {"overflow 3",
         [](Style& s) { s.set_overflow(3); },
         {css("overflow-x", "scroll"), css("overflow-y", "scroll")}},
        {"overflow 8 visible",
         [](Style& s) { s.set_overflow(8); },
         {css("overflow-x", "visible"), css("overflow-y", "visible")}},
        {"overflow-x", [](Style& s) { s.set_overflow_x(2); }, {css("overflow-x", "auto")}},
        {"overflow-y", [](Style& s) { s.set_overflow_y(1); }, {css("overflow-y", "hidden")}},
        {"font-size", [](Style& s) { s.set_font_size(20, Unit::Dp); }, {css("font-size", "20dp")}},
        {"letter-spacing",
         [](Style& s) { s.set_letter_spacing(1, Unit::Px); },
         {css("letter-spacing", "1px")}},
        {"line-height", [](Style& s) { s.set_line_height(30, Unit::Px); }, {css("line-height", "30px")}},
        {"font-style 1", [](Style& s) { s.set_font_style(1); }, {css("font-style", "italic")}},
        {"font-style 2 ignored", [](Style& s) { s.set_font_style(2); }, {}},
        {"font-weight 700", [](Style& s) { s.set_font_weight(700); }, {css("font-weight", "700")}},
        {"font-weight low bits", [](Style& s) { s.set_font_weight(0x10190); }, {css("font-weight", "400")}},
        {"text-align 2", [](Style& s) { s.set_text_align(2); }, {css("text-align", "center")}},
        {"text-align 4", [](Style& s) { s.set_text_align(4); }, {css("text-align", "left")}},
        {"text-transform 2", [](Style& s) { s.set_text_transform(2); }, {css("text-transform", "uppercase")}},
        {"text-transform 9", [](Style& s) { s.set_text_transform(9); }, {css("text-transform", "none")}},
        {"gap", [](Style& s) { s.set_gap(6, Unit::Px); }, {css("row-gap", "6px"), css("column-gap", "6px")}},
        {"row-gap", [](Style& s) { s.set_row_gap(1, Unit::Px); }, {css("row-gap", "1px")}},
        {"column-gap", [](Style& s) { s.set_column_gap(1, Unit::Px); }, {css("column-gap", "1px")}},
        {"drag 1", [](Style& s) { s.set_drag(1); }, {css("drag", "drag")}},
        {"drag 4", [](Style& s) { s.set_drag(4); }, {css("drag", "clone")}},
        {"drag 5", [](Style& s) { s.set_drag(5); }, {css("drag", "none")}},
        {"tab-index 1", [](Style& s) { s.set_tab_index(1); }, {css("tab-index", "auto")}},
        {"tab-index 0", [](Style& s) { s.set_tab_index(0); }, {css("tab-index", "none")}},
        {"tab-index auto", [](Style& s) { s.set_tab_index_auto(); }, {css("tab-index", "auto")}},
        {"focusable", [](Style& s) { s.set_focusable(true); }, {css("focus", "auto")}},
        {"not focusable", [](Style& s) { s.set_focusable(false); }, {css("focus", "none")}},
        {"nav auto", [](Style& s) { s.set_nav_auto(NavDirection::Up); }, {css("nav-up", "auto")}},
        {"nav none", [](Style& s) { s.set_nav_none(NavDirection::Left); }, {css("nav-left", "none")}},
        // Kept as written; the engine reads "#id" and "id" alike.
        {"nav manual",
         [](Style& s) { s.set_nav_manual(NavDirection::Right, "#other"); },
         {{PropertyId::NavRight, Property::string_value("#other")}}},
        {"nav direction 4 ignored", [](Style& s) { s.set_nav_auto(NavDirection(4)); }, {}},
    };
    for (const SetterCase& c : cases) {
        // Made anew for each row, since a property left by an earlier setter would show up as an
        // extra entry in the comparison.
        Style style;
        c.set(style);
        // Copied into a vector to match the type of the expected list. The copy keeps the order in
        // which properties() iterates, and the comparison relies on that being ascending by id.
        const std::vector<std::pair<PropertyId, Property>> stored(style.properties().begin(),
                                                                  style.properties().end());
        // Compares whole lists, so a property too many fails just as a missing or wrong one does.
        // EXPECT lets the remaining rows run, and one pass reports every setter that is off.
        EXPECT_EQ(stored, sorted(c.expected)) << c.what;
    }
}

// Both halves use the same Style on purpose: the second set_width has to overwrite the entry that
// the first one left with an unknown unit.
TEST(Style, AnUnknownUnitNamesNoUnitAndALaterSetReplaces) {
    Style style;
    // The cast makes a Unit from a bare number, as a caller passing raw integers could.
    style.set_width(10, Unit(7));
    // The call is not ignored, unlike an unknown cursor or position: the width is stored, and only
    // its unit becomes None. at() throws if the entry is absent, which would fail the test as
    // well.
    EXPECT_EQ(style.properties().at(PropertyId::Width).unit, uidoc::Unit::None);
    style.set_width(20, Unit::Px);
    // Still one entry after two calls, so the later width took the place of the earlier one and
    // was not added beside it.
    ASSERT_EQ(style.properties().size(), 1u);
    // Checks number and unit together: 20 with Px, and nothing kept of the earlier 10 with None.
    EXPECT_EQ(style.properties().at(PropertyId::Width), Property::length(20, uidoc::Unit::Px));
}

} // namespace
