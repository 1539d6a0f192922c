// Ready-made widgets on top of Element, each carrying its whole look in code (sizes in dp, colours
// and the state styles that apply while "hover", "focus", "disabled" or "checked" are on): no style
// sheet is needed. The creator adds a widget to the open context's resources; widgets that build
// child elements of their own (the Radio's options, the Slider's parts, the Toggle's knob) add those
// themselves, so they need the open context while they are built.
#pragma once

#include "zorvek/ui/core/element.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvekui {

enum class ButtonStyle : uint32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Danger = 4,
    Warning = 5
};
enum class LabelStyle : uint32_t { Annotation = 0, Small = 1, Normal = 2, Large = 3 };
enum class SliderType : uint32_t { Double = 0, Percent = 1, Integer = 2 };
enum class ScrollDirection : uint32_t { Horizontal = 0, Vertical = 1 };

// The highlight that focused radio options and slider handles pulse with: a triangle wave of the
// UI clock from a light cyan (at multiples of the period) to cyan (half a period later). The period
// is in milliseconds and not 0.
Colour get_pulse_color(uint32_t period_ms);
// Channel by channel from a (t 0) to b (t 1), truncated.
Colour lerp_color(const Colour& a, const Colour& b, float t);

// Only Primary and Secondary get a tint of their own; the menus colour the others.
class Button : public Element {
public:
    Button(Element* parent, std::string_view text, ButtonStyle style);
    // Callbacks run in the order of addition when an enabled button is clicked.
    void add_pressed_callback(std::function<void()> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Button"; }
    // The looks of the "hover", "focus" and "disabled" states, for menus that tint buttons of their
    // own; apply_styles shows a change at once.
    Style& get_hover_style() { return hover_style; }
    Style& get_focus_style() { return focus_style; }
    Style& get_disabled_style() { return disabled_style; }

private:
    ButtonStyle style;
    Style hover_style, focus_style, disabled_style, hover_disabled_style;
    std::vector<std::function<void()>> pressed_callbacks;
};

class Label : public Element {
public:
    // Styles above Large set only the font style.
    Label(Element* parent, LabelStyle style);
    Label(Element* parent, std::string_view text, LabelStyle style);
    std::string_view get_type_name() override { return "Label"; }
};

// A single-line text field, or a password field when the text is not visible. What the user typed
// is the "value" attribute (get_input_text); its input value stays empty.
class TextInput : public Element {
public:
    TextInput(Element* parent, bool text_visible);
    // Shows the text without calling any text-changed callback.
    void set_text(std::string_view text);
    // The last text stored or reported by the field.
    const std::string& text() const { return current_text; }
    void add_text_changed_callback(std::function<void(const std::string&)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "TextInput"; }

private:
    std::string current_text;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

// A flex box; flex direction and justify-content take the Style setters' numbers.
class Container : public Element {
public:
    Container(Element* parent, uint32_t flex_direction, uint32_t justify_content, uint32_t events_enabled);
    std::string_view get_type_name() override { return "Container"; }
};

// Takes its parent's free space and scrolls in its direction; another direction does not scroll.
class ScrollContainer : public Element {
public:
    ScrollContainer(Element* parent, ScrollDirection direction);
    std::string_view get_type_name() override { return "ScrollContainer"; }
};

// Reports presses of the left button and, when draggable, drags, while it is enabled. Positions are
// in the context's pixels.
class Clickable : public Element {
public:
    Clickable(Element* parent, bool draggable);
    void add_pressed_callback(std::function<void(float x, float y)> callback);
    void add_dragged_callback(std::function<void(float x, float y, DragPhase phase)> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Clickable"; }

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

// An on/off switch whose knob slides at a fixed speed after a click; set_checked jumps.
class Toggle : public Element {
public:
    explicit Toggle(Element* parent);
    // Without animation and without callbacks.
    void set_checked(bool checked);
    bool is_checked() const { return checked; }
    void add_checked_callback(std::function<void(bool)> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Toggle"; }

private:
    void set_checked_internal(bool checked, bool animate, bool force, bool trigger_callbacks);
    void animate_knob();
    void set_checked_states();

    Element* knob;
    float knob_offset = 0.0f;
    int64_t last_animation_time = 0;
    std::vector<std::function<void(bool)>> checked_callbacks;
    Style checked_style, hover_style, focus_style, checked_hover_style, checked_focus_style, disabled_style,
        checked_disabled_style;
    Style knob_checked_style, knob_disabled_style, knob_checked_disabled_style;
    bool checked = false;
};

// An image of a file path or a mod texture path.
class Image : public Element {
public:
    Image(Element* parent, std::string_view src);
    std::string_view get_type_name() override { return "ImageView"; }
};

// One labelled option of a Radio, made only by Radio::add_option.
class RadioOption : public Element {
public:
    RadioOption(Element* parent, std::string_view text, uint32_t index);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "LabelRadioOption"; }

private:
    friend class Radio;

    Style hover_style, checked_style, focus_style;
    std::function<void(uint32_t)> pressed_callback;
    std::function<void(bool)> focus_callback;
    uint32_t index;
};

// A row of options of which one is selected; its input value is the selected index. Indexes at or
// beyond the number of options are ignored.
class Radio : public Container {
public:
    explicit Radio(Element* parent);
    // The first option added is selected.
    void add_option(std::string_view text);
    // Moves the selection without callbacks and without moving focus.
    void set_index(uint32_t index);
    void add_index_changed_callback(std::function<void(uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    ElementValue get_input_value() override { return selected; }
    // Floats truncate toward zero.
    void set_input_value(const ElementValue& value) override;
    // Apply to the Radio, then Up and Down to every option, Left to the first and Right to the last.
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, Element* target) override;
    void set_nav_manual(NavDirection direction, std::string_view selector) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "LabelRadio"; }

private:
    void select(uint32_t index);
    void move_checked_mark(uint32_t index);
    // The options a navigation direction set on the Radio reaches.
    template <typename Visit>
    void for_each_nav_option(NavDirection direction, Visit&& visit);

    std::vector<RadioOption*> options;
    uint32_t selected = 0;
    std::vector<std::function<void(uint32_t)>> index_changed_callbacks;
    std::function<void(bool)> focus_callback;
    // Focus that reached the Radio itself goes to the selected option at the next Update.
    bool pending_focus = false;
};

// A horizontal slider over a range with an optional step (0 for none); its input value is the value.
// The value itself is not held to the range: the handle is.
class Slider : public Element {
public:
    Slider(Element* parent, SliderType type);
    void set_value(double value);
    // Only stored: the handle moves at the next set_value (of any value), the text when the value changes.
    void set_min_value(double value) { min = value; }
    void set_max_value(double value) { max = value; }
    void set_step_value(double value) { step = value; }
    void add_value_changed_callback(std::function<void(double)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    ElementValue get_input_value() override { return value; }
    void set_input_value(const ElementValue& value) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Slider"; }

private:
    void set_value_internal(double value, bool force, bool trigger_callbacks);
    void value_from_mouse_x(float x);
    void update_value_text();

    SliderType type;
    Label* value_label;
    Clickable* track;
    Clickable* bar;
    Clickable* handle;
    double value = 50.0, min = 0.0, max = 100.0, step = 0.0;
    std::vector<std::function<void(double)>> value_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

} // namespace zorvekui
