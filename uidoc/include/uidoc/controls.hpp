// Form controls. An "input" element of type "checkbox" or "radio" keeps its "checked" attribute
// (and :checked) in step with clicks and with set_checked; radios of one document that share a
// "name" form a group with at most one checked. A click that changes the state sends a change event
// whose "value" is the element's "value" attribute ("on" without one) when checked, "" when not.
//
// Of type "range" ("min" 0, "max" 100, "step" 1 unless given) it takes its value from the pointer
// across its border box, on a press and while dragged, and steps with Left and Right while it has
// the focus; the "value" attribute follows, and each change sends change with the new "value".
//
// Of type "text" (or without a type) and "password" it is a one-line text field whose value is its
// "value" attribute, shown as one text child (a "*" for each character of a password). While focused
// it edits the value as the default action of the events it receives:
// - textinput inserts the event's "text" at the caret, replacing the selection;
// - Backspace and Delete remove the selection, or the character before or after the caret;
// - Left and Right move the caret by one character (with a selection and without Shift they go to
//   its start or end), Home and End to the start and end; with Shift they move the caret's end of
//   the selection;
// - Ctrl+A selects everything, Ctrl+C copies the selection to the system interface's clipboard,
//   Ctrl+X cuts it, Ctrl+V pastes over it; a password field never gives its text to the clipboard;
// - a left press places the caret at the nearest character boundary (Shift keeps the other end) and
//   dragging moves the caret's end (text fields are draggable for that: the drag events go to them).
// Keys and text the field uses are stopped there, so they move no focus and the input call reports
// them used. The text stays on one line and scrolls to keep the caret in view.
// Characters are whole UTF-8 code points: the caret never stands inside one. Inserted text and values
// set from outside are repaired (each invalid byte becomes U+FFFD) and lose control characters, line
// breaks included. Every edit that changes the value sets the "value" attribute and sends change with
// the new "value"; setting the attribute from outside moves the caret to the end and sends nothing.
//
// Controls belong to the context's thread like every element (see uidoc/context.hpp).
#pragma once

#include "uidoc/element.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace uidoc {

// A listener that calls a function: how controls listen to events on themselves.
class FunctionListener final : public EventListener {
public:
    explicit FunctionListener(std::function<void(Event&)> function) : function_(std::move(function)) {}
    void process_event(Event& event) override { function_(event); }

private:
    std::function<void(Event&)> function_;
};

class ElementFormControlInput final : public Element {
public:
    ElementFormControlInput();
    bool makes_own_children() const override { return true; }

    std::string type() const;
    bool checked() const { return attribute("checked") != nullptr; }
    // Sets the state without a change event; checking a radio unchecks the rest of its group.
    void set_checked(bool checked);
    // What a change event reports: a checkbox's or radio's value when checked, nothing when not; a
    // text field's text; a range's number.
    std::string value() const;

    // Text and password fields.
    bool is_text_field() const;
    // The selection as byte offsets into the value; the caret is the end that moves (it may lie
    // before the anchor). Start and end are the two in order; equal when nothing is selected.
    size_t caret() const { return caret_; }
    size_t selection_start() const { return std::min(anchor_, caret_); }
    size_t selection_end() const { return std::max(anchor_, caret_); }
    // Clamped to the value and moved back to the start of the character they fall in.
    void set_selection(size_t anchor, size_t caret);

    // Range inputs: the value, clamped to min and max and rounded to the step.
    double range_value() const;
    void set_range_value(double value);

protected:
    void process_default_action(Event& event) override;
    void on_attribute_changed(std::string_view name) override;
    bool has_decorations() const override;
    void render_decorations(RenderInterface& render, Vector2 origin, float opacity) override;

private:
    bool is_radio() const { return type() == "radio"; }
    // The local properties each type needs (drag, one line, clipping).
    void apply_type_properties();
    // Text fields: the shown text follows the value and the type.
    void sync_text_child();
    // The text child, if it is still a child.
    ElementText* shown_text() const;
    void text_field_action(Event& event);
    bool text_field_key(int key, bool shift, bool ctrl);
    // Replaces the selection by the text (already cleaned); sends change when the value moved.
    void replace_selection(std::string_view text);
    // Moves the caret, and the anchor with it unless the selection is being extended.
    void move_caret(size_t position, bool extend);
    // The byte offset of the character boundary nearest to a context x coordinate.
    size_t offset_at(float x) const;
    // The x of each character boundary of the shown text, from the content box's left edge.
    std::vector<float> boundary_positions() const;
    double number_attribute(std::string_view name, double fallback) const;
    double clamp_to_range(double value) const;
    // Sets the value and sends change when it moved.
    void change_range_value(double value);

    size_t anchor_ = 0, caret_ = 0;
    ElementText* shown_ = nullptr; // the text child of a text field
    std::string shown_string_;     // what it was last given
    bool writing_value_ = false;   // the field itself is setting its "value" attribute
    double caret_moved_ = 0.0;     // when the caret last moved (it blinks from there)
};

class ElementFormControlSelect;

// An option of a select: it tells its select when its "value" or "selected" attribute changes (data
// bindings set them after the option joined the select).
class ElementSelectOption final : public Element {
public:
    ElementSelectOption() : Element("option") {}

protected:
    void on_attribute_changed(std::string_view name) override;
};

// A drop-down choice: its "option" elements (in document order, not inside a nested select, and
// not the pattern of a data-for list) are the choices, and one is selected: the one marked
// "selected" in markup, or the one whose "value" matches the select's "value" attribute (also when
// the option or its value comes later), or else the first. The select shows only the selected
// option while closed; open, it shows all options in place. A click on the select opens or closes
// it; a click on an option while open selects that option and closes it. While open and focused, Up
// and Down select the option above or below (the keys then move no focus), Escape closes it; leaving
// the select closes it. The selected option carries "selected", the select's "value" attribute is
// the selected option's "value", and every change of the selection by the user sends change to the
// select with that "value". Options cannot take the focus themselves: it goes to the select.
class ElementFormControlSelect final : public Element {
public:
    ElementFormControlSelect();
    ~ElementFormControlSelect() override;

    int option_count() const;
    // -1 only while there are no options.
    int selected_index() const { return selected_; }
    // Selects without a change event; out-of-range indices are ignored.
    void set_selected_index(int index);
    // The selected option's "value", "" without one.
    std::string value() const;
    bool is_open() const { return open_; }
    void set_open(bool open);

protected:
    void process_default_action(Event& event) override;
    void on_attribute_changed(std::string_view name) override;
    void on_descendant_added(Element& descendant) override;

private:
    void on_click(Event& event);
    friend class ElementSelectOption;
    void option_changed(Element& option, std::string_view name);
    std::vector<Element*> options() const;
    // Selects and sends change when the selection moved.
    void choose(int index);
    // Shows and marks the options as the selection and the open state say.
    void apply();
    void apply_parts();

    FunctionListener clicks_{[this](Event& event) { on_click(event); }};
    int selected_ = -1;
    bool open_ = false;
    bool writing_value_ = false;
    bool applying_ = false;                // the options' attributes are being set by apply
    std::optional<std::string> requested_; // a "value" set from outside, for options still to come
};

// A tab set: its "tab" elements and its "panel" elements, in document order (directly or inside
// containers such as "tabs" and "panels", but not inside a nested tab set), pair up by position.
// The active tab and panel carry the "selected" attribute; the other panels are not displayed. The
// first tab is active from the start (tabs and panels added later take their state as they come),
// without a tabchange. A click on a tab (or inside one) activates it; every change of the active
// tab sends tabchange to the tab set with "tab_index".
class ElementTabSet final : public Element {
public:
    ElementTabSet();
    ~ElementTabSet() override;

    int active_tab() const { return active_; }
    int tab_count() const;
    // Out-of-range indices are ignored.
    void set_active_tab(int index);

protected:
    void on_descendant_added(Element& descendant) override;

private:
    void on_click(Event& event);
    std::vector<Element*> collect(std::string_view tag) const;
    void apply();

    FunctionListener clicks_{[this](Event& event) { on_click(event); }};
    int active_ = 0;
};

} // namespace uidoc
