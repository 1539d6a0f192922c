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

} // namespace uidoc
