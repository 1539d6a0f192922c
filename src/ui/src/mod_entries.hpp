// The mod menu's list: one focusable, draggable entry per mod, each showing a view (thumbnail,
// name, short description), with a spacer of animated height before every entry and after the
// last. A drag opens a 128 dp gap at the spacer where the entry would land. UI thread only.
#pragma once

#include "zorvek/ui/core/widgets.hpp"

#include <cstdint>
#include <functional>

namespace zorvekui {

class ModEntryView : public Element {
public:
    explicit ModEntryView(Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntryView"; }

    // What the mod menu fills in; opacity 1 for a mod in use, else 0.5.
    void show_mod(std::string_view name, std::string_view description, std::string_view thumbnail_path,
                  bool in_use);

private:
    Image* thumbnail;
    Element* text_column;
    Label* name_label;
    Label* description_label;
    Style checked_style, hover_style, checked_hover_style, focus_style;
};

class ModEntryButton : public Element {
public:
    ModEntryButton(Element* parent, uint32_t index);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntryButton"; }

    ModEntryView* get_view() const { return view; }
    void set_selected_callback(std::function<void(uint32_t)> callback) {
        selected_callback = std::move(callback);
    }
    void set_drag_callback(std::function<void(uint32_t, const EventDrag&)> callback) {
        drag_callback = std::move(callback);
    }

private:
    uint32_t index;
    ModEntryView* view;
    std::function<void(uint32_t)> selected_callback;
    std::function<void(uint32_t, const EventDrag&)> drag_callback;
};

// Moves its height toward the target at 1000 dp a second on the UI clock.
class ModEntrySpacer : public Element {
public:
    explicit ModEntrySpacer(Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModEntrySpacer"; }

    void set_target_height(float height);
    // Current and target height at once, without animation.
    void jump_to_height(float height);
    float get_current_height() const { return current_height; }
    float get_target_height() const { return target_height; }

private:
    void show_current_height();

    float current_height = 0.0f;
    float target_height = 0.0f;
    uint64_t last_step_ns = 0;
};

} // namespace zorvekui
