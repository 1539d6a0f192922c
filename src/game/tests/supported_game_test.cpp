#include "kavrin/natives.hpp"
#include "kavrin/testing/process_end.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/rom_decompression.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zorvek {
namespace {

TEST(SupportedGame, ManualPatchSymbolsAreDistinctAndEndWithTheNullRow) {
    auto table = manual_patch_symbols();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().address, 0u);
    EXPECT_EQ(table.back().func, nullptr);
    std::set<uint64_t> addresses;
    for (const auto& row : table.first(table.size() - 1)) {
        EXPECT_NE(row.func, nullptr) << std::hex << row.address;
        EXPECT_TRUE(addresses.insert(row.address).second) << std::hex << row.address;
        EXPECT_TRUE((row.address >= 0x8F000000 && row.address < 0x8F000100) || row.address == 0x8F1000B0)
            << std::hex << row.address;
        EXPECT_EQ(row.address % 4, 0u);
    }
    EXPECT_EQ(table[0].func, zorvek_puts);
    // The OS layer's natives are reached at their patch symbols too.
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        if (native.patch_symbol != 0) {
            EXPECT_TRUE(addresses.contains(native.patch_symbol)) << native.name;
        }
    }
}

TEST(SupportedGame, EntryDescribesTheGame) {
    GameEntry entry = supported_game_entry();
    EXPECT_EQ(entry.internal_name, "KELVRIX64");
    EXPECT_EQ(entry.game_id, "kx64.n64.us.1.1");
    EXPECT_EQ(entry.mod_game_id, "kx64");
    EXPECT_EQ(entry.save_type, 1u);
    EXPECT_TRUE(entry.has_compressed_code);
    EXPECT_EQ(entry.entrypoint_address, 0x80000400u);
    EXPECT_EQ(entry.entrypoint, game_entrypoint());
    EXPECT_EQ(entry.thread_create_callback, nullptr);
    EXPECT_EQ(entry.on_init_callback, nullptr);
    std::vector<uint8_t> not_the_game(16);
    EXPECT_TRUE(entry.decompression_routine(not_the_game.data(), not_the_game.size()).empty());
    ASSERT_EQ(supported_games().size(), 1u);
    EXPECT_EQ(supported_games()[0].game_id, entry.game_id);
}

TEST(SupportedGame, ExportsAndBaseEvents) {
    overlays::reset_exports_for_tests();
    overlays::reset_for_tests();
    register_game_exports();
    register_game_patches();
    for (const char* name :
         {"zorvek_get_target_aspect_ratio", "zorvek_get_target_framerate", "zorvek_get_film_grain_enabled",
          "zorvek_get_invert_y_axis_mode", "zorvek_get_radio_comm_box_mode", "zorvek_get_camera_inputs",
          "zorvek_get_targeting_mode", "zorvek_get_bgm_volume", "zorvek_get_low_health_beeps_enabled",
          "zorvek_get_gyro_deltas", "zorvek_get_mouse_deltas", "zorvek_get_inverted_axes",
          "zorvek_get_analog_inverted_axes"}) {
        EXPECT_NE(overlays::get_base_export(name), nullptr) << name;
    }
    EXPECT_EQ(overlays::get_base_export("zorvek_get_bgm_volume"), zorvek_get_bgm_volume);
    EXPECT_EQ(overlays::get_base_event_index("zorvek_on_init"), 0);
    EXPECT_EQ(overlays::num_base_events(), 1u);
    // Without the patch image there is no patch function to export.
    EXPECT_EQ(overlays::get_base_export("zorvek_printf"), nullptr);
}

TEST(SupportedGame, RegistrationWithoutTranslatedCodeLeavesEmptyTables) {
    ASSERT_FALSE(has_translated_game_code());
    overlays::reset_for_tests();
    register_game_overlays();
    register_game_patches();
    overlays::init_overlays();
    EXPECT_TRUE(overlays::get_section_addresses().empty());
    EXPECT_EQ(overlays::get_patch_data().size, 0u);
    // Patch code reaches the host functions at their fixed addresses.
    EXPECT_EQ(overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F0000B8),
              zorvek_sqrtf);
    EXPECT_EQ(overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F1000B0),
              zorvek_get_window_size);
}

TEST(SupportedGame, EntryWithoutTranslatedCodeSaysSoAndReturnsToTheLauncher) {
    start_game("kx64.n64.us.1.1");
    ASSERT_TRUE(is_game_started());
    ::testing::internal::CaptureStderr();
    zorvek_context ctx;
    init_context(ctx);
    game_entrypoint()(nullptr, &ctx);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not contain the game's translated code"),
              std::string::npos);
    EXPECT_FALSE(is_game_started());
}

TEST(SupportedGame, GameFunctionsPatchesCallEndTheProgramWithoutTheCode) {
    overlays::reset_for_tests();
    register_game_patches();
    overlays::init_overlays();
    kavrin::testing::CatchProcessEnd catch_end;
    ::testing::internal::CaptureStderr();
    zorvek_context ctx;
    init_context(ctx);
    zorvek_func* func =
        overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F000038);
    ASSERT_NE(func, nullptr);
    EXPECT_THROW(func(nullptr, &ctx), kavrin::testing::ProcessEnded);
    ::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace zorvek
