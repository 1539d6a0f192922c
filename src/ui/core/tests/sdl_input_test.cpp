/*
 * Checks how SDL input reaches the UI engine: first the plain conversion of key codes and mouse
 * buttons, then whole events passed to process_sdl_input_event with a small document loaded.
 * Effects are observed from the document's side, through a listener that records what arrives or
 * through an element's scroll position. Each event test builds its own engine context, so it does
 * not depend on what another test did.
 */
#include "support/hook_driver.hpp"
#include "zorvek/ui/core/sdl_input.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

using namespace zorvekui;
using uidoc::KeyIdentifier;

// SDL's own names of its keys, against the engine's identifiers.
TEST(ConvertSdlKey, FollowsSdlsKeyNames) {
    const struct {
        const char* sdl_name;
        KeyIdentifier key;
    } cases[] = {
        {"Backspace", KeyIdentifier::Back},
        {"Return", KeyIdentifier::Return},
        {"Escape", KeyIdentifier::Escape},
        {"Space", KeyIdentifier::Space},
        {"\"", KeyIdentifier::Oem7},
        {",", KeyIdentifier::OemComma},
        {"/", KeyIdentifier::Oem2},
        {";", KeyIdentifier::Oem1},
        {"`", KeyIdentifier::Oem3},
        {"'", KeyIdentifier::Unknown},
        {"=", KeyIdentifier::Unknown},
        {"0", KeyIdentifier::Num0},
        {"9", KeyIdentifier::Num9},
        {"A", KeyIdentifier::A},
        {"Z", KeyIdentifier::Z},
        {"CapsLock", KeyIdentifier::Capital},
        {"F1", KeyIdentifier::F1},
        {"F15", KeyIdentifier::F15},
        {"F16", KeyIdentifier::Unknown},
        {"PageUp", KeyIdentifier::Prior},
        {"PageDown", KeyIdentifier::Next},
        {"Numlock", KeyIdentifier::NumLock},
        {"Keypad /", KeyIdentifier::Divide},
        {"Keypad -", KeyIdentifier::Subtract},
        {"Keypad Enter", KeyIdentifier::NumpadEnter},
        {"Keypad 7", KeyIdentifier::Numpad7},
        {"Keypad .", KeyIdentifier::Decimal},
        {"Keypad =", KeyIdentifier::OemNecEqual},
        {"Left Alt", KeyIdentifier::LeftMenu},
        {"Right GUI", KeyIdentifier::RightMeta},
        {"Right Shift", KeyIdentifier::RightShift},
        {"Up", KeyIdentifier::Up},
        {"ScrollLock", KeyIdentifier::Scroll},
    };
    for (const auto& c : cases) {
        const SDL_Keycode key = SDL_GetKeyFromName(c.sdl_name);
        // A misspelt name also yields SDLK_UNKNOWN, which could pass unnoticed in the rows that
        // expect KeyIdentifier::Unknown, so it stops the test here.
        ASSERT_NE(key, SDLK_UNKNOWN) << c.sdl_name;
        EXPECT_EQ(convert_sdl_key(key), c.key) << c.sdl_name;
    }
    EXPECT_EQ(convert_sdl_mouse_button(SDL_BUTTON_LEFT), 0);
    // SDL numbers middle 2 and right 3, so subtracting one is not enough: right and middle trade
    // places.
    EXPECT_EQ(convert_sdl_mouse_button(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(convert_sdl_mouse_button(SDL_BUTTON_MIDDLE), 2);
    EXPECT_EQ(convert_sdl_mouse_button(SDL_BUTTON_X1), 3);
}

struct Recorder : uidoc::EventListener {
    void process_event(uidoc::Event& event) override {
        // Entries are kept in order of arrival, so one comparison covers both the kinds of event
        // and their sequence. Text input carries its characters in a different parameter from the
        // one key events use.
        seen.push_back(
            std::string(event.type()) + ":" +
            event.parameter_string(event.id() == uidoc::EventId::TextInput ? "text" : "key_identifier"));
    }
    std::vector<std::string> seen;
};

TEST(ProcessSdlInputEvent, ReturnAndKeypadEnterAlsoTypeALineFeed) {
    uidoc::testing::TestContext engine;
    uidoc::Document& document = engine.load("<rml><body/></rml>");
    Recorder recorder;
    document.add_event_listener(uidoc::EventId::KeyDown, &recorder);
    document.add_event_listener(uidoc::EventId::TextInput, &recorder);
    process_sdl_input_event(engine.context, zorvekui::testing::key_down(SDLK_RETURN));
    process_sdl_input_event(engine.context, zorvekui::testing::key_down(SDLK_KP_ENTER));
    EXPECT_TRUE(process_sdl_input_event(engine.context, zorvekui::testing::key_down(SDLK_a)));
    // Return and keypad Enter each give a key event followed by a line feed, while the A key gives
    // only keydown:12. SDL reports typed characters in separate SDL_TEXTINPUT events, and the test
    // sends none.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"keydown:72", "textinput:\n", "keydown:61",
                                                       "textinput:\n", "keydown:12"}));
    SDL_Event controller = zorvekui::testing::controller_button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(process_sdl_input_event(engine.context, controller));
}

TEST(ProcessSdlInputEvent, TheWheelScrollsTheOtherWay) {
    uidoc::testing::TestContext engine;
    uidoc::Document& document =
        engine.load("<rml><body><div id=\"box\" style=\"display: block; width: 100px; height: 50px; "
                    "overflow-y: scroll;\">"
                    "<div style=\"display: block; height: 500px;\"/></div></body></rml>");
    // The box needs a layout before the pointer can be found over it and before it has a range to
    // scroll.
    engine.frame();
    process_sdl_input_event(engine.context, zorvekui::testing::mouse_motion(10, 10));
    uidoc::Element* box = document.get_element_by_id("box");
    // Content of 500px in a 50px box leaves room to scroll both ways from 100; starting at 0, a
    // scroll upwards would not show.
    box->set_scroll_top(100);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1; // up
    process_sdl_input_event(engine.context, wheel);
    EXPECT_LT(box->scroll_top(), 100.0f);
}

} // namespace
