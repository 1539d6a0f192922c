/*
 * Tests how SDL events are handled: what is forwarded to the interface, what a binding scan
 * captures, and how controllers, cursor, clipboard and dropped files follow. Events are handed
 * straight to process_sdl_event, or pushed into SDL's queue for pump_sdl_events when the pass
 * itself matters. The effects are collected in the shared recorder, which has to be cleared or
 * reinstalled between the cases of a table. Mouse sums and the list of controller handles are
 * brought up to date by poll_input, so a pump alone doesn't show there.
 */
#include "support/recording_links.hpp"
#include "support/virtual_pad.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_state.hpp"
#include "zorvek/game/sdl_events.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace zorvek {
namespace {

using testing::recorder;

// Kept as plain numbers so that real devices and no_scan, which means no device, fit in the same
// table column.
constexpr uint32_t keyboard_scan = static_cast<uint32_t>(InputDevice::Keyboard);
constexpr uint32_t controller_scan = static_cast<uint32_t>(InputDevice::Controller);

SDL_Event key_down(SDL_Scancode scancode, uint16_t modifiers = KMOD_NONE, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    event.key.repeat = repeat;
    return event;
}

// The type is a parameter because presses and releases share the cbutton part of the event.
SDL_Event button_event(uint32_t type, uint8_t button) {
    SDL_Event event{};
    event.type = type;
    event.cbutton.button = button;
    return event;
}

SDL_Event axis_motion(uint8_t axis, int16_t value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

SDL_Event of_type(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

// With no_scan it does nothing, and a scan already running would go on. Callers going through a
// table therefore stop the scan first.
void start_scan(uint32_t scan) {
    if (scan != no_scan) {
        start_scanning_input(static_cast<InputDevice>(scan));
    }
}

using EventPump = testing::SdlInput;

TEST_F(EventPump, ForwardingFollowsTheScanState) {
    // The three flags say whether the event is forwarded with no scan, during a keyboard scan and
    // during a controller scan.
    struct Case {
        SDL_Event event;
        bool idle;
        bool keyboard_scan;
        bool controller_scan;
    };
    SDL_Event motion = of_type(SDL_MOUSEMOTION);
    const Case cases[] = {
        {motion, true, false, false},
        {of_type(SDL_MOUSEWHEEL), true, false, false},
        {of_type(SDL_TEXTINPUT), true, false, false},
        {of_type(SDL_WINDOWEVENT), true, false, false},
        {axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 100), true, false, false},
        // Button-up events always reach the interface, so the button that ended a scan is released.
        {button_event(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_A), true, true, true},
        {of_type(SDL_DROPBEGIN), false, false, false},
        {of_type(SDL_DROPCOMPLETE), false, false, false},
    };
    for (const Case& c : cases) {
        // Pairs each scan state with its expected flag, so every event is tried in all three
        // states.
        for (auto [scan, expected] : {std::pair{no_scan, c.idle}, std::pair{keyboard_scan, c.keyboard_scan},
                                      std::pair{controller_scan, c.controller_scan}}) {
            stop_scanning_input();
            start_scan(scan);
            // The counts below are for one event in one state, so what earlier rounds queued has
            // to go.
            recorder.queued.clear();
            // The result is false whether or not the event is forwarded, so forwarding has to be
            // read from the recorder.
            EXPECT_FALSE(process_sdl_event(c.event));
            EXPECT_EQ(recorder.queued_of_type(c.event.type), expected ? 1u : 0u)
                << "event 0x" << std::hex << c.event.type << " scan " << scan;
        }
    }
}

TEST_F(EventPump, KeyDownFullscreenRepeatsAndKeyboardScans) {
    // One key press with the state before it and everything it may cause. An empty captured field
    // means that the scan takes nothing.
    struct Case {
        const char* what;
        SDL_Event event;
        uint32_t scan;
        bool ui_capturing;
        bool forwarded;
        int fullscreen_toggles;
        int cancels;
        std::optional<InputField> captured;
    };
    // A captured key is field type 1 with the SDL scancode as its id: W is 26 and F11 is 68. The
    // fullscreen toggle works independently of the scan, so F11 during a keyboard scan both
    // toggles and is captured.
    const Case cases[] = {
        {"F11 toggles and is forwarded", key_down(SDL_SCANCODE_F11), no_scan, false, true, 1, 0, {}},
        {"Alt+Return toggles only",
         key_down(SDL_SCANCODE_RETURN, KMOD_LALT),
         no_scan,
         false,
         false,
         1,
         0,
         {}},
        {"right Alt+Return too", key_down(SDL_SCANCODE_RETURN, KMOD_RALT), no_scan, false, false, 1, 0, {}},
        {"Ctrl+Return is a key", key_down(SDL_SCANCODE_RETURN, KMOD_LCTRL), no_scan, false, true, 0, 0, {}},
        {"repeat dropped", key_down(SDL_SCANCODE_W, 0, true), no_scan, false, false, 0, 0, {}},
        {"repeat of F11 dropped", key_down(SDL_SCANCODE_F11, 0, true), no_scan, false, false, 0, 0, {}},
        {"repeat into a capturing UI", key_down(SDL_SCANCODE_W, 0, true), no_scan, true, true, 0, 0, {}},
        {"Escape cancels a scan", key_down(SDL_SCANCODE_ESCAPE), keyboard_scan, false, false, 0, 1, {}},
        {"key captured", key_down(SDL_SCANCODE_W), keyboard_scan, false, false, 0, 0, InputField{1, 26}},
        {"F11 toggles and is captured", key_down(SDL_SCANCODE_F11), keyboard_scan, false, false, 1, 0,
         InputField{1, 68}},
        {"keys mean nothing to a controller scan",
         key_down(SDL_SCANCODE_W),
         controller_scan,
         false,
         false,
         0,
         0,
         {}},
        {"Escape cancels a controller scan",
         key_down(SDL_SCANCODE_ESCAPE),
         controller_scan,
         false,
         false,
         0,
         1,
         {}},
    };
    for (const Case& c : cases) {
        // Toggles, cancels and queued events are expected per case, so each one begins with newly
        // installed links. The capturing flag is set only afterwards.
        testing::install_recording_links();
        recorder.capturing = c.ui_capturing;
        stop_scanning_input();
        start_scan(c.scan);
        EXPECT_FALSE(process_sdl_event(c.event));
        EXPECT_EQ(recorder.queued_of_type(SDL_KEYDOWN), c.forwarded ? 1u : 0u) << c.what;
        EXPECT_EQ(recorder.fullscreen_toggles, c.fullscreen_toggles) << c.what;
        EXPECT_EQ(recorder.cancels, c.cancels) << c.what;
        uint64_t taken = take_scanned_input();
        // A result of 0 means that nothing was captured, which is what an empty field is compared
        // with.
        EXPECT_EQ(taken, c.captured ? c.captured->packed() : 0u) << c.what;
        // A capture or a cancel ends the scan; anything else leaves it running.
        bool ended = c.captured || c.cancels > 0;
        EXPECT_EQ(scanning_device(), ended ? no_scan : c.scan) << c.what;
    }
}

TEST_F(EventPump, ControllerScanCapturesButtonsAndAxesPastHalfDeflection) {
    // Two rebinding targets are needed, because the D-pad and the axes are ignored while a menu
    // input is being bound but accepted for a game input.
    constexpr int menu_accept = static_cast<int>(GameInput::ACCEPT_MENU);
    constexpr int fire = static_cast<int>(GameInput::A);
    struct Case {
        const char* what;
        SDL_Event event;
        uint32_t scan;
        int rebinding;
        int cancels;
        std::optional<InputField> captured;
        int deflected_axis; // the user event's code, -1 for none
    };
    // A button is field type 3 with its SDL index, so Y is 3 and D-pad left is 13. An axis is type
    // 4 with its index plus one, signed by direction: right Y, index 3, gives 4, and left X, index
    // 0, gives -1 when negative. Without the added one, axis 0 could not carry a sign. Deflection
    // must exceed 16384 either way, so 16385 counts and both 16384 and -16384 don't.
    const Case cases[] = {
        {"button", button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_Y), controller_scan, fire, 0,
         InputField{3, 3}, -1},
        {"menu toggle (Back) cancels",
         button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_BACK),
         controller_scan,
         fire,
         1,
         {},
         -1},
        {"menu toggle cancels a keyboard scan",
         button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_BACK),
         keyboard_scan,
         fire,
         1,
         {},
         -1},
        {"other buttons mean nothing to a keyboard scan",
         button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A),
         keyboard_scan,
         fire,
         0,
         {},
         -1},
        {"D-pad ignored for a menu input",
         button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT),
         controller_scan,
         menu_accept,
         0,
         {},
         -1},
        {"D-pad taken for a game input",
         button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT), controller_scan, fire, 0,
         InputField{3, 13}, -1},
        {"exactly half deflection",
         axis_motion(SDL_CONTROLLER_AXIS_RIGHTY, 16384),
         controller_scan,
         fire,
         0,
         {},
         -1},
        {"just past half", axis_motion(SDL_CONTROLLER_AXIS_RIGHTY, 16385), controller_scan, fire, 0,
         InputField{4, 4}, SDL_CONTROLLER_AXIS_RIGHTY},
        {"negative direction", axis_motion(SDL_CONTROLLER_AXIS_LEFTX, -32768), controller_scan, fire, 0,
         InputField{4, -1}, SDL_CONTROLLER_AXIS_LEFTX},
        {"exactly minus half",
         axis_motion(SDL_CONTROLLER_AXIS_LEFTX, -16384),
         controller_scan,
         fire,
         0,
         {},
         -1},
        {"trigger", axis_motion(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), controller_scan, fire, 0,
         InputField{4, 6}, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
        {"axes ignored for a menu input",
         axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 32767),
         controller_scan,
         menu_accept,
         0,
         {},
         -1},
        {"axes mean nothing to a keyboard scan",
         axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 32767),
         keyboard_scan,
         fire,
         0,
         {},
         -1},
    };
    for (const Case& c : cases) {
        testing::install_recording_links();
        // The target has to be in place before the event arrives, since it decides whether the
        // D-pad and the axes are accepted.
        set_rebinding_target(c.rebinding, 0);
        stop_scanning_input();
        start_scan(c.scan);
        EXPECT_FALSE(process_sdl_event(c.event));
        EXPECT_EQ(recorder.cancels, c.cancels) << c.what;
        EXPECT_EQ(take_scanned_input(), c.captured ? c.captured->packed() : 0u) << c.what;
        // The event itself is never forwarded in these cases. A captured axis queues a user event
        // instead, with the axis index as its code.
        EXPECT_EQ(recorder.queued_of_type(c.event.type), 0u) << c.what;
        // An assertion and not an expectation, because back() below must not be called on an empty
        // queue.
        ASSERT_EQ(recorder.queued_of_type(SDL_USEREVENT), c.deflected_axis >= 0 ? 1u : 0u) << c.what;
        if (c.deflected_axis >= 0) {
            EXPECT_EQ(recorder.queued.back().user.code, c.deflected_axis);
            EXPECT_EQ(recorder.queued.back().user.windowID, 0u);
            EXPECT_EQ(recorder.queued.back().user.data1, nullptr);
        }
        bool ended = c.captured || c.cancels > 0;
        EXPECT_EQ(scanning_device(), ended ? no_scan : c.scan) << c.what;
    }
}

TEST_F(EventPump, OnlyAButtonBindingOfTheMenuToggleCancels) {
    // An axis binding whose id happens to equal the pressed button's index is no button binding.
    set_input_binding(static_cast<int>(GameInput::TOGGLE_MENU), 0, InputDevice::Controller, {4, 3});
    // Slot 1 gets a keyboard field, type 1, with the same id 3. Both slots now agree with button Y
    // in the id and differ in the type alone.
    set_input_binding(static_cast<int>(GameInput::TOGGLE_MENU), 1, InputDevice::Controller, {1, 3});
    set_rebinding_target(0, 0);
    start_scanning_input(InputDevice::Controller);
    process_sdl_event(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(recorder.cancels, 0);
    // No cancel happened, so the press was captured like that of any other button.
    EXPECT_EQ(take_scanned_input(), (InputField{3, 3}).packed());
    // Slot 1 of the toggle counts as well.
    set_input_binding(static_cast<int>(GameInput::TOGGLE_MENU), 1, InputDevice::Controller, {3, 3});
    start_scanning_input(InputDevice::Controller);
    process_sdl_event(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(recorder.cancels, 1);
    // A cancel ends the scan and leaves nothing to take.
    EXPECT_EQ(take_scanned_input(), 0u);
}

TEST_F(EventPump, VirtualControllerPressEndsAScanAndItsReleaseReachesTheInterface) {
    testing::VirtualPad pad;
    // Lets the pump deal with the new pad before the scan starts, so the press below comes from a
    // controller it already knows.
    pump_sdl_events();
    set_rebinding_target(static_cast<int>(GameInput::B), 1);
    start_scanning_input(InputDevice::Controller);
    // Press and release are pumped separately. SDL reports a virtual pad's state when it updates,
    // so a press undone before the next pump could go unnoticed.
    pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pump_sdl_events();
    pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    pump_sdl_events();
    // The captured field waits until it is taken; the release pumped in between doesn't disturb
    // it.
    uint64_t taken = take_scanned_input();
    EXPECT_EQ(taken, (InputField{3, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}).packed());
    // The press was used up by the scan and is not forwarded, while the release is.
    EXPECT_EQ(recorder.queued_of_type(SDL_CONTROLLERBUTTONDOWN), 0u);
    EXPECT_EQ(recorder.queued_of_type(SDL_CONTROLLERBUTTONUP), 1u);
    // Capturing alone changes no binding. Applying the taken value writes it to the input and slot
    // chosen above and ends the rebinding, after which the target is -1.
    apply_scanned_input(taken);
    EXPECT_EQ(get_input_binding(static_cast<int>(GameInput::B), 1, InputDevice::Controller),
              (InputField{3, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}));
    EXPECT_EQ(get_rebinding_input(), -1);
}

TEST_F(EventPump, HotPlugOpensAndClosesControllers) {
    ::testing::internal::CaptureStdout();
    // Held by pointer so that this pad can be unplugged in the middle of the test while the second
    // stays connected.
    auto first = std::make_unique<testing::VirtualPad>();
    testing::VirtualPad second;
    pump_and_poll();
    std::string added = ::testing::internal::GetCapturedStdout();
    // The 0 is SDL's device index, whereas the instance ID stays with the pad for as long as it is
    // connected. Removal is reported by the latter.
    EXPECT_NE(
        added.find("Controller added: 0\n  Instance ID: " + std::to_string(first->instance_id()) + "\n"),
        std::string::npos)
        << added;
    EXPECT_NE(added.find("  Instance ID: " + std::to_string(second.instance_id()) + "\n"), std::string::npos);
    EXPECT_EQ(controller_count(), 2u);
    {
        // The handles are read under the controller lock, and the block releases it before the
        // next pump or poll.
        std::lock_guard lock{controller_lock()};
        EXPECT_EQ(controller_handles().size(), 2u);
    }
    EXPECT_EQ(recorder.queued_of_type(SDL_CONTROLLERDEVICEADDED), 0u);

    // Saved beforehand, because the pad object is gone after the reset.
    SDL_JoystickID unplugged = first->instance_id();
    ::testing::internal::CaptureStdout();
    first.reset();
    pump_sdl_events();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Controller removed: " + std::to_string(unplugged) + "\n");
    // The count drops as soon as the removal is pumped, earlier than the handle list.
    EXPECT_EQ(controller_count(), 1u);
    EXPECT_EQ(recorder.queued_of_type(SDL_CONTROLLERDEVICEREMOVED), 0u);
    // The handle list taken before the removal stays usable until the next poll, which closes it.
    {
        std::lock_guard lock{controller_lock()};
        EXPECT_EQ(controller_handles().size(), 2u);
    }
    // SDL finds only opened controllers by instance ID, so a result here means that the unplugged
    // one is still open, and null after the poll means that it was closed.
    EXPECT_NE(SDL_GameControllerFromInstanceID(unplugged), nullptr);
    poll_input();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(unplugged), nullptr);
    {
        std::lock_guard lock{controller_lock()};
        ASSERT_EQ(controller_handles().size(), 1u);
        // The handle that remains must belong to the second pad; the size alone wouldn't tell
        // which one was dropped.
        EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller_handles()[0].get())),
                  second.instance_id());
    }
}

TEST_F(EventPump, RepeatedHotPlugLeavesNoControllerOpen) {
    for (int round = 0; round < 5; ++round) {
        SDL_JoystickID id;
        {
            // The pad is unplugged at the end of this scope, and the pump and poll after it must
            // then close the controller.
            testing::VirtualPad pad;
            id = pad.instance_id();
            pump_and_poll();
            ASSERT_NE(SDL_GameControllerFromInstanceID(id), nullptr);
        }
        pump_and_poll();
        EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr) << "round " << round;
        EXPECT_EQ(controller_count(), 0u);
    }
}

TEST_F(EventPump, QuitOpensThePromptWhileTheGameRunsElseEndsThePump) {
    // With a game running, a quit opens the prompt and activates the mouse instead of ending the
    // program, and the event is not forwarded.
    testing::set_game_started(true);
    EXPECT_FALSE(process_sdl_event(of_type(SDL_QUIT)));
    EXPECT_EQ(recorder.quit_prompts, 1);
    EXPECT_EQ(recorder.mouse_active, 1);
    EXPECT_FALSE(testing::quit_was_requested());
    EXPECT_EQ(recorder.queued_of_type(SDL_QUIT), 0u);

    testing::set_game_started(false);
    SDL_Event quit = of_type(SDL_QUIT);
    // Goes through SDL's queue this time, because the effect on the pump itself is being tested.
    SDL_PushEvent(&quit);
    pump_sdl_events();
    EXPECT_TRUE(testing::quit_was_requested());
    // Once the quit is asked for, the pump handles nothing more.
    SDL_Event wheel = of_type(SDL_MOUSEWHEEL);
    SDL_PushEvent(&wheel);
    pump_sdl_events();
    // A wheel event is normally forwarded when no scan runs, so its absence shows that the pump
    // had stopped.
    EXPECT_EQ(recorder.queued_of_type(SDL_MOUSEWHEEL), 0u);
}

// The open inspector takes the mouse from the game: the pump hands the cursor back (it was hidden
// and captured for mouse aiming) and stops at the first event without handling it.
TEST_F(EventPump, InspectorStopsThePumpWithoutHandlingTheEventAndFreesTheMouse) {
    // Non-zero sensitivity, a started game and an interface that isn't capturing together hide the
    // cursor, although its flag says visible.
    set_mouse_sensitivity(50);
    testing::set_game_started(true);
    set_cursor_visible(true);
    SDL_Event wheel = of_type(SDL_MOUSEWHEEL);
    SDL_PushEvent(&wheel);
    pump_sdl_events();
    ASSERT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE) << "captured for the game";
    // Drops the wheel event forwarded by the first pass, so that the check for an empty queue
    // concerns the inspector alone.
    recorder.queued.clear();

    recorder.inspector_open = true;
    // Two events are needed to see where the pump stops: one is removed without being forwarded
    // and the other is still waiting.
    SDL_PushEvent(&wheel);
    SDL_PushEvent(&wheel);
    pump_sdl_events();
    EXPECT_TRUE(recorder.queued.empty());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // Peeking with no buffer counts the waiting events and leaves them in the queue.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEWHEEL, SDL_MOUSEWHEEL), 1)
        << "one event a pass";
    recorder.inspector_open = false;
    testing::set_game_started(false);
}

// The option is set from any thread (the menus run on the renderer's); SDL's hint is the pump's.
TEST_F(EventPump, TheBackgroundInputHintFollowsTheOptionAtThePumpsPasses) {
    const auto hint = [] {
        // SDL returns null for a hint that isn't set, and a std::string must not be built from
        // null.
        const char* value = SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
        return std::string(value != nullptr ? value : "unset");
    };
    // Begins with the opposite of the first option, so that the change to "0" can be seen.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    set_background_input_mode(BackgroundInputMode::Off);
    // Setting the option doesn't touch the hint; it follows at the next pump.
    EXPECT_EQ(hint(), "1");
    pump_sdl_events();
    EXPECT_EQ(hint(), "0");
    set_background_input_mode(BackgroundInputMode::On);
    EXPECT_EQ(hint(), "0");
    pump_sdl_events();
    EXPECT_EQ(hint(), "1");
}

TEST_F(EventPump, PostedWorkRunsOnThePumpsThreadWhichKeepsTheClipboardForOthers) {
    std::thread::id ran_on;
    std::thread poster([&] {
        // The work keeps a reference to ran_on, which is valid because the pump runs it before the
        // test returns.
        post_to_event_pump([&] { ran_on = std::this_thread::get_id(); });
        set_clipboard_text_later("copied");
    });
    // After the join both requests have been posted, and ran_on can be read here without a race.
    poster.join();
    // A default thread id belongs to no thread, so being equal to it shows that the work has not
    // run yet.
    EXPECT_EQ(ran_on, std::thread::id());
    pump_sdl_events();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    std::string seen;
    // Reads from a thread other than the pump's, which must see the text that the pump has put on
    // the clipboard.
    std::thread reader([&] { seen = clipboard_text(); });
    reader.join();
    EXPECT_EQ(seen, "copied");
}

// Reading the clipboard may wait on the program that owns it: the pump reads it again only when SDL
// reports a change, not after every batch of posted work (the cursor changes with each hover).
TEST_F(EventPump, TheClipboardIsReadAgainOnlyWhenSdlReportsAChange) {
    set_clipboard_text_later("ours");
    pump_sdl_events();
    ASSERT_EQ(clipboard_text(), "ours");
    // Changes SDL's clipboard directly, so that it differs from the text kept by the pump.
    SDL_SetClipboardText("another program's");
    // Empty work makes the next pass run a batch, which must not cause the clipboard to be read
    // again.
    post_to_event_pump([] {});
    pump_sdl_events();
    EXPECT_EQ(clipboard_text(), "ours");
    SDL_Event update = of_type(SDL_CLIPBOARDUPDATE);
    SDL_PushEvent(&update);
    pump_sdl_events();
    EXPECT_EQ(clipboard_text(), "another program's");
}

TEST_F(EventPump, DroppedFilesReachTheInstallerAsOneList) {
    auto drop_file = [](const char* name) {
        SDL_Event event = of_type(SDL_DROPFILE);
        // SDL's drop events carry a string that is to be released with SDL_free, so a copy from
        // SDL's allocator is passed and not the literal.
        event.drop.file = SDL_strdup(name);
        EXPECT_FALSE(process_sdl_event(event));
    };
    process_sdl_event(of_type(SDL_DROPBEGIN));
    // The bytes C3 BC are the letter ü in UTF-8. The expected path is built from a u8 literal, so
    // the name must be read as UTF-8 whatever the platform's narrow encoding is.
    drop_file("/home/player/Downloads/gr\xC3\xBCne Schiffe.nzm");
    drop_file("/tmp/pack.lmz");
    process_sdl_event(of_type(SDL_DROPCOMPLETE));
    ASSERT_EQ(recorder.drops.size(), 1u);
    ASSERT_EQ(recorder.drops[0].size(), 2u);
    EXPECT_EQ(recorder.drops[0][0], std::filesystem::path(u8"/home/player/Downloads/grüne Schiffe.nzm"));
    EXPECT_EQ(recorder.drops[0][1], std::filesystem::path("/tmp/pack.lmz"));
    // A second drop must begin with an empty list; the two files of the first must not show up
    // again.
    process_sdl_event(of_type(SDL_DROPBEGIN));
    drop_file("/tmp/other.nzm");
    process_sdl_event(of_type(SDL_DROPCOMPLETE));
    ASSERT_EQ(recorder.drops.size(), 2u);
    EXPECT_EQ(recorder.drops[1], std::vector<std::filesystem::path>{"/tmp/other.nzm"});
    EXPECT_TRUE(recorder.queued.empty());
}

TEST_F(EventPump, MouseMotionAddsUpUntilThePollUnlessTheInterfaceHasTheInput) {
    set_mouse_sensitivity(50);
    auto move = [](int x, int y) {
        SDL_Event event = of_type(SDL_MOUSEMOTION);
        event.motion.xrel = x;
        event.motion.yrel = y;
        process_sdl_event(event);
    };
    move(10, -4);
    move(6, 2);
    recorder.capturing = true;
    // This motion and the one under the inspector are large, so counting either of them would
    // clearly show in the sums.
    move(100, 100);
    recorder.capturing = false;
    recorder.inspector_open = true;
    move(100, 100);
    recorder.inspector_open = false;
    // Counted or not, every motion event is forwarded.
    EXPECT_EQ(recorder.queued_of_type(SDL_MOUSEMOTION), 4u);
    // Only the first two motions count: 10 + 6 = 16 and -4 + 2 = -2. At sensitivity 50 half of
    // that is reported, 8 and -1.
    poll_input();
    float x = 0;
    float y = 0;
    get_mouse_deltas(&x, &y);
    EXPECT_FLOAT_EQ(x, 8.0f);
    EXPECT_FLOAT_EQ(y, -1.0f);
    // The first poll used up the sums, so another one without new motion reports zero.
    poll_input();
    get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(EventPump, CursorFollowsItsFlagUnlessTheMouseIsCapturedForTheGame) {
    struct Case {
        int32_t mouse_sensitivity;
        bool game_started;
        bool ui_capturing;
        bool cursor_flag;
        bool shown;
    };
    // The flag decides unless the mouse is captured, which takes a non-zero sensitivity, a started
    // game and an interface that isn't capturing. Only the third case meets all three conditions,
    // and it hides the cursor despite the flag.
    const Case cases[] = {
        {0, true, false, true, true},   {0, true, false, false, false}, {50, true, false, true, false},
        {50, false, false, true, true}, {50, true, true, true, true},   {50, true, true, false, false},
    };
    for (const Case& c : cases) {
        set_mouse_sensitivity(c.mouse_sensitivity);
        testing::set_game_started(c.game_started);
        recorder.capturing = c.ui_capturing;
        set_cursor_visible(c.cursor_flag);
        SDL_Event wheel = of_type(SDL_MOUSEWHEEL);
        SDL_PushEvent(&wheel);
        pump_sdl_events();
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), c.shown ? SDL_ENABLE : SDL_DISABLE)
            << c.mouse_sensitivity << " " << c.game_started << " " << c.ui_capturing << " " << c.cursor_flag;
    }
}

TEST_F(EventPump, ModMenuIsToldOnceAfterTheGameStarted) {
    // A pass before the game has started must not send the notice.
    pump_sdl_events();
    EXPECT_EQ(recorder.mod_menu_updates, 0);
    testing::set_game_started(true);
    // The second pass after the start must not send the notice again.
    pump_sdl_events();
    pump_sdl_events();
    // The notice goes out once per process: when other tests ran before in this process, it may
    // have gone out already.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(recorder.mod_menu_updates, 1);
    } else {
        EXPECT_LE(recorder.mod_menu_updates, 1);
    }
}

TEST_F(EventPump, SensorEventOfAnUnknownControllerMakesAnEntryWithoutHandle) {
    SDL_Event sensor = of_type(SDL_CONTROLLERSENSORUPDATE);
    // No pad with this instance ID was connected, so the entry is created by the sensor event
    // alone.
    sensor.csensor.which = 77;
    sensor.csensor.sensor = SDL_SENSOR_ACCEL;
    // SDL reports acceleration in metres per second squared, and the stored state is in units of
    // gravity, so 9.80665 becomes 1.
    sensor.csensor.data[1] = 9.80665f;
    EXPECT_FALSE(process_sdl_event(sensor));
    EXPECT_EQ(controller_count(), 1u);
    EXPECT_FLOAT_EQ(controller_state(77).latest_accel.y, 1.0f);
    // The poll builds the handle list anew, and an entry without an opened controller must add
    // nothing to it, though the entry is counted.
    poll_input();
    std::lock_guard lock{controller_lock()};
    EXPECT_TRUE(controller_handles().empty());
    EXPECT_TRUE(recorder.queued.empty());
}

} // namespace
} // namespace zorvek
