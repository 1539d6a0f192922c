// Test support: the panel the test mod (tests/mods/ui_panel_mod.c) builds, built through the
// framework's own calls.
#pragma once

#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <memory>

namespace zorvekui::testing {

// A new context holding the panel, shown as the mod shows its own.
inline ContextId build_panel_in_cpp() {
    // The context is opened before its first element is made and closed before it is shown, so all
    // building happens with this context open.
    ContextId context = create_context();
    context.open();
    Element* panel = create_element(context, context.get_root_element());
    panel->set_flex_direction(1);
    panel->set_width(800.0f, Unit::Dp);
    panel->set_height_auto();
    panel->set_padding(16.0f, Unit::Dp);
    panel->set_gap(8.0f, Unit::Dp);
    panel->set_opacity(0.75f);
    panel->set_background_color({0x20, 0x40, 0x60, 0xF0});
    Button* button = context.create_button(panel, "Press", ButtonStyle::Primary);
    Label* label = context.create_label(panel, "Label", LabelStyle::Normal);
    label->set_text("Changed label");
    // The context takes ownership of the widget through the unique_ptr and hands back a plain
    // pointer, which stays usable here for the text and the button's navigation.
    auto* text = context.add_resource(std::make_unique<TextInput>(panel, true));
    text->set_input_text("typed");
    context.add_resource(std::make_unique<TextInput>(panel, false));
    auto* radio = context.add_resource(std::make_unique<Radio>(panel));
    for (const char* option : {"Low", "Middle", "High"})
        radio->add_option(option);
    // The value is set after the three options have been added, so the radio already has an entry
    // for it.
    radio->set_input_value(ElementValue{uint32_t(2)});
    auto* slider = context.add_resource(std::make_unique<Slider>(panel, SliderType::Double));
    slider->set_min_value(0.0);
    slider->set_max_value(10.0);
    slider->set_step_value(0.5);
    // The range and the step come first, so that they are in place when the value arrives. The
    // float literal widens to about 3.79999995, the number a guest float carries, and not to the
    // double 3.8.
    slider->set_value(double(3.8f));
    button->set_nav(NavDirection::Down, text);
    context.close();
    show_context(context);
    return context;
}

} // namespace zorvekui::testing
