/*
 * Provides flex and scrolling boxes, a clickable area, an animated switch and an image, along with
 * the colour blending behind the pulse highlight. The boxes and the image only set properties,
 * while the clickable area and the switch turn engine events into callbacks. A click on the switch
 * flips its state at once and queues an update; each update then moves the knob by the time
 * elapsed and queues the next until the knob arrives. The pulse and the knob both read the UI
 * clock.
 */
#include "widget_states.hpp"
#include "zorvek/ui/core/ui_clock.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace zorvekui {

namespace {

using namespace style_value;

// The knob's left edge in dp when off and when on, and its speed in dp per second.
constexpr float knob_off_offset = 4.0f;
constexpr float knob_on_offset = 78.0f;
// The knob travels 78 - 4 = 74 dp, so a full switch takes 0.1 seconds.
constexpr float knob_speed = 740.0f;

// These colour both the border and the knob. The disabled styles repeat the same channels at alpha
// 128, so a change here is needed there too.
constexpr Colour toggle_off_border{177, 76, 34, 255};
constexpr Colour toggle_on_border{34, 177, 76, 255};

float knob_target(bool checked) {
    return checked ? knob_on_offset : knob_off_offset;
}

// Expects t from 0 to 1. From 23 to 162 at 0.5 the sum is 92.5, which truncates to 92. Only the
// last branch holds the result to the end value: with a zero end, 0 to 200 at 1.5 would give 300
// and wrap to 44.
uint8_t lerp_channel(uint8_t from, uint8_t to, float t) {
    const float a = from, b = to;
    float c;
    if (from == 0 || to == 0) {
        c = t * b + (1.0f - t) * a;
    } else if (t == 1.0f) {
        c = b;
    } else {
        c = std::fmaf(t, b - a, a);
        if ((b >= a && c > b) || (b < a && c < b))
            c = b;
    }
    return uint8_t(int64_t(c));
}

} // namespace

Colour lerp_color(const Colour& a, const Colour& b, float t) {
    return {lerp_channel(a.red, b.red, t), lerp_channel(a.green, b.green, t), lerp_channel(a.blue, b.blue, t),
            lerp_channel(a.alpha, b.alpha, t)};
}

Colour get_pulse_color(uint32_t period_ms) {
    const uint64_t ms = ui_time_ns() / 1'000'000;
    // The remainder is taken in integers, because a float could not hold a large clock value to
    // the millisecond.
    const auto phase = uint32_t(ms % period_ms);
    // With a period of 1000, phase 0 gives t = 1 (light cyan), 500 gives 0 (cyan) and 750 gives
    // 0.5, halfway back.
    const float t = std::fabs(2.0f * float(phase) / float(period_ms) - 1.0f);
    return lerp_color({23, 214, 232, 255}, {162, 239, 246, 255}, t);
}

Container::Container(Element* parent, uint32_t flex_direction, uint32_t justify_content,
                     uint32_t events_enabled)
    : Element(parent, events_enabled, "div", false) {
    set_display(display_flex);
    set_flex_direction(flex_direction);
    set_justify_content(justify_content);
}

ScrollContainer::ScrollContainer(Element* parent, ScrollDirection direction)
    : Element(parent, 0, "div", false) {
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    switch (direction) {
    case ScrollDirection::Vertical:
        // The cap along the scrolling axis holds the box to its parent's size, so longer content
        // overflows and can be scrolled.
        set_max_height(100.0f, Unit::Percent);
        set_overflow_y(overflow_auto);
        break;
    case ScrollDirection::Horizontal:
        set_max_width(100.0f, Unit::Percent);
        set_overflow_x(overflow_auto);
        break;
    }
}

Clickable::Clickable(Element* parent, bool draggable)
    : Element(parent,
              draggable ? 570u  // Click, Hover, Enable, Drag, MouseButton
                        : 539u, // Click, Hover, Enable, MouseButton, and bit 0, which selects nothing
              "div", false) {
    set_cursor(cursor_pointer);
    if (draggable)
        set_drag(drag_drag);
}

void Clickable::add_pressed_callback(std::function<void(float, float)> callback) {
    pressed_callbacks.push_back(std::move(callback));
}

void Clickable::add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
    dragged_callbacks.push_back(std::move(callback));
}

void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MouseButton: {
        const auto& press = std::get<EventMouseButton>(event.payload);
        // Acts when the button goes down; releases and other buttons are ignored, and a Click
        // event goes to the default branch.
        if (is_enabled() && press.button == MouseButton::Left && press.pressed) {
            for (const auto& callback : pressed_callbacks)
                callback(press.x, press.y);
        }
        break;
    }
    case EventType::Drag:
        // Disabling the element in mid-drag drops the remaining phases, so a callback cannot count
        // on seeing the last one.
        if (is_enabled()) {
            const auto& drag = std::get<EventDrag>(event.payload);
            for (const auto& callback : dragged_callbacks)
                callback(drag.x, drag.y, drag.phase);
        }
        break;
    default:
        show_hover_or_enabled(*this, event);
        break;
    }
}

Toggle::Toggle(Element* parent)
    : Element(parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false) {
    enable_focus();
    set_width(162.0f, Unit::Dp);
    set_height(72.0f, Unit::Dp);
    set_border_radius(36.0f, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(cursor_pointer);
    set_border_width(2.0f, Unit::Dp);
    set_border_color(toggle_off_border);
    set_background_color({0, 0, 0, 0});

    const Colour hover_background{206, 120, 68, 76};
    const Colour checked_hover_background{68, 206, 120, 76};
    checked_style.set_border_color(toggle_on_border);
    hover_style.set_border_color(toggle_off_border);
    hover_style.set_background_color(hover_background);
    focus_style.set_border_color(toggle_off_border);
    focus_style.set_background_color(hover_background);
    // The single hover and focus styles carry the off colours, so the pairs with "checked" set
    // both border and background again in the on colours.
    checked_hover_style.set_border_color(toggle_on_border);
    checked_hover_style.set_background_color(checked_hover_background);
    checked_focus_style.set_border_color(toggle_on_border);
    checked_focus_style.set_background_color(checked_hover_background);
    disabled_style.set_border_color({177, 76, 34, 128});
    checked_disabled_style.set_border_color({34, 177, 76, 128});
    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&checked_focus_style, {"checked", "focus"});
    add_style(&disabled_style, "disabled");
    add_style(&checked_disabled_style, {"checked", "disabled"});

    knob = create_element(get_current_context(), this);
    // Relative positioning lets the left offset, which the animation changes, take effect.
    knob->set_position(position_relative);
    knob->set_top(2.0f, Unit::Dp);
    knob->set_width(80.0f, Unit::Dp);
    knob->set_height(64.0f, Unit::Dp);
    knob->set_border_radius(32.0f, Unit::Dp);
    knob->set_background_color(toggle_off_border);
    knob_checked_style.set_background_color(toggle_on_border);
    knob_disabled_style.set_background_color({177, 76, 34, 128});
    knob_checked_disabled_style.set_background_color({34, 177, 76, 128});
    knob->add_style(&knob_checked_style, "checked");
    knob->add_style(&knob_disabled_style, "disabled");
    knob->add_style(&knob_checked_disabled_style, {"checked", "disabled"});

    knob_offset = knob_off_offset;
    knob->set_left(knob_offset, Unit::Dp);
    set_checked_states();
}

void Toggle::set_checked(bool new_checked) {
    set_checked_internal(new_checked, false, false, false);
}

void Toggle::add_checked_callback(std::function<void(bool)> callback) {
    checked_callbacks.push_back(std::move(callback));
}

// The knob has styles and states of its own, so a state must be switched on both elements.
void Toggle::set_checked_states() {
    set_style_enabled("checked", checked);
    knob->set_style_enabled("checked", checked);
}

// The state changes before the callbacks run, and they are passed the member itself. If one calls
// set_checked, later callbacks get that newer value, and the final set_checked_states shows it
// too. When the value is unchanged and not forced, nothing happens, so a slide in progress goes
// on.
void Toggle::set_checked_internal(bool new_checked, bool animate, bool force, bool trigger_callbacks) {
    if (new_checked == checked && !force)
        return;
    checked = new_checked;
    if (animate) {
        // Restarts the measurement at the click. Otherwise the idle time since the last slide
        // would count as elapsed and the knob would jump to its target.
        last_animation_time = int64_t(ui_time_ns());
        queue_update();
    } else {
        knob_offset = knob_target(checked);
    }
    knob->set_left(knob_offset, Unit::Dp);
    if (trigger_callbacks) {
        for (const auto& callback : checked_callbacks)
            callback(checked);
    }
    set_checked_states();
}

void Toggle::animate_knob() {
    const auto now = int64_t(ui_time_ns());
    // Signed times let a clock that went backwards give a negative difference, which counts as no
    // time.
    const float seconds = std::max(float(now - last_animation_time) / 1e9f, 0.0f);
    last_animation_time = now;
    const float target = knob_target(checked);
    // The most the knob may move now. Updates 16 ms apart allow 11.84 dp each, so six take it from
    // 4 to 75.04 and the seventh moves only the 2.96 left, without overshooting.
    const float most = knob_speed * seconds;
    if (knob_offset > target)
        knob_offset += std::max(target - knob_offset, -most);
    else
        knob_offset += std::min(target - knob_offset, most);
    // Snapping absorbs float rounding and ends the chain of updates; until then each one queues
    // the next.
    if (std::fabs(knob_offset - target) < 0.0001f)
        knob_offset = target;
    else
        queue_update();
    knob->set_left(knob_offset, Unit::Dp);
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled())
            set_checked_internal(!checked, true, false, true);
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.payload).active);
        break;
    case EventType::Hover: {
        // A disabled toggle under the pointer counts as not hovered.
        const bool hovered = std::get<EventHover>(event.payload).active && is_enabled();
        set_style_enabled("hover", hovered);
        knob->set_style_enabled("hover", hovered);
        break;
    }
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.payload).active;
        show_enabled(*this, enabled);
        knob->set_style_enabled("disabled", !enabled);
        break;
    }
    case EventType::Update:
        animate_knob();
        break;
    default:
        break;
    }
}

Image::Image(Element* parent, std::string_view src) : Element(parent, 0, "img", false) {
    set_src(src);
}

Image* ContextId::create_image(Element* parent, std::string_view src) {
    // The context's resources own the image; the caller only borrows the pointer.
    return add_resource(std::make_unique<Image>(parent, src));
}

} // namespace zorvekui
