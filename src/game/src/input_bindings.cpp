/*
 * Keeps the keyboard and controller bindings of the game inputs: a constant table of names and
 * defaults, beside two tables of atomics with the bindings in force. A binding is packed into one
 * 64-bit word, so a reader on another thread gets a matching type and id without a lock. The
 * tables in force start zeroed and hold the defaults only once a reset function has copied them
 * there. Input numbers are row positions in the constant table and are range-checked before they
 * index it.
 */
#include "zorvek/game/input_bindings.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace zorvek {
namespace {

constexpr InputField key(int32_t scancode) {
    return {static_cast<uint32_t>(InputType::Keyboard), scancode};
}
constexpr InputField button(int32_t index) {
    return {static_cast<uint32_t>(InputType::ControllerDigital), index};
}
// The sign carries the direction: Left is axis(-1) and Right is axis(1) below, which an axis
// numbered 0 could not express.
constexpr InputField axis(int32_t signed_axis) {
    return {static_cast<uint32_t>(InputType::ControllerAnalog), signed_axis};
}

// A row's position is the input number that the functions below take, so rows must stay in step
// with GameInput. A row left out would still compile, but its null names would break the name
// lists built at startup.
struct InputRow {
    const char* enum_name;
    const char* display_name;
    InputField keyboard;
    InputField controller[2];
    // Tells how many of the two controller entries are real; default_bindings leaves the rest out
    // of its span.
    size_t controller_count;
};

// Scancodes and controller indices are SDL's.
constexpr std::array<InputRow, static_cast<size_t>(GameInput::COUNT)> input_rows{{
    {"A", "Laser", key(44), {button(0)}, 1},
    {"B", "Novabolt", key(225), {button(2)}, 1},
    {"Z", "Tilt Left", key(20), {button(9)}, 1},
    {"R", "Tilt Right", key(21), {button(10)}, 1},
    {"START", "Pause", key(40), {button(6)}, 1},
    {"C_UP", "Camera", key(82), {axis(-4), button(8)}, 2},
    {"C_LEFT", "Turbo", key(80), {button(3), axis(6)}, 2},
    {"C_DOWN", "Brake", key(81), {button(1), axis(5)}, 2},
    {"C_RIGHT", "Vek Message", key(79), {axis(3), button(1)}, 2},
    {"DPAD_UP", "Menu Up", key(12), {button(11)}, 1},
    {"DPAD_RIGHT", "Menu Right", key(15), {button(14)}, 1},
    {"DPAD_DOWN", "Menu Down", key(14), {button(12)}, 1},
    {"DPAD_LEFT", "Menu Left", key(13), {button(13)}, 1},
    {"L", "L (debug)", key(8), {button(7)}, 1},
    {"Y_AXIS_POS", "Up", key(26), {axis(-2)}, 1},
    {"Y_AXIS_NEG", "Down", key(22), {axis(2)}, 1},
    {"X_AXIS_NEG", "Left", key(4), {axis(-1)}, 1},
    {"X_AXIS_POS", "Right", key(7), {axis(1)}, 1},
    {"TOGGLE_MENU", "Toggle Menu", key(41), {button(4)}, 1},
    {"ACCEPT_MENU", "Accept (Menu)", key(40), {button(0)}, 1},
    {"APPLY_MENU", "Apply (Menu)", key(9), {button(2), button(6)}, 2},
}};

constexpr size_t input_count = input_rows.size();

// Built once during static initialisation, so that the getters can return references to
// std::string. The constexpr rows are ready before this runs.
const std::vector<std::string> display_names = [] {
    std::vector<std::string> names;
    for (const auto& row : input_rows) {
        names.emplace_back(row.display_name);
    }
    return names;
}();

const std::vector<std::string> enum_names = [] {
    std::vector<std::string> names;
    for (const auto& row : input_rows) {
        names.emplace_back(row.enum_name);
    }
    return names;
}();

using BindingTable = std::array<std::array<std::atomic<uint64_t>, bindings_per_input>, input_count>;
BindingTable controller_table{};
BindingTable keyboard_table{};
// Nothing stores to this word, so reading a slot out of range yields type 0 and id 0.
std::atomic<uint64_t> spare_binding{0};

// Throws for a negative number and for the input count itself, which is what
// get_input_from_enum_name returns for an unknown name.
size_t checked_input(int input) {
    if (input < 0 || static_cast<size_t>(input) >= input_count) {
        throw std::out_of_range("game input index out of range");
    }
    return static_cast<size_t>(input);
}

BindingTable& table_of(InputDevice device) {
    return device == InputDevice::Controller ? controller_table : keyboard_table;
}

} // namespace

// The type fills the low half and the id the high half. An id of -4 becomes 0xFFFFFFFC up there,
// and unpack's last cast turns it back into -4.
uint64_t InputField::packed() const {
    return static_cast<uint64_t>(input_type) | (static_cast<uint64_t>(static_cast<uint32_t>(input_id)) << 32);
}

InputField InputField::unpack(uint64_t word) {
    return {static_cast<uint32_t>(word), static_cast<int32_t>(static_cast<uint32_t>(word >> 32))};
}

int get_num_inputs() {
    return static_cast<int>(input_count);
}

const std::string& get_input_name(int index) {
    return display_names.at(checked_input(index));
}

const std::string& get_input_enum_name(int index) {
    return enum_names.at(checked_input(index));
}

// The match is exact, including case. An unknown name gives the input count, so compare the result
// with get_num_inputs before passing it on.
int get_input_from_enum_name(std::string_view name) {
    for (size_t i = 0; i < input_count; ++i) {
        if (enum_names[i] == name) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(input_count);
}

InputField get_input_binding(int input, size_t slot, InputDevice device) {
    size_t index = checked_input(input);
    if (slot >= bindings_per_input) {
        return InputField::unpack(spare_binding.load(std::memory_order_relaxed));
    }
    return InputField::unpack(table_of(device)[index][slot].load(std::memory_order_relaxed));
}

void set_input_binding(int input, size_t slot, InputDevice device, InputField binding) {
    // The input is checked before the slot: a bad input throws even when the slot is out of range
    // too, while a bad slot alone is ignored.
    size_t index = checked_input(input);
    if (slot >= bindings_per_input) {
        return;
    }
    table_of(device)[index][slot].store(binding.packed(), std::memory_order_relaxed);
}

// The span points into the constant table, so it stays valid for the whole run.
std::span<const InputField> default_bindings(InputDevice device, int input) {
    const InputRow& row = input_rows[checked_input(input)];
    if (device == InputDevice::Keyboard) {
        return {&row.keyboard, 1};
    }
    return {row.controller, row.controller_count};
}

void reset_single_input_binding(InputDevice device, int input) {
    // Any device value other than the keyboard takes the controller defaults.
    InputDevice defaults_of =
        device == InputDevice::Keyboard ? InputDevice::Keyboard : InputDevice::Controller;
    auto defaults = default_bindings(defaults_of, input);
    // Writes each slot, not just those with a default, so that an old binding in a later slot does
    // not survive. Laser on the controller gets button 0 in slot 0 and an empty field in any
    // others. Slots are stored one by one, so a concurrent reader may see old and new ones mixed.
    for (size_t slot = 0; slot < bindings_per_input; ++slot) {
        set_input_binding(input, slot, device, slot < defaults.size() ? defaults[slot] : InputField{});
    }
}

void reset_input_bindings(InputDevice device) {
    for (int input = 0; input < get_num_inputs(); ++input) {
        reset_single_input_binding(device, input);
    }
}

void reset_controller_bindings() {
    reset_input_bindings(InputDevice::Controller);
}

void reset_keyboard_bindings() {
    reset_input_bindings(InputDevice::Keyboard);
}

} // namespace zorvek
