// The right-hand part of the mod menu: the selected mod's thumbnail, name, version, authors and
// description, with the enable toggle and "Configure". It never asks the mod registry itself: the
// toggle and the button only call what the mod menu gave them. UI thread only.
#pragma once

#include "zorvek/mods/mod_context.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <functional>
#include <string>

namespace zorvekui {

// "Authors:", then the authors joined by ", " after one space.
std::string authors_line(const std::vector<std::string>& authors);

class ModDetailsPanel : public Element {
public:
    explicit ModDetailsPanel(Element* parent);
    std::string_view get_type_name() override { return "ModDetailsPanel"; }

    void set_mod_details(const zorvek::mods::ModDetails& details, std::string_view thumbnail_path,
                         bool enabled, bool toggle_allowed, bool auto_enabled, bool configure_allowed);
    void set_mod_toggled_callback(std::function<void(bool)> callback) {
        toggled_callback = std::move(callback);
    }
    void set_mod_configure_pressed_callback(std::function<void()> callback) {
        configure_callback = std::move(callback);
    }
    // Leads left from the toggle, and from "Configure", back to the list entry.
    void setup_mod_navigation(Element* entry);
    void disable_toggle() { enable_toggle->set_enabled(false); }

    Toggle* get_enable_toggle() const { return enable_toggle; }
    Button* get_configure_button() const { return configure_button; }
    const zorvek::mods::ModDetails& get_details() const { return details; }

private:
    zorvek::mods::ModDetails details;
    Element* thumbnail_container;
    Image* thumbnail;
    Element* header;
    Element* title_column;
    Label* name_label;
    Label* version_label;
    ScrollContainer* body;
    Label* authors_label;
    Label* description_label;
    Element* footer;
    Element* toggle_row;
    Toggle* enable_toggle;
    Label* requirement_note;
    Button* configure_button;
    std::function<void(bool)> toggled_callback;
    std::function<void()> configure_callback;
};

} // namespace zorvekui
