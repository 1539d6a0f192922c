/*
 * Checks that option setters report their changes, and that input bindings keep their rules for
 * names, slots, resets and packing. Options and bindings are reached through free functions and
 * outlive a test, so values set in one test are still there in the next unless something resets
 * them.
 */
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_bindings.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvek {
namespace {

// At namespace scope, so the listener's lambda can append to it without a capture.
std::vector<std::string> changed_keys;

TEST(GameOptions, SettersTellTheInterfaceWhichOptionChanged) {
    set_option_changed_listener([](std::string_view key) { changed_keys.emplace_back(key); });
    set_rumble_strength(70);
    set_debug_mode_enabled(true);
    set_radio_comm_box_mode(merva64::RadioBoxMode::Expand);
    // One call reports five keys, one for each sound setting, after the three from the setters
    // above.
    reset_sound_settings();
    // With the listener gone, the next setter still stores its 3 but adds no key: the one
    // "voice_volume" in the list comes from the reset.
    set_option_changed_listener(nullptr);
    set_voice_volume(3);
    EXPECT_EQ(changed_keys,
              (std::vector<std::string>{"rumble_strength", "debug_mode", "radio_comm_box_mode", "main_volume",
                                        "bgm_volume", "sfx_volume", "voice_volume", "low_health_beeps"}));
    EXPECT_EQ(get_rumble_strength(), 70);
    EXPECT_TRUE(get_debug_mode_enabled());
    EXPECT_EQ(get_radio_comm_box_mode(), merva64::RadioBoxMode::Expand);
    EXPECT_EQ(get_voice_volume(), 3);
}

TEST(InputBindings, NamesAndLookups) {
    EXPECT_EQ(get_num_inputs(), 21);
    EXPECT_EQ(get_input_enum_name(0), "A");
    EXPECT_EQ(get_input_name(0), "Laser");
    EXPECT_EQ(get_input_enum_name(20), "APPLY_MENU");
    EXPECT_EQ(get_input_from_enum_name("APPLY_MENU"), 20);
    // The lookup is case-sensitive, and a name it can't find gives 21, the number of inputs and so
    // one past the last valid index.
    EXPECT_EQ(get_input_from_enum_name("apply_menu"), 21);
    EXPECT_EQ(get_input_from_enum_name(""), 21);
    // Both edges of the valid range 0 to 20, and a value far outside. The not-found result 21 is
    // therefore refused by these calls too.
    for (int bad : {-1, 21, 1000}) {
        EXPECT_THROW(get_input_name(bad), std::out_of_range);
        EXPECT_THROW(get_input_enum_name(bad), std::out_of_range);
        EXPECT_THROW(get_input_binding(bad, 0, InputDevice::Keyboard), std::out_of_range);
        EXPECT_THROW(set_input_binding(bad, 0, InputDevice::Keyboard, {}), std::out_of_range);
        EXPECT_THROW(reset_single_input_binding(InputDevice::Keyboard, bad), std::out_of_range);
    }
}

TEST(InputBindings, SlotsBeyondTwoAreTheSharedSpare) {
    // A slot past the second doesn't throw as a bad input does: the write is dropped from view,
    // and the slot reads back empty.
    set_input_binding(3, 2, InputDevice::Controller, {3, 5});
    EXPECT_EQ(get_input_binding(3, 2, InputDevice::Controller), InputField{});
    set_input_binding(3, 1, InputDevice::Keyboard, {1, 9});
    EXPECT_EQ(get_input_binding(3, 1, InputDevice::Keyboard), (InputField{1, 9}));
    EXPECT_EQ(get_input_binding(3, 7, InputDevice::Keyboard), InputField{});
    // Any device value other than the controller selects the keyboard table.
    EXPECT_EQ(get_input_binding(3, 1, static_cast<InputDevice>(5)), (InputField{1, 9}));
}

TEST(InputBindings, ResetsRestoreTheDefaults) {
    // Comes before the reads because earlier tests may have changed bindings.
    reset_controller_bindings();
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Controller), (InputField{3, 6}));
    EXPECT_EQ(get_input_binding(4, 1, InputDevice::Controller), InputField{});
    EXPECT_EQ(get_input_binding(5, 0, InputDevice::Controller), (InputField{4, -4}));
    EXPECT_EQ(get_input_binding(5, 1, InputDevice::Controller), (InputField{3, 8}));
    reset_keyboard_bindings();
    EXPECT_EQ(get_input_binding(1, 0, InputDevice::Keyboard), (InputField{1, 225}));
    EXPECT_EQ(get_input_binding(1, 1, InputDevice::Keyboard), InputField{});
    set_input_binding(20, 1, InputDevice::Controller, {1, 1});
    reset_single_input_binding(InputDevice::Controller, 20);
    EXPECT_EQ(get_input_binding(20, 1, InputDevice::Controller), (InputField{3, 6}));
}

TEST(InputBindings, PackedWordHasTheTypeInTheLowHalf) {
    InputField binding{4, -2};
    // -2 fills the high half as 0xFFFFFFFE and the type 4 sits in the low half; unpacking has to
    // bring the sign back.
    EXPECT_EQ(binding.packed(), 0xFFFFFFFE00000004u);
    EXPECT_EQ(InputField::unpack(binding.packed()), binding);
    EXPECT_EQ(InputField{}.packed(), 0u);
}

} // namespace
} // namespace zorvek
