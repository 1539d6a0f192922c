/*
 * Builds a group of options of which one is checked; the group holds the selection and the options
 * report presses to it. A press runs pressed_callback, which leads to Radio::select: it focuses
 * the option, moves the mark and tells the index_changed_callbacks, whereas set_index only moves
 * the mark. Focus that lands on the group itself is passed to the selected option through a queued
 * update. Navigation set on the group is copied to the options from which that direction leaves
 * it.
 */
#include "context_internal.hpp"
#include "widget_states.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <cmath>
#include <memory>
#include <optional>

namespace zorvekui {

namespace {

using namespace style_value;

} // namespace

RadioOption::RadioOption(Element* parent, std::string_view text, uint32_t option_index)
    : Element(parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable) | event_bit(EventType::Update) |
                  event_bit(EventType::MouseButton),
              "label", true),
      index(option_index) {
    enable_focus();
    set_text(text);
    set_cursor(cursor_pointer);
    set_font_size(20.0f, Unit::Dp);
    set_letter_spacing(2.8f, Unit::Dp);
    set_line_height(20.0f, Unit::Dp);
    set_font_weight(400);
    set_font_style(font_style_normal);
    set_border_color({242, 242, 242, 0});
    set_border_bottom_width(1.0f, Unit::Dp);
    set_color({255, 255, 255, 153});
    set_padding_bottom(8.0f, Unit::Dp);
    set_text_transform(text_transform_uppercase);
    set_height_auto();

    hover_style.set_color({255, 255, 255, 204});
    checked_style.set_color({255, 255, 255, 255});
    checked_style.set_border_color({242, 242, 242, 255});
    focus_style.set_border_color({23, 214, 232, 244});
    // Later styles win, so the order matters: a checked option under the pointer shows the checked
    // text colour, and a focused one shows the focus border over the checked border.
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
}

void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        pressed_callback(index);
        break;
    case EventType::MouseButton: {
        const auto& press = std::get<EventMouseButton>(event.payload);
        // The option is already chosen when the button goes down. A click that follows calls
        // select again, which then only focuses it, as the index is the selected one.
        if (press.button == MouseButton::Left && press.pressed)
            pressed_callback(index);
        break;
    }
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.payload).active;
        set_style_enabled("focus", focused);
        // Starts the pulse: each Update asks for the next one while the focus style is on, so the
        // chain ends by itself after focus is lost.
        if (focused)
            queue_update();
        if (focus_callback)
            focus_callback(focused);
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.payload).active);
        break;
    case EventType::Enable:
        set_style_enabled("disabled", !std::get<EventEnable>(event.payload).active);
        break;
    case EventType::Update:
        if (is_style_enabled("focus")) {
            // Changing the style object does not touch the engine element; apply_styles carries
            // the new colour over.
            focus_style.set_color(get_pulse_color(750));
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

Radio::Radio(Element* parent)
    : Container(parent, flex_direction_row, justify_flex_start,
                event_bit(EventType::Focus) | event_bit(EventType::Update)) {
    set_row_gap(24.0f, Unit::Dp);
    set_column_gap(24.0f, Unit::Dp);
    set_align_items(align_flex_start);
    enable_focus();
}

void Radio::add_option(std::string_view text) {
    ContextId context = get_current_context();
    auto* option = context.add_resource(std::make_unique<RadioOption>(this, text, uint32_t(options.size())));
    option->pressed_callback = [this](uint32_t index) { select(index); };
    // The group's callback is looked up when focus changes, so one set after the options were
    // added is used as well.
    option->focus_callback = [this](bool focused) {
        if (focus_callback)
            focus_callback(focused);
    };
    options.push_back(option);
    // The first option is checked as soon as it is added, without calling index_changed_callbacks,
    // so selected is valid from then on.
    if (options.size() == 1) {
        selected = 0;
        option->set_style_enabled("checked", true);
    } else {
        // Only neighbours are linked. Left of the first option and Right of the last stay free for
        // the group's own navigation.
        RadioOption* previous = options[options.size() - 2];
        previous->set_nav(NavDirection::Right, option);
        option->set_nav(NavDirection::Left, previous);
    }
}

void Radio::move_checked_mark(uint32_t index) {
    options[selected]->set_style_enabled("checked", false);
    selected = index;
    options[selected]->set_style_enabled("checked", true);
}

// An index beyond the last option is ignored, so add the options before setting a stored value.
void Radio::set_index(uint32_t index) {
    if (index == selected || index >= options.size())
        return;
    move_checked_mark(index);
}

// Focus moves even if the option is already selected. The mark moves before the callbacks run, so
// they find the new selection in place.
void Radio::select(uint32_t index) {
    options[index]->focus();
    if (index == selected)
        return;
    move_checked_mark(index);
    for (const auto& callback : index_changed_callbacks)
        callback(index);
}

void Radio::add_index_changed_callback(std::function<void(uint32_t)> callback) {
    index_changed_callbacks.push_back(std::move(callback));
}

void Radio::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback = std::move(callback);
}

// A value that holds no number leaves the selection alone. 1.7 picks option 1, while -1.0 wraps to
// 4294967295 and is dropped by set_index as out of range.
void Radio::set_input_value(const ElementValue& value) {
    if (const std::optional<uint32_t> index = whole_number_of(value))
        set_index(*index);
}

// The options are linked in a row: Up and Down leave the group from any of them, Right only from
// the last and Left only from the first. Visiting inner options for Left or Right would overwrite
// their links to each other. Options added later are not reached, so set navigation after adding
// them.
template <typename Visit>
void Radio::for_each_nav_option(NavDirection direction, Visit&& visit) {
    if (options.empty())
        return;
    switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* option : options)
            visit(*option);
        break;
    case NavDirection::Right:
        visit(*options.back());
        break;
    case NavDirection::Left:
        visit(*options.front());
        break;
    }
}

void Radio::set_nav_auto(NavDirection direction) {
    Container::set_nav_auto(direction);
    for_each_nav_option(direction, [&](RadioOption& option) { option.set_nav_auto(direction); });
}

void Radio::set_nav_none(NavDirection direction) {
    Container::set_nav_none(direction);
    for_each_nav_option(direction, [&](RadioOption& option) { option.set_nav_none(direction); });
}

void Radio::set_nav(NavDirection direction, Element* target) {
    Container::set_nav(direction, target);
    for_each_nav_option(direction, [&](RadioOption& option) { option.set_nav(direction, target); });
}

void Radio::set_nav_manual(NavDirection direction, std::string_view selector) {
    Container::set_nav_manual(direction, selector);
    for_each_nav_option(direction, [&](RadioOption& option) { option.set_nav_manual(direction, selector); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        if (options.empty())
            return;
        const bool focused = std::get<EventFocus>(event.payload).active;
        // The group does not keep focus. It gives it up here and leaves the move to the selected
        // option for the next Update, outside the handling of this focus event.
        if (focused) {
            blur();
            pending_focus = true;
            queue_update();
        }
        if (focus_callback)
            focus_callback(focused);
        break;
    }
    case EventType::Update:
        // pending_focus is set only when there are options, so selected is a valid index here.
        // Other updates pass without moving focus.
        if (pending_focus) {
            pending_focus = false;
            options[selected]->focus();
        }
        break;
    default:
        break;
    }
}

} // namespace zorvekui
