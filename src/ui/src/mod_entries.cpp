/*
 * Draws and animates the entries of the mod list and passes their input on by index. A
 * ModEntryButton receives focus, hover and drag events, switches styles on its ModEntryView and
 * reports to the callbacks the list's owner has set. The focus pulse and the spacer's movement
 * both run as a chain in which each handled Update queues the next. The chain ends once the focus
 * style is off or the target height is reached, so starting one means queueing the first Update.
 */
#include "mod_entries.hpp"

#include "menu_style.hpp"
#include "zorvek/ui/core/ui_clock.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <algorithm>
#include <cmath>

namespace zorvekui {

namespace {

using namespace menu_style;

constexpr float spacer_speed_dp_per_s = 1000.0f;
// Heights closer than this many dp to the target are set to it exactly, which ends the animation.
constexpr float spacer_settled = 0.01f;
constexpr Colour background_tint{242, 242, 242, 12};

} // namespace

ModEntryView::ModEntryView(Element* parent) : Element(parent, event_bit(EventType::Update), "div", false) {
    ContextId context = get_current_context();
    set_display(display_flex);
    set_flex_direction(direction_row);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_padding(4, Unit::Dp);
    set_border_left_width(2, Unit::Dp);
    set_border_color(background_tint);
    set_background_color(background_tint);
    set_cursor(cursor_pointer);
    set_color({242, 242, 242, 255});

    checked_style.set_border_color({242, 242, 242, 160});
    checked_style.set_color({255, 255, 255, 255});
    checked_style.set_background_color({26, 24, 32, 255});
    hover_style.set_border_color({242, 242, 242, 64});
    checked_hover_style.set_border_color({242, 242, 242, 255});
    focus_style.set_border_color({23, 214, 232, 244});
    // The styles are handed over by address and focus_style is changed later, so they have to be
    // members that live as long as the view.
    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&focus_style, "focus");

    thumbnail = context.create_image(this, "");
    thumbnail->set_width(120, Unit::Dp);
    thumbnail->set_height(120, Unit::Dp);
    // The minimum size keeps the flex row from narrowing the thumbnail when the text beside it is
    // wide.
    thumbnail->set_min_width(120, Unit::Dp);
    thumbnail->set_min_height(120, Unit::Dp);
    thumbnail->set_background_color({190, 184, 219, 25});

    text_column = create_element(context, this);
    text_column->set_width_auto();
    text_column->set_margin_left(16, Unit::Dp);
    text_column->set_padding_top(8, Unit::Dp);
    text_column->set_padding_bottom(8, Unit::Dp);
    text_column->set_max_height(120, Unit::Dp);
    text_column->set_overflow_y(overflow_hidden);

    name_label = context.create_label(text_column, "", LabelStyle::Normal);
    description_label = context.create_label(text_column, "", LabelStyle::Small);
    description_label->set_margin_top(4, Unit::Dp);
    description_label->set_color({204, 204, 204, 255});
}

void ModEntryView::show_mod(std::string_view name, std::string_view description,
                            std::string_view thumbnail_path, bool in_use) {
    name_label->set_text(name);
    description_label->set_text(description);
    thumbnail->set_src(thumbnail_path);
    set_opacity(in_use ? 1.0f : 0.5f);
}

void ModEntryView::process_event(const Event& event) {
    // Returning without queueing another update is what stops the pulse after the focus is lost.
    // ModEntryButton queues the update that starts it again.
    if (event.type != EventType::Update || !is_style_enabled("focus"))
        return;
    // The focused entry's border pulses every frame.
    focus_style.set_border_color(get_pulse_color(750));
    apply_styles();
    queue_update();
}

// The index is fixed for the button's lifetime and names a place in the list, not a mod: after a
// drop the menu refills the views and leaves the buttons where they are.
ModEntryButton::ModEntryButton(Element* parent, uint32_t entry_index)
    : Element(parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag),
              "div", false),
      index(entry_index) {
    set_drag(drag_drag);
    enable_focus();
    view = get_current_context().add_resource(std::make_unique<ModEntryView>(this));
}

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.payload).active;
        // Losing the focus reports the entry too.
        if (selected_callback)
            selected_callback(index);
        view->set_style_enabled("focus", active);
        view->queue_update();
        break;
    }
    case EventType::Hover:
        view->set_style_enabled("hover", std::get<EventHover>(event.payload).active);
        break;
    case EventType::Drag:
        if (drag_callback)
            drag_callback(index, std::get<EventDrag>(event.payload));
        break;
    default:
        break;
    }
}

ModEntrySpacer::ModEntrySpacer(Element* parent)
    : Element(parent, event_bit(EventType::Update), "div", false) {}

void ModEntrySpacer::show_current_height() {
    set_height(current_height, Unit::Dp);
}

void ModEntrySpacer::set_target_height(float height) {
    target_height = height;
    // Starts timing from now. Otherwise the first step would include the time spent at rest: after
    // 5 idle seconds it could move 5000 dp and skip the animation.
    last_step_ns = ui_time_ns();
    if (std::abs(target_height - current_height) < spacer_settled) {
        current_height = target_height;
        show_current_height();
    } else {
        queue_update();
    }
}

// Queues nothing. If an update from an earlier animation is still pending, it finds no distance
// left and ends there.
void ModEntrySpacer::jump_to_height(float height) {
    current_height = target_height = height;
    show_current_height();
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    const uint64_t now = ui_time_ns();
    // The times are unsigned, so a clock that has not advanced has to give 0 here rather than a
    // wrapped, huge difference. It also keeps the bounds of the clamp below in order.
    const float seconds = now > last_step_ns ? float(now - last_step_ns) / 1e9f : 0.0f;
    last_step_ns = now;
    // A frame of 16 ms allows 16 dp, so a gap of 128 dp opens in 8 such frames. The clamp lets the
    // last step be shorter and never passes the target.
    const float most = spacer_speed_dp_per_s * seconds;
    current_height += std::clamp(target_height - current_height, -most, most);
    if (std::abs(target_height - current_height) < spacer_settled) {
        current_height = target_height;
        show_current_height();
        return;
    }
    show_current_height();
    queue_update();
}

} // namespace zorvekui
