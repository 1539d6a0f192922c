// Test support: a panel of every widget but the image, built in code under `parent` in the open
// context `context`: a primary button, labels of the four sizes (the large one 300 px wide, over
// lines), a text field, a radio of three options, a 480 px slider at 25, a toggle and a 300 x 100
// column holding a scroll box. The layout oracle writes the same boxes as HTML.
#pragma once

#include "zorvek/ui/core/widgets.hpp"

#include <memory>

namespace zorvekui::testing {

inline void build_widget_panel(ContextId context, Element* parent) {
    context.create_button(parent, "Apply", ButtonStyle::Primary);
    context.create_label(parent, "Annotation", LabelStyle::Annotation);
    context.create_label(parent, "Small label", LabelStyle::Small);
    context.create_label(parent, "Normal label", LabelStyle::Normal);
    context.create_label(parent, "A large label over lines", LabelStyle::Large)->set_width(300, Unit::Px);
    context.add_resource(std::make_unique<TextInput>(parent, true))->set_text("typed text");
    auto* radio = context.add_resource(std::make_unique<Radio>(parent));
    for (const char* option : {"Low", "Medium", "High"})
        radio->add_option(option);
    auto* slider = context.add_resource(std::make_unique<Slider>(parent, SliderType::Double));
    slider->set_width(480, Unit::Px);
    slider->set_value(25);
    context.add_resource(std::make_unique<Toggle>(parent));
    auto* box = context.add_resource(std::make_unique<Container>(parent, 1, 2, 0));
    box->set_width(300, Unit::Px);
    box->set_height(100, Unit::Px);
    auto* scroll = context.add_resource(std::make_unique<ScrollContainer>(box, ScrollDirection::Vertical));
    context.add_resource(std::make_unique<Element>(scroll, 0, "div", false))->set_height(40, Unit::Px);
}

} // namespace zorvekui::testing
