// Form controls. An "input" element of type "checkbox" or "radio" keeps its "checked" attribute
// (and :checked) in step with clicks and with set_checked; radios of one document that share a
// "name" form a group with at most one checked. A click that changes the state sends a change event
// whose "value" is the element's "value" attribute ("on" without one) when checked, "" when not.
//
// Of type "range" ("min" 0, "max" 100, "step" 1 unless given) it takes its value from the pointer
// across its border box, on a press and while dragged, and steps with Left and Right while it has
// the focus; the "value" attribute follows, and each change sends change with the new "value".
#pragma once

#include "uidoc/element.hpp"

namespace uidoc {

class ElementFormControlInput final : public Element {
public:
    ElementFormControlInput() : Element("input") {}

    std::string type() const;
    bool checked() const { return attribute("checked") != nullptr; }
    // Sets the state without a change event; checking a radio unchecks the rest of its group.
    void set_checked(bool checked);
    // What a change event reports: the value when checked, nothing when not.
    std::string value() const;

    // Range inputs: the value, clamped to min and max and rounded to the step.
    double range_value() const;
    void set_range_value(double value);

protected:
    void process_default_action(Event& event) override;
    void on_attribute_changed(std::string_view name) override;

private:
    bool is_radio() const { return type() == "radio"; }
    double number_attribute(std::string_view name, double fallback) const;
    double clamp_to_range(double value) const;
    // Sets the value and sends change when it moved.
    void change_range_value(double value);
};

// A tab set: its "tab" elements and its "panel" elements, in document order (directly or inside
// containers such as "tabs" and "panels", but not inside a nested tab set), pair up by position.
// The active tab and panel carry the "selected" attribute; the other panels are not displayed. A
// click on a tab (or inside one) activates it; every change of the active tab sends tabchange to
// the tab set with "tab_index".
class ElementTabSet final : public Element {
public:
    ElementTabSet();
    ~ElementTabSet() override;

    int active_tab() const { return active_; }
    int tab_count() const;
    // -1 until the first set_active_tab: until then no tab is selected and no panel hidden.
    // Out-of-range indices are ignored.
    void set_active_tab(int index);

private:
    class ClickListener final : public EventListener {
    public:
        explicit ClickListener(ElementTabSet& owner) : owner_(owner) {}
        void process_event(Event& event) override;

    private:
        ElementTabSet& owner_;
    };

    std::vector<Element*> collect(std::string_view tag) const;
    void apply();

    ClickListener clicks_{*this};
    int active_ = -1;
};

} // namespace uidoc
