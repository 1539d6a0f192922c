// The mod menu over the real registry and mod packages written by Python's zipfile: the list and
// its selection, the details panel, the configuration sub-menu, and reordering by dragging with
// synthetic pointer input.
#include "menu_fixture.hpp"
#include "zorvek/mods/manifest.hpp"

#include <gmock/gmock.h>

namespace zorvekui {
namespace {

using namespace zorvekui::testing;
using nlohmann::json;
using uidoc::PropertyId;

using ModMenuTest = MenuFixture;

// Reads the names from the elements on screen instead of the mod data, so stale rows or names
// parsed as markup show up. The child path follows the entry's layout and has to change with it.
std::vector<std::string> entry_names(ModMenu& menu) {
    std::vector<std::string> names;
    for (ModEntryButton* entry : menu.get_entries())
        names.push_back(entry->get_rml_element()->child(0)->child(1)->child(0)->text_content());
    return names;
}

// Returns the keyword's index, to be compared with the constants below, which are looked up by
// name in the same property's keywords.
uint32_t display_of(const Element* element) {
    return uint32_t(element->get_rml_element()->property(PropertyId::Display).keyword);
}
const uint32_t display_none = uint32_t(uidoc::keyword_index(PropertyId::Display, "none"));
const uint32_t display_flex = uint32_t(uidoc::keyword_index(PropertyId::Display, "flex"));
const uint32_t display_block = uint32_t(uidoc::keyword_index(PropertyId::Display, "block"));

TEST_F(ModMenuTest, ThreeModsAreListedInLoadOrderAndTheFirstIsSelectedAndShown) {
    // The name mixes a tag, an entity and double braces: each must appear literally and not be
    // taken as markup, an escape or a data binding.
    add_mod("alpha", {{"display_name", "Alpha <b>&amp; {{x}}"},
                      {"short_description", "First"},
                      {"description", "Long <i>text</i> & more"},
                      {"authors", {"Ann", "Bo", "Cy"}},
                      {"version", "1.2.3-beta"}});
    add_mod("beta", {{"authors", {"Dee"}}});
    add_mod("gamma", {{"authors", json::array()}});
    start_ui();
    rescan();
    in_menu([&](ModMenu& menu) {
        // The expected order comes from the registry, so the test does not assume that mods load
        // in the order they were added.
        const std::vector<zorvek::mods::ModDetails> order = zorvek::mods::get_mod_details("kx64");
        ASSERT_EQ(menu.get_entries().size(), 3u);
        std::vector<std::string> expected;
        for (const auto& mod : order)
            expected.push_back(mod.display_name);
        EXPECT_EQ(entry_names(menu), expected);
        // There is a gap before each entry and one after the last, so three entries need four
        // spacers.
        EXPECT_EQ(menu.get_spacers().size(), 4u);
        EXPECT_EQ(menu.get_selected_index(), 0);
        EXPECT_TRUE(menu.get_entries()[0]->get_view()->is_style_enabled("checked"));
        EXPECT_FALSE(menu.get_entries()[1]->get_view()->is_style_enabled("checked"));
        EXPECT_EQ(display_of(menu.get_body()), display_flex);
        EXPECT_EQ(display_of(menu.get_no_mods_container()), display_none);

        // Every header of the mods tab's set leads down to the first entry.
        const std::string first = "#" + menu.get_entries()[0]->get_id();
        for (const char* header : {"tab_general", "tab_mods", "tab_debug"})
            EXPECT_EQ(nav(*config.get_document()->get_element_by_id(header), PropertyId::NavDown), first);
        // The way back is not symmetric: three headers lead down to the first entry, but up from
        // it goes to the mods tab, the one whose page this is.
        EXPECT_EQ(nav(menu.get_entries()[0], PropertyId::NavUp), "#tab_mods");
        EXPECT_EQ(nav(menu.get_entries()[2], PropertyId::NavDown), "#" + menu.get_install_button()->get_id());
    });

    // The panel shows each mod's own lines: versions with their suffix, the authors line in its
    // three forms, and the manifest's texts as they are.
    struct Shown {
        std::string id, name, version, authors, description;
    };
    // Three authors are joined with commas, one stands alone, and an empty list leaves the bare
    // label without a trailing space. A mod with no description gives an empty text.
    const Shown shown[] = {
        {"alpha", "Alpha <b>&amp; {{x}}", "1.2.3-beta", "Authors: Ann, Bo, Cy", "Long <i>text</i> & more"},
        {"beta", "beta name", "1.0.0", "Authors: Dee", ""},
        {"gamma", "gamma name", "1.0.0", "Authors:", ""},
    };
    for (const Shown& mod : shown) {
        SCOPED_TRACE(mod.id);
        in_menu([&](ModMenu& menu) {
            const auto& details = menu.get_mod_details();
            // The position is looked up by id because the rows above are not necessarily in load
            // order, while mod_selected() takes an index into the menu's list.
            const auto found = std::find_if(details.begin(), details.end(),
                                            [&](const auto& d) { return d.mod_id == mod.id; });
            menu.mod_selected(int32_t(found - details.begin()));
        });
        frame();
        in_menu([&](ModMenu& menu) {
            // The panel's first child is the header, whose second child holds the name and
            // version; its second child is the body with the authors line and the description.
            uidoc::Element& panel = *menu.get_details_panel()->get_rml_element();
            uidoc::Element& header = *panel.child(0);
            EXPECT_EQ(header.child(1)->child(0)->text_content(), mod.name);
            EXPECT_EQ(header.child(1)->child(1)->text_content(), mod.version);
            uidoc::Element& body = *panel.child(1);
            EXPECT_EQ(body.child(0)->text_content(), mod.authors);
            EXPECT_EQ(body.child(1)->text_content(), mod.description);
        });
    }
}

TEST_F(ModMenuTest, WithoutModsTheMenuSaysSoAndASelectionLeftFromBeforeCountsAsNone) {
    // The mod has an option, so its configuration could be opened while it was installed. That
    // gives the request made after its removal something to go wrong with.
    add_mod("lonely", {{"config_schema", {{"options", {{{"id", "o"}, {"name", "O"}, {"type", "String"}}}}}}});
    start_ui();
    rescan();
    in_menu([](ModMenu& menu) { EXPECT_EQ(menu.get_selected_index(), 0); });
    // Index 0 was selected when the file went away. After the rescan that index has no mod behind
    // it, and the menu must treat it as no selection.
    std::filesystem::remove(data / "mods" / "lonely.nzm");
    rescan();
    in_menu([&](ModMenu& menu) {
        EXPECT_TRUE(menu.get_entries().empty());
        EXPECT_EQ(display_of(menu.get_body()), display_none);
        EXPECT_EQ(display_of(menu.get_no_mods_container()), display_flex);
        EXPECT_EQ(nav(menu.get_install_button(), PropertyId::NavUp), "#tab_mods");
        // Without entries there is no element id to point to, so the tab's downward navigation
        // must fall back to auto and not keep the id of the removed entry.
        EXPECT_EQ(nav(*config.get_document()->get_element_by_id("tab_mods"), PropertyId::NavDown), "auto");
        // The panel's callbacks find no mod: nothing is enabled, no sub-menu opens.
        menu.mod_configure_requested();
        // The event is handed to the toggle directly, so its callback is tried even though no mod
        // is there to be switched.
        menu.get_details_panel()->get_enable_toggle()->handle_event({EventType::Click, EventClick{0, 0}});
    });
    // A sub-menu opened by mistake would have a frame to appear in before the contexts are
    // checked.
    frame();
    EXPECT_FALSE(is_context_shown(get_config_sub_menu_context_id()));
    EXPECT_TRUE(is_context_shown(config));
    in_menu([](ModMenu& menu) {
        EXPECT_TRUE(menu.get_no_mods_container()->get_rml_element()->text_content().find(
                        "You have no mods. Go get some!") != std::string::npos);
    });
}

TEST_F(ModMenuTest, TogglesFollowAutoEnablingAndTheStartedGame) {
    add_mod("lib", {{"short_description", "needed"}});
    add_mod("user", {{"dependencies", {"lib:1.0.0"}}});
    // Code content cannot be switched while the game runs.
    add_mod("fixed", {}, {{"mod_syms.bin", "symbols"}, {"mod_binary.bin", "code"}});
    start_ui();
    rescan();
    // lib is switched off before user is switched on, so if it ends up enabled, that is due to
    // user's dependency and not to its earlier state.
    zorvek::mods::enable_mod("lib", false);
    zorvek::mods::enable_mod("user", true);
    zorvek::mods::enable_mod("fixed", true);
    // The calls above changed the registry without going through the menu, so the menu has to be
    // brought up to date before its toggles are read.
    update_mod_list(false);
    frame();
    // Selects by id, since the load order is not assumed, and draws a frame so the panel shows the
    // new mod. An unknown id leaves the selection as it was.
    auto select = [&](const std::string& id) {
        in_menu([&](ModMenu& menu) {
            const auto& details = menu.get_mod_details();
            for (size_t i = 0; i < details.size(); ++i) {
                if (details[i].mod_id == id)
                    menu.mod_selected(int32_t(i));
            }
        });
        frame();
    };
    select("lib");
    in_menu([](ModMenu& menu) {
        ModDetailsPanel& panel = *menu.get_details_panel();
        // Checked but not enabled: lib is in use because user needs it, so it cannot be switched
        // off here, and the note tells the player why.
        EXPECT_TRUE(panel.get_enable_toggle()->is_checked());
        EXPECT_FALSE(panel.get_enable_toggle()->is_enabled());
        EXPECT_EQ(display_of(menu.get_details_panel()), display_flex);
        uidoc::Element& note = *panel.get_rml_element()->child(2)->child(0)->child(1);
        EXPECT_EQ(note.text_content(), "A currently enabled mod requires this mod");
        EXPECT_EQ(uint32_t(note.property(PropertyId::Display).keyword), display_block);
        // No options and no toggle: nothing to the right, and the footer leads back to the tabs.
        EXPECT_EQ(nav(menu.get_entries()[size_t(menu.get_selected_index())], PropertyId::NavRight), "none");
        EXPECT_EQ(nav(menu.get_refresh_button(), PropertyId::NavUp), "#tab_mods");
    });

    select("fixed");
    in_menu([](ModMenu& menu) {
        ModDetailsPanel& panel = *menu.get_details_panel();
        // Nothing depends on this mod and the game has not started, so its toggle works. That
        // makes the running game the reason when the same toggle is disabled further down.
        EXPECT_TRUE(panel.get_enable_toggle()->is_enabled());
        EXPECT_EQ(nav(menu.get_entries()[size_t(menu.get_selected_index())], PropertyId::NavRight),
                  "#" + panel.get_enable_toggle()->get_id());
        EXPECT_EQ(nav(panel.get_enable_toggle(), PropertyId::NavRight), "none");
        EXPECT_EQ(nav(panel.get_enable_toggle(), PropertyId::NavLeft),
                  "#" + menu.get_entries()[size_t(menu.get_selected_index())]->get_id());
    });
    // Once the game runs, a mod that cannot be toggled while it runs, installing and refreshing stop.
    zorvek::game_status().store(1);
    // Storing the status does not by itself redraw anything; the menu is updated and a frame drawn
    // so that the buttons follow it.
    update_mod_menu();
    frame();
    in_menu([](ModMenu& menu) {
        EXPECT_FALSE(menu.get_details_panel()->get_enable_toggle()->is_enabled());
        EXPECT_FALSE(menu.get_install_button()->is_enabled());
        EXPECT_FALSE(menu.get_refresh_button()->is_enabled());
        // Opening the folder does not change the mods in use, so this button stays available while
        // its neighbours are disabled.
        EXPECT_TRUE(menu.get_open_folder_button()->is_enabled());
    });
}

TEST_F(ModMenuTest, TheToggleEnablesTheModAndDimsTheEntriesOfModsNotInUse) {
    add_mod("solo");
    start_ui();
    rescan();
    in_menu([](ModMenu& menu) {
        Toggle& toggle = *menu.get_details_panel()->get_enable_toggle();
        // Whether a new mod starts enabled is not assumed: the click must turn the state round,
        // whichever it was.
        const bool was = toggle.is_checked();
        toggle.handle_event({EventType::Click, EventClick{0, 0}});
        EXPECT_EQ(zorvek::mods::is_mod_enabled("solo"), !was);
        const float opacity =
            menu.get_entries()[0]->get_view()->get_rml_element()->property(PropertyId::Opacity).number;
        // The opacity belongs to the state after the click: a mod that was enabled is now off and
        // drawn at 0.5, one that was disabled is now on and drawn at 1.
        EXPECT_FLOAT_EQ(opacity, was ? 0.5f : 1.0f);
    });
}

// Builds one schema option whose texts follow from its id: "speed" gets the name "speed name" and
// the description "speed text". The extra keys are merged last, so they can also replace these
// defaults.
json option(std::string id, std::string type, json extra = json::object()) {
    json value{{"id", id}, {"name", id + " name"}, {"description", id + " text"}, {"type", type}};
    value.update(extra);
    return value;
}

class ConfigSubMenuTest : public MenuFixture {
protected:
    // Installs a single mod, so the first-entry selection is already the right one when the
    // configuration is requested. The sub-menu's context id is read after the frames that follow
    // the request.
    void open_configuration(json options) {
        add_mod("cfg", {{"config_schema", {{"options", options}}}});
        start_ui();
        rescan();
        in_menu([](ModMenu& menu) { menu.mod_configure_requested(); });
        frame();
        frame();
        sub = get_config_sub_menu_context_id();
    }
    // Opens the sub-menu's context around work and closes it afterwards. A failed ASSERT inside a
    // lambda returns from that lambda alone, so the context is still closed.
    template <typename Work>
    void in_sub_menu(Work&& work) {
        sub.open();
        work(*find_sub_menu());
        sub.close();
    }
    // Needs the context to be open, as it reads the document; in_sub_menu() opens it first.
    ConfigSubMenu* find_sub_menu() {
        auto* element =
            dynamic_cast<ElementConfigSubMenu*>(sub.get_document()->get_element_by_id("config_sub_menu"));
        return element->get_config_sub_menu_element();
    }
    // Holds no context until open_configuration() has run, so the sub-menu helpers are of use
    // after that call.
    ContextId sub = ContextId::none();
};

TEST_F(ConfigSubMenuTest, RowsFollowTheSchemaInOrderLeavingOutValuesOfAnotherType) {
    ::testing::internal::CaptureStderr();
    open_configuration(json::array({
        option("speed", "Number", {{"min", 0}, {"max", 1}, {"step", 0.25}, {"default", 0.6}}),
        option("wide", "Number", {{"min", 0}, {"max", 200}, {"step", 0}, {"default", 50}, {"percent", true}}),
        // Same id, another type: the registry answers with the first option's number.
        option("speed", "String", {{"default", "text"}}),
        option("name", "String", {{"default", "<me> & {{you}}"}}),
        option("mode", "Enum", {{"options", {"a", "b", "c"}}, {"default", "c"}}),
        option("_zorvek_texture_pack_enabled", "Enum", {{"options", {"off", "on", "more"}}}),
    }));
    // The warning is printed while the schema is turned into rows or loaded, so the capture began
    // before the mod was added and ends once the sub-menu stands.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed,
                ::testing::HasSubstr("Mod has the special config option id for enabling an HD "
                                     "texture pack (\"_zorvek_texture_pack_enabled\"), but the config "
                                     "option doesn't have exactly 2 values."));
    EXPECT_TRUE(is_context_shown(sub));
    EXPECT_FALSE(is_context_shown(config));
    in_sub_menu([&](ConfigSubMenu& menu) {
        const std::vector<ConfigOptionElement*>& rows = menu.get_rows();
        std::vector<std::string> kinds;
        for (ConfigOptionElement* row : rows)
            kinds.push_back(std::string(row->get_type_name()) + " " + row->id);
        // Six options give five rows: the second "speed" is a String whose stored value is the
        // first one's number, so it is left out. The texture pack option draws a warning but keeps
        // its row.
        EXPECT_EQ(kinds, (std::vector<std::string>{"ConfigOptionSlider speed", "ConfigOptionSlider wide",
                                                   "ConfigOptionTextInput name", "ConfigOptionRadio mode",
                                                   "ConfigOptionRadio _zorvek_texture_pack_enabled"}));
        EXPECT_EQ(text_of(menu.get_title_label()), "cfg name");
        auto* speed = static_cast<ConfigOptionSlider*>(rows[0])->get_slider();
        // The default 0.6 is not on a step of 0.25: 0.6 / 0.25 is 2.4, which rounds to 2 steps,
        // and the slider shows 0.5.
        EXPECT_EQ(std::get<double>(speed->get_input_value()), 0.5);
        // 50 of 0 to 200, the slider's own starting value: its handle still stands at a quarter.
        auto* wide = static_cast<ConfigOptionSlider*>(rows[1])->get_slider();
        uidoc::Element& handle = *wide->get_rml_element()->child(1)->child(0)->child(0);
        EXPECT_FLOAT_EQ(handle.property(PropertyId::Left).number, 25.0f);
        EXPECT_EQ(wide->get_rml_element()->child(0)->text_content(), "50%");
        // The value of an Enum is the position of its choice: "c" is the third of a, b, c, hence
        // 2.
        EXPECT_EQ(std::get<uint32_t>(rows[3]->get_focus_element()->get_input_value()), 2u);
        // A missing attribute is compared as an empty text, so the check fails with a message
        // instead of reading through a null pointer.
        EXPECT_EQ(rows[2]->get_focus_element()->get_rml_element()->attribute("value") != nullptr
                      ? *rows[2]->get_focus_element()->get_rml_element()->attribute("value")
                      : "",
                  "<me> & {{you}}");

        // "Back" leads down to the first control, each control up and down to its neighbours.
        const std::string back = "#" + menu.get_back_button()->get_id();
        EXPECT_EQ(nav(menu.get_back_button(), PropertyId::NavDown),
                  "#" + rows[0]->get_focus_element()->get_id());
        EXPECT_EQ(nav(rows[0]->get_focus_element(), PropertyId::NavUp), back);
        // Starts at 1 so that each step has a row before it: the pairs are 0 and 1, 1 and 2, and
        // so on to the last two rows.
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(nav(rows[i - 1]->get_focus_element(), PropertyId::NavDown),
                      "#" + rows[i]->get_focus_element()->get_id());
        }
    });

    // A change reaches the registry under the row's option id; "Back" returns with "Configure" focused.
    uidoc::Element* first_mode = nullptr;
    uidoc::Element* back = nullptr;
    in_sub_menu([&](ConfigSubMenu& menu) {
        first_mode = menu.get_rows()[3]->get_focus_element()->get_rml_element()->child(0);
        back = menu.get_back_button()->get_rml_element();
    });
    click(*first_mode);
    // The value was 2, from the default "c"; the first choice is 0, so this shows that the click
    // was stored and not that a default was read back.
    EXPECT_EQ(std::get<uint32_t>(zorvek::mods::get_mod_config_value("cfg", "mode")), 0u);
    click(*back);
    EXPECT_FALSE(is_context_shown(sub));
    EXPECT_TRUE(is_context_shown(config));
    in_menu([&](ModMenu& menu) {
        EXPECT_EQ(ui->engine().focus_element(),
                  menu.get_details_panel()->get_configure_button()->get_rml_element());
    });
}

TEST_F(ConfigSubMenuTest, TheDescriptionFollowsTheLastRowHoveredOrFocusedUntilItIsLeft) {
    // The descriptions are "a text" and "b text", as option() makes them, so the label tells which
    // row it is following.
    open_configuration(json::array({option("a", "String"), option("b", "String")}));
    auto description = [&] {
        std::string text;
        in_sub_menu([&](ConfigSubMenu& menu) { text = text_of(menu.get_description_label()); });
        return text;
    };
    // The row pointers are kept for the whole test, which works as long as the sub-menu is not
    // built again in between.
    std::vector<ConfigOptionElement*> rows;
    in_sub_menu([&](ConfigSubMenu& menu) { rows = menu.get_rows(); });
    auto row = [&](size_t index) { return rows.at(index); };
    auto hover = [&](size_t index, bool active) {
        // Sends the hover event to the row itself, without a pointer, so that hovering one row and
        // focusing another can be combined freely.
        in_sub_menu([&](ConfigSubMenu&) {
            row(index)->handle_event({EventType::Hover, EventHover{active}});
        });
        frame();
    };
    hover(0, true);
    EXPECT_EQ(description(), "a text");
    in_sub_menu([&](ConfigSubMenu&) { row(1)->get_focus_element()->focus(); });
    frame();
    EXPECT_EQ(description(), "b text");
    // Row a is left after row b took over, so its leaving must not clear the label. Only when b
    // itself loses focus does the text go.
    hover(0, false);
    EXPECT_EQ(description(), "b text");
    in_sub_menu([&](ConfigSubMenu&) { row(1)->get_focus_element()->blur(); });
    frame();
    EXPECT_EQ(description(), "");
}

// Five mods, each entry 128 dp high (a 120 dp thumbnail and 4 dp of padding) at dp ratio 1.
class ModDragTest : public MenuFixture {
protected:
    void SetUp() override {
        for (const char* id : {"m0", "m1", "m2", "m3", "m4"})
            add_mod(id);
        start_ui();
        rescan();
        // Remembered as the registry gave it at the start, so expected orders are written as
        // positions in this list and not as fixed ids.
        order = ids();
    }
    std::vector<std::string> ids() {
        std::vector<std::string> listed;
        for (const auto& mod : zorvek::mods::get_mod_details("kx64"))
            listed.push_back(mod.mod_id);
        return listed;
    }
    // The mod list file as Python's json reads it.
    std::vector<std::string> mod_list_file_order() {
        // Pending saves are written out first; otherwise the file might still hold the order from
        // before the drop.
        zorvek::mods::flush_mod_config_saves();
        std::string output;
        zorvek::mods::testing::run(
            {"python3", "-c", "import json,sys; print(' '.join(json.load(open(sys.argv[1]))['mod_order']))",
             (data / "mods.json").string()},
            &output);
        std::vector<std::string> listed;
        // The script prints the ids separated by spaces, so reading word by word gives them back;
        // none of the ids used here contains a space.
        std::istringstream words(output);
        for (std::string word; words >> word;)
            listed.push_back(word);
        return listed;
    }
    // Gives whole pixels, as the pointer events take. Positions are those of the current layout,
    // so tests ask for them before the press, while no entry has been lifted out.
    std::array<int32_t, 2> centre_of(size_t entry) {
        std::array<int32_t, 2> point{};
        in_menu([&](ModMenu& menu) {
            uidoc::Element& element = *menu.get_entries()[entry]->get_rml_element();
            point = {int32_t(element.absolute_left() + element.box().width / 2),
                     int32_t(element.absolute_top() + element.box().height / 2)};
        });
        return point;
    }
    void press_at(std::array<int32_t, 2> point) {
        // The motion comes before the button in the same frame, so the press lands on the entry
        // and not where the pointer was last.
        frame({mouse_motion(point[0], point[1]), mouse_button(SDL_BUTTON_LEFT, true)});
    }
    void move_to(int32_t x, int32_t y) { frame({mouse_motion(x, y)}); }
    void release() { frame({mouse_button(SDL_BUTTON_LEFT, false)}); }
    // Returns the height the gap has at this moment of its movement, not the one it is heading
    // for.
    float spacer(size_t index) {
        float height = 0;
        in_menu([&](ModMenu& menu) { height = menu.get_spacers()[index]->get_current_height(); });
        return height;
    }

    std::vector<std::string> order;
};

TEST_F(ModDragTest, TheThirdOfFiveDroppedBelowTheFifthMovesToTheEnd) {
    const auto start = centre_of(2);
    const auto last = centre_of(4);
    press_at(start);
    // Above its own midline: the gap stays where the entry was.
    move_to(start[0] + 2, start[1] - 2);
    in_menu([](ModMenu& menu) {
        EXPECT_EQ(display_of(menu.get_entries()[2]), display_none);
        EXPECT_EQ(display_of(menu.get_drag_view()), display_flex);
        // A drop index names a gap, not an entry: gap 2 lies just before the third entry, which is
        // the lifted one's own place.
        EXPECT_EQ(menu.get_drop_index(), 2u);
    });
    // The entry is 128 dp high, so 100 below its centre is 36 past its lower edge. Beneath the
    // last entry the gap after it is chosen, number 5.
    move_to(last[0], last[1] + 100);
    in_menu([](ModMenu& menu) { EXPECT_EQ(menu.get_drop_index(), 5u); });
    release();
    // Gap 5 is counted with the lifted entry still in the list. Once that entry is taken out from
    // position 2, everything behind it moves up by one, and it lands at position 4.
    const std::vector<std::string> expected{order[0], order[1], order[3], order[4], order[2]};
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(mod_list_file_order(), expected);
    in_menu([&](ModMenu& menu) {
        // The selection goes with the moved mod to its new position instead of staying at index 2.
        EXPECT_EQ(menu.get_selected_index(), 4);
        EXPECT_TRUE(menu.get_entries()[4]->get_view()->is_style_enabled("checked"));
        // This entry was hidden while its mod was being dragged. After the drop the third place
        // belongs to another mod and must be visible again.
        EXPECT_EQ(display_of(menu.get_entries()[2]), display_block);
        EXPECT_EQ(display_of(menu.get_drag_view()), display_none);
        std::vector<std::string> names;
        for (const std::string& id : expected)
            names.push_back(id + " name");
        EXPECT_EQ(entry_names(menu), names);
        // The targets are checked and not the current heights, which may still be shrinking in the
        // frame of the release.
        for (ModEntrySpacer* gap : menu.get_spacers())
            EXPECT_EQ(gap->get_target_height(), 0.0f);
    });
}

TEST_F(ModDragTest, ADropInItsOwnPlaceKeepsTheOrder) {
    const auto start = centre_of(1);
    press_at(start);
    // Ten dp above the centre is still inside the entry, whose half height is 64, so the gap
    // before it is chosen.
    move_to(start[0] + 2, start[1] - 10);
    in_menu([](ModMenu& menu) { EXPECT_EQ(menu.get_drop_index(), 1u); });
    release();
    EXPECT_EQ(ids(), order);
    // The stored list must agree with the registry after a drop that changes nothing, too.
    EXPECT_EQ(mod_list_file_order(), order);
}

TEST_F(ModDragTest, GapsMoveAtAThousandDpASecondAndTurnBackFromWhereTheyAre) {
    const auto start = centre_of(2);
    const auto below = centre_of(3);
    press_at(start);
    move_to(start[0], start[1] - 2);
    EXPECT_EQ(spacer(2), 128.0f); // opened at once where the lifted entry was
    // Just past the midline of the fourth entry the target becomes gap 4, so gap 2 starts to close
    // while gap 4 opens.
    move_to(below[0], below[1] + 10);
    frame_after_ms(32);
    // At 1000 dp a second, 32 ms make 32 dp: the closing gap goes from 128 to 96 and the opening
    // one from 0 to 32. The tolerance leaves room for small timing differences.
    EXPECT_NEAR(spacer(2), 128.0f - 32.0f, 0.5f);
    EXPECT_NEAR(spacer(4), 32.0f, 0.5f);
    // Back over the closing gap: it opens again from its height.
    move_to(start[0], start[1] - 2);
    frame_after_ms(16);
    // 16 ms move each gap by 16 dp from where it stood: 96 grows to 112 and 32 shrinks to 16. A
    // jump to either end would miss both values.
    EXPECT_NEAR(spacer(2), 96.0f + 16.0f, 0.5f);
    EXPECT_NEAR(spacer(4), 16.0f, 0.5f);
    // Half a second would be enough for 500 dp, far more than is left, so the gaps must stop
    // exactly at 128 and 0.
    frame_after_ms(500);
    EXPECT_EQ(spacer(2), 128.0f);
    EXPECT_EQ(spacer(4), 0.0f);
    // The pointer is back over the entry's own gap, so after all this movement the release leaves
    // the order alone.
    release();
    EXPECT_EQ(ids(), order);
}

} // namespace
} // namespace zorvekui
