/*
 * Builds a slider from a value label, a track, a bar and a handle, and keeps the number, its text
 * and the handle's position in step. Pointer input, navigation and set_value all meet in
 * set_value_internal, which rounds to the step, places the handle and refreshes the text; only
 * user input also runs the value callbacks. The handle sits inside the bar and the bar inside the
 * track, so a percentage on the handle is a place along the bar. Focus starts a colour pulse that
 * lives on by queueing its own next update.
 */
#include "widget_states.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace zorvekui {

namespace {

using namespace style_value;

constexpr Colour handle_colour{204, 204, 204, 255};
constexpr Colour disabled_handle_colour{102, 102, 102, 255};

// The value truncated toward zero for the integer texts; values beyond int's range show its ends
// (and NaN 0) rather than leaving the conversion undefined.
int truncated(double value) {
    // Has to come before the clamp, which would let NaN through to the cast.
    if (std::isnan(value))
        return 0;
    // 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
    return int(
        std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

// The event mask names exactly the four events process_event handles; a new case there needs its
// bit here.
Slider::Slider(Element* parent, SliderType slider_type)
    : Element(parent,
              event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update) |
                  event_bit(EventType::Navigate),
              "div", false),
      type(slider_type) {
    set_cursor(cursor_pointer);
    set_display(display_flex);
    set_flex_direction(flex_direction_row);
    set_text_align(text_align_left);
    set_min_width(120.0f, Unit::Dp);
    enable_focus();
    // Left and right change the value in the Navigate event, so they must not carry the focus to a
    // neighbour.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    ContextId context = get_current_context();
    value_label = context.create_label(this, "0", LabelStyle::Small);
    value_label->set_margin_right(20.0f, Unit::Dp);
    // Equal minimum and maximum pin the label's width, so the track doesn't shift as the number
    // gains digits.
    value_label->set_min_width(60.0f, Unit::Dp);
    value_label->set_max_width(60.0f, Unit::Dp);

    // Both lambdas hold a bare pointer to the slider, so it has to outlive the elements that keep
    // them.
    const auto from_pointer = [this](float x, float) { value_from_mouse_x(x); };
    const auto from_drag = [this](float x, float, DragPhase) { value_from_mouse_x(x); };

    track = context.add_resource(std::make_unique<Clickable>(this, true));
    track->set_flex_grow(1.0f);
    track->set_flex_shrink(0.0f);
    track->set_flex_basis_auto();
    track->add_pressed_callback(from_pointer);
    track->add_dragged_callback(from_drag);

    bar = context.add_resource(std::make_unique<Clickable>(track, true));
    bar->set_width(100.0f, Unit::Percent);
    bar->set_height(2.0f, Unit::Dp);
    bar->set_margin_top(8.0f, Unit::Dp);
    bar->set_background_color({255, 255, 255, 50});
    bar->add_pressed_callback(from_pointer);
    bar->add_dragged_callback(from_drag);

    handle = context.add_resource(std::make_unique<Clickable>(bar, true));
    handle->set_position(position_relative);
    handle->set_width(16.0f, Unit::Dp);
    handle->set_height(16.0f, Unit::Dp);
    // Centres the 16 dp handle on the 2 dp bar: the bar's middle is at 1 and half the handle is 8,
    // so the top lies at -7.
    handle->set_margin_top(-7.0f, Unit::Dp);
    handle->set_margin_right(-8.0f, Unit::Dp);
    // With the right margin this takes up the handle's whole width, so at 0% and at 100% its
    // centre lies on the bar's ends.
    handle->set_margin_left(-8.0f, Unit::Dp);
    handle->set_background_color(handle_colour);
    handle->set_border_radius(8.0f, Unit::Dp);
    // A press on the handle only takes the focus; the value waits for a drag, so grabbing it off
    // centre doesn't make it jump.
    handle->add_pressed_callback([this](float, float) { focus(); });
    handle->add_dragged_callback(from_drag);
    handle->set_cursor(cursor_pointer);

    // Forced, because the value equals itself and the label would otherwise keep its placeholder
    // text.
    set_value_internal(value, true, false);
}

// Runs no callbacks, so a value callback may call this without setting itself off again.
void Slider::set_value(double new_value) {
    set_value_internal(new_value, false, false);
}

void Slider::add_value_changed_callback(std::function<void(double)> callback) {
    value_changed_callbacks.push_back(std::move(callback));
}

void Slider::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback = std::move(callback);
}

void Slider::set_input_value(const ElementValue& new_value) {
    std::visit(
        [this](auto number) {
            // Monostate means no value was given, and the slider keeps the one it has.
            if constexpr (!std::is_same_v<decltype(number), std::monostate>)
                set_value(double(number));
        },
        new_value);
}

void Slider::set_value_internal(double new_value, bool force, bool trigger_callbacks) {
    // In double precision throughout: a 32-bit quotient would wrap for small steps over wide ranges.
    if (step != 0.0)
        new_value = std::round(new_value / step) * step;
    // Compares after rounding, so a drag within one step reports nothing. With a step of 5, 12.4
    // becomes 10 and 12.5 becomes 15.
    const bool changed = new_value != value || force;
    value = new_value;
    // The handle follows the range as it is now even when the value stays: a range set after the
    // slider was made (0 to 200 over the starting 50) must not leave it where 0 to 100 put it.
    const double span = max - min;
    // An empty range would divide by zero, so it puts the handle at the start. A value of 50 in 0
    // to 200 gives 0.25, hence 25%.
    const double fraction = span == 0.0 ? 0.0 : std::clamp((value - min) / span, 0.0, 1.0);
    handle->set_left(float(fraction * 100.0), Unit::Percent);
    if (!changed)
        return;
    update_value_text();
    if (trigger_callbacks) {
        // Called last, when the handle and text already show the new value. A callback must not
        // add another one, since growing the vector would break this loop.
        for (const auto& callback : value_changed_callbacks)
            callback(value);
    }
}

void Slider::update_value_text() {
    char text[32];
    switch (type) {
    case SliderType::Double:
        std::snprintf(text, sizeof text, "%.1f", value);
        break;
    case SliderType::Percent:
        // The value is shown as it is, not multiplied by 100: 50 reads "50%", while 0.5 reads
        // "0%".
        std::snprintf(text, sizeof text, "%d%%", truncated(value));
        break;
    default:
        std::snprintf(text, sizeof text, "%d", truncated(value));
        break;
    }
    value_label->set_text(text);
}

// Always measured against the track, even when the press came from the bar or the drag from the
// handle. With the track at 100 and 200 wide, x = 150 gives 0.25, which is 50 in a range of 0 to
// 200.
void Slider::value_from_mouse_x(float x) {
    const float width = track->get_client_width();
    // A track not laid out yet has no width: the press counts as one at its start.
    const float fraction =
        width > 0.0f ? std::clamp((x - track->get_absolute_left()) / width, 0.0f, 1.0f) : 0.0f;
    set_value_internal(min + (max - min) * double(fraction), false, true);
    focus();
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.payload).active;
        // The style doubles as the flag the Update event reads to decide whether to go on pulsing.
        handle->set_style_enabled("focus", focused);
        if (focused)
            queue_update();
        if (focus_callback)
            focus_callback(focused);
        break;
    }
    case EventType::Update:
        // Tested before the focus, so a disabled slider stops pulsing even while focused; no
        // further update is queued.
        if (!is_enabled()) {
            handle->set_background_color(disabled_handle_colour);
        } else if (handle->is_style_enabled("focus")) {
            handle->set_background_color(get_pulse_color(750));
            // Each update sets one colour of the pulse and asks for the next. Once the focus is
            // gone, the update still queued restores the plain colour and the chain ends.
            queue_update();
        } else {
            handle->set_background_color(handle_colour);
        }
        break;
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.payload).active;
        handle->set_enabled(enabled);
        set_interactive(*this, enabled);
        // Set right away, because nothing here queues an update for this change.
        handle->set_background_color(enabled ? handle_colour : disabled_handle_colour);
        break;
    }
    case EventType::Navigate: {
        // Up and down leave the candidate at the present value. At 100 of 100 with a step of 5,
        // right gives 105, which is cut back to 100, so nothing is set and no callback runs.
        double candidate = value;
        switch (std::get<EventNavigate>(event.payload).direction) {
        case NavDirection::Right:
            candidate = value + step;
            break;
        case NavDirection::Left:
            candidate = value - step;
            break;
        default:
            break;
        }
        if (candidate > max)
            candidate = max;
        else if (candidate < min)
            candidate = min;
        if (candidate != value)
            set_value_internal(candidate, false, true);
        break;
    }
    default:
        break;
    }
}

} // namespace zorvekui
