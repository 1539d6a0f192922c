// Form controls: checkboxes and radio groups.
#include "uidoc/controls.hpp"

#include "uidoc/context.hpp"
#include "uidoc/document.hpp"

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

namespace {
class InputInstancer final : public ElementInstancer {
public:
    std::unique_ptr<Element> instance_element(Document&, std::string_view) override {
        return std::make_unique<ElementFormControlInput>();
    }
};
} // namespace

ElementInstancer& built_in_input_instancer() {
    static InputInstancer instancer;
    return instancer;
}

} // namespace uidoc
