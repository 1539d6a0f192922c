// The options menu over the real config_menu.rml and zorvek.rcss, in a headless UI driven through its
// hooks: every control reads and writes its variable, the menu-wide events, closing with and without
// changed graphics settings, the scan's end, the tabs, and the debug tab's warp and time requests.
#include "chromium.hpp"
#include "config_menu_state.hpp"
#include "hook_driver.hpp"
#include "support/menu_page.hpp"
#include "support/menu_work_folder.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/debug_warp_table.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/prompts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zorvekui {
namespace {

namespace fs = std::filesystem;
using kavrin::renderer::GraphicsConfig;
using kavrin::renderer::WindowMode;
using testing::HookDriver;
using testing::key_down;
using uidoc::EventId;

// Walks depth first and tests the element before its children, so matches come in document order
// and tests can pick them by index. It appends to out and does not clear it.
void collect(uidoc::Element& element, std::string_view tag, std::vector<uidoc::Element*>& out) {
    if (element.tag() == tag)
        out.push_back(&element);
    for (size_t i = 0; i < element.child_count(); ++i)
        collect(*element.child(i), tag, out);
}

// Reads in binary mode so that the bytes arrive unchanged.
std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The program's working folder and the menu made by the UI's start as the program makes it. Every
// test starts from the program's start values.
class ConfigMenuTest : public ::testing::Test {
protected:
    ConfigMenuTest() {
        // These settings are global to the process, so what an earlier test left behind has to be
        // reset before the UI is built.
        config_menu_state() = ConfigMenuState{};
        debug_tab_state() = make_debug_tab_state();
        // Ends a scan that an earlier test may have left running, before the bindings go back to
        // their defaults.
        zorvek::cancel_rebinding();
        zorvek::reset_input_bindings(zorvek::InputDevice::Controller);
        zorvek::reset_input_bindings(zorvek::InputDevice::Keyboard);
        zorvek::set_rumble_strength(50);
        zorvek::reset_sound_settings();
        merva64::set_warp_table(merva64::debug_warp_table);
        // Set before the UI starts, because the menu takes its editable copy from the renderer's
        // settings. Tests count on this start: windowed mode, automatic resolution and a
        // downsampling factor of 1.
        GraphicsConfig config;
        config.wm_option = WindowMode::Windowed;
        config.rr_manual_value = 60;
        config.ds_option = 1;
        config.res_option = kavrin::renderer::Resolution::Auto;
        kavrin::renderer::set_graphics_config(config);

        UiStartup startup;
        fill_config_menu_startup(startup);
        startup.after_documents = init_prompt_context;
        // Must be in place before the driver is made, because starting the UI uses it.
        set_ui_startup(std::move(startup));
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the start alone, so engine_messages holds what loading
        // the documents reported.
        ui = std::make_unique<HookDriver>();
        engine_messages = ::testing::internal::GetCapturedStderr();
        show_context(get_config_context_id());
        // One frame runs after the menu is shown, so that its bindings and layout are filled in
        // before a test reads them.
        ui->frame();
    }
    ~ConfigMenuTest() override {
        // The UI ends while its startup functions are still set. They are cleared afterwards, so a
        // later test does not inherit them.
        ui.reset();
        set_ui_startup({});
    }

    uidoc::Document& document() { return *get_config_context_id().get_document(); }
    uidoc::Element& by_id(std::string_view id) {
        uidoc::Element* element = document().get_element_by_id(id);
        EXPECT_NE(element, nullptr) << id;
        return *element;
    }
    // The element of the tag with the "value" in the panel of the tab (choices only, for inputs).
    uidoc::Element* find_in_panel(int tab, std::string_view tag, std::string_view attribute_value) {
        // Panels are collected in document order, so the tab's number is the index. at() throws if
        // the document has fewer panels.
        std::vector<uidoc::Element*> panels, found;
        collect(document(), "panel", panels);
        collect(*panels.at(size_t(tab)), tag, found);
        for (uidoc::Element* element : found) {
            const std::string* value = element->attribute("value");
            // A slider's current value may equal a choice's, such as 0 or 1, and would then be
            // found in place of the radio button.
            if (tag == "input" && *element->attribute("type") == "range")
                continue;
            if (value != nullptr && *value == attribute_value)
                return element;
        }
        return nullptr;
    }
    void click(uidoc::Element& element) {
        // The event runs the handlers, and the frame lets the bindings carry the result into the
        // document, so a test can read it straight away.
        element.dispatch_event(EventId::Click);
        ui->frame();
    }
    // What a control sends when the user changes it: its new "value" and a change event.
    void change(uidoc::Element& element, std::string_view value) {
        // The attribute is written before the event is sent, so a handler finds the same value in
        // the element and in the event.
        element.set_attribute("value", value);
        element.dispatch_event(EventId::Change, {{"value", uidoc::EventValue(value)}});
        ui->frame();
    }
    void check(uidoc::Element& radio) {
        // The cast requires an input element. Its own value goes out with the event, which is how
        // a handler learns the choice that was made.
        static_cast<uidoc::ElementFormControlInput&>(radio).set_checked(true);
        radio.dispatch_event(EventId::Change, {{"value", uidoc::EventValue(*radio.attribute("value"))}});
        ui->frame();
    }
    void press(SDL_Keycode key, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) {
        queue_event(key_down(key, scancode));
        // The first frame handles the key. The second gives whatever the handling changed a frame
        // in which to show.
        ui->frame();
        ui->frame();
    }
    // The controls tab's slot buttons, two for each input in order (the rows the list made, not
    // its hidden pattern).
    std::vector<uidoc::Element*> binding_buttons() {
        std::vector<uidoc::Element*> panels, buttons;
        collect(document(), "panel", panels);
        collect(*panels.at(1), "button", buttons);
        // Two tests are needed: the class leaves out other buttons, and the parent's display
        // leaves out the hidden row that serves as the list's pattern. Slot s of input i is then
        // at index i * 2 + s.
        std::erase_if(buttons, [](uidoc::Element* e) {
            return !e->has_class("control-option__binding") ||
                   e->parent()->computed().layout.display == uidoc::Display::None;
        });
        return buttons;
    }

    // Declared before ui, so it is destroyed after it and the folder exists for as long as the UI
    // does.
    testing::MenuWorkFolder work;
    const fs::path& folder = work.path;
    std::unique_ptr<HookDriver> ui;
    std::string engine_messages;
};

TEST_F(ConfigMenuTest, TheDocumentLoadsWithEveryBindingResolvedAndHoldsWhatTheMenuNeeds) {
    // An unresolved binding or a loading problem would have been written to standard error during
    // the start, so empty output is the check.
    EXPECT_EQ(engine_messages, "");
    uidoc::ElementTabSet* tabset = get_config_tabset();
    ASSERT_NE(tabset, nullptr);
    EXPECT_EQ(tabset->tab_count(), 6);
    EXPECT_EQ(by_id("tabs").tag(), "tabs");
    EXPECT_EQ(by_id("tabs").parent(), tabset);
    // The lookup is the test here, because by_id itself expects the element to exist.
    for (const char* id : {"config__close-menu-button", "config__quit-game-button", "tab_mods"})
        by_id(id);
    std::vector<uidoc::Element*> panels, mod_menus;
    collect(document(), "panel", panels);
    ASSERT_EQ(panels.size(), 6u);
    // Panel 4 is the mods tab, and it must hold exactly one mod menu element.
    collect(*panels[4], "zorvek-mod-menu", mod_menus);
    EXPECT_EQ(mod_menus.size(), 1u);
}

TEST_F(ConfigMenuTest, SetConfigTabSelectsOneToFiveAndTabZeroOtherwise) {
    // Pairs of the tab asked for and the tab selected. 5 is the last valid index, so 6 falls back
    // to 0, just as -1 does.
    const std::pair<int, int> cases[] = {{5, 5}, {6, 0}, {-1, 0}, {1, 1}, {0, 0}, {3, 3}};
    for (auto [asked, selected] : cases) {
        // Starting from tab 2 in each round keeps a call that does nothing from passing with the
        // selection of the round before.
        set_config_tab(2);
        set_config_tab(asked);
        EXPECT_EQ(get_config_tabset()->active_tab(), selected) << asked;
    }
}

// Leaving the mods tab gives every tab button its automatic way down back.
TEST_F(ConfigMenuTest, ATabOtherThanTheModsTabSetsTheTabButtonsNavDownToAuto) {
    uidoc::Element& tabs = by_id("tabs");
    const uidoc::Property none = uidoc::Property::keyword_value(0);
    // Puts a value other than auto on all the tab buttons, so that a later change to auto can be
    // seen.
    for (size_t i = 0; i < tabs.child_count(); ++i)
        tabs.child(i)->set_property(uidoc::PropertyId::NavDown, none);
    // Index 4 is the mods tab, and choosing it must leave the value alone. Tab 1 afterwards must
    // set auto on all the buttons.
    set_config_tab(4);
    EXPECT_EQ(*tabs.child(0)->local_property(uidoc::PropertyId::NavDown), none);
    set_config_tab(1);
    // The keyword's index is looked up by name, so the test does not depend on its place in the
    // engine's list.
    const int automatic = uidoc::keyword_index(uidoc::PropertyId::NavDown, "auto");
    for (size_t i = 0; i < tabs.child_count(); ++i)
        EXPECT_EQ(tabs.child(i)->local_property(uidoc::PropertyId::NavDown)->keyword, automatic) << i;
}

TEST_F(ConfigMenuTest, TheGeneralTabsControlsWriteTheGameOptions) {
    check(*find_in_panel(0, "input", "Hold"));
    EXPECT_EQ(zorvek::get_targeting_mode(), merva64::TargetingMode::Hold);
    check(*find_in_panel(0, "input", "Off"));
    EXPECT_EQ(zorvek::get_background_input_mode(), zorvek::BackgroundInputMode::Off);
    // Sliders are collected from the whole document. The general tab comes first, so index 0 is
    // the rumble strength.
    std::vector<uidoc::Element*> ranges;
    collect(document(), "input", ranges);
    std::erase_if(ranges, [](uidoc::Element* e) { return *e->attribute("type") != "range"; });
    ASSERT_GE(ranges.size(), 4u);
    change(*ranges[0], "30");
    EXPECT_EQ(zorvek::get_rumble_strength(), 30);
    // A setter from elsewhere reaches the shown value at the next frame.
    zorvek::set_rumble_strength(70);
    ui->frame();
    EXPECT_EQ(*ranges[0]->attribute("value"), "70");
}

TEST_F(ConfigMenuTest, TheSoundTabsVolumesAreStoredAndANonNumberStoresZero) {
    std::vector<uidoc::Element*> ranges;
    std::vector<uidoc::Element*> panels;
    collect(document(), "panel", panels);
    // The search is limited to panel 3, the sound tab, so index 1 is the music volume whatever
    // sliders the other tabs have.
    collect(*panels[3], "input", ranges);
    std::erase_if(ranges, [](uidoc::Element* e) { return *e->attribute("type") != "range"; });
    ASSERT_EQ(ranges.size(), 4u);
    change(*ranges[1], "25");
    EXPECT_EQ(zorvek::get_bgm_volume(), 25);
    change(*ranges[1], "loud");
    EXPECT_EQ(zorvek::get_bgm_volume(), 0);
    // The value 0 is the choice that turns the low health beeps off, and 1 turns them on.
    check(*find_in_panel(3, "input", "0"));
    EXPECT_FALSE(zorvek::get_low_health_beeps_enabled());
    // Resets the settings behind the menu's back. After one frame the radio button and the slider
    // must show the defaults, with the beeps on and the volume at 100.
    zorvek::reset_sound_settings();
    ui->frame();
    EXPECT_TRUE(static_cast<uidoc::ElementFormControlInput*>(find_in_panel(3, "input", "1"))->checked());
    EXPECT_EQ(*ranges[1]->attribute("value"), "100");
}

// A name of no row stores the first row; a value of no row reads as the first row's name.
TEST_F(ConfigMenuTest, TheGraphicsTabsChoicesEditTheCopyByName) {
    ConfigMenuState& state = config_menu_state();
    check(*find_in_panel(2, "input", "Fullscreen"));
    EXPECT_EQ(state.edited_graphics_config.wm_option, WindowMode::Fullscreen);
    // The copy alone changed: the renderer keeps its settings until they are applied.
    EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Windowed);
    uidoc::Element& fullscreen = *find_in_panel(2, "input", "Fullscreen");
    // The lower-case name matches no row, since names are compared exactly. The choice therefore
    // stores the first row, Windowed, although Fullscreen was stored before.
    fullscreen.set_attribute("value", "fullscreen");
    check(fullscreen);
    EXPECT_EQ(state.edited_graphics_config.wm_option, WindowMode::Windowed);
    // A value with no name, written straight into the copy. No control reported the change, so the
    // variable must be marked dirty before a frame will show it.
    state.edited_graphics_config.msaa_option = kavrin::renderer::Antialiasing(7);
    state.graphics_model.dirty_variable("msaa_option");
    ui->frame();
    EXPECT_TRUE(static_cast<uidoc::ElementFormControlInput*>(find_in_panel(2, "input", "None"))->checked());
}

TEST_F(ConfigMenuTest, TheApplyButtonIsIdleUntilTheCopyDiffersAndApplyingMakesThemEqual) {
    uidoc::Element& apply = by_id("graphics__apply-button");
    // At the start the copy equals the renderer's settings, so there is nothing to apply.
    EXPECT_TRUE(apply.has_class("button--idle"));
    check(*find_in_panel(2, "input", "Original2x"));
    EXPECT_FALSE(apply.has_class("button--idle"));
    // Changing it back compares values, not a record of edits.
    check(*find_in_panel(2, "input", "Auto"));
    EXPECT_TRUE(apply.has_class("button--idle"));
    check(*find_in_panel(2, "input", "Original2x"));
    // Applying hands the copy to the renderer. The two are then equal, and the button goes back to
    // idle.
    click(apply);
    EXPECT_EQ(kavrin::renderer::get_graphics_config().res_option, kavrin::renderer::Resolution::Original2x);
    EXPECT_TRUE(apply.has_class("button--idle"));
}

// "ds_info" from the stored resolution and factor; at automatic resolution "ds_option" reads 1.
TEST_F(ConfigMenuTest, TheDownsamplingTextFollowsResolutionAndFactor) {
    using kavrin::renderer::Resolution;
    // The stored resolution and factor, the text they must give, and the factor whose radio button
    // must be checked.
    struct Case {
        Resolution resolution;
        int factor;
        const char* text;
        int shown_factor;
    };
    // The rendered height is 240 lines times the resolution's scale times the factor, so
    // Original2x with factor 2 gives 240 * 2 * 2 = 960. With factor 4 it is 1920, which the text
    // calls 4K. Factor 3 has no text and no radio button.
    const Case cases[] = {
        {Resolution::Original, 2, "Rendered in 480p and scaled to 240p", 2},
        {Resolution::Original, 4, "Rendered in 960p and scaled to 240p", 4},
        {Resolution::Original, 3, "", 3},
        {Resolution::Original2x, 2, "Rendered in 960p and scaled to 480p", 2},
        {Resolution::Original2x, 4, "Rendered in 4K and scaled to 480p", 4},
        {Resolution::Auto, 4, "Downsampling is not available at auto resolution", 1},
    };
    ConfigMenuState& state = config_menu_state();
    std::vector<uidoc::Element*> paragraphs;
    collect(document(), "p", paragraphs);
    uidoc::Element* ds_info = nullptr;
    for (uidoc::Element* p : paragraphs) {
        // The condition alone may not be unique, as other tabs can use the same index. The model
        // two levels up tells that this is the graphics tab's paragraph.
        if (*p->attribute("data-if") == "cur_config_index == 1" &&
            p->parent()->parent()->attribute("data-model") &&
            *p->parent()->parent()->attribute("data-model") == "graphics_model")
            ds_info = p;
    }
    ASSERT_NE(ds_info, nullptr);
    for (const Case& c : cases) {
        state.edited_graphics_config.res_option = c.resolution;
        state.edited_graphics_config.ds_option = c.factor;
        // The copy was written directly and not through a control, so the model must be told
        // before the frame runs.
        state.graphics_model.dirty_all_variables();
        ui->frame();
        EXPECT_EQ(ds_info->text_content(), c.text) << int(c.resolution) << " " << c.factor;
        for (const char* value : {"1", "2", "4"}) {
            auto* radio = static_cast<uidoc::ElementFormControlInput*>(find_in_panel(2, "input", value));
            // A stored factor of 3 equals none of the three values, so that case expects all three
            // buttons to be unchecked.
            EXPECT_EQ(radio->checked(), std::to_string(c.shown_factor) == value) << value;
        }
    }
}

TEST_F(ConfigMenuTest, ClosingWithoutGraphicsChangesSavesAndHidesAtOnce) {
    click(by_id("config__close-menu-button"));
    EXPECT_FALSE(is_prompt_open());
    EXPECT_FALSE(is_context_shown(get_config_context_id()));
    const fs::path data = folder / "data" / std::string(zorvek::data_folder_name);
    // Closing saves the four settings files together, even though nothing was changed.
    for (const char* file : {"general.json", "graphics.json", "controls.json", "sound.json"})
        EXPECT_TRUE(fs::exists(data / file)) << file;
}

// Closing with changed settings asks; the menu stays and nothing is saved until it is answered.
TEST_F(ConfigMenuTest, ClosingWithChangedGraphicsAsksThenApplyOrDiscardCloses) {
    const fs::path graphics = folder / "data" / std::string(zorvek::data_folder_name) / "graphics.json";
    // One test covers both answers. The steps at the end of a round must bring back the state the
    // next one starts from.
    for (bool apply : {true, false}) {
        SCOPED_TRACE(apply ? "Apply" : "Discard");
        check(*find_in_panel(2, "input", "Fullscreen"));
        check(*find_in_panel(2, "input", "Original"));
        press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(is_prompt_open());
        EXPECT_TRUE(is_context_shown(get_config_context_id()));
        // The menu is still waiting for the answer. This holds in the second round because the
        // first one removes its file.
        EXPECT_FALSE(fs::exists(graphics));
        // F and Escape do nothing while the prompt is open.
        press(SDLK_f);
        EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Windowed);
        std::vector<uidoc::Element*> buttons;
        // The prompt is a document of its own, so its buttons are reached through the focused
        // element and not through the menu's document.
        collect(*ui->engine().focus_element()->owner_document(), "button", buttons);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(ui->engine().focus_element(), buttons[1]); // the focus is on Discard
        // Button 0 applies and button 1 discards.
        click(*buttons[apply ? 0 : 1]);
        EXPECT_FALSE(is_prompt_open());
        EXPECT_FALSE(is_context_shown(get_config_context_id()));
        const GraphicsConfig current = kavrin::renderer::get_graphics_config();
        EXPECT_EQ(current.wm_option, apply ? WindowMode::Fullscreen : WindowMode::Windowed);
        // Equal after either answer: applying gives the copy to the renderer, and discarding takes
        // the renderer's settings back into the copy.
        EXPECT_TRUE(config_menu_state().edited_graphics_config.same_settings(current));
        EXPECT_TRUE(fs::exists(graphics));
        // Python's json reads what was written, with the window mode the answer chose.
        const std::string check_script =
            "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); g=json.load(open(sys.argv[3])); "
            "sys.exit(0 if d['wm_option']==sys.argv[2] and g['rumble_strength']==50 else 1)\" " +
            graphics.string() + " " + (apply ? "Fullscreen" : "Windowed") + " " +
            (graphics.parent_path() / "general.json").string();
        // With -c the script's first argument is argv[1], here the graphics file, followed by the
        // expected window mode and the general file. The status is 0 only if the mode matches and
        // the rumble strength is the fixture's 50.
        EXPECT_EQ(std::system(check_script.c_str()), 0);
        // Removed so that the next round can show again that nothing is saved before the answer.
        fs::remove(graphics);
        // Shown again for the next round, the window mode applied as it stands.
        kavrin::renderer::set_graphics_config(config_menu_state().edited_graphics_config);
        // Apply leaves the renderer in fullscreen, so the mode is put back. The resolution stays
        // at Original, which means that the window mode alone differs in the Discard round.
        config_menu_state().edited_graphics_config.wm_option = WindowMode::Windowed;
        kavrin::renderer::set_graphics_config(config_menu_state().edited_graphics_config);
        show_context(get_config_context_id());
        ui->frame();
    }
}

TEST_F(ConfigMenuTest, FAppliesFromAnyTabAndAfterwardsClosingAsksNothing) {
    // Tab 3 is the sound tab, which shows that the key works away from the graphics tab.
    set_config_tab(3);
    ui->frame();
    // Changes the copy directly, so the key press is the only thing that can bring the value to
    // the renderer.
    config_menu_state().edited_graphics_config.hr_option = kavrin::renderer::HUDRatioMode::Full;
    press(SDLK_f);
    EXPECT_EQ(kavrin::renderer::get_graphics_config().hr_option, kavrin::renderer::HUDRatioMode::Full);
    // The copy and the renderer are equal after F, so Escape closes the menu without a prompt.
    press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(is_prompt_open());
    EXPECT_FALSE(is_context_shown(get_config_context_id()));
}

// A click on the backdrop closes; one inside the window reaches the backdrop but does not.
TEST_F(ConfigMenuTest, OnlyAClickOnTheBackdropItselfCloses) {
    // The click travels up from the window to the backdrop, whose handler must tell it from a
    // click on itself.
    click(by_id("window"));
    EXPECT_TRUE(is_context_shown(get_config_context_id()));
    click(*by_id("window").parent());
    EXPECT_FALSE(is_context_shown(get_config_context_id()));
}

TEST_F(ConfigMenuTest, TheQuitPromptsCancelKeepsTheProgramAndFocusReturnsToTheQuitButton) {
    click(by_id("config__quit-game-button"));
    ASSERT_TRUE(is_prompt_open());
    std::vector<uidoc::Element*> buttons;
    // The focus has moved into the prompt, so its document is reached through the focused element.
    collect(*ui->engine().focus_element()->owner_document(), "button", buttons);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text_content(), "Quit");
    // The focus starts on Cancel, so confirming at once does not quit.
    EXPECT_EQ(ui->engine().focus_element(), buttons[1]);
    click(*buttons[1]);
    EXPECT_FALSE(is_prompt_open());
    // The flag may hold other bits, so the exit request is masked out and tested alone.
    EXPECT_EQ(zorvek::exit_flag().load() & zorvek::exit_requested_bit, 0u);
    EXPECT_EQ(ui->engine().focus_element(), &by_id("config__quit-game-button"));
}

TEST_F(ConfigMenuTest, TwoFullscreenTogglesReturnTheWindowModeAndBothApply) {
    toggle_fullscreen();
    EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Fullscreen);
    // No frame has run since the toggle, so the mark that will refresh the shown choice is still
    // set.
    EXPECT_TRUE(config_menu_state().graphics_model.is_variable_dirty("wm_option"));
    toggle_fullscreen();
    EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Windowed);
}

// Before the menu took the renderer's settings its copy is all zero; the toggle takes them first,
// so only the window mode changes.
TEST(ConfigMenuWithoutUi, AToggleBeforeTheMenuTookTheSettingsKeepsTheOtherSettings) {
    // No fixture is used here. The state is reset by hand to what it is before a menu exists.
    config_menu_state() = ConfigMenuState{};
    GraphicsConfig loaded;
    // These values differ from an all-zero copy, so a toggle that applied such a copy would lose
    // them and fail the comparison.
    loaded.res_option = kavrin::renderer::Resolution::Original2x;
    loaded.msaa_option = kavrin::renderer::Antialiasing::MSAA4X;
    loaded.rr_manual_value = 120;
    loaded.ds_option = 2;
    kavrin::renderer::set_graphics_config(loaded);
    zorvek::UiServices services;
    fill_config_menu_services(services);
    services.toggle_fullscreen();
    GraphicsConfig expected = loaded;
    expected.wm_option = WindowMode::Fullscreen;
    EXPECT_TRUE(kavrin::renderer::get_graphics_config().same_settings(expected));
}

// The main thread's and the graphics thread's calls wait for the next frame.
TEST_F(ConfigMenuTest, ServiceCallsFromOtherThreadsRunAtTheNextFrame) {
    zorvek::UiServices services;
    fill_config_menu_services(services);
    // These are the services other threads use. They queue their work, so the two checks below
    // still find the old window mode and no prompt.
    services.toggle_fullscreen();
    services.open_quit_game_prompt();
    EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Windowed);
    EXPECT_FALSE(is_prompt_open());
    ui->frame();
    EXPECT_EQ(kavrin::renderer::get_graphics_config().wm_option, WindowMode::Fullscreen);
    EXPECT_TRUE(is_prompt_open());
    // The prompt is closed again so that it is not still open when the fixture shuts the UI down.
    close_prompt();
}

TEST_F(ConfigMenuTest, MultisamplingFlagsFollowTheHighestLevel) {
    struct Case {
        // The level counts doublings: 1 allows 2x, 2 allows 4x as well, and 3 allows 8x too.
        int max_msaa;
        bool x2, x4, x8;
    };
    for (const Case& c : {Case{0, false, false, false}, Case{1, true, false, false},
                          Case{2, true, true, false}, Case{3, true, true, true}}) {
        // The second argument is the support for sample positions. It is true for level 3 alone,
        // so both of its values are seen.
        take_graphics_capabilities(c.max_msaa, c.max_msaa == 3);
        ui->frame();
        const ConfigMenuState& state = config_menu_state();
        EXPECT_EQ(state.msaa2x_supported, c.x2) << c.max_msaa;
        EXPECT_EQ(state.msaa4x_supported, c.x4) << c.max_msaa;
        EXPECT_EQ(state.msaa8x_supported, c.x8) << c.max_msaa;
        EXPECT_EQ(state.sample_positions_supported, c.max_msaa == 3);
        // The choices the device lacks are not offered.
        EXPECT_EQ(find_in_panel(2, "input", "MSAA4X")->computed().layout.display == uidoc::Display::None,
                  !c.x4);
    }
}

// A binding's slot button starts a scan of the shown device; the captured binding lands there.
TEST_F(ConfigMenuTest, AScanEndsInTheChosenSlotOrLeavesTheBindingOnCancel) {
    const std::vector<uidoc::Element*> buttons = binding_buttons();
    // 21 inputs with two slots each give 42 buttons.
    ASSERT_EQ(buttons.size(), 42u);
    const int input = int(zorvek::GameInput::ACCEPT_MENU);
    // Kept so that the cancelled scan can be shown to leave the slot as it was.
    const zorvek::InputField before = zorvek::get_input_binding(input, 1, zorvek::InputDevice::Controller);

    // Index input * 2 + 1 is the second slot of the input, the slot that get_input_binding calls
    // 1.
    click(*buttons[size_t(input * 2 + 1)]);
    EXPECT_TRUE(zorvek::is_scanning_input());
    EXPECT_EQ(zorvek::get_rebinding_input(), input);
    EXPECT_TRUE(buttons[size_t(input * 2 + 1)]->has_class("control-option__binding--scanning"));
    cancel_scanning_input();
    ui->frame();
    EXPECT_FALSE(zorvek::is_scanning_input());
    // Input and slot are both -1 when no rebinding is under way.
    EXPECT_EQ(zorvek::get_rebinding_input(), -1);
    EXPECT_EQ(zorvek::get_rebinding_slot(), -1);
    EXPECT_EQ(zorvek::get_input_binding(input, 1, zorvek::InputDevice::Controller), before);
    EXPECT_FALSE(buttons[size_t(input * 2 + 1)]->has_class("control-option__binding--scanning"));

    click(*buttons[size_t(input * 2 + 1)]);
    const zorvek::InputField x_button{3, SDL_CONTROLLER_BUTTON_X};
    // Plays the part of the input scan that found a button press. The menu takes the result over
    // in the frames that follow.
    zorvek::capture_scanned_input(x_button);
    ui->frame();
    ui->frame();
    EXPECT_EQ(zorvek::get_input_binding(input, 1, zorvek::InputDevice::Controller), x_button);
    EXPECT_EQ(zorvek::get_rebinding_input(), -1);
    EXPECT_EQ(buttons[size_t(input * 2 + 1)]->text_content(), x_button.to_string());
    // The help texts that name the accept binding follow.
    EXPECT_NE(document().text_content().find(x_button.to_string()), std::string::npos);
}

TEST_F(ConfigMenuTest, TheControlsTabShowsTheOtherDeviceAfterToggling) {
    const std::vector<uidoc::Element*> buttons = binding_buttons();
    ASSERT_EQ(buttons.size(), 42u);
    const int input = int(zorvek::GameInput::A);
    // Index input * 2 is the first slot of the input.
    EXPECT_EQ(buttons[size_t(input * 2)]->text_content(),
              zorvek::get_input_binding(input, 0, zorvek::InputDevice::Controller).to_string());
    click(by_id("controls__toggle-device"));
    // The same button elements are read again, so toggling must change their text and keep the
    // elements themselves.
    EXPECT_EQ(buttons[size_t(input * 2)]->text_content(),
              zorvek::get_input_binding(input, 0, zorvek::InputDevice::Keyboard).to_string());
}

// Lists one device's bindings input by input and slot by slot, so two lists are equal only if no
// slot has changed.
std::vector<zorvek::InputField> all_bindings(zorvek::InputDevice device) {
    std::vector<zorvek::InputField> bindings;
    for (int input = 0; input < zorvek::get_num_inputs(); ++input) {
        for (size_t slot = 0; slot < zorvek::bindings_per_input; ++slot)
            bindings.push_back(zorvek::get_input_binding(input, slot, device));
    }
    return bindings;
}

// A document's indices outside the tables, or too few arguments, make an event do nothing (the
// binding tables would throw on an input of 21).
TEST_F(ConfigMenuTest, EventsWithIndicesOutsideTheTablesOrTooFewArgumentsDoNothing) {
    // Inputs run from 0 to 20 and slots from 0 to 1, so 21 and 2 are the first values past the
    // end. The others use negative indices or leave arguments out.
    const char* const statements[] = {
        "set_input_binding(21, 0)",
        "set_input_binding(3, 2)",
        "set_input_binding(-1, 0)",
        "set_input_binding(3)",
        "clear_input_bindings()",
        "clear_input_bindings(21)",
        "reset_single_input_binding_to_default(-2)",
        "reset_single_input_binding_to_default()",
        "set_input_row_focus(21)",
        "set_input_row_focus()",
    };
    // Builds a small document with one button per statement. The data-model attribute connects it
    // to the menu's own controls model, so the clicks reach the real event handlers.
    std::string markup = "<rml><body><div data-model=\"controls_model\">";
    for (size_t i = 0; i < std::size(statements); ++i)
        markup += "<button id=\"b" + std::to_string(i) + "\" data-event-click=\"" + statements[i] + "\"/>";
    // set_cur_config_index belongs to another model, so its button needs a block of its own.
    markup += "</div><div data-model=\"general_model\"><button id=\"row\" "
              "data-event-click=\"set_cur_config_index()\"/></div></body></rml>";
    uidoc::Document* probe = nullptr;
    {
        // Loading happens outside a frame, so it takes the UI's lock. The block ends the lock
        // before the clicks below run their frames.
        std::lock_guard lock(ui_mutex());
        probe = ui->engine().load_document_from_memory(markup, "probe.rml");
    }
    ASSERT_NE(probe, nullptr);
    // A binding set by hand, so that an event that wrongly cleared input 3 would show in the
    // comparison.
    zorvek::set_input_binding(3, 0, zorvek::InputDevice::Controller, {3, SDL_CONTROLLER_BUTTON_Y});
    const auto before = all_bindings(zorvek::InputDevice::Controller);
    for (size_t i = 0; i < std::size(statements); ++i) {
        click(*probe->get_element_by_id("b" + std::to_string(i)));
        EXPECT_FALSE(zorvek::is_scanning_input()) << statements[i];
        EXPECT_EQ(zorvek::get_rebinding_input(), -1) << statements[i];
        EXPECT_EQ(all_bindings(zorvek::InputDevice::Controller), before) << statements[i];
        EXPECT_EQ(config_menu_state().cur_input_row, -1) << statements[i];
    }
    click(*probe->get_element_by_id("row"));
    EXPECT_EQ(config_menu_state().cur_config_index, -1);
    std::lock_guard lock(ui_mutex());
    // Unloaded under the lock as well, so the probe does not stay in the engine with the menu's
    // own documents.
    ui->engine().unload_document(probe);
}

// The row's own mouseout clears the row index; one that came up from a child of the row does not.
TEST_F(ConfigMenuTest, AMouseoutFromAChildOfARowKeepsTheRowIndex) {
    std::vector<uidoc::Element*> rows;
    collect(document(), "div", rows);
    // Keeps the rows that react to the mouse, in document order, so that rows[1] is the row that
    // reports index 1.
    std::erase_if(rows, [](uidoc::Element* e) {
        return !e->has_class("config-option") || !e->attribute("data-event-mouseover");
    });
    ASSERT_FALSE(rows.empty());
    uidoc::Element& row = *rows[1];
    row.dispatch_event(EventId::MouseOver);
    EXPECT_EQ(config_menu_state().cur_config_index, 1);
    // Sent to a child, the event travels up to the row. The handler must see that the row is not
    // its target and keep the index.
    row.child(0)->dispatch_event(EventId::MouseOut);
    EXPECT_EQ(config_menu_state().cur_config_index, 1);
    row.dispatch_event(EventId::MouseOut);
    EXPECT_EQ(config_menu_state().cur_config_index, -1);
}

TEST_F(ConfigMenuTest, TheNavigationHelpShowsBindingsForTheControllerAndKeyGlyphsOtherwise) {
    uidoc::Element& footer = by_id("config__nav-help");
    // Both controller slots of the accept input are emptied, so the help text cannot take a glyph
    // from a binding of this input.
    zorvek::set_input_binding(int(zorvek::GameInput::ACCEPT_MENU), 0, zorvek::InputDevice::Controller, {});
    zorvek::set_input_binding(int(zorvek::GameInput::ACCEPT_MENU), 1, zorvek::InputDevice::Controller, {});
    // The frame passes on whether its last input came from a controller.
    queue_event(testing::controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true));
    // The release follows the press, so the button is not left held down for later frames.
    queue_event(testing::controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false));
    ui->frame();
    ui->frame();
    const std::string with_controller = footer.text_content();
    EXPECT_NE(with_controller.find("\u21CE"), std::string::npos);
    // The keyboard's glyph must be missing here, and it appears after the key press below.
    EXPECT_EQ(with_controller.find("\u242E"), std::string::npos);
    press(SDLK_DOWN);
    const std::string with_keys = footer.text_content();
    for (const char* glyph : {"\u2424\u242B", "\u242E", "\u242F"})
        EXPECT_NE(with_keys.find(glyph), std::string::npos) << glyph;
    // The same value again marks nothing.
    ui->frame();
    // The key press has already set this to false, and the frame before has used up earlier marks.
    // A repeated value must therefore leave the variable clean.
    set_controller_active(false);
    EXPECT_FALSE(config_menu_state().nav_help_model.is_variable_dirty("nav_help__navigate"));
}

TEST(DebugTab, StartsWithTheNineAreasAndTheListsOfAreaZerosFirstScene) {
    const DebugTabState start = make_debug_tab_state();
    ASSERT_EQ(start.area_names.size(), 9u);
    EXPECT_EQ(start.area_names[8], merva64::debug_warp_table[8].name);
    // The lists belong to area 0 and its first scene: 20 scenes and 2 entrances.
    EXPECT_EQ(start.scene_names.size(), 20u);
    EXPECT_EQ(start.entrance_names.size(), 2u);
    EXPECT_EQ(start.area_index + start.scene_index + start.entrance_index, 0);
    // The time starts at day 1, 12:00.
    EXPECT_EQ(std::tie(start.debug_time_day, start.debug_time_hour, start.debug_time_minute),
              std::make_tuple(1, 12, 0));
}

TEST_F(ConfigMenuTest, TheDebugTabsChoicesGiveTheWarpAndTimeRequests) {
    // Calls the guest function that fetches a pending warp with a zeroed context and no guest
    // memory, then reads its result from r2, the MIPS return register.
    auto take_warp = [] {
        zorvek_context context{};
        zorvek_get_pending_warp(nullptr, &context);
        return uint32_t(context.r2);
    };
    uidoc::Element& area = by_id("debug__area");
    uidoc::Element& scene = by_id("debug__scene");
    EXPECT_EQ(debug_tab_state().scene_names.size(), 20u);
    // Choosing an area refills both lists. Area 8 has 5 scenes, and its first scene has 17
    // entrances.
    change(area, "8");
    EXPECT_EQ(debug_tab_state().area_index, 8);
    EXPECT_EQ(debug_tab_state().scene_names.size(), 5u);
    EXPECT_EQ(debug_tab_state().entrance_names.size(), 17u);
    change(scene, "1");
    // A new scene replaces the entrance list, here with 5 entries in place of 17.
    EXPECT_EQ(debug_tab_state().entrance_names.size(), 5u);
    change(by_id("debug__entrance"), "3");
    click(by_id("debug__warp-button"));
    // The request packs the scene's number from bit 8 and the entrance from bit 4: 46 << 8 is
    // 0x2E00 and 3 << 4 is 0x30, together 0x2E30.
    EXPECT_EQ(take_warp(), (46u << 8) | (3u << 4));
    // Choosing the same area again starts from its first scene and entrance.
    change(area, "8");
    EXPECT_EQ(debug_tab_state().scene_index, 0);
    EXPECT_EQ(debug_tab_state().entrance_index, 0);
    // Indices the table does not have are ignored and keep the lists.
    change(area, "9");
    change(scene, "-1");
    EXPECT_EQ(debug_tab_state().area_index, 8);
    EXPECT_EQ(debug_tab_state().scene_names.size(), 5u);

    zorvek_context context{};
    click(by_id("debug__time-button"));
    zorvek_get_pending_set_time(nullptr, &context);
    // One byte each for day, hour and minute: 0x01, 0x0C for 12, and 0x00.
    EXPECT_EQ(uint32_t(context.r2), 0x010C00u);
    // Written directly to the state. 300 is 0x12C, and only its low byte 0x2C reaches the request,
    // so the hour next to it stays 12.
    debug_tab_state().debug_time_minute = 300;
    click(by_id("debug__time-button"));
    zorvek_get_pending_set_time(nullptr, &context);
    EXPECT_EQ(uint32_t(context.r2), 0x010C2Cu);
}

// The menu as the engine lays it out at 1920 x 1080 (dp ratio 1), its bindings filled in, against
// the same elements and style sheet laid out by headless Chromium: border boxes agree within 0.5 px,
// within 1 px where text decides a box's size.
TEST_F(ConfigMenuTest, EveryTabsBoxesAgreeWithChromium) {
    if (!uidoc::testing::chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    const fs::path fonts = ZORVEK_PROGRAM_ASSETS;
    // Chromium must lay the text out with the same font files, or text widths would differ for
    // reasons that have nothing to do with the layout.
    const std::vector<testing::MenuFont> faces = {
        {"Lato", 400, fonts / "LatoLatin-Regular.ttf"},
        {"Lato", 700, fonts / "LatoLatin-Bold.ttf"},
        {"DejaVu Sans", 400, fonts / "ChiaroNormal.otf"},
        {"DejaVu Sans", 700, fonts / "ChiaroBold.otf"},
        {"promptfont", 400, fonts / "promptfont/promptfont.ttf"},
    };
    float worst = 0.0f;
    // Tab 4, the mods tab, is left out of the comparison.
    for (int tab : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        set_config_tab(tab);
        ui->frame();
        std::vector<uidoc::testing::PageBox> boxes;
        // Fills boxes with the engine's layout while it writes the markup, so both describe the
        // same elements in the same order.
        const std::string body = testing::displayed_markup(document(), boxes);
        const auto report = uidoc::testing::run_chromium(
            testing::menu_page(body, read_text(ZORVEK_SOURCE_ASSETS "/zorvek.rcss"), faces,
                               uidoc::testing::box_report_script("body *", "data-tol", 0.5f)));
        ASSERT_TRUE(report.has_value());
        const std::vector<uidoc::testing::PageBox> chromium = uidoc::testing::parse_box_report(*report);
        // Chromium reports one box more than the engine's list has. It comes first, which is why
        // the loop below reads its list at i + 1. Unequal lists would pair up unrelated elements,
        // so the test stops here.
        ASSERT_EQ(chromium.size(), boxes.size() + 1);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const uidoc::testing::PageBox& ours = boxes[i];
            const uidoc::testing::PageBox& theirs = chromium[i + 1];
            // The largest of the four deviations counts, so one wrong edge or size is enough to
            // fail the box.
            const float difference =
                std::max({std::fabs(ours.x - theirs.x), std::fabs(ours.y - theirs.y),
                          std::fabs(ours.width - theirs.width), std::fabs(ours.height - theirs.height)});
            worst = std::max(worst, difference);
            // The box's own number is its tolerance, so a box sized by its text can be allowed
            // more than the default of 0.5.
            EXPECT_LE(difference, ours.number)
                << "element " << i << ": engine " << ours.x << "," << ours.y << " " << ours.width << "x"
                << ours.height << ", Chromium " << theirs.x << "," << theirs.y << " " << theirs.width << "x"
                << theirs.height;
        }
    }
    // Printed on success as well, which shows how close the result is to the tolerance.
    std::printf("largest difference: %.3f px\n", worst);
}

} // namespace
} // namespace zorvekui
