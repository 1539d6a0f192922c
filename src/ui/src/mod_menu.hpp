// The mod menu's classes (the public side is zorvek/ui/mod_menu.hpp). UI thread only.
//
// The menu is built at the first update_mod_list, which the configuration menu makes once its
// document is loaded.
#pragma once

#include "config_sub_menu.hpp"
#include "mod_details_panel.hpp"
#include "mod_entries.hpp"
#include "zorvek/mods/manifest.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorvekui {

class ModMenu : public Element {
public:
    explicit ModMenu(Element* parent);
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "ModMenu"; }

    void refresh_mods(bool rescan);
    void create_mod_list();
    void mod_selected(int32_t index);
    void mod_dragged(uint32_t index, const EventDrag& drag);
    void open_install_dialog();
    void open_mods_folder();
    void mod_configure_requested();
    bool handle_special_config_options(const zorvek::mods::ConfigOption& option,
                                       const zorvek::mods::ConfigValueVariant& value);
    void mod_config_option_changed(const std::string& option_id, uint32_t value);
    void mod_config_option_changed(const std::string& option_id, double value);
    void mod_config_option_changed(const std::string& option_id, const std::string& value);

    void request_refresh(bool rescan);

    // For the tab headers' navigation and the tests.
    const std::vector<ModEntryButton*>& get_entries() const { return entries; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers; }
    const std::vector<zorvek::mods::ModDetails>& get_mod_details() const { return mod_details; }
    int32_t get_selected_index() const { return selected_index; }
    ModDetailsPanel* get_details_panel() const { return details_panel; }
    ConfigSubMenu* get_config_sub_menu() const { return config_sub_menu; }
    Button* get_install_button() const { return install_button; }
    Button* get_refresh_button() const { return refresh_button; }
    Button* get_open_folder_button() const { return open_folder_button; }
    Element* get_body() const { return body; }
    Element* get_no_mods_container() const { return no_mods_container; }
    ModEntryView* get_drag_view() const { return drag_view; }
    uint32_t get_drop_index() const { return drop_index; }

private:
    // The selected mod, or null when the selection names no mod of the current list.
    const zorvek::mods::ModDetails* selected_mod() const;
    bool is_in_use(const std::string& mod_id) const;
    void show_entry(size_t index);
    void load_config_sub_menu();

    Element* body;
    Element* list_column;
    ScrollContainer* list;
    ModDetailsPanel* details_panel;
    Element* no_mods_container;
    Element* footer;
    Button* install_button;
    Button* refresh_button;
    Button* open_folder_button;
    int32_t selected_index = -1;
    std::vector<ModEntryButton*> entries;
    std::vector<ModEntrySpacer*> spacers;
    std::vector<float> entry_midlines;
    ModEntryView* drag_view;
    float drag_start_x = 0, drag_start_y = 0;
    float drag_view_left = 0, drag_view_top = 0;
    uint32_t drop_index = 0;
    std::vector<zorvek::mods::ModDetails> mod_details;
    std::unordered_set<std::string> loaded_thumbnails;
    std::string mod_game_id;
    bool refresh_requested = false;
    bool rescan_requested = false;
    ConfigSubMenu* config_sub_menu = nullptr;
};

// The one of the loaded documents is the mod menu the program's functions reach.
class ElementModMenu : public MenuHoldingElement<ModMenu> {
public:
    explicit ElementModMenu(std::string tag);
    ~ElementModMenu() override;
    // Built at the first call, which needs this element's context open on the thread.
    ModMenu* get_mod_menu() { return held_menu(); }
};

// The context whose document holds the mod menu (the configuration menu's); none without one.
ContextId get_mod_menu_context_id();

} // namespace zorvekui
