/*
 * Builds the option screen in code: a header with the back button and title, and below it a
 * scrolling list of rows beside a description label. An add call makes the row with its control
 * already holding the starting value, then hands it to add_option, which fills in the id and
 * texts, hooks up highlighting and links the row into a vertical navigation chain starting at the
 * back button. Hover and focus from the rows meet in row_highlighted, which keeps one row as owner
 * of the description. Building needs an open UI context, since new elements are created through
 * the current one.
 */
#include "config_sub_menu.hpp"

#include "menu_style.hpp"
#include "mod_menu.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/mod_menu.hpp"

namespace zorvekui {

namespace {

using namespace menu_style;

// Hides the sub-menu and shows the menu it was opened from, with "Configure" focused.
void leave_config_sub_menu() {
    hide_context(get_config_sub_menu_context_id());
    show_context(get_mod_menu_context_id());
    focus_mod_configure_button();
}

} // namespace

// Asks the engine for hover events only. The name label is created here, before a derived
// constructor adds its control, so in the column layout the name stands above the control. Its
// text stays empty until add_option sets it.
ConfigOptionElement::ConfigOptionElement(Element* parent)
    : Element(parent, event_bit(EventType::Hover), "div", false) {
    set_display(display_flex);
    set_flex_direction(direction_column);
    set_gap(16, Unit::Dp);
    set_height(100, Unit::Dp);
    name_label = get_current_context().create_label(this, "", LabelStyle::Normal);
}

// Forwards both the start and the end of a hover, told apart by the active flag. Hovers that come
// before add_option has set hover_callback are dropped.
void ConfigOptionElement::process_event(const Event& event) {
    if (event.type == EventType::Hover && hover_callback)
        hover_callback(this, std::get<EventHover>(event.payload).active);
}

// Navigation is the control's: each setter forwards to it (a row without one keeps it itself).
template <typename Own, typename Control>
void ConfigOptionElement::on_focus_element(Own&& own, Control&& control) {
    Element* target = get_focus_element();
    // The row is its own target unless a derived class overrides get_focus_element. That case
    // needs its own branch: calling the virtual setter on the row again would re-enter the same
    // override without end.
    if (target == this)
        own();
    else
        control(*target);
}

void ConfigOptionElement::set_nav_auto(NavDirection direction) {
    // The Element:: qualifier skips virtual dispatch and reaches the base setter, while the second
    // lambda calls the control's setter normally.
    on_focus_element([&] { Element::set_nav_auto(direction); },
                     [&](Element& to) { to.set_nav_auto(direction); });
}

void ConfigOptionElement::set_nav_none(NavDirection direction) {
    on_focus_element([&] { Element::set_nav_none(direction); },
                     [&](Element& to) { to.set_nav_none(direction); });
}

// Only the element that receives the setting is redirected to the control; the target is passed on
// as given. A caller that wants to lead to another row must therefore pass that row's
// get_focus_element(), as add_option does.
void ConfigOptionElement::set_nav(NavDirection direction, Element* target) {
    on_focus_element([&] { Element::set_nav(direction, target); },
                     [&](Element& to) { to.set_nav(direction, target); });
}

void ConfigOptionElement::set_nav_manual(NavDirection direction, std::string_view selector) {
    on_focus_element([&] { Element::set_nav_manual(direction, selector); },
                     [&](Element& to) { to.set_nav_manual(direction, selector); });
}

ConfigOptionSlider::ConfigOptionSlider(Element* parent, double value, double min, double max, double step,
                                       bool percent, std::function<void(const std::string&, double)> callback)
    : ConfigOptionElement(parent), value_callback(std::move(callback)) {
    // Ownership goes to the context, and the row keeps a plain pointer for get_focus_element and
    // get_slider.
    slider = get_current_context().add_resource(
        std::make_unique<Slider>(this, percent ? SliderType::Percent : SliderType::Double));
    slider->set_max_width(380, Unit::Dp);
    // The bounds and step go in ahead of the value, so the slider already has the option's own
    // range when the value arrives.
    slider->set_min_value(min);
    slider->set_max_value(max);
    slider->set_step_value(step);
    slider->set_value(value);
    // Added after the value is set, so that the initial value reports no change.
    slider->add_value_changed_callback([this](double changed) { value_callback(id, changed); });
    // focus_callback is looked up when focus changes, not captured now, because add_option assigns
    // it only after this constructor has returned. Until then the check skips the call.
    slider->set_focus_callback([this](bool focused) {
        if (focus_callback)
            focus_callback(id, focused);
    });
}

ConfigOptionTextInput::ConfigOptionTextInput(
    Element* parent, std::string_view value,
    std::function<void(const std::string&, const std::string&)> callback)
    : ConfigOptionElement(parent), value_callback(std::move(callback)) {
    text_input = get_current_context().add_resource(std::make_unique<TextInput>(this, true));
    text_input->set_max_width(400, Unit::Dp);
    text_input->set_text(value);
    // The id is read through the row when the text changes, so the callback gets the id add_option
    // stored later, although it is still empty at this point. Registering after set_text keeps the
    // starting text from being reported as an edit.
    text_input->add_text_changed_callback([this](const std::string& text) { value_callback(id, text); });
    text_input->set_focus_callback([this](bool focused) {
        if (focus_callback)
            focus_callback(id, focused);
    });
}

ConfigOptionRadio::ConfigOptionRadio(Element* parent, uint32_t selected,
                                     const std::vector<std::string>& choices,
                                     std::function<void(const std::string&, uint32_t)> callback)
    : ConfigOptionElement(parent), value_callback(std::move(callback)) {
    radio = get_current_context().add_resource(std::make_unique<Radio>(this));
    radio->set_focus_callback([this](bool focused) {
        if (focus_callback)
            focus_callback(id, focused);
    });
    radio->add_index_changed_callback([this](uint32_t index) { value_callback(id, index); });
    // Options go in before the index is set, because the index is a position among them. With
    // three choices, 2 selects the last one, while 3 fails the check below and is not applied.
    for (const std::string& choice : choices)
        radio->add_option(choice);
    // An index past the choices leaves the first selected.
    if (selected < choices.size())
        radio->set_index(selected);
}

ConfigSubMenu::ConfigSubMenu(Element* parent) : Element(parent, 0, "div", false) {
    // The context open at construction receives the parts created below, so the constructor must
    // run with the sub-menu's own context open.
    ContextId context = get_current_context();
    set_display(display_flex);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(direction_column);
    set_height(100, Unit::Percent);

    header = context.add_resource(std::make_unique<Container>(this, direction_row, justify_flex_start, 0));
    header->set_flex_grow(0);
    header->set_align_items(align_center);
    header->set_padding(12, Unit::Dp);
    header->set_gap(24, Unit::Dp);
    back_button = context.create_button(header, "Back", ButtonStyle::Secondary);
    back_button->add_pressed_callback(leave_config_sub_menu);
    // A placeholder until set_display_name replaces it.
    title_label = context.create_label(header, "Title", LabelStyle::Large);

    body = context.add_resource(std::make_unique<Container>(this, direction_row, justify_space_evenly, 0));
    body->set_padding(32, Unit::Dp);
    option_column =
        context.add_resource(std::make_unique<Container>(body, direction_column, justify_center, 0));
    option_column->set_display(display_block);
    option_column->set_flex_basis(100, Unit::Percent);
    option_column->set_align_items(align_center);
    option_list =
        context.add_resource(std::make_unique<ScrollContainer>(option_column, ScrollDirection::Vertical));
    description_label = context.create_label(body, "", LabelStyle::Small);
    // The list column asks for the full width of the body, so this minimum is what keeps the
    // description from being squeezed below 800 dp.
    description_label->set_min_width(800, Unit::Dp);
    description_label->set_padding_left(16, Unit::Dp);
    description_label->set_padding_right(16, Unit::Dp);

    // Whenever the sub-menu is shown, "Back" has the focus first.
    context.set_autofocus_element(back_button);
}

// Resets the row pointers together with the list, so that neither rows nor description_owner
// refers to a removed row. With rows empty, the next add_option treats its row as the first and
// links the back button to it.
void ConfigSubMenu::clear_options() {
    option_list->clear_children();
    rows.clear();
    description_owner = nullptr;
}

void ConfigSubMenu::add_slider_option(std::string_view id, std::string_view name,
                                      std::string_view description, double value, double min, double max,
                                      double step, bool percent,
                                      std::function<void(const std::string&, double)> callback) {
    add_option(get_current_context().add_resource(std::make_unique<ConfigOptionSlider>(
                   option_list, value, min, max, step, percent, std::move(callback))),
               id, name, description);
}

void ConfigSubMenu::add_text_option(std::string_view id, std::string_view name, std::string_view description,
                                    std::string_view value,
                                    std::function<void(const std::string&, const std::string&)> callback) {
    add_option(get_current_context().add_resource(
                   std::make_unique<ConfigOptionTextInput>(option_list, value, std::move(callback))),
               id, name, description);
}

void ConfigSubMenu::add_radio_option(std::string_view id, std::string_view name, std::string_view description,
                                     uint32_t selected, const std::vector<std::string>& choices,
                                     std::function<void(const std::string&, uint32_t)> callback) {
    add_option(get_current_context().add_resource(
                   std::make_unique<ConfigOptionRadio>(option_list, selected, choices, std::move(callback))),
               id, name, description);
}

// The latest row to become active owns the description, and only the owner can clear it. If A has
// focus and the pointer enters B, B's text replaces A's; when A then loses focus, the call is
// ignored because B is the owner. This also makes the order of events harmless when focus moves
// from A to B: a late loss from A cannot blank B's text.
void ConfigSubMenu::row_highlighted(ConfigOptionElement* row, bool active) {
    if (active) {
        description_owner = row;
    } else if (row == description_owner) {
        description_owner = nullptr;
        description_label->set_text("");
        return;
    } else {
        return;
    }
    description_label->set_text(description_owner->description);
}

void ConfigSubMenu::add_option(ConfigOptionElement* row, std::string_view id, std::string_view name,
                               std::string_view description) {
    // The row keeps its own copies of these strings, so the views passed in need not outlive the
    // call.
    row->id = id;
    row->name = name;
    row->description = description;
    row->name_label->set_text(name);
    row->hover_callback = [this](ConfigOptionElement* hovered, bool active) {
        row_highlighted(hovered, active);
    };
    // The focus callback is given only an id, so the row pointer is captured; the hover callback
    // receives the row itself.
    row->focus_callback = [this, row](const std::string&, bool focused) { row_highlighted(row, focused); };
    // Links go both ways between neighbours. After adding A and B, Down leads from the back button
    // to A to B, and Up leads from B to A to the back button. The last row gets no Down link until
    // another row follows it.
    if (rows.empty()) {
        back_button->set_nav(NavDirection::Down, row->get_focus_element());
        row->set_nav(NavDirection::Up, back_button);
    } else {
        rows.back()->set_nav(NavDirection::Down, row->get_focus_element());
        row->set_nav(NavDirection::Up, rows.back()->get_focus_element());
    }
    // Appended only after linking, since rows.back() above has to mean the previous row.
    rows.push_back(row);
}

// Makes this element a flex container, so that the flex values ConfigSubMenu sets on itself take
// effect inside it. Width and height come from the base class.
ElementConfigSubMenu::ElementConfigSubMenu(std::string tag) : MenuHoldingElement(std::move(tag)) {
    set_property("display", "flex");
}

} // namespace zorvekui
