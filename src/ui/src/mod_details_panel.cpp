/*
 * Builds a fixed set of widgets once, then refills them for whichever mod is selected. The
 * constructor stacks header, scrolling body and footer, and connects the toggle and the button to
 * callbacks that the owner may set later. set_mod_details keeps a copy of the mod, writes its
 * texts and decides which controls work. setup_mod_navigation has to follow it, because the link
 * left from "Configure" depends on whether the toggle is enabled at that moment.
 */
#include "mod_details_panel.hpp"

#include "menu_style.hpp"
#include "zorvek/mods/manifest.hpp"
#include "zorvek/ui/core/ui_context.hpp"

namespace zorvekui {

namespace {

using namespace menu_style;

constexpr Colour panel_tint{190, 184, 219, 25};
constexpr Colour bar_tint{0, 0, 0, 89};
constexpr Colour rule_colour{255, 255, 255, 25};

} // namespace

// Without authors the line is just "Authors:"; the authors Ann and Bob give "Authors: Ann, Bob".
std::string authors_line(const std::vector<std::string>& authors) {
    std::string line = "Authors:";
    for (size_t i = 0; i < authors.size(); ++i)
        line += (i == 0 ? " " : ", ") + authors[i];
    return line;
}

ModDetailsPanel::ModDetailsPanel(Element* parent) : Element(parent, 0, "div", false) {
    ContextId context = get_current_context();
    // When both columns shrink to fit the row, flexbox takes width in proportion to their basis:
    // 200% here against the list column's 100% leaves this panel two thirds of it.
    set_flex(1, 1, 200, Unit::Percent);
    set_height(100, Unit::Percent);
    set_display(display_flex);
    set_flex_direction(direction_column);
    set_background_color(panel_tint);

    header = context.add_resource(std::make_unique<Container>(this, direction_row, justify_flex_start, 0));
    // Neither this bar nor the footer grows or shrinks, so a long description scrolls in the body
    // instead of squeezing them.
    header->set_flex(0, 0);
    header->set_padding(16, Unit::Dp);
    header->set_gap(16, Unit::Dp);
    header->set_background_color(bar_tint);
    header->set_border_bottom_width(1.1f, Unit::Dp);
    header->set_border_bottom_color(rule_colour);

    thumbnail_container =
        context.add_resource(std::make_unique<Container>(header, direction_column, justify_space_evenly, 0));
    thumbnail_container->set_flex(0, 0);
    thumbnail = context.create_image(thumbnail_container, "");
    thumbnail->set_width(100, Unit::Dp);
    thumbnail->set_height(100, Unit::Dp);
    thumbnail->set_background_color(panel_tint);

    title_column =
        context.add_resource(std::make_unique<Container>(header, direction_column, justify_space_evenly, 0));
    title_column->set_flex(1, 1);
    title_column->set_flex_basis(100, Unit::Percent);
    title_column->set_text_align(text_align_left);
    name_label = context.create_label(title_column, "", LabelStyle::Large);
    version_label = context.create_label(title_column, "", LabelStyle::Normal);

    body = context.add_resource(std::make_unique<ScrollContainer>(this, ScrollDirection::Vertical));
    body->set_text_align(text_align_left);
    body->set_padding(16, Unit::Dp);
    authors_label = context.create_label(body, "", LabelStyle::Normal);
    authors_label->set_margin_bottom(16, Unit::Dp);
    description_label = context.create_label(body, "", LabelStyle::Normal);

    footer = context.add_resource(std::make_unique<Container>(this, direction_row, justify_space_around, 0));
    footer->set_flex(0, 0);
    footer->set_padding(16, Unit::Dp);
    // Replaces the container's initial setting: the toggle row goes to the left edge and
    // "Configure" to the right one.
    footer->set_justify_content(justify_space_between);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color(rule_colour);
    footer->set_background_color(bar_tint);

    toggle_row =
        context.add_resource(std::make_unique<Container>(footer, direction_row, justify_flex_start, 0));
    toggle_row->set_align_items(align_center);
    toggle_row->set_gap(16, Unit::Dp);
    enable_toggle = context.add_resource(std::make_unique<Toggle>(toggle_row));
    // The member is looked up when the toggle changes, not now, so the owner can set or replace it
    // after construction. The check matters because calling an empty std::function throws.
    enable_toggle->add_checked_callback([this](bool checked) {
        if (toggled_callback)
            toggled_callback(checked);
    });
    enable_toggle->set_nav_manual(NavDirection::Up, "#tab_mods");
    requirement_note =
        context.create_label(toggle_row, "A currently enabled mod requires this mod", LabelStyle::Annotation);

    configure_button = context.create_button(footer, "Configure", ButtonStyle::Secondary);
    configure_button->add_pressed_callback([this] {
        if (configure_callback)
            configure_callback();
    });
    configure_button->set_nav_manual(NavDirection::Up, "#tab_mods");

    // No list entry is known yet. Both links stay closed until setup_mod_navigation is given one.
    enable_toggle->set_nav_none(NavDirection::Left);
    configure_button->set_nav_none(NavDirection::Left);
}

void ModDetailsPanel::set_mod_details(const zorvek::mods::ModDetails& shown, std::string_view thumbnail_path,
                                      bool enabled, bool toggle_allowed, bool auto_enabled,
                                      bool configure_allowed) {
    // The panel keeps its own copy, so get_details stays usable after the caller's list of mods is
    // replaced.
    details = shown;
    thumbnail->set_src(thumbnail_path);
    name_label->set_text(details.display_name);
    version_label->set_text(zorvek::mods::version_text(details.version));
    authors_label->set_text(authors_line(details.authors));
    description_label->set_text(details.description);
    enable_toggle->set_checked(enabled);
    enable_toggle->set_enabled(toggle_allowed);
    configure_button->set_enabled(configure_allowed);
    requirement_note->set_display(auto_enabled ? display_block : display_none);
    // The toggle leads right only while "Configure" is enabled, so that the focus can't move to a
    // button that does nothing.
    if (configure_allowed)
        enable_toggle->set_nav(NavDirection::Right, configure_button);
    else
        enable_toggle->set_nav_none(NavDirection::Right);
}

void ModDetailsPanel::setup_mod_navigation(Element* entry) {
    enable_toggle->set_nav(NavDirection::Left, entry);
    // With the toggle enabled, going left passes "Configure", toggle, entry; with it disabled the
    // toggle is skipped. The cast gives both branches of the conditional the same pointer type.
    configure_button->set_nav(NavDirection::Left,
                              enable_toggle->is_enabled() ? static_cast<Element*>(enable_toggle) : entry);
}

} // namespace zorvekui
