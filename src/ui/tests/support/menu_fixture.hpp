// Test support: the menus over a real mod registry. A fresh data folder whose mods are zip packages
// written by Python's zipfile, a working folder whose assets/ is the project's, and the UI driven
// by the hook driver on a fake clock, with a stand-in of the configuration menu's document.
#pragma once

#include "config_menu_stand_in.hpp"
#include "hook_driver.hpp"
#include "mod_menu.hpp"
#include "test_files.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "uidoc/element.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/testing/clock.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/menus.hpp"
#include "zorvek/ui/mod_menu.hpp"
#include "zorvek/ui/prompts.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zorvekui::testing {

inline uint64_t menu_clock_ns = 0;

class MenuFixture : public ::testing::Test {
protected:
    MenuFixture() {
        set_ui_clock([] { return menu_clock_ns; });
        menu_clock_ns = 1'000'000'000;
        zorvek::mods::close_mods();
        zorvek::set_data_folder_path(data.path());
        zorvek::mods::register_mod_game("kx64");
        zorvek::mods::prepare_mod_folders();
        std::filesystem::create_directory_symlink(ZORVEK_SOURCE_ASSETS, work / "assets");
        zorvek::mods::testing::write_file(work / "config_menu.rml", config_menu_stand_in);
        previous_folder = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
    }
    ~MenuFixture() override {
        if (ui) {
            close_prompt();
            ui.reset();
        }
        set_ui_startup({});
        set_ui_clock(nullptr);
        zorvek::game_status().store(0);
        zorvek::mods::flush_mod_config_saves();
        zorvek::mods::close_mods();
        std::filesystem::current_path(previous_folder);
    }

    // The menus as the program builds them, but for the launcher (tests that want it add it).
    void start_ui(std::vector<MenuFactory> menus = {}) {
        UiStartup startup;
        startup.menus = std::move(menus);
        startup.elements = menu_custom_elements();
        startup.after_documents = init_prompt_context;
        set_ui_startup(std::move(startup));
        ui.emplace();
        config = create_context_from_file(work / "config_menu.rml");
        update_mod_list(false);
        show_context(config);
        // The mods tab, whose panel is the only one displayed then.
        dynamic_cast<uidoc::ElementTabSet&>(*config.get_document()->get_element_by_id("config_tabset"))
            .set_active_tab(4);
        frame();
    }

    // The menus as the program makes them (the launcher shown first), the real configuration menu
    // in place of the stand-in.
    void start_program_menus() {
        set_ui_startup(menu_startup());
        ui.emplace();
        config = get_config_context_id();
        frame();
        frame();
    }

    // A mod package in the mods folder; `extra` joins its manifest (game "kx64", version 1.0.0).
    void add_mod(const std::string& id, nlohmann::json extra = nlohmann::json::object(),
                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
        write_mod(data / "mods" / (id + ".nzm"), id, std::move(extra), files);
    }
    static void write_mod(const std::filesystem::path& path, const std::string& id,
                          nlohmann::json extra = nlohmann::json::object(),
                          const std::vector<std::pair<std::string, std::string>>& files = {}) {
        extra.emplace("game_id", "kx64");
        std::vector<std::pair<std::string, std::string>> entries{
            {"mod.json", zorvek::mods::testing::manifest_json(id, extra).dump()}};
        entries.insert(entries.end(), files.begin(), files.end());
        zorvek::mods::testing::make_stored_zip(path, entries);
    }

    // Scans the mods folder and lists what it found, as "Refresh" does.
    void rescan() {
        update_mod_list(true);
        frame();
    }

    void frame(std::initializer_list<SDL_Event> events = {}) {
        for (const SDL_Event& event : events)
            queue_event(event);
        ui->frame();
    }
    // Moves the fake clock, then draws a frame.
    void frame_after_ms(uint64_t ms) {
        menu_clock_ns += ms * 1'000'000;
        frame();
    }

    // The work with the configuration menu's context open on the test's thread.
    template <typename Work>
    auto in_menu(Work&& work) {
        config.open();
        struct Closer {
            ContextId id;
            ~Closer() { id.close(); }
        } closer{config};
        return work(*menu());
    }
    ModMenu* menu() {
        auto* element = dynamic_cast<ElementModMenu*>(find_tag(*config.get_document(), "zorvek-mod-menu"));
        return element == nullptr ? nullptr : element->get_mod_menu();
    }
    static uidoc::Element* find_tag(uidoc::Element& element, std::string_view tag) {
        if (element.tag() == tag)
            return &element;
        for (size_t i = 0; i < element.child_count(); ++i) {
            if (uidoc::Element* found = find_tag(*element.child(i), tag))
                return found;
        }
        return nullptr;
    }
    // A left press and release at the middle of the element, in two frames.
    void click(uidoc::Element& element) {
        const auto x = int32_t(element.absolute_left() + element.box().width / 2);
        const auto y = int32_t(element.absolute_top() + element.box().height / 2);
        frame({mouse_motion(x, y), mouse_button(SDL_BUTTON_LEFT, true)});
        frame({mouse_button(SDL_BUTTON_LEFT, false)});
    }
    static std::string text_of(const Element* element) { return element->get_rml_element()->text_content(); }
    // A navigation property as written: "#id", a selector, "auto", "none", or "" when unset.
    static std::string nav(const uidoc::Element& element, uidoc::PropertyId direction) {
        const uidoc::Property* property = element.local_property(direction);
        if (property == nullptr)
            return "";
        if (property->unit == uidoc::Unit::String)
            return property->text;
        return property->keyword == uidoc::keyword_index(uidoc::PropertyId::NavUp, "auto") ? "auto" : "none";
    }
    static std::string nav(const Element* element, uidoc::PropertyId direction) {
        return nav(*element->get_rml_element(), direction);
    }

    zorvek::mods::testing::TempDir data;
    zorvek::mods::testing::TempDir work;
    std::filesystem::path previous_folder;
    std::optional<HookDriver> ui;
    ContextId config = ContextId::none();
};

} // namespace zorvekui::testing
