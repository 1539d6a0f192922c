// The menus' custom elements: an engine element of the document that holds a menu built in code.
// The engine makes it while the document loads, before any context holds that document, so the
// menu is built the first time it is asked for, with the element's context open on the thread.
#pragma once

#include "uidoc/element.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zorvekui {

template <typename Menu>
class MenuHoldingElement : public uidoc::Element {
public:
    explicit MenuHoldingElement(std::string tag) : uidoc::Element(std::move(tag)) {
        set_property("width", "100%");
        set_property("height", "100%");
    }

protected:
    Menu* held_menu() {
        if (menu == nullptr) {
            wrapper.emplace(this);
            menu = get_current_context().add_resource(std::make_unique<Menu>(&*wrapper));
        }
        return menu;
    }

private:
    // The menu's parent as the UI knows it; it lives as long as this element, after the menu.
    std::optional<zorvekui::Element> wrapper;
    Menu* menu = nullptr;
};

} // namespace zorvekui
