/*
 * Sends synthetic SDL events through queue_event and whole UI frames, then checks the results:
 * keys seen by the document, focus, callback records and the mouse-mode mark. The fixture shows a
 * menu of three buttons and makes the UI clock read fake_now, so tests move time by hand between
 * frames. Queued events take effect when a frame runs, so the checks come after frame_with or
 * ui.frame. Bindings and debug mode are set through free functions and outlive a fixture, so tests
 * set or restore what they rely on. The last two tests call the button mapping and the tab-order
 * search directly, without frames.
 */
#include "support/button_menu.hpp"
#include "support/hook_driver.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/input_routing.hpp"
#include "zorvek/ui/core/testing/clock.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
using uidoc::KeyIdentifier;

// The UI clock's time in nanoseconds while a fixture exists. It stands still unless a test moves
// it, so no repeat can fire by accident on a slow machine.
uint64_t fake_now = 0;
constexpr uint64_t ms = 1'000'000;

// The keys that reach the document.
struct KeyLog : uidoc::EventListener {
    // An event without the parameter is logged as identifier 0 rather than dropped, so the log's
    // length still equals the number of events.
    void process_event(uidoc::Event& event) override {
        keys.push_back(KeyIdentifier(event.parameter_int("key_identifier", 0)));
    }
    size_t count(KeyIdentifier key) const { return size_t(std::count(keys.begin(), keys.end(), key)); }
    std::vector<KeyIdentifier> keys;
};

// A menu of three focusable buttons in a column, shown, with the first focused and a window
// element for the mouse-mode mark.
class InputRoutingTest : public ::testing::Test {
protected:
    // The clock is replaced and set back to 1000 ms before the context is made, so time left over
    // from an earlier test does not reach this one.
    InputRoutingTest() {
        set_ui_clock([] { return fake_now; });
        fake_now = 1000 * ms;
        using zorvek::GameInput;
        using zorvek::InputDevice;
        // Binds the button in slot 0 and empties slot 1, so a binding already in the second slot
        // cannot map another button to the same input.
        const auto bind = [](GameInput input, uint8_t button) {
            zorvek::set_input_binding(int(input), 0, InputDevice::Controller, {3, button});
            zorvek::set_input_binding(int(input), 1, InputDevice::Controller, {});
        };
        bind(GameInput::ACCEPT_MENU, SDL_CONTROLLER_BUTTON_A);
        bind(GameInput::APPLY_MENU, SDL_CONTROLLER_BUTTON_X);
        bind(GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_START);
        zorvek::set_debug_mode_enabled(false);

        // Elements and the key listener are added while the context is open. It is closed again
        // before it is shown and the first frame runs.
        menu = create_context();
        menu.open();
        Element* root = menu.get_root_element();
        root->set_flex_direction(1);
        window = menu.add_resource(std::make_unique<Element>(root, 0, "div", false));
        window->set_id("window");
        buttons = add_button_column(menu, window, 3);
        menu.get_document()->add_event_listener(uidoc::EventId::KeyDown, &keys);
        menu.close();
        show_context(menu);
        ui.frame();
        // The buttons' first Update events posted their callbacks: start from an empty queue.
        for (QueuedCallback stale; take_queued_callback(stale);) {
        }
    }
    ~InputRoutingTest() override { set_ui_clock(nullptr); }

    // Queues the events in the given order and runs one frame, so they are all handled within the
    // same frame and at the same fake time.
    void frame_with(std::initializer_list<SDL_Event> events) {
        for (const SDL_Event& event : events)
            queue_event(event);
        ui.frame();
    }
    // Returns the index of the focused button, or -1 when the focus is on something else or
    // nowhere. The UI mutex is held while the engine's focus is compared.
    int focused_button() {
        std::lock_guard lock(ui_mutex());
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (ui.engine().focus_element() == buttons[i]->get_rml_element())
                return int(i);
        }
        return -1;
    }
    // Only the presence of the attribute counts, not its value.
    bool mouse_mode_marked() { return window->get_rml_element()->attribute("mouse-active") != nullptr; }

    HookDriver ui;
    ContextId menu = ContextId::none();
    Element* window = nullptr;
    std::vector<Element*> buttons;
    KeyLog keys;
};

TEST_F(InputRoutingTest, DpadMovesTheFocusAndAClicksItWithOneRecordPerClick) {
    EXPECT_EQ(focused_button(), 0);
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true),
                controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false)});
    EXPECT_EQ(focused_button(), 1);
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_A, true),
                controller_button(SDL_CONTROLLER_BUTTON_A, false)});
    std::vector<QueuedCallback> records;
    for (QueuedCallback record; take_queued_callback(record);)
        records.push_back(record);
    // The press and the release of A together make one click. Its record names the second button,
    // whose callback is the base plus 1, because the D-pad moved the focus from 0 to 1 before.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].element, buttons[1]->get_resource_id());
    EXPECT_EQ(records[0].event.type, EventType::Click);
    EXPECT_EQ(records[0].callback.callback, button_callback_base + 1);
}

// The press itself sends the first Down. At 400 ms there is still one, at 500 ms the first repeat
// makes two, and after that 550 and 600 ms add one each, while 520 and 601 ms fall between repeats
// and add none.
TEST_F(InputRoutingTest, AHeldDpadRepeatsAfterHalfASecondThenEvery50ms) {
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true)});
    const struct {
        uint64_t after_ms;
        size_t downs;
    } frames[] = {{400, 1}, {500, 2}, {520, 2}, {550, 3}, {600, 4}, {601, 4}};
    // The times in the table count from the press, not from the previous frame.
    const uint64_t pressed = fake_now;
    for (const auto& f : frames) {
        fake_now = pressed + f.after_ms * ms;
        ui.frame();
        EXPECT_EQ(keys.count(KeyIdentifier::Down), f.downs) << f.after_ms;
    }
    // After the release, two more seconds must add nothing, or the repeat would still be running.
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false)});
    fake_now += 2000 * ms;
    ui.frame();
    EXPECT_EQ(keys.count(KeyIdentifier::Down), 4u);
}

// A deflection of 0.6 counts as a press, 0.3 keeps a running hold alive, and 0.1 ends it. The gap
// between pressing and releasing keeps a stick that trembles around one value from sending a burst
// of keys.
TEST_F(InputRoutingTest, TheStickPressesBeyondHalfRepeatsUntilBelowAFifteenth) {
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.6f)});
    EXPECT_EQ(keys.count(KeyIdentifier::Right), 1u);
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.3f)}); // between the thresholds: still held
    // Half a second after the press is the moment of the first repeat, so the count goes from 1 to
    // 2 although the stick now reads only 0.3.
    fake_now += 500 * ms;
    ui.frame();
    EXPECT_EQ(keys.count(KeyIdentifier::Right), 2u);
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.1f)});
    // The same half second passes again, but the hold ended at 0.1, so the count stays at 2.
    fake_now += 500 * ms;
    ui.frame();
    EXPECT_EQ(keys.count(KeyIdentifier::Right), 2u);
    // Having been released, the stick may press anew: this sends the third Right at once, without
    // waiting for a repeat.
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.6f)});
    EXPECT_EQ(keys.count(KeyIdentifier::Right), 3u);
}

// The user event stands before the axis event in the queue, so the stick is already marked as
// taken when 0.9 arrives, and no Down is sent.
TEST_F(InputRoutingTest, AStickTakenByTheScanMustReturnBeforeItNavigates) {
    SDL_Event taken{};
    taken.type = SDL_USEREVENT;
    taken.user.code = 1;
    frame_with({taken, controller_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.9f)});
    EXPECT_EQ(keys.count(KeyIdentifier::Down), 0u);
    // Both positions arrive in one frame: 0.1 frees the stick, and only then can -0.9 count as a
    // fresh press and send Up. Without the first event the stick would still be taken.
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.1f),
                controller_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.9f)});
    EXPECT_EQ(keys.count(KeyIdentifier::Up), 1u);
}

TEST_F(InputRoutingTest, WithoutCaptureNothingReachesTheDocumentButTheStickStillLatches) {
    menu.set_captures_input(false);
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true),
                controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.8f), key_down(SDLK_a, SDL_SCANCODE_A)});
    EXPECT_TRUE(keys.keys.empty());
    menu.set_captures_input(true);
    // The value is the same 0.8 as before. Had the stick not been latched while capture was off,
    // this would look like a new press and send a Right that the player did not make.
    frame_with({controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.8f)});
    EXPECT_EQ(keys.count(KeyIdentifier::Right), 0u); // still held from before
}

// The capture flags are read again after a change, also one made by a listener while the frame's
// queue drains: the keys after it no longer reach the document.
TEST_F(InputRoutingTest, ACaptureEndedByAListenerHoldsForTheRestOfTheFrame) {
    struct EndCapture : uidoc::EventListener {
        ContextId context = ContextId::none();
        void process_event(uidoc::Event&) override { context.set_captures_input(false); }
    } end_capture;
    end_capture.context = menu;
    menu.open();
    // The fixture's key log listens on the same document, so it still records A, the key whose
    // handling ends the capture. B is later in the same queue and must be held back.
    menu.get_document()->add_event_listener(uidoc::EventId::KeyDown, &end_capture);
    menu.close();
    frame_with({key_down(SDLK_a, SDL_SCANCODE_A), key_down(SDLK_b, SDL_SCANCODE_B)});
    EXPECT_EQ(keys.keys, std::vector<KeyIdentifier>{KeyIdentifier::A});
    // end_capture is a local object, so it is detached before the test returns; otherwise the
    // document would keep a pointer to an object that is gone.
    menu.open();
    menu.get_document()->remove_event_listener(uidoc::EventId::KeyDown, &end_capture);
    menu.close();
}

TEST_F(InputRoutingTest, DuringABindingScanOnlyAButtonReleaseEndsTheRepeat) {
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true)});
    EXPECT_EQ(keys.count(KeyIdentifier::Down), 1u);
    // The scan starts after the press, so a repeat is already running when the scan takes over the
    // input.
    zorvek::start_scanning_input(zorvek::InputDevice::Controller);
    // The new D-pad press and the A key are swallowed, while the release of the held button still
    // gets through. If it were swallowed too, the button would seem held once the scan is over.
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true), key_down(SDLK_a, SDL_SCANCODE_A),
                controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false)});
    zorvek::stop_scanning_input();
    // Two seconds are well past the half-second delay, so a surviving repeat would show up as a
    // second Down.
    fake_now += 2000 * ms;
    ui.frame();
    EXPECT_EQ(keys.count(KeyIdentifier::Up), 0u);
    EXPECT_EQ(keys.count(KeyIdentifier::A), 0u);
    EXPECT_EQ(keys.count(KeyIdentifier::Down), 1u); // the release during the scan ended the repeat
}

// A context that takes keys but not the mouse: presses reach it, the mouse does not.
TEST_F(InputRoutingTest, MouseEventsNeedAContextCapturingTheMouse) {
    menu.set_captures_mouse(false);
    int x = 0, y = 0;
    {
        std::lock_guard lock(ui_mutex());
        // A point five units in from the top-left corner lies on the third button. The positions
        // come from the layout made by the fixture's frame, and are read under the UI mutex.
        x = int(buttons[2]->get_absolute_left()) + 5, y = int(buttons[2]->get_absolute_top()) + 5;
    }
    frame_with(
        {mouse_motion(x, y), mouse_button(SDL_BUTTON_LEFT, true), mouse_button(SDL_BUTTON_LEFT, false)});
    QueuedCallback record;
    EXPECT_FALSE(take_queued_callback(record));
    menu.set_captures_mouse(true);
    // The same three events are sent again, so the capture flag alone explains why a click is
    // recorded this time.
    frame_with(
        {mouse_motion(x, y), mouse_button(SDL_BUTTON_LEFT, true), mouse_button(SDL_BUTTON_LEFT, false)});
    ASSERT_TRUE(take_queued_callback(record));
    EXPECT_EQ(record.element, buttons[2]->get_resource_id());
}

// Distance is measured from the last recorded position, and a move that is too short does not
// update it. (60, 80) is 100 pixels from (0, 0) but only about 89 from (99, 0), so the second move
// would fail if the first had been recorded.
TEST_F(InputRoutingTest, MouseModeNeedsAHundredPixelsUnlessTheControllerWasLast) {
    EXPECT_FALSE(mouse_mode_marked());
    frame_with({mouse_motion(99, 0)});
    EXPECT_FALSE(mouse_mode_marked());
    frame_with({mouse_motion(60, 80)}); // 100 pixels from the last recorded position (0, 0)
    EXPECT_TRUE(mouse_mode_marked());
    frame_with({key_down(SDLK_a, SDL_SCANCODE_A)});
    EXPECT_FALSE(mouse_mode_marked());

    // After a controller press even a long move leaves mouse mode off; it takes a mouse button to
    // turn it on.
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_B, true)});
    frame_with({mouse_motion(900, 700)});
    EXPECT_FALSE(mouse_mode_marked());
    frame_with({mouse_button(SDL_BUTTON_LEFT, true), mouse_button(SDL_BUTTON_LEFT, false)});
    EXPECT_TRUE(mouse_mode_marked());
}

TEST_F(InputRoutingTest, MouseModeDropsTheFocusAndTheNextKeyBringsTheAutofocusBack) {
    frame_with({controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true),
                controller_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false)});
    EXPECT_EQ(focused_button(), 1);
    frame_with({mouse_button(SDL_BUTTON_RIGHT, true)}); // the pointer is over no button
    EXPECT_EQ(focused_button(), -1);
    // The key brings back the first button, not the second one that had the focus before the mouse
    // was used.
    frame_with({key_down(SDLK_a, SDL_SCANCODE_A)});
    EXPECT_EQ(focused_button(), 0);
}

TEST_F(InputRoutingTest, F8TogglesTheOverlayOnlyInDebugModeAndStillReachesTheDocument) {
    frame_with({key_down(SDLK_F8, SDL_SCANCODE_F8)});
    EXPECT_FALSE(ui.engine().debug_overlay_visible());
    zorvek::set_debug_mode_enabled(true);
    frame_with({key_down(SDLK_F8, SDL_SCANCODE_F8)});
    EXPECT_TRUE(ui.engine().debug_overlay_visible());
    frame_with({key_down(SDLK_F8, SDL_SCANCODE_F8)});
    EXPECT_FALSE(ui.engine().debug_overlay_visible());
    // Debug mode outlives the fixture, so it is switched off again. The log still holds three F8
    // presses, one of them from before debug mode was on.
    zorvek::set_debug_mode_enabled(false);
    EXPECT_EQ(keys.count(KeyIdentifier::F8), 3u);
    frame_with({key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)});
    EXPECT_EQ(keys.count(KeyIdentifier::Escape), 1u);
}

TEST(ControllerButtonToKey, BindingsComeBeforeTheDpad) {
    using zorvek::GameInput;
    using zorvek::InputDevice;
    zorvek::set_input_binding(int(GameInput::ACCEPT_MENU), 0, InputDevice::Controller, {});
    // Accept gets the D-pad's up button in its second slot. That shows two things at once: the
    // second slot is searched too, and a binding wins over the D-pad's own arrow key, giving
    // Return instead of Up.
    zorvek::set_input_binding(int(GameInput::ACCEPT_MENU), 1, InputDevice::Controller,
                              {3, SDL_CONTROLLER_BUTTON_DPAD_UP});
    zorvek::set_input_binding(int(GameInput::APPLY_MENU), 0, InputDevice::Controller,
                              {3, SDL_CONTROLLER_BUTTON_Y});
    zorvek::set_input_binding(int(GameInput::TOGGLE_MENU), 0, InputDevice::Controller,
                              {3, SDL_CONTROLLER_BUTTON_BACK});
    const auto key = [](uint8_t button) {
        return controller_button_to_key(controller_button(button, true).cbutton);
    };
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_DPAD_UP), SDLK_RETURN);
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_Y), SDLK_f);
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_BACK), SDLK_ESCAPE);
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_DPAD_DOWN), SDLK_DOWN);
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_DPAD_LEFT), SDLK_LEFT);
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), SDLK_RIGHT);
    // A button with neither a binding nor an arrow maps to 0, which stands for no key.
    EXPECT_EQ(key(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), 0);
    // Empties the second slot again, so D-pad up does not stay bound to accept for later users of
    // the bindings.
    zorvek::set_input_binding(int(GameInput::ACCEPT_MENU), 1, InputDevice::Controller, {});
}

// Without a tab stop the result is null. With one, it is found even inside a parent that is none
// itself, and an element marked autofocus comes before an earlier plain tab stop.
TEST(FindAutofocusElement, FallsBackToTheFirstTabStopOrNothing) {
    uidoc::testing::TestContext engine;
    uidoc::Document& none = engine.load("<rml><body><div/><p>text</p></body></rml>");
    EXPECT_EQ(find_autofocus_element(&none), nullptr);
    uidoc::Document& one = engine.load("<rml><body><div style=\"tab-index: none\"><span id=\"only\" "
                                       "style=\"tab-index: auto\"/></div></body></rml>");
    EXPECT_EQ(find_autofocus_element(&one), one.get_element_by_id("only"));
    uidoc::Document& marked =
        engine.load("<rml><body><div id=\"a\" style=\"tab-index: auto\"/>"
                    "<div id=\"b\" style=\"tab-index: auto\" autofocus=\"\"/></body></rml>");
    EXPECT_EQ(find_autofocus_element(&marked), marked.get_element_by_id("b"));
    uidoc::Element* a = marked.get_element_by_id("a");
    EXPECT_EQ(find_next_tab_element(a, true), marked.get_element_by_id("b"));
    EXPECT_EQ(find_next_tab_element(marked.get_element_by_id("b"), true), a); // wraps
    // Going backwards from the first tab stop wraps to the last, which with two stops is the same
    // element as going forwards.
    EXPECT_EQ(find_next_tab_element(a, false), marked.get_element_by_id("b"));
}

} // namespace
