// The binding tables: for each of the 21 game inputs, two binding slots on the keyboard and two on
// the controller, with their names and defaults.
//
// Game threads read the tables while the options menu and the settings loader write them, so each
// binding is kept as one 64-bit word with relaxed atomic access and handed out by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvek {

enum class InputType : uint32_t {
    None = 0,
    Keyboard = 1,
    ControllerDigital = 3,
    ControllerAnalog = 4,
};

// One binding. As one 64-bit word, input_type is the low half and input_id the high half; the word
// 0 is no binding.
struct InputField {
    uint32_t input_type = 0;
    int32_t input_id = 0;

    bool operator==(const InputField&) const = default;
    uint64_t packed() const;
    static InputField unpack(uint64_t word);
    // What the options menu shows for the binding: a glyph of the prompt font, or a fallback text.
    std::string to_string() const;
};
static_assert(sizeof(InputField) == 8);

enum class InputDevice : uint32_t { Controller = 0, Keyboard = 1 };

enum class GameInput : int {
    A,
    B,
    Z,
    R,
    START,
    C_UP,
    C_LEFT,
    C_DOWN,
    C_RIGHT,
    DPAD_UP,
    DPAD_RIGHT,
    DPAD_DOWN,
    DPAD_LEFT,
    L,
    Y_AXIS_POS,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    TOGGLE_MENU,
    ACCEPT_MENU,
    APPLY_MENU,
    COUNT,
};

inline constexpr size_t bindings_per_input = 2;

int get_num_inputs();
// The display name and the enum name (the key in "controls.json"); std::out_of_range outside 0..20.
const std::string& get_input_name(int index);
const std::string& get_input_enum_name(int index);
// The first input whose enum name equals the text exactly; 21 when none does.
int get_input_from_enum_name(std::string_view name);

// Device 0 selects the controller table, any other value the keyboard table. A slot of 2 or more
// reads as the shared spare binding and is ignored when set; an input of 21 or more throws
// std::out_of_range.
InputField get_input_binding(int input, size_t slot, InputDevice device);
void set_input_binding(int input, size_t slot, InputDevice device, InputField binding);

// The default bindings of one input on one device (zero, one or two entries).
std::span<const InputField> default_bindings(InputDevice device, int input);

// Both slots of every input (or of one) from the defaults, an empty binding where the default
// list is shorter.
void reset_input_bindings(InputDevice device);
void reset_controller_bindings();
void reset_keyboard_bindings();
void reset_single_input_binding(InputDevice device, int input);

} // namespace zorvek
