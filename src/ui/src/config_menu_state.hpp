// What the options menu's controller, its data models and its event handlers share. UI thread only,
// except where a member says otherwise.
#pragma once

#include "kavrin/renderer/graphics_config.hpp"
#include "uidoc/data_model.hpp"
#include "uidoc/event.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/event_listeners.hpp"
#include "zorvek/ui/core/menu_controller.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace uidoc {
class Context;
}

namespace zorvekui {

struct ConfigMenuState {
    // The graphics tab's working copy; it reaches the renderer only when applied.
    kavrin::renderer::GraphicsConfig edited_graphics_config;
    // Whether the copy was ever taken from the renderer's settings (it is all zero before).
    bool edited_graphics_config_filled = false;
    uidoc::DataModelHandle nav_help_model, general_model, controls_model, graphics_model, sound_options_model,
        debug_model;
    // Whose bindings the controls tab shows.
    zorvek::InputDevice controls_device = zorvek::InputDevice::Controller;
    // The row of the shown tab the pointer is on, -1 for none; one for the four option tabs.
    int cur_config_index = -1;
    // The controls tab's row, -1 for none.
    int cur_input_row = -1;
    bool controller_active = true;
    bool msaa2x_supported = false, msaa4x_supported = false, msaa8x_supported = false;
    bool sample_positions_supported = false;
    ContextId context = ContextId::none();
};
ConfigMenuState& config_menu_state();
// The debug tab as the program starts: every area's name, indices 0, area 0's scene names and its
// first scene's entrance names.
DebugTabState make_debug_tab_state();

// Marks the variables of one model; nothing while the model does not exist.
void mark_dirty(uidoc::DataModelHandle& model, std::initializer_list<std::string_view> variables);
// The renderer's settings into the edited copy.
void take_current_graphics_config();
// The edited copy to the renderer, after marking "options_changed".
void apply_graphics_options();
// The support flags from the highest multisampling level (0 none, 1 2x, 2 4x, 3 8x) and whether
// sample positions can be set; then the renderer's settings into the edited copy, every graphics
// variable marked.
void take_graphics_capabilities(int max_msaa, bool sample_positions);

class ConfigMenu final : public MenuController {
public:
    ~ConfigMenu() override;
    void load_document() override;
    void register_events(UiEventListenerInstancer& instancer) override;
    void make_bindings(uidoc::Context& context) override;

    // Each makes one model in the context and keeps its handle; std::runtime_error when the engine
    // refuses the model.
    void make_nav_help_bindings(uidoc::Context& context);
    void make_general_bindings(uidoc::Context& context);
    void make_controls_bindings(uidoc::Context& context);
    void make_graphics_bindings(uidoc::Context& context);
    void make_sound_bindings(uidoc::Context& context);
    void make_debug_bindings(uidoc::Context& context);
    // The row index and its event, bound into the general, graphics, sound and debug models.
    static void bind_config_list_events(uidoc::DataModelConstructor& constructor);

private:
    // Ignores every event but a change of tab.
    class ConfigTabsetListener final : public uidoc::EventListener {
    public:
        void process_event(uidoc::Event& event) override;
    };
    ConfigTabsetListener tabset_listener;
};

// The named event handlers the document's attributes call.
void on_apply_options(const std::string& argument, uidoc::Event& event);
void on_config_keydown(const std::string& argument, uidoc::Event& event);
void on_close_config_menu_backdrop(const std::string& argument, uidoc::Event& event);
void on_close_config_menu(const std::string& argument, uidoc::Event& event);
void on_open_quit_game_prompt(const std::string& argument, uidoc::Event& event);
void on_toggle_input_device(const std::string& argument, uidoc::Event& event);
void on_area_index_changed(const std::string& argument, uidoc::Event& event);
void on_scene_index_changed(const std::string& argument, uidoc::Event& event);
void on_do_warp(const std::string& argument, uidoc::Event& event);
void on_set_time(const std::string& argument, uidoc::Event& event);

// The game options' listener: marks which option changed, on any thread; the frame start then
// marks their variables in the models (mark_changed_options).
void note_option_changed(std::string_view key);
void mark_changed_options();

} // namespace zorvekui
