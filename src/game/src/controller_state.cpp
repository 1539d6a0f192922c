/*
 * Works out what the game's controller reports from the bindings, the keyboard and the connected
 * game controllers. A binding is read as a value from 0 to 1, the bindings of an input are
 * combined, and opposite inputs are subtracted to form a stick axis. get_n64_input puts this
 * together for the first port, while the right stick can also be read directly, past the bindings.
 * The dead zone comes from the options at the time of the read.
 */
#include "zorvek/game/controller_state.hpp"

#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_links.hpp"
#include "zorvek/game/input_state.hpp"

#include <SDL_keyboard.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace zorvek {
namespace {

// Mutes the right stick for bindings only. It guards no other data, so relaxed access is enough.
std::atomic<bool> right_analog_suppressed{false};

// Pairs an input with its bit in the button word that get_n64_input fills.
struct ButtonBit {
    GameInput input;
    uint16_t bit;
};
// The console controller's buttons; bits 0x0080 and 0x0040 do not exist.
constexpr std::array<ButtonBit, 14> console_buttons{{
    {GameInput::A, 0x8000},
    {GameInput::B, 0x4000},
    {GameInput::Z, 0x2000},
    {GameInput::START, 0x1000},
    {GameInput::DPAD_UP, 0x0800},
    {GameInput::DPAD_DOWN, 0x0400},
    {GameInput::DPAD_LEFT, 0x0200},
    {GameInput::DPAD_RIGHT, 0x0100},
    {GameInput::L, 0x0020},
    {GameInput::R, 0x0010},
    {GameInput::C_UP, 0x0008},
    {GameInput::C_DOWN, 0x0004},
    {GameInput::C_LEFT, 0x0002},
    {GameInput::C_RIGHT, 0x0001},
}};

// A full stick deflection or a held key reaches this share of the console's stick range.
constexpr float stick_scale = 0.65f;

float clamp_unit(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

bool is_key_down(int32_t scancode) {
    KeyboardSample sample = keyboard_sample();
    // The key array may be absent, and the scancode comes from a binding, so both are checked
    // before indexing.
    if (sample.keys == nullptr || scancode < 0 || scancode >= sample.key_count ||
        sample.keys[scancode] == 0) {
        return false;
    }
    // Alt+Return toggles fullscreen; it never presses what Return is bound to.
    return !(scancode == SDL_SCANCODE_RETURN && (sample.modifiers & KMOD_ALT) != 0);
}

bool is_button_down(int32_t index) {
    // The cast also turns negative indices into values past the end.
    if (static_cast<uint32_t>(index) >= SDL_CONTROLLER_BUTTON_MAX) {
        return false;
    }
    bool down = false;
    // A button counts as down when it is held on at least one controller.
    for_each_controller([&](SDL_GameController* controller) {
        down = down ||
               SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(index)) != 0;
    });
    return down;
}

// Cuts the dead zone out and stretches the rest, so the output starts at 0 at its edge and still
// reaches 1. With a dead zone of 0.2, a value of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5.
float dead_zone_axis(float value, float dead_zone) {
    // At 100 % or more nothing is live; this also keeps 0 / 0 out of the stretch below.
    if (dead_zone >= 1.0f || dead_zone > std::abs(value)) {
        return 0.0f;
    }
    return value > 0.0f ? (value - dead_zone) / (1.0f - dead_zone) : (value + dead_zone) / (1.0f - dead_zone);
}

// Gives -1 to 1; holding both directions fully cancels to 0.
float stick_axis(GameInput positive, GameInput negative, InputDevice device) {
    return get_input_value(static_cast<int>(positive), device) -
           get_input_value(static_cast<int>(negative), device);
}

} // namespace

bool is_game_input_blocked() {
    return inspector_is_open() || ui_is_capturing_input();
}

// Reads one direction of an axis as 0 to 1. The id is the SDL axis plus one, negative for the
// negative direction, and an id of 0 or past the last axis reads as 0.
float get_controller_axis_value(int axis_id, bool suppressible) {
    int64_t magnitude = std::llabs(axis_id);
    if (magnitude == 0 || magnitude > SDL_CONTROLLER_AXIS_MAX) {
        return 0.0f;
    }
    auto axis = static_cast<SDL_GameControllerAxis>(magnitude - 1);
    bool suppressed = suppressible &&
                      (axis == SDL_CONTROLLER_AXIS_RIGHTX || axis == SDL_CONTROLLER_AXIS_RIGHTY) &&
                      right_analog_suppressed.load(std::memory_order_relaxed);
    float sum = 0.0f;
    for_each_controller([&](SDL_GameController* controller) {
        float value = static_cast<float>(SDL_GameControllerGetAxis(controller, axis)) / 32768.0f;
        if (axis_id < 0) {
            value = -value;
        }
        if (suppressed) {
            value = 0.0f;
        }
        // Clamping before adding drops the opposite direction, so one controller's stick cannot
        // cancel another's. Readings of 0.75 and 0.5 add up to 1.
        sum += clamp_unit(value);
    });
    return clamp_unit(sum);
}

float get_input_field_value(InputField binding) {
    switch (static_cast<InputType>(binding.input_type)) {
    case InputType::Keyboard:
        return is_key_down(binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerDigital:
        return is_button_down(binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerAnalog:
        return get_controller_axis_value(binding.input_id, true);
    default:
        return 0.0f;
    }
}

// An analog binding counts as pressed from half deflection, others as soon as they are nonzero.
bool is_input_field_pressed(InputField binding) {
    if (binding.input_type == static_cast<uint32_t>(InputType::ControllerAnalog)) {
        return get_controller_axis_value(binding.input_id, true) >= 0.5f;
    }
    return get_input_field_value(binding) != 0.0f;
}

float get_input_value(int input, InputDevice device) {
    float sum = 0.0f;
    for (size_t slot = 0; slot < bindings_per_input; ++slot) {
        sum += get_input_field_value(get_input_binding(input, slot, device));
    }
    return clamp_unit(sum);
}

// Tests the slots one by one and does not use their sum: two analog slots at 0.3 are not a press,
// though get_input_value returns 0.6 for them.
bool is_input_pressed(int input, InputDevice device) {
    for (size_t slot = 0; slot < bindings_per_input; ++slot) {
        if (is_input_field_pressed(get_input_binding(input, slot, device))) {
            return true;
        }
    }
    return false;
}

// The option is a percentage, and the two axes are treated independently of each other.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y) {
    float dead_zone = static_cast<float>(get_joystick_deadzone()) / 100.0f;
    *out_x = dead_zone_axis(x, dead_zone);
    *out_y = dead_zone_axis(y, dead_zone);
}

// Returns false for ports other than 0 and leaves the outputs alone. Keyboard and controller
// sticks are added, scaled and clamped: a full stick gives 0.65, and a held key in the same
// direction raises 1.3 to the limit of 1.
bool get_n64_input(int port, uint16_t* buttons, float* x, float* y) {
    if (port != 0) {
        return false;
    }
    if (is_game_input_blocked()) {
        *buttons = 0;
        *x = 0.0f;
        *y = 0.0f;
        // Blocked input still reports success, so the game sees an idle controller and not a
        // failed read.
        return true;
    }
    uint16_t pressed = 0;
    for (const ButtonBit& button : console_buttons) {
        int input = static_cast<int>(button.input);
        if (is_input_pressed(input, InputDevice::Keyboard) ||
            is_input_pressed(input, InputDevice::Controller)) {
            pressed |= button.bit;
        }
    }
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    apply_joystick_deadzone(stick_axis(GameInput::X_AXIS_POS, GameInput::X_AXIS_NEG, InputDevice::Controller),
                            stick_axis(GameInput::Y_AXIS_POS, GameInput::Y_AXIS_NEG, InputDevice::Controller),
                            &stick_x, &stick_y);
    // The keyboard gets no dead zone.
    float key_x = stick_axis(GameInput::X_AXIS_POS, GameInput::X_AXIS_NEG, InputDevice::Keyboard);
    float key_y = stick_axis(GameInput::Y_AXIS_POS, GameInput::Y_AXIS_NEG, InputDevice::Keyboard);
    *buttons = pressed;
    *x = std::clamp((key_x + stick_x) * stick_scale, -1.0f, 1.0f);
    *y = std::clamp((key_y + stick_y) * stick_scale, -1.0f, 1.0f);
    return true;
}

kavrin::ConnectedDeviceInfo get_connected_device_info(int port) {
    if (port != 0) {
        return {};
    }
    return {1, 1};
}

void get_right_analog_inputs(float* x, float* y) {
    // Axis ids are one-based, hence the added 1.
    constexpr int right_x = SDL_CONTROLLER_AXIS_RIGHTX + 1;
    constexpr int right_y = SDL_CONTROLLER_AXIS_RIGHTY + 1;
    // Passing false reads the stick even while its bindings are suppressed, so the two uses can be
    // separated.
    apply_joystick_deadzone(
        get_controller_axis_value(right_x, false) - get_controller_axis_value(-right_x, false),
        get_controller_axis_value(right_y, false) - get_controller_axis_value(-right_y, false), x, y);
}

void set_right_analog_suppressed(bool suppressed) {
    right_analog_suppressed.store(suppressed, std::memory_order_relaxed);
}

} // namespace zorvek
