// The mod configuration sub-menu: one row per option of a mod's schema (a slider for a number, a
// text field for a string, a radio group for an enum), "Back", the mod's name, and a description
// column showing the option whose row is hovered or focused. Rows report changes to the callback
// they were made with; the sub-menu keeps no values. UI thread only.
//
// Its document ("config_sub_menu.rml") holds the custom element "zorvek-config-sub-menu" with the
// id "config_sub_menu".
#pragma once

#include "custom_element.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvekui {

class ConfigOptionElement : public Element {
public:
    explicit ConfigOptionElement(Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ConfigOptionElement"; }
    // The element navigation is set on: the row's control in every kind of row.
    virtual Element* get_focus_element() { return this; }
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, Element* target) override;
    void set_nav_manual(NavDirection direction, std::string_view selector) override;

    Label* name_label;
    std::string id, name, description;
    std::function<void(ConfigOptionElement*, bool)> hover_callback;
    std::function<void(const std::string&, bool)> focus_callback;

private:
    template <typename Own, typename Control>
    void on_focus_element(Own&& own, Control&& control);
};

class ConfigOptionSlider : public ConfigOptionElement {
public:
    ConfigOptionSlider(Element* parent, double value, double min, double max, double step, bool percent,
                       std::function<void(const std::string&, double)> value_callback);
    std::string_view get_type_name() override { return "ConfigOptionSlider"; }
    Element* get_focus_element() override { return slider; }
    Slider* get_slider() const { return slider; }

private:
    Slider* slider;
    std::function<void(const std::string&, double)> value_callback;
};

class ConfigOptionTextInput : public ConfigOptionElement {
public:
    ConfigOptionTextInput(Element* parent, std::string_view value,
                          std::function<void(const std::string&, const std::string&)> value_callback);
    std::string_view get_type_name() override { return "ConfigOptionTextInput"; }
    Element* get_focus_element() override { return text_input; }

private:
    TextInput* text_input;
    std::function<void(const std::string&, const std::string&)> value_callback;
};

class ConfigOptionRadio : public ConfigOptionElement {
public:
    ConfigOptionRadio(Element* parent, uint32_t selected, const std::vector<std::string>& choices,
                      std::function<void(const std::string&, uint32_t)> value_callback);
    std::string_view get_type_name() override { return "ConfigOptionRadio"; }
    Element* get_focus_element() override { return radio; }

private:
    Radio* radio;
    std::function<void(const std::string&, uint32_t)> value_callback;
};

class ConfigSubMenu : public Element {
public:
    explicit ConfigSubMenu(Element* parent);
    std::string_view get_type_name() override { return "ConfigSubMenu"; }

    void set_display_name(std::string_view name) { title_label->set_text(name); }
    void clear_options();
    void add_slider_option(std::string_view id, std::string_view name, std::string_view description,
                           double value, double min, double max, double step, bool percent,
                           std::function<void(const std::string&, double)> callback);
    void add_text_option(std::string_view id, std::string_view name, std::string_view description,
                         std::string_view value,
                         std::function<void(const std::string&, const std::string&)> callback);
    void add_radio_option(std::string_view id, std::string_view name, std::string_view description,
                          uint32_t selected, const std::vector<std::string>& choices,
                          std::function<void(const std::string&, uint32_t)> callback);

    Button* get_back_button() const { return back_button; }
    const std::vector<ConfigOptionElement*>& get_rows() const { return rows; }
    ConfigOptionElement* get_description_owner() const { return description_owner; }
    Label* get_description_label() const { return description_label; }
    Label* get_title_label() const { return title_label; }

private:
    void add_option(ConfigOptionElement* row, std::string_view id, std::string_view name,
                    std::string_view description);
    // A row became hovered or focused (or stopped being it).
    void row_highlighted(ConfigOptionElement* row, bool active);

    Element* header;
    Button* back_button;
    Label* title_label;
    Element* body;
    Label* description_label;
    Element* option_column;
    ScrollContainer* option_list;
    std::vector<ConfigOptionElement*> rows;
    ConfigOptionElement* description_owner = nullptr;
};

class ElementConfigSubMenu : public MenuHoldingElement<ConfigSubMenu> {
public:
    explicit ElementConfigSubMenu(std::string tag);
    // Built at the first call, which needs this element's context open on the thread.
    ConfigSubMenu* get_config_sub_menu_element() { return held_menu(); }
};

} // namespace zorvekui
