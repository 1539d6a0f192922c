/*
 * Checks how controller and keyboard state turns into the game's button word, stick values and
 * rumble amplitudes. Virtual pads are changed first and take effect through pump_and_poll, while
 * key state is stored directly as a sample; the tests then read port 0 or single bindings.
 * Settings such as the dead zone and right-stick suppression are shared by the whole process, so
 * the fixture resets those two before each test. Rumble runs the other way: a request is made,
 * video interrupts are stepped, and the amplitude is read back from the pad.
 */
#include "support/recording_links.hpp"
#include "support/virtual_pad.hpp"
#include "zorvek/game/controller_state.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_state.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek {
namespace {

using testing::recorder;

// The starting values are ones no correct read produces here: every button bit set, and 99 for a
// stick that stays within -1 to 1. An output left unwritten therefore fails a check instead of
// passing as a plausible zero.
struct ConsoleRead {
    uint16_t buttons = 0xFFFF;
    float x = 99.0f;
    float y = 99.0f;
};

ConsoleRead read_port0() {
    ConsoleRead read;
    // Success is part of the expectation even when input is blocked: a blocked port 0 still
    // answers, with zeros.
    EXPECT_TRUE(get_n64_input(0, &read.buttons, &read.x, &read.y));
    return read;
}

// A keyboard with the given keys down, in place of SDL's array.
class Keyboard {
public:
    explicit Keyboard(std::initializer_list<SDL_Scancode> down, uint16_t modifiers = KMOD_NONE) {
        for (SDL_Scancode key : down) {
            // The scancode is the index, with no bounds check, so callers must pass values below
            // SDL_NUM_SCANCODES.
            keys_[key] = 1;
        }
        store_keyboard_sample({keys_.data(), static_cast<int>(keys_.size()), modifiers});
    }
    // The stored sample was given a pointer into `keys_`, so an empty sample replaces it before
    // the array's lifetime ends. Leaving a scope thus also releases the keys.
    ~Keyboard() { store_keyboard_sample({}); }

private:
    std::array<uint8_t, SDL_NUM_SCANCODES> keys_{};
};

class GameController : public testing::SdlInput {
protected:
    void SetUp() override {
        SdlInput::SetUp();
        // With no dead zone, the stick values in the tests follow directly from the raw axis
        // values. A test that needs another setting changes it afterwards.
        set_joystick_deadzone(0);
        set_right_analog_suppressed(false);
    }
};

// Each row names either a button or an axis, with the other set to INVALID, and `axis_value`
// matters only for axis rows. C_UP, for example, pushes the right stick's vertical axis to -32768
// and expects 0x0008.
struct ButtonCase {
    GameInput input;
    uint16_t bit;
    SDL_GameControllerButton button; // the controller default, or INVALID for an axis default
    SDL_GameControllerAxis axis;
    int16_t axis_value;
    SDL_Scancode key;
};

// The console's button bits, reached through each input's first default on both devices.
const ButtonCase button_cases[] = {
    {GameInput::A, 0x8000, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID, 0, SDL_SCANCODE_SPACE},
    {GameInput::B, 0x4000, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID, 0, SDL_SCANCODE_LSHIFT},
    {GameInput::Z, 0x2000, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_Q},
    {GameInput::START, 0x1000, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_RETURN},
    {GameInput::DPAD_UP, 0x0800, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_I},
    {GameInput::DPAD_DOWN, 0x0400, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_K},
    {GameInput::DPAD_LEFT, 0x0200, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_J},
    {GameInput::DPAD_RIGHT, 0x0100, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_L},
    {GameInput::L, 0x0020, SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_AXIS_INVALID, 0, SDL_SCANCODE_E},
    {GameInput::R, 0x0010, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0,
     SDL_SCANCODE_R},
    {GameInput::C_UP, 0x0008, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_RIGHTY, -32768,
     SDL_SCANCODE_UP},
    {GameInput::C_DOWN, 0x0004, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767,
     SDL_SCANCODE_DOWN},
    {GameInput::C_LEFT, 0x0002, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_AXIS_INVALID, 0, SDL_SCANCODE_LEFT},
    {GameInput::C_RIGHT, 0x0001, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_RIGHTX, 32767,
     SDL_SCANCODE_RIGHT},
};

// Each row is tried on the pad alone and then on the keyboard alone. Comparing the whole button
// word, not just the one bit, also shows that the input sets no other button.
TEST_F(GameController, EveryConsoleButtonFromItsDefaultsOnBothDevices) {
    testing::VirtualPad pad;
    for (const ButtonCase& c : button_cases) {
        if (c.button != SDL_CONTROLLER_BUTTON_INVALID) {
            pad.set_button(c.button, true);
        } else {
            pad.set_axis(c.axis, c.axis_value);
        }
        pump_and_poll();
        EXPECT_EQ(read_port0().buttons, c.bit) << static_cast<int>(c.input);
        if (c.button != SDL_CONTROLLER_BUTTON_INVALID) {
            pad.set_button(c.button, false);
        } else {
            pad.set_axis(c.axis, c.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0); // triggers rest low
        }
        // The release has to be polled before the key is tried. Otherwise the pad would still
        // supply the bit and the keyboard check would pass without the key.
        pump_and_poll();
        Keyboard keyboard{c.key};
        EXPECT_EQ(read_port0().buttons, c.bit) << static_cast<int>(c.input);
    }
    // Button B is a default of both C_DOWN and C_RIGHT.
    pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
    pump_and_poll();
    EXPECT_EQ(read_port0().buttons, 0x0005);
}

TEST_F(GameController, StickScalesKeysAndControllersTogether) {
    testing::VirtualPad first;
    testing::VirtualPad second;
    first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 13107); // 0.4
    second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 13107);
    first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // up
    pump_and_poll();
    ConsoleRead read = read_port0();
    EXPECT_NEAR(read.x, 0.8f * 0.65f, 1e-4f);
    EXPECT_FLOAT_EQ(read.y, 0.65f);
    EXPECT_EQ(read.buttons, 0);
    {
        // A held key reaches the same 0.65; with the stick the same way it saturates.
        Keyboard keyboard{SDL_SCANCODE_A, SDL_SCANCODE_W};
        // The A key adds -1 to the pads' 0.8, leaving -0.2 and a reading of -0.13. Vertically,
        // stick and key make 2, which scales to 1.3 and is cut to 1.0; cutting before scaling
        // would have given 0.65.
        read = read_port0();
        EXPECT_NEAR(read.x, (0.8f - 1.0f) * 0.65f, 1e-4f);
        EXPECT_FLOAT_EQ(read.y, 1.0f);
    }
    first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    // Polling the centred sticks leaves the keys below as the sole source of movement.
    pump_and_poll();
    Keyboard keyboard{SDL_SCANCODE_S, SDL_SCANCODE_D};
    read = read_port0();
    EXPECT_FLOAT_EQ(read.x, 0.65f);
    EXPECT_FLOAT_EQ(read.y, -0.65f);
}

// Values inside the zone become 0 and the rest is stretched back over the full range. With a zone
// of 20, 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5, and 1.0 stays 1.0.
TEST_F(GameController, DeadZoneCutsAndStretches) {
    struct Case {
        int32_t dead_zone;
        float value;
        float expected;
    };
    for (const Case& c :
         {Case{20, 0.2f, 0.0f}, Case{20, 0.1f, 0.0f}, Case{20, 0.6f, 0.5f}, Case{20, -0.6f, -0.5f},
          Case{20, -0.19f, 0.0f}, Case{20, 1.0f, 1.0f}, Case{0, 0.3f, 0.3f}, Case{0, -1.0f, -1.0f},
          Case{99, 1.0f, 1.0f}, Case{99, 0.5f, 0.0f},
          // All-dead rather than 0 / 0.
          Case{100, 1.0f, 0.0f}, Case{100, -1.0f, 0.0f}, Case{100, 0.0f, 0.0f}, Case{150, 1.0f, 0.0f}}) {
        set_joystick_deadzone(c.dead_zone);
        float x = 99.0f;
        float y = 99.0f;
        // The second axis gets the negated value, so one call checks both outputs and both signs.
        apply_joystick_deadzone(c.value, -c.value, &x, &y);
        EXPECT_NEAR(x, c.expected, 1e-5f) << c.dead_zone << " " << c.value;
        EXPECT_NEAR(y, -c.expected, 1e-5f) << c.dead_zone << " " << c.value;
    }
}

TEST_F(GameController, FullDeadZoneKeepsTheStickCentredNotNaN) {
    testing::VirtualPad pad;
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    pump_and_poll();
    // The zone changes after the poll and no further poll follows, so these reads show that it is
    // applied when the stick is read. Comparing with 0.0f would also fail on NaN, which equals
    // nothing.
    set_joystick_deadzone(100);
    ConsoleRead read = read_port0();
    EXPECT_EQ(read.x, 0.0f);
    EXPECT_EQ(read.y, 0.0f);
    set_joystick_deadzone(20);
    read = read_port0();
    EXPECT_NEAR(read.x, 0.65f, 1e-4f);
}

TEST_F(GameController, CapturingInterfaceOrInspectorBlocksTheGame) {
    testing::VirtualPad pad;
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pump_and_poll();
    // Either condition has to block input by itself. The pad stays deflected and pressed
    // throughout, so the zeros come from blocking, and port 0 must still report a connected
    // device.
    for (auto [capturing, inspector] : {std::pair{true, false}, std::pair{false, true}}) {
        recorder.capturing = capturing;
        recorder.inspector_open = inspector;
        EXPECT_TRUE(is_game_input_blocked());
        ConsoleRead read = read_port0();
        EXPECT_EQ(read.buttons, 0);
        EXPECT_EQ(read.x, 0.0f);
        EXPECT_EQ(read.y, 0.0f);
        EXPECT_EQ(get_connected_device_info(0).device, 1u);
    }
    recorder.capturing = false;
    recorder.inspector_open = false;
    // No new poll is needed: the button held before blocking shows again as soon as both flags are
    // cleared.
    EXPECT_EQ(read_port0().buttons, 0x8000);
}

TEST(InputCallbacks, TheShellFillsTheRuntimesInputAndVideoCallbacks) {
    // Much of this check happens at compile time, since the initialisation builds only if the four
    // functions convert to the callback types in this order.
    kavrin::InputCallbacks input{poll_input, get_n64_input, set_rumble, get_connected_device_info};
    kavrin::EventsCallbacks events;
    events.vi_callback = vi_callback;
    EXPECT_NE(input.get_connected_device_info, nullptr);
    EXPECT_NE(events.vi_callback, nullptr);
}

TEST_F(GameController, OnlyPortZeroHasAControllerWithARumblePak) {
    for (int port = 1; port < 4; ++port) {
        // These values must survive the call, because a port without a controller returns false
        // and leaves the caller's outputs untouched.
        uint16_t buttons = 0x1234;
        float x = 5.0f;
        float y = 6.0f;
        EXPECT_FALSE(get_n64_input(port, &buttons, &x, &y));
        EXPECT_EQ(buttons, 0x1234);
        EXPECT_EQ(x, 5.0f);
        EXPECT_EQ(y, 6.0f);
        kavrin::ConnectedDeviceInfo info = get_connected_device_info(port);
        EXPECT_EQ(info.device, 0u);
        EXPECT_EQ(info.pak, 0u);
    }
    kavrin::ConnectedDeviceInfo info = get_connected_device_info(0);
    EXPECT_EQ(info.device, 1u);
    EXPECT_EQ(info.pak, 1u);
}

TEST_F(GameController, KeyBindingsReadTheSampleWithinItsBounds) {
    int start = static_cast<int>(GameInput::START);
    {
        // The inner braces hold the key list and the second argument the modifiers. Return with
        // Alt held must not count as START, whereas with Shift it still does.
        Keyboard alt_return{{SDL_SCANCODE_RETURN}, KMOD_LALT};
        EXPECT_EQ(read_port0().buttons, 0);
        EXPECT_FALSE(is_input_pressed(start, InputDevice::Keyboard));
    }
    {
        Keyboard shift_return{{SDL_SCANCODE_RETURN}, KMOD_LSHIFT};
        EXPECT_EQ(read_port0().buttons, 0x1000);
    }
    Keyboard keyboard{SDL_SCANCODE_SPACE};
    // These lie just below the key array, one past its end and far beyond it. Each must read as
    // not pressed instead of indexing outside the sample.
    for (int32_t scancode : {-1, static_cast<int>(SDL_NUM_SCANCODES), 1 << 30}) {
        EXPECT_EQ(get_input_field_value({1, scancode}), 0.0f) << scancode;
    }
    EXPECT_EQ(get_input_field_value({1, SDL_SCANCODE_SPACE}), 1.0f);
    // The first number of a binding selects the kind of input, so the same scancode under another
    // kind does not read the keyboard.
    EXPECT_EQ(get_input_field_value({2, SDL_SCANCODE_SPACE}), 0.0f);
    EXPECT_EQ(get_input_field_value({0, SDL_SCANCODE_SPACE}), 0.0f);
    // The Keyboard object still holds the key down, but with an empty sample stored there is
    // nothing to read.
    store_keyboard_sample({});
    EXPECT_EQ(get_input_field_value({1, SDL_SCANCODE_SPACE}), 0.0f);
}

TEST_F(GameController, AxisBindingsReadTheirDirectionOnly) {
    testing::VirtualPad pad;
    // Plugged in at rest, as SDL expects of triggers.
    pump_and_poll();
    pad.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -16384);
    pump_and_poll();
    // The id is SDL's axis number plus one, with its sign giving the direction. The left trigger
    // is axis 4, hence 5, and the left stick's horizontal axis is 0, hence 1 or -1. A deflection
    // against the sign reads as 0.
    EXPECT_NEAR(get_input_field_value({4, 5}), 1.0f, 1e-4f);
    EXPECT_EQ(get_input_field_value({4, -5}), 0.0f);
    EXPECT_FLOAT_EQ(get_input_field_value({4, -1}), 0.5f);
    EXPECT_EQ(get_input_field_value({4, 1}), 0.0f);
    // Pressed from half deflection on.
    EXPECT_TRUE(is_input_field_pressed({4, -1}));
    // One step short of half: -16384 / 32768 is exactly 0.5 and counts as pressed, -16383 does
    // not.
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -16383);
    pump_and_poll();
    EXPECT_FALSE(is_input_field_pressed({4, -1}));
    // Valid ids run from 1 to 6 in either direction, so 0 and 7 are the nearest invalid ones.
    // INT32_MIN is included because its magnitude does not fit in an int32_t.
    for (int32_t id : {0, 7, -7, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(get_input_field_value({4, id}), 0.0f) << id;
    }
    // 21 is the first index after SDL2's touchpad button, the last one it defines.
    for (int32_t index : {-1, 21, 1000}) {
        EXPECT_EQ(get_input_field_value({3, index}), 0.0f) << index;
    }
}

TEST_F(GameController, SuppressedRightStickStillDrivesTheCamera) {
    testing::VirtualPad pad;
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
    pump_and_poll();
    EXPECT_EQ(read_port0().buttons, 0x0008 | 0x0001); // C-up on -4, C-right on +3
    // Suppression removes the stick from the button bindings, while get_right_analog_inputs goes
    // on reporting it. Its y keeps SDL's sign, so up is -1 here, unlike the game's main stick.
    set_right_analog_suppressed(true);
    EXPECT_EQ(read_port0().buttons, 0);
    float x = 0;
    float y = 0;
    get_right_analog_inputs(&x, &y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, -1.0f);
    // With a zone of 50, the 0.5 on x sits exactly on the edge and is cut to 0, while full
    // deflection on y stays full.
    set_joystick_deadzone(50);
    get_right_analog_inputs(&x, &y);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(y, -1.0f);
}

// The amplitudes the motors receive over a run of video interrupts.
std::vector<uint16_t> rumble_run(testing::VirtualPad& pad, int interrupts) {
    std::vector<uint16_t> sent;
    for (int i = 0; i < interrupts; ++i) {
        // One call advances the rumble by one step, so the index in the result is the number of
        // interrupts already passed. The low-frequency motor must stay at 0 throughout.
        vi_callback();
        EXPECT_EQ(pad.low_rumble(), 0);
        sent.push_back(pad.high_rumble());
    }
    return sent;
}

TEST_F(GameController, RumbleRampsUpInSixInterruptsAndDecaysToZero) {
    testing::VirtualPad pad;
    testing::VirtualPad other;
    pump_and_poll();
    set_rumble_strength(100);
    set_rumble(0, true);
    // The first amplitude is (3 - 0.34) * 0.0289 * 65535, about 5038. The sixth must be full, and
    // the seventh shows that it holds there.
    std::vector<uint16_t> rising = rumble_run(pad, 7);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_GT(rising[i], rising[i - 1]);
        EXPECT_LT(rising[i - 1], 65535);
    }
    EXPECT_EQ(rising[5], 65535);
    EXPECT_EQ(rising[6], 65535);
    // The second pad received no request of its own, yet it must run at the same amplitude,
    // because the rumble of port 0 goes to both pads.
    EXPECT_EQ(other.high_rumble(), 65535);
    // Smoothstep of the first level, 0.17.
    EXPECT_NEAR(rising[0], (3 - 2 * 0.17) * 0.17 * 0.17 * 65535, 2.0);

    set_rumble(0, false);
    std::vector<uint16_t> falling = rumble_run(pad, 40);
    for (size_t i = 1; i < falling.size(); ++i) {
        // Equal neighbours are allowed because the amplitude stays at 0 once it gets there.
        EXPECT_LE(falling[i], falling[i - 1]);
    }
    EXPECT_EQ(falling.back(), 0);
    EXPECT_EQ(other.high_rumble(), 0);
}

TEST_F(GameController, RumbleStrengthScalesAndClampsTheAmplitude) {
    testing::VirtualPad pad;
    pump_and_poll();
    struct Case {
        int32_t strength;
        uint16_t full;
    };
    // Strength is a percentage limited to 0 through 100. At 50, half of 65535 is 32767.5, which is
    // cut to 32767; 150 behaves like 100 and -20 like 0.
    for (Case c : {Case{0, 0}, Case{50, 32767}, Case{100, 65535}, Case{150, 65535}, Case{100000, 65535},
                   Case{-20, 0}}) {
        set_rumble_strength(c.strength);
        set_rumble(0, true);
        // Six interrupts are what the ramp needs to reach its top, so the value read next is the
        // full amplitude for this strength.
        rumble_run(pad, 6);
        EXPECT_EQ(pad.high_rumble(), c.full) << c.strength;
        set_rumble(0, false);
        // The long decay brings the rumble back to rest, so the next strength starts its ramp from
        // zero.
        rumble_run(pad, 60);
        EXPECT_EQ(pad.high_rumble(), 0) << c.strength;
    }
}

TEST_F(GameController, RumbleRequestsOfOtherPortsAreIgnored) {
    testing::VirtualPad pad;
    pump_and_poll();
    set_rumble_strength(100);
    for (int port : {1, 2, 3}) {
        set_rumble(port, true);
    }
    // Ten interrupts exceed the six of a full ramp, so an accepted request would show by now.
    rumble_run(pad, 10);
    EXPECT_EQ(pad.high_rumble(), 0);
}

TEST_F(GameController, ProjectMappingsLayOutTheReferencePad) {
    // The copy the build puts beside the program.
    ASSERT_EQ(SDL_GameControllerAddMappingsFromFile(ZORVEK_CONTROLLER_MAPPINGS), 1) << SDL_GetError();
    // The mapping is loaded before the pad is attached, and the pad's own name is arbitrary: the
    // name expected below has to come from the mapping.
    testing::VirtualPad pad{0x525A, 0x0064, "anything"};
    pump_and_poll();
    {
        // The lock covers the look at the shared handle list and is released at the end of this
        // block, before the next poll.
        std::lock_guard lock{controller_lock()};
        ASSERT_EQ(controller_handles().size(), 1u);
        EXPECT_STREQ(SDL_GameControllerName(controller_handles()[0].get()), "Zorvek Reference Pad");
    }
    // The pad's first button is the face button SDL calls B, which fires C-down and C-right.
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    // With the default layout this press gives 0x8000 for A, so 0x0005 shows that the loaded
    // mapping is in use.
    pump_and_poll();
    EXPECT_EQ(read_port0().buttons, 0x0005);
}

} // namespace
} // namespace zorvek
