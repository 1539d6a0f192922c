// Form controls. An "input" element of type "checkbox" or "radio" keeps its "checked" attribute
// (and :checked) in step with clicks and with set_checked; radios of one document that share a
// "name" form a group with at most one checked. A click that changes the state sends a change event
// whose "value" is the element's "value" attribute ("on" without one) when checked, "" when not.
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

protected:
    void process_default_action(Event& event) override;

private:
    bool is_radio() const { return type() == "radio"; }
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
