/*
 * Checks how keys, buttons and axes are bound to the game's inputs: the default tables, the text
 * shown for a binding, the scan that captures a new one, and saving and loading. A rebinding runs
 * in a fixed order: set the target input and slot, start a scan for a device, capture a field,
 * take it in packed form and apply it, which stores it and clears the target. Tables, target and
 * scan state are global and outlive a test, so tests that depend on the tables first reset,
 * scramble or load them.
 */
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/game/settings_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zorvek {
namespace {

// Type 0 marks an unbound slot. The helpers below build the other kinds: 1 for a key, 3 for a
// controller button, 4 for an axis.
constexpr InputField none{};
constexpr InputField key(int32_t scancode) {
    return {1, scancode};
}
constexpr InputField button(int32_t index) {
    return {3, index};
}
// The sign of the id is the direction and its size is the axis index plus one, since a zero could
// not carry a sign: 1 is axis 0 in the positive direction, -4 is axis 3 in the negative one.
constexpr InputField axis(int32_t id) {
    return {4, id};
}

// A row's place in the table below is the input's index. The keyboard has one default for each
// input, so its second slot is expected to be empty; the controller lists both slots.
struct DefaultRow {
    const char* enum_name;
    const char* display_name;
    InputField keyboard;
    InputField controller[2];
};

// The player's defaults, in input order.
const DefaultRow default_rows[] = {
    {"A", "Laser", key(44), {button(0), none}},
    {"B", "Novabolt", key(225), {button(2), none}},
    {"Z", "Tilt Left", key(20), {button(9), none}},
    {"R", "Tilt Right", key(21), {button(10), none}},
    {"START", "Pause", key(40), {button(6), none}},
    {"C_UP", "Camera", key(82), {axis(-4), button(8)}},
    {"C_LEFT", "Turbo", key(80), {button(3), axis(6)}},
    {"C_DOWN", "Brake", key(81), {button(1), axis(5)}},
    {"C_RIGHT", "Vek Message", key(79), {axis(3), button(1)}},
    {"DPAD_UP", "Menu Up", key(12), {button(11), none}},
    {"DPAD_RIGHT", "Menu Right", key(15), {button(14), none}},
    {"DPAD_DOWN", "Menu Down", key(14), {button(12), none}},
    {"DPAD_LEFT", "Menu Left", key(13), {button(13), none}},
    {"L", "L (debug)", key(8), {button(7), none}},
    {"Y_AXIS_POS", "Up", key(26), {axis(-2), none}},
    {"Y_AXIS_NEG", "Down", key(22), {axis(2), none}},
    {"X_AXIS_NEG", "Left", key(4), {axis(-1), none}},
    {"X_AXIS_POS", "Right", key(7), {axis(1), none}},
    {"TOGGLE_MENU", "Toggle Menu", key(41), {button(4), none}},
    {"ACCEPT_MENU", "Accept (Menu)", key(40), {button(0), none}},
    {"APPLY_MENU", "Apply (Menu)", key(9), {button(2), button(6)}},
};

// Overwrites both tables with values that no default uses, keys 100 to 120 and button 20, so a
// slot that a later reset or load misses shows up. The key depends on the input, which also
// reveals values that end up at the wrong input.
void scramble_tables() {
    for (int input = 0; input < get_num_inputs(); ++input) {
        for (size_t slot = 0; slot < bindings_per_input; ++slot) {
            set_input_binding(input, slot, InputDevice::Keyboard, key(100 + input));
            set_input_binding(input, slot, InputDevice::Controller, button(20));
        }
    }
}

TEST(InputBindings, ResetGivesEveryInputItsDefaultsOnBothDevices) {
    // ASSERT, not EXPECT: the loop below indexes default_rows with the input number, so the test
    // must stop here if the counts differ.
    ASSERT_EQ(get_num_inputs(), 21);
    ASSERT_EQ(std::size(default_rows), 21u);
    scramble_tables();
    reset_keyboard_bindings();
    reset_controller_bindings();
    for (int input = 0; input < 21; ++input) {
        const DefaultRow& row = default_rows[input];
        EXPECT_EQ(get_input_enum_name(input), row.enum_name);
        EXPECT_EQ(get_input_name(input), row.display_name);
        EXPECT_EQ(get_input_from_enum_name(row.enum_name), input);
        EXPECT_EQ(get_input_binding(input, 0, InputDevice::Keyboard), row.keyboard) << row.enum_name;
        EXPECT_EQ(get_input_binding(input, 1, InputDevice::Keyboard), none) << row.enum_name;
        EXPECT_EQ(get_input_binding(input, 0, InputDevice::Controller), row.controller[0]) << row.enum_name;
        EXPECT_EQ(get_input_binding(input, 1, InputDevice::Controller), row.controller[1]) << row.enum_name;
    }
}

TEST(InputBindings, SingleResetTouchesOneInputOfOneDevice) {
    scramble_tables();
    reset_single_input_binding(InputDevice::Controller, 5);
    EXPECT_EQ(get_input_binding(5, 0, InputDevice::Controller), axis(-4));
    EXPECT_EQ(get_input_binding(5, 1, InputDevice::Controller), button(8));
    // Input 4 still holds the scrambled button, and the keyboard slot of input 5 still holds 100 +
    // 5, so neither the neighbour nor the other device was touched.
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Controller), button(20));
    EXPECT_EQ(get_input_binding(5, 0, InputDevice::Keyboard), key(105));
    // Any device value but the keyboard takes the controller defaults.
    reset_single_input_binding(static_cast<InputDevice>(7), 4);
    // Which defaults to take and which table to write are separate choices: for device value 7,
    // the controller defaults of START, button 6 and an empty slot, are found in the keyboard
    // table. The keyboard reset that follows replaces them with key 40.
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Keyboard), button(6));
    EXPECT_EQ(get_input_binding(4, 1, InputDevice::Keyboard), none);
    reset_single_input_binding(InputDevice::Keyboard, 4);
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Keyboard), key(40));
}

TEST(BindingTexts, GlyphsAndFallbacks) {
    struct Case {
        InputField binding;
        const char* text;
    };
    // Besides the glyphs, the rows fix the fallbacks. Type 0 gives an empty text whatever its id
    // is. A key without a glyph shows its number, and a button shows "Button" and its number. An
    // axis shows its index, which is the size of the id minus one, and the direction: -7 gives
    // "Axis 6-". Zero is not positive, so it becomes "Axis -1-". Types with no text of their own
    // print both numbers.
    const Case cases[] = {
        {none, ""},
        {{0, 9}, ""},
        {key(4), "\uFF21"},
        {key(29), "\uFF3A"},
        {key(30), "\uFF11"},
        {key(39), "\uFF10"},
        {key(58), "\u2460"},
        {key(69), "\u246B"},
        {key(40), "\u242E"},
        {key(44), "\u243A"},
        {key(79), "\u23F5"},
        {key(82), "\u23F6"},
        {key(78), "\u2439"},
        {key(225), "L\u2429"},
        {key(229), "R\u2429"},
        {key(100), "100"},
        {key(-3), "-3"},
        {button(0), "\u21A7"},
        {button(6), "\u21FB"},
        {button(14), "\u21A0"},
        {button(20), "\u21E7"},
        {button(15), "Button 15"},
        {button(17), "Button 17"},
        {button(21), "Button 21"},
        {button(-1), "Button -1"},
        {axis(1), "\u21C0"},
        {axis(-1), "\u21BC"},
        {axis(-4), "\u21BF"},
        {axis(6), "\u2197"},
        {axis(-6), "\u21DD"},
        {axis(7), "Axis 6+"},
        {axis(-7), "Axis 6-"},
        {axis(0), "Axis -1-"},
        {{2, 5}, "2,5"},
        {{9, -1}, "9,-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.binding.to_string(), c.text) << c.binding.input_type << " " << c.binding.input_id;
    }
}

TEST(BindingTexts, SeventyKeysHaveAGlyph) {
    int with_glyph = 0;
    for (int32_t scancode = 0; scancode < 512; ++scancode) {
        std::string text = key(scancode).to_string();
        // A key without a glyph prints its plain number, so any other text counts as a glyph. The
        // total catches an entry that is added or lost without a row in the cases above.
        if (text != std::to_string(scancode)) {
            ++with_glyph;
        }
    }
    EXPECT_EQ(with_glyph, 70);
}

TEST(BindingScan, CaptureEndsTheScanAndWaitsInTheMailbox) {
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(take_scanned_input(), 0u);
    start_scanning_input(InputDevice::Keyboard);
    EXPECT_TRUE(is_scanning_input());
    // The scanned device is reported as a number: 1 for the keyboard, 0 for the controller. 0
    // therefore does not mean that no scan is running; is_scanning_input tells that.
    EXPECT_EQ(scanning_device(), 1u);
    capture_scanned_input(key(26));
    EXPECT_FALSE(is_scanning_input());
    // The packed form has the id in the upper 32 bits and the type in the lower ones. Keys,
    // buttons and axes have a non-zero type, so a captured one cannot be mistaken for 0, which
    // means an empty mailbox. Taking empties it.
    EXPECT_EQ(take_scanned_input(), (uint64_t{26} << 32) | 1u);
    EXPECT_EQ(take_scanned_input(), 0u);
    // A new scan throws away what was not taken.
    capture_scanned_input(axis(-3));
    start_scanning_input(InputDevice::Controller);
    EXPECT_EQ(scanning_device(), 0u);
    EXPECT_EQ(take_scanned_input(), 0u);
    stop_scanning_input();
    EXPECT_FALSE(is_scanning_input());
}

TEST(BindingScan, CapturedBindingGoesToTheTableOfTheScannedDevice) {
    reset_keyboard_bindings();
    reset_controller_bindings();
    // Input 7 is C_DOWN, whose second controller slot is axis 5 by default. That slot must keep
    // its value while key 23 goes into the keyboard's slot.
    set_rebinding_target(7, 1);
    EXPECT_EQ(get_rebinding_input(), 7);
    EXPECT_EQ(get_rebinding_slot(), 1);
    start_scanning_input(InputDevice::Keyboard);
    capture_scanned_input(key(23));
    // The menu shows the controller table by now; the key still belongs to the keyboard.
    apply_scanned_input(take_scanned_input());
    EXPECT_EQ(get_input_binding(7, 1, InputDevice::Keyboard), key(23));
    EXPECT_EQ(get_input_binding(7, 1, InputDevice::Controller), axis(5));
    // Applying uses up the target: -1 for input and slot means that nothing is being rebound, so
    // the next rebinding has to set its own target.
    EXPECT_EQ(get_rebinding_input(), -1);
    EXPECT_EQ(get_rebinding_slot(), -1);

    set_rebinding_target(2, 0);
    start_scanning_input(InputDevice::Controller);
    capture_scanned_input(button(5));
    apply_scanned_input(take_scanned_input());
    EXPECT_EQ(get_input_binding(2, 0, InputDevice::Controller), button(5));
    EXPECT_EQ(get_input_binding(2, 0, InputDevice::Keyboard), key(20));

    // Without a target, or without a capture, nothing is stored.
    apply_scanned_input(key(30).packed());
    // The reverse case: there is a target but no capture, since 0 is what an empty mailbox
    // returns. The binding stays as it is, yet the target is still cleared.
    set_rebinding_target(2, 0);
    apply_scanned_input(0);
    EXPECT_EQ(get_input_binding(2, 0, InputDevice::Controller), button(5));
    EXPECT_EQ(get_rebinding_input(), -1);
}

// Cancelling has to undo both halves of a started rebinding. A target left behind would let a
// later capture change input 3.
TEST(BindingScan, CancelEndsTheScanAndClearsTheTarget) {
    set_rebinding_target(3, 0);
    start_scanning_input(InputDevice::Controller);
    cancel_rebinding();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(get_rebinding_input(), -1);
    EXPECT_EQ(get_rebinding_slot(), -1);
}

TEST(BindingScan, ConfigTabIndex) {
    // The tabs 1, 4 and 5 keep their number, while 0 and the values just outside, 6 and -1, give
    // 0.
    for (auto [tab, expected] : {std::pair{1, 1}, {4, 4}, {5, 5}, {0, 0}, {6, 0}, {-1, 0}}) {
        EXPECT_EQ(config_tab_index(tab), expected) << tab;
    }
}

TEST(BindingScan, RebindingSurvivesTheControlsFile) {
    namespace fs = std::filesystem;
    // The working directory belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    fs::path previous = fs::current_path();
    // The process id keeps test runs that go on at the same time out of each other's folder.
    // Removing the folder first clears what an earlier run with the same id may have left.
    fs::path folder = fs::temp_directory_path() / ("zorvek-bindings-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    std::ofstream{"portable.txt"};

    load_config();
    set_rebinding_target(0, 1);
    start_scanning_input(InputDevice::Keyboard);
    capture_scanned_input(key(229));
    apply_scanned_input(take_scanned_input());
    set_rebinding_target(8, 0);
    start_scanning_input(InputDevice::Controller);
    capture_scanned_input(axis(-6));
    apply_scanned_input(take_scanned_input());
    // A slot emptied on purpose has to be saved as empty. If it were left out, loading could not
    // tell it from a missing entry, and the default button 6 might come back.
    set_input_binding(4, 0, InputDevice::Controller, none);
    EXPECT_TRUE(save_config());

    // Without this the checks below would pass on the values still in memory, even if loading did
    // nothing.
    scramble_tables();
    load_config();
    EXPECT_EQ(get_input_binding(0, 1, InputDevice::Keyboard), key(229));
    // Slots that were not rebound must come back too, here with their defaults; input 20 is the
    // last one, so the end of the table is covered.
    EXPECT_EQ(get_input_binding(0, 0, InputDevice::Keyboard), key(44));
    EXPECT_EQ(get_input_binding(8, 0, InputDevice::Controller), axis(-6));
    EXPECT_EQ(get_input_binding(8, 1, InputDevice::Controller), button(1));
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Controller), none);
    EXPECT_EQ(get_input_binding(20, 1, InputDevice::Controller), button(6));

    // The folder is left before it is removed, as some systems refuse to delete the current
    // directory. The checks above are EXPECTs, which do not end the test, so this clean-up also
    // runs after a failed one.
    fs::current_path(previous);
    fs::remove_all(folder);
}

} // namespace
} // namespace zorvek
