#include "kavrin/testing/process_end.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/supported_game.hpp"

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

TEST(SupportedGame, EntryWithoutTranslatedCodeSaysSoAndReturns) {
    ::testing::internal::CaptureStderr();
    zorvek_context ctx;
    init_context(ctx);
    game_entrypoint()(nullptr, &ctx);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not contain the game's translated code"),
              std::string::npos);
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
