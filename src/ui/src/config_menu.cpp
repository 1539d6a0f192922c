/*
 * Keeps the options menu's state in one process-wide object and connects it to the document, the
 * settings and the renderer. Graphics settings exist twice: the renderer's current ones and an
 * edited copy here, which reaches the renderer on apply and is compared with it on closing.
 * Changes go into the state first, then the affected model variables are marked dirty so the
 * document reads them again. The context id is set by load_document and cleared with the model
 * handles in the menu's destructor, while the state object itself lives on. Calls from other
 * threads are posted to the UI thread.
 */
#include "config_menu_state.hpp"
#include "lumarc/lumarc_context.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/debug_warp_table.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/mod_menu.hpp"
#include "zorvek/ui/prompts.hpp"

namespace zorvekui {

namespace {

// The controls model's variables the end of a scan changes, and the help texts that name bindings.
void mark_scan_ended() {
    ConfigMenuState& state = config_menu_state();
    mark_dirty(state.controls_model, {"inputs", "active_binding_input", "active_binding_slot"});
    mark_dirty(state.nav_help_model, {"nav_help__accept", "nav_help__exit"});
    mark_dirty(state.graphics_model, {"gfx_help__apply"});
}

// The common end of closing, reached directly when no graphics edits are pending, else from either
// button of the prompt. With the configuration sub-menu shown, only that context is hidden and the
// options menu's own is left alone. The launcher's getter is optional in the startup, hence the
// null check.
void finish_closing() {
    zorvek::save_config();
    const ContextId sub_menu = get_config_sub_menu_context_id();
    hide_context(is_context_shown(sub_menu) ? sub_menu : get_config_context_id());
    if (!zorvek::is_game_started() && ui_startup().get_launcher_context_id != nullptr)
        show_context(ui_startup().get_launcher_context_id());
}

// Posts the call to the UI thread; without a UI, runs `without_ui` instead.
template <void (*on_ui_thread)(), void (*without_ui)()>
void posted() {
    // A false return means that no UI took the task, so the fallback runs at once on the calling
    // thread.
    if (!post_ui_task(on_ui_thread))
        without_ui();
}

} // namespace

// Built at the first call and kept until the process ends, so it outlasts each ConfigMenu;
// whatever belongs to one UI has to be reset in that class's destructor.
ConfigMenuState& config_menu_state() {
    static ConfigMenuState state;
    return state;
}

void mark_dirty(uidoc::DataModelHandle& model, std::initializer_list<std::string_view> variables) {
    for (std::string_view variable : variables)
        model.dirty_variable(variable);
}

// Overwrites the edited copy, so edits not yet applied are lost. The flag records that the copy
// now holds real settings, which toggle_fullscreen checks before applying it.
void take_current_graphics_config() {
    ConfigMenuState& state = config_menu_state();
    state.edited_graphics_config = kavrin::renderer::get_graphics_config();
    state.edited_graphics_config_filled = true;
}

void apply_graphics_options() {
    ConfigMenuState& state = config_menu_state();
    mark_dirty(state.graphics_model, {"options_changed"});
    kavrin::renderer::set_graphics_config(state.edited_graphics_config);
}

ConfigMenu::~ConfigMenu() {
    // The models die with the engine's context, right after the menu.
    zorvek::set_option_changed_listener(nullptr);
    // The state outlives the engine's models, so handles left here would refer to destroyed ones
    // at the next UI start. The edited graphics settings and their filled flag are kept.
    ConfigMenuState& state = config_menu_state();
    for (uidoc::DataModelHandle* handle :
         {&state.nav_help_model, &state.general_model, &state.controls_model, &state.graphics_model,
          &state.sound_options_model, &state.debug_model})
        *handle = {};
    state.context = ContextId::none();
}

void ConfigMenu::load_document() {
    // The context must be stored before the two steps below: the first update_mod_list builds the
    // mod menu inside this loaded document, and get_config_tabset finds the tab set through the
    // stored id.
    config_menu_state().context = create_context_from_file(zorvek::get_asset_path("config_menu.rml"));
    update_mod_list(false);
    if (uidoc::ElementTabSet* tabset = get_config_tabset())
        tabset->add_event_listener(uidoc::EventId::TabChange, &tabset_listener);
}

void ConfigMenu::register_events(UiEventListenerInstancer& instancer) {
    instancer.register_event("apply_options", on_apply_options);
    instancer.register_event("config_keydown", on_config_keydown);
    instancer.register_event("close_config_menu_backdrop", on_close_config_menu_backdrop);
    instancer.register_event("close_config_menu", on_close_config_menu);
    instancer.register_event("open_quit_game_prompt", on_open_quit_game_prompt);
    instancer.register_event("toggle_input_device", on_toggle_input_device);
    instancer.register_event("area_index_changed", on_area_index_changed);
    instancer.register_event("scene_index_changed", on_scene_index_changed);
    instancer.register_event("do_warp", on_do_warp);
    instancer.register_event("set_time", on_set_time);
}

void ConfigMenu::make_bindings(uidoc::Context& context) {
    make_nav_help_bindings(context);
    make_general_bindings(context);
    make_controls_bindings(context);
    make_graphics_bindings(context);
    make_sound_bindings(context);
    make_debug_bindings(context);
    // Set once all models are bound and removed in the destructor before the handles are cleared,
    // so option changes are reported only while the handles are filled.
    zorvek::set_option_changed_listener(note_option_changed);
}

void ConfigMenu::ConfigTabsetListener::process_event(uidoc::Event& event) {
    if (event.id() != uidoc::EventId::TabChange)
        return;
    constexpr int mods_tab = 4;
    // A missing parameter reads as -1 and is handled like any tab other than mods.
    if (event.parameter_int("tab_index", -1) == mods_tab) {
        update_mods_tab_navigation();
        return;
    }
    // Leaving the mods tab gives the tab buttons their own way down again.
    uidoc::ElementTabSet* tabset = get_config_tabset();
    if (tabset == nullptr)
        return;
    for (size_t i = 0; i < tabset->child_count(); ++i) {
        uidoc::Element* tabs = tabset->child(i);
        if (tabs->id() != "tabs")
            continue;
        for (size_t j = 0; j < tabs->child_count(); ++j)
            tabs->child(j)->set_property(
                uidoc::PropertyId::NavDown,
                uidoc::Property::keyword_value(uidoc::keyword_index(uidoc::PropertyId::NavDown, "auto")));
        // Only the first child named "tabs" holds the buttons, so the search ends here.
        return;
    }
}

std::unique_ptr<MenuController> create_config_menu() {
    return std::make_unique<ConfigMenu>();
}

ContextId get_config_context_id() {
    return config_menu_state().context;
}

// Closes the context the calling thread has open, looks up the element, then opens that context
// again, so the caller's state is unchanged. The cast also gives null when the element is missing
// or of another type.
uidoc::ElementTabSet* get_config_tabset() {
    ContextId menu = get_config_context_id();
    if (!menu.exists())
        return nullptr;
    ContextId reopen = try_close_current_context();
    uidoc::Document* document = menu.get_document();
    auto* tabset = dynamic_cast<uidoc::ElementTabSet*>(document->get_element_by_id("config_tabset"));
    if (!(reopen == ContextId::none()))
        reopen.open();
    return tabset;
}

void set_config_tab(int tab) {
    if (uidoc::ElementTabSet* tabset = get_config_tabset())
        tabset->set_active_tab(zorvek::config_tab_index(tab));
}

// Returns as soon as the prompt is open; the menu stays until a button's action calls
// finish_closing. Discard is the cancel action and has the focus, so a prompt that replaces this
// one also discards the edits and closes the menu.
void close_config_menu() {
    ConfigMenuState& state = config_menu_state();
    if (state.edited_graphics_config.same_settings(kavrin::renderer::get_graphics_config())) {
        finish_closing();
        return;
    }
    open_choice_prompt(
        "Graphics options have changed", "Would you like to apply or discard the changes?", "Apply",
        "Discard",
        [] {
            // Read when the button is pressed, not when the prompt opened, so the edited copy as
            // it is then gets applied.
            ConfigMenuState& state = config_menu_state();
            kavrin::renderer::set_graphics_config(state.edited_graphics_config);
            state.graphics_model.dirty_all_variables();
            finish_closing();
        },
        [] {
            take_current_graphics_config();
            config_menu_state().graphics_model.dirty_all_variables();
            finish_closing();
        },
        ButtonStyle::Success, ButtonStyle::Danger, true, "config__close-menu-button");
}

void toggle_fullscreen() {
    ConfigMenuState& state = config_menu_state();
    // Before the menu took the renderer's settings, the copy is all zero: applying it would reset
    // every graphics setting.
    if (!state.edited_graphics_config_filled)
        take_current_graphics_config();
    using kavrin::renderer::WindowMode;
    WindowMode& mode = state.edited_graphics_config.wm_option;
    // Any mode other than Windowed turns into Windowed. The next line applies the whole copy, so
    // other pending edits, such as a changed multisampling choice, take effect with it.
    mode = mode == WindowMode::Windowed ? WindowMode::Fullscreen : WindowMode::Windowed;
    kavrin::renderer::set_graphics_config(state.edited_graphics_config);
    mark_dirty(state.graphics_model, {"wm_option"});
}

void apply_scanned_input(zorvek::InputField binding) {
    zorvek::apply_scanned_input(binding.packed());
    mark_scan_ended();
}

void cancel_scanning_input() {
    zorvek::cancel_rebinding();
    mark_scan_ended();
}

void set_controller_active(bool active) {
    ConfigMenuState& state = config_menu_state();
    // An unchanged flag leaves the models alone, so repeated calls cause no needless refresh of
    // the help texts.
    if (active == state.controller_active)
        return;
    state.controller_active = active;
    mark_dirty(state.nav_help_model, {"nav_help__navigate", "nav_help__accept", "nav_help__exit"});
    mark_dirty(state.graphics_model, {"gfx_help__apply"});
}

void take_graphics_capabilities(int max_msaa, bool sample_positions) {
    ConfigMenuState& state = config_menu_state();
    // max_msaa is a step, not a sample count: 2 allows 2x and 4x but not 8x, and 0 allows none.
    state.msaa2x_supported = max_msaa > 0;
    state.msaa4x_supported = max_msaa >= 2;
    state.msaa8x_supported = max_msaa >= 3;
    state.sample_positions_supported = sample_positions;
    take_current_graphics_config();
    state.graphics_model.dirty_all_variables();
}

void sync_graphics_options() {
    take_graphics_capabilities(merva64::renderer::lumarc_max_msaa(),
                               merva64::renderer::lumarc_sample_positions_supported());
}

// Both indices are checked before either list is touched, so the two lists always belong to the
// same area and scene. With scene_index 3 in an area of three scenes, the previous names stay. The
// indices themselves are not changed here.
void DebugTabState::update_lists() {
    const auto& table = merva64::debug_warp_table;
    if (area_index < 0 || size_t(area_index) >= table.size())
        return;
    const merva64::WarpArea& area = table[size_t(area_index)];
    if (scene_index < 0 || size_t(scene_index) >= area.scenes.size())
        return;
    scene_names.clear();
    for (const merva64::WarpScene& scene : area.scenes)
        scene_names.emplace_back(scene.name);
    const auto& entrances = area.scenes[size_t(scene_index)].entrances;
    entrance_names.assign(entrances.begin(), entrances.end());
}

DebugTabState make_debug_tab_state() {
    DebugTabState initial;
    for (const merva64::WarpArea& area : merva64::debug_warp_table)
        initial.area_names.emplace_back(area.name);
    // Indices start at 0, so this fills the names for the first area's first scene.
    initial.update_lists();
    return initial;
}

DebugTabState& debug_tab_state() {
    static DebugTabState state = make_debug_tab_state();
    return state;
}

void fill_config_menu_startup(UiStartup& startup) {
    // Stores the factory, not a menu, so each UI start can build a fresh ConfigMenu.
    startup.menus.push_back(create_config_menu);
    startup.get_config_context_id = get_config_context_id;
    startup.get_config_sub_menu_context_id = get_config_sub_menu_context_id;
    startup.frame_start = mark_changed_options;
    startup.set_controller_active = set_controller_active;
    startup.apply_scanned_input = apply_scanned_input;
}

void fill_config_menu_services(zorvek::UiServices& services) {
    // The graphics thread's refresh and the main thread's calls change the menu's state and models,
    // which the UI thread uses without a lock: they run as the next frame's tasks. The prompt opens
    // there too, so a prompt never waits for the UI mutex while a pressed prompt button holds it.
    services.gfx_init = posted<sync_graphics_options, sync_graphics_options>;
    // Without a UI nobody can be asked, so the program quits directly.
    services.open_quit_game_prompt = posted<merva64::open_quit_game_prompt, zorvek::quit>;
    // Without a UI only the scan is cancelled, with no model variables to mark.
    services.cancel_scanning_input = posted<cancel_scanning_input, zorvek::cancel_rebinding>;
    services.toggle_fullscreen = posted<toggle_fullscreen, toggle_fullscreen>;
}

} // namespace zorvekui

namespace merva64 {

// The empty cancel action means Cancel just hides the prompt. It also has the focus, so a hasty
// confirm press keeps the program running.
void open_quit_game_prompt() {
    zorvekui::open_choice_prompt("Are you sure you want to quit?",
                                 "Any progress since your last save will be lost.", "Quit", "Cancel",
                                 zorvek::quit, {}, zorvekui::ButtonStyle::Danger,
                                 zorvekui::ButtonStyle::Tertiary, true, "config__quit-game-button");
}

} // namespace merva64
