/*
 * Builds the button, the label and the text field, whose looks are set in their constructors from
 * small tables and literals. Each constructor also tells Element which events it wants. Those
 * events come back through process_event, which switches the state styles or runs the stored
 * callbacks in the order they were added. The create functions at the end build a widget and hand
 * it to the context's resources.
 */
#include "widget_states.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <array>
#include <memory>
#include <optional>

namespace zorvekui {

namespace {

// Alphas out of 255 for one tint colour, so a state changes only how strong the border and
// background are.
struct ButtonTint {
    uint8_t border_alpha, background_alpha;
};
// The button itself, then its hover, focus, disabled and hover-while-disabled styles.
constexpr std::array<ButtonTint, 5> button_tints = {{{204, 13}, {255, 76}, {255, 76}, {51, 3}, {63, 19}}};

// Without a tint the constructor sets no border or background colour in any of the five styles;
// the text colours still apply.
std::optional<Colour> button_tint_colour(ButtonStyle style) {
    switch (style) {
    case ButtonStyle::Primary:
        return Colour{185, 125, 242, 255};
    case ButtonStyle::Secondary:
        return Colour{23, 214, 232, 255};
    default:
        return std::nullopt;
    }
}

struct LabelLook {
    float font_size, letter_spacing, line_height;
    uint32_t font_weight;
};
// The number of a LabelStyle is the row index, so the rows must keep the order of the enum. Sizes
// are in dp.
constexpr std::array<LabelLook, 4> label_looks = {{
    {18.0f, 2.52f, 18.0f, 400}, // Annotation
    {20.0f, 0.0f, 20.0f, 400},  // Small
    {28.0f, 3.08f, 28.0f, 700}, // Normal
    {36.0f, 2.52f, 36.0f, 700}, // Large
}};
constexpr Colour annotation_colour{185, 125, 242, 255};

} // namespace

Button::Button(Element* parent, std::string_view text, ButtonStyle button_style)
    : Element(parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", true),
      style(button_style) {
    enable_focus();
    set_text(text);

    set_display(style_value::display_block);
    set_padding(23.0f, Unit::Dp);
    set_border_width(1.1f, Unit::Dp);
    set_border_radius(12.0f, Unit::Dp);
    set_font_size(28.0f, Unit::Dp);
    set_letter_spacing(3.08f, Unit::Dp);
    set_line_height(28.0f, Unit::Dp);
    set_font_style(style_value::font_style_normal);
    set_font_weight(700);
    set_cursor(style_value::cursor_pointer);
    set_color({204, 204, 204, 255});
    set_tab_index_auto();

    hover_style.set_color({242, 242, 242, 255});
    focus_style.set_color({242, 242, 242, 255});
    disabled_style.set_color({204, 204, 204, 128});
    hover_disabled_style.set_color({242, 242, 242, 128});

    // The two arrays run in parallel, so their order must match. For Primary, i = 1 gives the
    // hover style a border of (185, 125, 242) at alpha 255 and a background at 76, against 204 and
    // 13 at rest.
    if (const std::optional<Colour> tint = button_tint_colour(style)) {
        const std::array<Style*, 5> tinted = {this, &hover_style, &focus_style, &disabled_style,
                                              &hover_disabled_style};
        for (size_t i = 0; i < tinted.size(); ++i) {
            tinted[i]->set_border_color({tint->red, tint->green, tint->blue, button_tints[i].border_alpha});
            tinted[i]->set_background_color(
                {tint->red, tint->green, tint->blue, button_tints[i].background_alpha});
        }
    }

    // Styles are registered by address, so they are members that live as long as the button. The
    // last one applies while both of its states are on.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

void Button::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks.push_back(std::move(callback));
}

void Button::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A disabled button drops the click. The loop walks the vector itself, so a callback must
        // not add another one to this button.
        if (is_enabled()) {
            for (const auto& callback : pressed_callbacks)
                callback();
        }
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.payload).active);
        break;
    default:
        show_hover_or_enabled(*this, event);
        break;
    }
}

Label::Label(Element* parent, LabelStyle style) : Element(parent, 0, "div", true) {
    const auto look_index = uint32_t(style);
    // A cast can put a number beyond Large into the enum; without this check 4 would read past the
    // last row.
    if (look_index < label_looks.size()) {
        const LabelLook& look = label_looks[look_index];
        if (style == LabelStyle::Annotation)
            set_color(annotation_colour);
        set_font_size(look.font_size, Unit::Dp);
        set_letter_spacing(look.letter_spacing, Unit::Dp);
        set_line_height(look.line_height, Unit::Dp);
        set_font_weight(look.font_weight);
    }
    set_font_style(style_value::font_style_normal);
}

Label::Label(Element* parent, std::string_view text, LabelStyle style) : Label(parent, style) {
    set_text(text);
}

TextInput::TextInput(Element* parent, bool text_visible)
    : Element(parent, event_bit(EventType::Focus) | event_bit(EventType::Text), "input", false) {
    if (!text_visible)
        set_attribute("type", "password");
    set_min_width(60.0f, Unit::Dp);
    set_border_color({242, 242, 242, 255});
    set_border_bottom_width(1.0f, Unit::Dp);
    set_padding_bottom(6.0f, Unit::Dp);
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
}

void TextInput::set_text(std::string_view text) {
    current_text = text;
    set_attribute("value", current_text);
}

void TextInput::add_text_changed_callback(std::function<void(const std::string&)> callback) {
    text_changed_callbacks.push_back(std::move(callback));
}

void TextInput::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback = std::move(callback);
}

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        // Calling an empty std::function throws, so a field without a focus callback skips the
        // call.
        if (focus_callback)
            focus_callback(std::get<EventFocus>(event.payload).active);
        break;
    case EventType::Text:
        // Stored before the callbacks run, so text() agrees with what they receive. They get a
        // reference to this same string: if one calls set_text, those after it see the replaced
        // text.
        current_text = std::get<EventText>(event.payload).text;
        for (const auto& callback : text_changed_callbacks)
            callback(current_text);
        break;
    default:
        break;
    }
}

Label* ContextId::create_label(Element* parent, std::string_view text, LabelStyle style) {
    // The resources take over the unique_ptr, so the caller gets a pointer that does not own the
    // label.
    return add_resource(std::make_unique<Label>(parent, text, style));
}

Button* ContextId::create_button(Element* parent, std::string_view text, ButtonStyle style) {
    return add_resource(std::make_unique<Button>(parent, text, style));
}

} // namespace zorvekui
