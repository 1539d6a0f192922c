// Form controls: checkboxes and radio groups.
#include "uidoc/controls.hpp"

#include "uidoc/context.hpp"
#include "uidoc/document.hpp"

#include <algorithm>

namespace uidoc {

namespace {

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
    if (is_radio() && name != nullptr && !name->empty() && owner_document() != nullptr)
        uncheck_group(*owner_document(), *this, *name);
}

std::string ElementFormControlInput::value() const {
    if (!checked())
        return {};
    const std::string* value = attribute("value");
    return value ? *value : std::string("on");
}

void ElementFormControlInput::process_default_action(Event& event) {
    if (event.id() != EventId::Click || attribute("disabled") != nullptr)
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
    dispatch_event(EventId::Change, {{"value", value()}});
}

ElementTabSet::ElementTabSet() : Element("tabset") {
    add_event_listener(EventId::Click, &clicks_);
}

ElementTabSet::~ElementTabSet() {
    remove_event_listener(EventId::Click, &clicks_);
}

namespace {
void collect_tagged(const Element& element, std::string_view tag, std::vector<Element*>& out) {
    for (size_t i = 0; i < element.child_count(); ++i) {
        Element* child = element.child(i);
        if (child->tag() == tag)
            out.push_back(child);
        else if (child->tag() != "tabset")
            collect_tagged(*child, tag, out);
    }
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
    apply();
    if (changed)
        dispatch_event(EventId::TabChange, {{"tab_index", index}});
}

void ElementTabSet::apply() {
    const std::vector<Element*> tabs = collect("tab"), panels = collect("panel");
    for (size_t i = 0; i < tabs.size(); ++i)
        int(i) == active_ ? tabs[i]->set_attribute("selected", "") : tabs[i]->remove_attribute("selected");
    for (size_t i = 0; i < panels.size(); ++i) {
        if (int(i) == active_) {
            panels[i]->set_attribute("selected", "");
            panels[i]->remove_property(PropertyId::Display);
        } else {
            panels[i]->remove_attribute("selected");
            panels[i]->set_property("display", "none");
        }
    }
}

void ElementTabSet::ClickListener::process_event(Event& event) {
    const std::vector<Element*> tabs = owner_.collect("tab");
    for (Element* element = event.target(); element != nullptr && element != &owner_;
         element = element->parent()) {
        const auto found = std::find(tabs.begin(), tabs.end(), element);
        if (found != tabs.end()) {
            owner_.set_active_tab(int(found - tabs.begin()));
            return;
        }
    }
}

namespace {
// The engine's own elements, for contexts whose application registers none for their tags.
template <typename Control>
class ControlInstancer final : public ElementInstancer {
public:
    std::unique_ptr<Element> instance_element(Document&, std::string_view) override {
        return std::make_unique<Control>();
    }
};
} // namespace

void register_built_in_controls(Context& context) {
    static ControlInstancer<ElementFormControlInput> inputs;
    static ControlInstancer<ElementTabSet> tab_sets;
    context.register_element_instancer("input", &inputs);
    context.register_element_instancer("tabset", &tab_sets);
}

} // namespace uidoc
