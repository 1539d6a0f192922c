// Form controls: checkboxes, radio groups, ranges, selects and tab sets (text fields in
// text_field.cpp).
#include "uidoc/controls.hpp"

#include "uidoc/context.hpp"
#include "uidoc/document.hpp"

#include <algorithm>
#include <cmath>

namespace uidoc {

namespace {

// Keeps the state of form controls, much of it in attributes such as "checked", "value" and
// "selected", where style rules and code can reach it. Events enter through process_default_action
// or the click listeners, change the state through the setters and end in a Change or TabChange
// event. Tab sets and selects look up their parts in the tree on demand, and apply marks and hides
// them again. A select's own attribute writes come back as notifications, which applying_ and
// writing_value_ hold off. The function below visits a subtree recursively and unchecks the radios
// of one name, except the one to keep.
void uncheck_group(Element& element, const ElementFormControlInput& keep, const std::string& name) {
    for (size_t i = 0; i < element.child_count(); ++i) {
        Element& child = *element.child(i);
        if (auto* radio = dynamic_cast<ElementFormControlInput*>(&child);
            radio != nullptr && radio != &keep && radio->type() == "radio") {
            const std::string* other = radio->attribute("name");
            if (other != nullptr && *other == name)
                radio->remove_attribute("checked");
        }
        uncheck_group(child, keep, name);
    }
}

} // namespace

// An input without a type attribute counts as a text field.
std::string ElementFormControlInput::type() const {
    const std::string* value = attribute("type");
    return value ? *value : std::string("text");
}

void ElementFormControlInput::set_checked(bool on) {
    if (!on) {
        remove_attribute("checked");
        return;
    }
    set_attribute("checked", "");
    const std::string* name = attribute("name");
    // The group is every radio of that name in the whole document. A radio with no name, or
    // outside a document, unchecks no other. No event is sent from here; process_default_action
    // does that for user clicks.
    if (is_radio() && name != nullptr && !name->empty() && owner_document() != nullptr)
        uncheck_group(*owner_document(), *this, *name);
}

std::string ElementFormControlInput::value() const {
    if (is_text_field())
        return attribute("value") ? *attribute("value") : std::string();
    // A written value attribute is returned as it stands, even outside the range; only without one
    // is the computed range_value reported.
    if (type() == "range")
        return attribute("value") ? *attribute("value") : EventValue(range_value()).to_string();
    // An unchecked box or radio has an empty value, and a checked one without a value attribute
    // has "on".
    if (!checked())
        return {};
    const std::string* value = attribute("value");
    return value ? *value : std::string("on");
}

double ElementFormControlInput::number_attribute(std::string_view name, double fallback) const {
    const std::string* text = attribute(name);
    if (text == nullptr)
        return fallback;
    // NaN marks text that is no number, so the one isfinite test sends both that and infinities to
    // the fallback.
    const double number = EventValue(*text).to_number(std::nan(""));
    return std::isfinite(number) ? number : fallback;
}

double ElementFormControlInput::clamp_to_range(double value) const {
    const double min = number_attribute("min", 0.0);
    // std::clamp needs min <= max. With min 50 and max 20, max is raised to 50 and the only
    // possible value is 50.
    const double max = std::max(min, number_attribute("max", 100.0));
    const double step = number_attribute("step", 1.0);
    value = std::clamp(value, min, max);
    // Steps count from min and the result is capped at max: with min 0, max 10 and step 4, a value
    // of 10 is 2.5 steps, rounds to 3, gives 12 and is capped to 10. A step of zero or less leaves
    // the value unsnapped.
    if (step > 0.0)
        value = std::min(max, min + std::round((value - min) / step) * step);
    return value;
}

double ElementFormControlInput::range_value() const {
    return clamp_to_range(number_attribute("value", number_attribute("min", 0.0)));
}

void ElementFormControlInput::set_range_value(double value) {
    set_attribute("value", EventValue(clamp_to_range(value)).to_string());
}

void ElementFormControlInput::change_range_value(double wanted) {
    // Effective values are compared, after clamping and snapping. With step 1 at 5, a wanted 5.3
    // lands on 5 again and sends no Change, so a drag reports only real moves.
    const double before = range_value();
    set_range_value(wanted);
    if (range_value() != before)
        dispatch_event(EventId::Change, {{"value", value()}});
}

void ElementFormControlInput::on_attribute_changed(std::string_view name) {
    if (name == "type")
        apply_type_properties();
    if (name == "type" || name == "value")
        sync_text_child();
}

void ElementFormControlInput::process_default_action(Event& event) {
    // Tested before the kinds are told apart, so it holds for text fields as well.
    if (attribute("disabled") != nullptr)
        return;
    if (is_text_field()) {
        text_field_action(event);
        return;
    }
    if (type() == "range") {
        const double min = number_attribute("min", 0.0), max = number_attribute("max", 100.0);
        // A negative step becomes 0 here, so the arrow keys then leave the value where it is
        // instead of running backwards.
        const double step = std::max(number_attribute("step", 1.0), 0.0);
        if (event.id() == EventId::MouseDown || event.id() == EventId::Drag) {
            // The pointer's place along the box: with the left edge at 100, width 200 and mouse_x
            // 150 the fraction is 0.25, which on 0..100 asks for 25. A box without width would
            // divide by zero, so it counts as 0.
            const double fraction =
                box().width > 0.0f ? (event.parameter_number("mouse_x", 0.0) - absolute_left()) / box().width
                                   : 0.0;
            // Clamping the fraction holds the value at an end when a drag leaves the box.
            change_range_value(min + std::clamp(fraction, 0.0, 1.0) * (max - min));
        } else if (event.id() == EventId::KeyDown) {
            const int key = event.parameter_int("key_identifier", 0);
            if (key == int(KeyIdentifier::Left))
                change_range_value(range_value() - step);
            else if (key == int(KeyIdentifier::Right))
                change_range_value(range_value() + step);
        }
        return;
    }
    if (event.id() != EventId::Click)
        return;
    const std::string kind = type();
    if (kind == "checkbox") {
        set_checked(!checked());
    } else if (kind == "radio") {
        if (checked())
            return; // a click on the checked radio changes nothing
        set_checked(true);
    } else {
        return;
    }
    // Reached only after the state has changed, so value() is the new one: empty for a checkbox
    // just unchecked.
    dispatch_event(EventId::Change, {{"value", value()}});
}

ElementTabSet::ElementTabSet() : Element("tabset") {
    add_event_listener(EventId::Click, &clicks_);
}

ElementTabSet::~ElementTabSet() {
    // clicks_ is a member, so it is taken off the listener list while it still exists.
    remove_event_listener(EventId::Click, &clicks_);
}

namespace {
// The descendants with the tag, not looking inside elements of the owner's own tag (nested sets).
// The pattern of a data-for list is no part: its copies are.
void collect_tagged(const Element& element, std::string_view tag, std::vector<Element*>& out,
                    std::string_view nested = "tabset") {
    for (size_t i = 0; i < element.child_count(); ++i) {
        Element* child = element.child(i);
        if (child->attribute("data-for") != nullptr)
            continue;
        // A match is not searched for further matches inside it. The result is in tree order, and
        // the positions in it serve as the tab and option indices.
        if (child->tag() == tag)
            out.push_back(child);
        else if (child->tag() != nested)
            collect_tagged(*child, tag, out, nested);
    }
}

// The index of the part (tab, option) that holds `target`, looking up to the control; -1 for none.
int part_index(const std::vector<Element*>& parts, const Element* target, const Element& control) {
    // Climbs from the element hit, so a click on a label inside the second tab gives 1. The walk
    // ends at the control, and a null target gives -1.
    for (const Element* element = target; element != nullptr && element != &control;
         element = element->parent()) {
        const auto found = std::find(parts.begin(), parts.end(), element);
        if (found != parts.end())
            return int(found - parts.begin());
    }
    return -1;
}
} // namespace

std::vector<Element*> ElementTabSet::collect(std::string_view tag) const {
    std::vector<Element*> found;
    collect_tagged(*this, tag, found);
    return found;
}

int ElementTabSet::tab_count() const {
    return int(collect("tab").size());
}

void ElementTabSet::set_active_tab(int index) {
    if (index < 0 || index >= tab_count())
        return;
    const bool changed = index != active_;
    active_ = index;
    // Applied before the event, so that listeners find the tabs and panels already switched.
    // Choosing the active tab again re-marks the parts but sends nothing.
    apply();
    if (changed)
        dispatch_event(EventId::TabChange, {{"tab_index", index}});
}

void ElementTabSet::apply() {
    // Tabs and panels are paired by position alone: the third tab shows the third panel.
    const std::vector<Element*> tabs = collect("tab"), panels = collect("panel");
    for (size_t i = 0; i < tabs.size(); ++i)
        int(i) == active_ ? tabs[i]->set_attribute("selected", "") : tabs[i]->remove_attribute("selected");
    for (size_t i = 0; i < panels.size(); ++i) {
        panels[i]->set_boolean_attribute("selected", int(i) == active_);
        panels[i]->suppress_display(int(i) != active_);
    }
}

void ElementTabSet::on_descendant_added(Element& descendant) {
    // Markup builds the tree from the top, so a tab or panel usually arrives alone; a subtree built
    // apart may bring them inside it.
    std::vector<Element*> parts;
    if (descendant.tag() == "tab" || descendant.tag() == "panel")
        parts.push_back(&descendant);
    else if (descendant.tag() != "tabset") {
        // A nested tabset is left out because its parts belong to it alone.
        collect_tagged(descendant, "tab", parts);
        collect_tagged(descendant, "panel", parts);
    }
    // active_ is a position and does not change here, so a tab inserted ahead of the active one
    // shifts which tab is shown; all parts are marked anew.
    if (!parts.empty())
        apply();
}

void ElementTabSet::on_click(Event& event) {
    // A click in a panel belongs to no tab, gives -1 and changes nothing.
    if (const int tab = part_index(collect("tab"), event.target(), *this); tab >= 0)
        set_active_tab(tab);
}

ElementFormControlSelect::ElementFormControlSelect() : Element("select") {
    add_event_listener(EventId::Click, &clicks_);
}

ElementFormControlSelect::~ElementFormControlSelect() {
    remove_event_listener(EventId::Click, &clicks_);
}

std::vector<Element*> ElementFormControlSelect::options() const {
    std::vector<Element*> found;
    collect_tagged(*this, "option", found, "select");
    return found;
}

int ElementFormControlSelect::option_count() const {
    return int(options().size());
}

std::string ElementFormControlSelect::value() const {
    const std::vector<Element*> all = options();
    // Covers the time before there are any options, and an index left over from a longer list.
    if (selected_ < 0 || selected_ >= int(all.size()))
        return {};
    const std::string* value = all[size_t(selected_)]->attribute("value");
    return value ? *value : std::string();
}

void ElementFormControlSelect::set_selected_index(int index) {
    if (index < 0 || index >= option_count())
        return;
    // An explicit choice ends the wait for a requested value; otherwise an option arriving later
    // with that value would take the selection back.
    requested_.reset();
    selected_ = index;
    apply();
}

void ElementFormControlSelect::set_open(bool open) {
    if (open == open_)
        return;
    open_ = open;
    apply();
}

void ElementFormControlSelect::choose(int index) {
    // The path for user choices: unlike set_selected_index it sends Change, and only for a valid
    // index that differs from the current one.
    if (index == selected_ || index < 0 || index >= option_count())
        return;
    set_selected_index(index);
    dispatch_event(EventId::Change, {{"value", value()}});
}

void ElementFormControlSelect::option_changed(Element& option, std::string_view name) {
    // apply_parts writes "selected" on the options, and each such write is reported back here.
    // Without this test it would call itself again halfway through its loop.
    if (applying_)
        return;
    const std::vector<Element*> all = options();
    const auto index = int(std::find(all.begin(), all.end(), &option) - all.begin());
    // An option inside a data-for pattern has this select as ancestor but is not in the list, so
    // it is ignored.
    if (index == int(all.size()))
        return;
    // An option that gets the value asked for, or is marked selected, becomes the choice; a new
    // value of the chosen option becomes the select's value.
    const std::string* value = option.attribute("value");
    if ((name == "value" && requested_.has_value() && value != nullptr && *value == *requested_) ||
        (name == "selected" && option.attribute("selected") != nullptr))
        selected_ = index;
    // Runs even if the choice stays: it puts "selected" back on the chosen option if that was
    // removed, and carries a changed value over to the select.
    apply();
}

void ElementFormControlSelect::apply() {
    applying_ = true;
    apply_parts();
    applying_ = false;
}

void ElementFormControlSelect::apply_parts() {
    const std::vector<Element*> all = options();
    // With 3 options left, an index of 5 becomes 2; with none it becomes -1. The next test turns a
    // negative index into 0 as soon as options exist, so a select that has options has a choice.
    if (selected_ >= int(all.size()))
        selected_ = int(all.size()) - 1;
    if (selected_ < 0 && !all.empty())
        selected_ = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        Element& option = *all[i];
        const bool selected = int(i) == selected_;
        // Written only on a difference, which spares needless attribute notifications.
        if (selected != (option.attribute("selected") != nullptr))
            selected ? option.set_attribute("selected", "") : option.remove_attribute("selected");
        // A closed select shows just its chosen option, an open one shows them all.
        option.suppress_display(!open_ && !selected);
    }
    const std::string chosen = value();
    // With no options the attribute is left alone, so a value given in advance is not wiped. The
    // flag around the write tells on_attribute_changed that this value does not come from outside.
    if (!all.empty() && (attribute("value") == nullptr || *attribute("value") != chosen)) {
        writing_value_ = true;
        set_attribute("value", chosen);
        writing_value_ = false;
    }
}

void ElementFormControlSelect::on_attribute_changed(std::string_view name) {
    // A value from outside (code or a data binding) selects the option that has it, or the one
    // that brings it when options come later.
    if (name != "value" || writing_value_ || attribute("value") == nullptr)
        return;
    // Remembered even when no option has it. If the options are "a" and "b" with "a" chosen,
    // setting "z" makes apply write "a" back into the attribute, while "z" stays requested for an
    // option that may come later.
    requested_ = *attribute("value");
    const std::vector<Element*> all = options();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string* value = all[i]->attribute("value");
        // With duplicate values the first option wins.
        if (value != nullptr && *value == *requested_) {
            selected_ = int(i);
            break;
        }
    }
    apply();
}

void ElementFormControlSelect::on_descendant_added(Element& descendant) {
    if (descendant.is_text())
        return;
    std::vector<Element*> added;
    if (descendant.tag() == "option")
        added.push_back(&descendant);
    else if (descendant.tag() != "select")
        collect_tagged(descendant, "option", added, "select");
    if (added.empty())
        return;
    const std::vector<Element*> all = options();
    // If several of the added options qualify, the last one becomes the choice, since each
    // overwrites selected_.
    for (Element* option : added) {
        option->set_property("focus", "none"); // the focus stays with the select
        const auto index = int(std::find(all.begin(), all.end(), option) - all.begin());
        const std::string* value = option->attribute("value");
        // Markup marks the initial choice on the option, or on the select through its value.
        if (option->attribute("selected") != nullptr ||
            (requested_.has_value() && value != nullptr && *value == *requested_))
            selected_ = index;
    }
    apply();
}

void ElementFormControlSelect::process_default_action(Event& event) {
    // Handled before the disabled test, so a select disabled while open still closes when it loses
    // the focus.
    if (event.id() == EventId::Blur) {
        set_open(false);
        return;
    }
    if (event.id() != EventId::KeyDown || !open_ || attribute("disabled") != nullptr)
        return;
    const int key = event.parameter_int("key_identifier", 0);
    if (key == int(KeyIdentifier::Up) || key == int(KeyIdentifier::Down)) {
        // There is no wrapping: Up on the first option asks for -1 and Down on the last for the
        // option count, and choose ignores both. The event is stopped even then.
        choose(selected_ + (key == int(KeyIdentifier::Up) ? -1 : 1));
        event.stop_propagation(); // the arrows chose an option: they move no focus
    } else if (key == int(KeyIdentifier::Escape)) {
        set_open(false);
    }
}

void ElementSelectOption::on_attribute_changed(std::string_view name) {
    if (name != "value" && name != "selected")
        return;
    // Only the nearest select is told. An option under no select reports to nobody.
    for (Element* ancestor = parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
        if (auto* select = dynamic_cast<ElementFormControlSelect*>(ancestor)) {
            select->option_changed(*this, name);
            return;
        }
    }
}

void ElementFormControlSelect::on_click(Event& event) {
    if (attribute("disabled") != nullptr)
        return;
    // The opening click chooses nothing, even though it lands on the option shown.
    if (!open_) {
        set_open(true);
        return;
    }
    // Clicking the option already chosen sends no Change, because choose ignores it. The select
    // closes after any click while open, whether or not an option was hit.
    if (const int option = part_index(options(), event.target(), *this); option >= 0)
        choose(option);
    set_open(false);
}

namespace {
// The engine's own elements, for contexts whose application registers none for their tags.
template <typename Control>
class ControlInstancer final : public ElementInstancer {
public:
    // The tag is not needed, as the instancer is registered for one tag and builds one class. The
    // caller owns the element.
    std::unique_ptr<Element> instance_element(Document&, std::string_view) override {
        return std::make_unique<Control>();
    }
};
} // namespace

void register_built_in_controls(Context& context) {
    // Contexts keep bare pointers to these, so they are static and live until the program ends.
    // They hold no state, which lets all contexts share them.
    static ControlInstancer<ElementFormControlInput> inputs;
    static ControlInstancer<ElementTabSet> tab_sets;
    static ControlInstancer<ElementFormControlSelect> selects;
    static ControlInstancer<ElementSelectOption> options;
    context.register_element_instancer("input", &inputs);
    context.register_element_instancer("tabset", &tab_sets);
    context.register_element_instancer("select", &selects);
    context.register_element_instancer("option", &options);
}

} // namespace uidoc
