/*
 * Checks the tables that describe the supported game to the runtime: host functions at fixed
 * addresses for patch code, the game entry, and the exports and base event. It also pins down what
 * happens in a build that has the patch image but not the game's translated code. The overlay
 * registry is shared by the whole process, so a test that reads it resets it and registers its
 * tables first. Lookups by address also need init_overlays to have run after registration.
 */
#include "kavrin/audio.hpp"
#include "kavrin/controller.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/natives.hpp"
#include "kavrin/testing/process_end.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/rom_decompression.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/patches/translated_patch_code.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zorvek {
namespace {

TEST(SupportedGame, ManualPatchSymbolsAreDistinctAndEndWithTheNullRow) {
    auto table = manual_patch_symbols();
    // Calling back() on an empty span is undefined, so the test must stop here if there are no
    // rows.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().address, 0u);
    EXPECT_EQ(table.back().func, nullptr);
    std::set<uint64_t> addresses;
    // Leaves out the closing null row, whose function is meant to be null.
    for (const auto& row : table.first(table.size() - 1)) {
        EXPECT_NE(row.func, nullptr) << std::hex << row.address;
        // insert reports false for an address already in the set, which is how a duplicate row
        // shows up.
        EXPECT_TRUE(addresses.insert(row.address).second) << std::hex << row.address;
        // The rows lie in a window of 256 bytes from 0x8F000000, with 0x8F1000B0 as the single
        // exception.
        EXPECT_TRUE((row.address >= 0x8F000000 && row.address < 0x8F000100) || row.address == 0x8F1000B0)
            << std::hex << row.address;
        // MIPS code addresses are multiples of four, and patch code uses these values as call
        // targets.
        EXPECT_EQ(row.address % 4, 0u);
    }
    EXPECT_EQ(table[0].func, zorvek_puts);
    // The OS layer's natives are reached at their patch symbols too.
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        // Zero marks a native without a patch symbol, so it is passed over rather than looked up.
        if (native.patch_symbol != 0) {
            EXPECT_TRUE(addresses.contains(native.patch_symbol)) << native.name;
        }
    }
}

// The whole table, row by row, in address order: every host function patch code reaches by address.
TEST(SupportedGame, ManualPatchSymbolsAreTheWholeTable) {
    // Rows whose host function this test cannot name: the game's own functions (absent from this
    // build) and the quit request.
    zorvek_func* const any_function = nullptr;
    // The addresses have gaps, so a row's index cannot be worked out from its address: 0x8F000010
    // is row 2, not row 4. Only addresses have to be unique; zorvek_empty_function stands at
    // several of them. A row marked any_function has only its address compared here.
    const std::vector<ManualPatchSymbol> expected = {
        {0x8F000000, zorvek_puts},
        {0x8F000004, any_function},
        {0x8F000010, kavrin::osRecvMesg_zorvek},
        {0x8F000014, kavrin::osSendMesg_zorvek},
        {0x8F000018, zorvek_get_gyro_deltas},
        {0x8F00001C, zorvek_get_target_aspect_ratio},
        {0x8F000020, zorvek_get_pending_warp},
        {0x8F000024, zorvek_powf},
        {0x8F000028, zorvek_get_target_framerate},
        {0x8F00002C, zorvek_get_targeting_mode},
        {0x8F000030, zorvek_get_bgm_volume},
        {0x8F000034, zorvek_get_low_health_beeps_enabled},
        {0x8F000038, any_function},
        {0x8F00003C, any_function},
        {0x8F000040, osEepromRead_zorvek},
        {0x8F000044, osEepromWrite_zorvek},
        {0x8F000048, kavrin::osCreateMesgQueue_zorvek},
        {0x8F00004C, zorvek_empty_function},
        {0x8F000050, zorvek_get_time_us},
        {0x8F000054, kavrin::no_op_native},
        {0x8F000058, kavrin::osViGetCurrentFramebuffer_zorvek},
        {0x8F00005C, any_function},
        {0x8F000060, osFlashWriteArray_zorvek},
        {0x8F000064, osFlashWriteBuffer_zorvek},
        {0x8F000068, zorvek_empty_function},
        {0x8F00006C, zorvek_get_pending_set_time},
        {0x8F000070, kavrin::osContStartReadData_zorvek},
        {0x8F000074, kavrin::osContGetReadData_zorvek},
        {0x8F000078, kavrin::osContStartQuery_zorvek},
        {0x8F00007C, kavrin::osContGetQuery_zorvek},
        {0x8F000080, zorvek_get_mouse_deltas},
        {0x8F000088, kavrin::osGetTime_zorvek},
        {0x8F000090, zorvek_load_overlays},
        {0x8F000094, zorvek_empty_function},
        {0x8F00009C, zorvek_get_camera_inputs},
        {0x8F0000A0, zorvek_set_right_analog_suppressed},
        {0x8F0000A4, zorvek_get_inverted_axes},
        {0x8F0000A8, zorvek_get_high_precision_fb_enabled},
        {0x8F0000AC, zorvek_get_resolution_scale},
        {0x8F0000B0, zorvek_get_analog_inverted_axes},
        {0x8F0000B4, kavrin::osViSwapBuffer_zorvek},
        {0x8F0000B8, zorvek_sqrtf},
        {0x8F0000C0, eeprom_type_query_zorvek},
        {0x8F0000C4, osCartRomInit_zorvek},
        {0x8F0000C8, osEPiStartDma_zorvek},
        {0x8F0000CC, kavrin::osAiSetFrequency_zorvek},
        {0x8F0000D0, zorvek_empty_function},
        {0x8F0000D4, zorvek_get_sfx_volume},
        {0x8F0000D8, zorvek_get_voice_volume},
        {0x8F0000DC, kavrin::osCreateThread_zorvek},
        {0x8F0000E0, kavrin::osStartThread_zorvek},
        {0x8F0000E4, zorvek_get_film_grain_enabled},
        {0x8F0000E8, zorvek_get_invert_y_axis_mode},
        {0x8F0000EC, zorvek_get_radio_comm_box_mode},
        {0x8F1000B0, zorvek_get_window_size},
    };
    // Guards the list above, so that a row dropped from it by accident is not taken for a change
    // in the real table.
    ASSERT_EQ(expected.size(), 55u);
    const std::span<const ManualPatchSymbol> table = manual_patch_symbols();
    // This has to be an assertion, because the loop indexes the table with the bounds of the
    // expected list.
    ASSERT_EQ(table.size(), expected.size() + 1) << "55 rows and the null row";
    for (size_t i = 0; i < expected.size(); ++i) {
        // Adds the row index to every failure message from this pass.
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].address, expected[i].address) << std::hex << expected[i].address;
        if (expected[i].func != any_function) {
            EXPECT_EQ(table[i].func, expected[i].func) << std::hex << expected[i].address;
        }
    }
    // Patch-code relocations resolve through the registered table, the cartridge natives included.
    overlays::reset_for_tests();
    // Registration comes after the reset, so that nothing from earlier tests can answer the
    // lookups, and before init_overlays, which makes the registered rows available.
    register_game_patches();
    overlays::init_overlays();
    // The any_function rows are included: even without the game's code, their addresses must lead
    // to something that can be called.
    for (const ManualPatchSymbol& row : expected) {
        EXPECT_NE(overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, row.address),
                  nullptr)
            << std::hex << row.address;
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
    // Sixteen zero bytes are no game image. The routine has to refuse them by returning an empty
    // result, even though the input is so short.
    std::vector<uint8_t> not_the_game(16);
    EXPECT_TRUE(entry.decompression_routine(not_the_game.data(), not_the_game.size()).empty());
    // Asserted because the next line reads the first element.
    ASSERT_EQ(supported_games().size(), 1u);
    EXPECT_EQ(supported_games()[0].game_id, entry.game_id);
}

TEST(SupportedGame, ExportsAndBaseEvents) {
    // Exports and overlays have separate resets; both are needed because the test registers both
    // kinds and then counts the base events.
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
    // The loop above shows only that the names resolve; this one shows that a name leads to its
    // own function.
    EXPECT_EQ(overlays::get_base_export("zorvek_get_bgm_volume"), zorvek_get_bgm_volume);
    EXPECT_EQ(overlays::get_base_event_index("zorvek_on_init"), 0);
    // Together with index 0 above, this makes zorvek_on_init the only base event.
    EXPECT_EQ(overlays::num_base_events(), 1u);
    // The patch image's export, wherever the image placed it.
    const TranslatedPatchCode& patches = *translated_patch_code();
    ASSERT_STREQ(patches.exports[0].name, "zorvek_printf");
    // The export list ends with a null name, so this also shows that zorvek_printf is its only
    // entry.
    EXPECT_EQ(patches.exports[1].name, nullptr);
    EXPECT_EQ(overlays::get_base_export("zorvek_printf"),
              N64Zorvek::find_translated_function(*patches.program, "zorvek_printf"));
    // The comparison above would also hold if both lookups returned null; this rules that out.
    EXPECT_NE(overlays::get_base_export("zorvek_printf"), nullptr);
}

TEST(SupportedGame, RegistrationWithoutTranslatedCodeLeavesEmptyTables) {
    // The expectations below hold only for a build without the game's code, so the test stops at
    // once in another.
    ASSERT_FALSE(has_translated_game_code());
    overlays::reset_for_tests();
    register_game_overlays();
    register_game_patches();
    // Nothing to replace or bind: init_overlays would end the program at the first replacement.
    overlays::init_overlays();
    // Sections come from the game's overlays, and this build has none to register.
    EXPECT_TRUE(overlays::get_section_addresses().empty());
    // The patch image is registered all the same; its zero-initialised data is cleared at game start.
    const TranslatedPatchCode& patches = *translated_patch_code();
    EXPECT_EQ(overlays::get_patch_data().size, patches.image.size());
    EXPECT_EQ(overlays::get_patch_bss_size(), patches.bss_size);
    // The image does carry replacements, so init_overlays returning normally above is not due to
    // an empty list.
    EXPECT_FALSE(patches.replacements.empty());
    // Patch code reaches the host functions at their fixed addresses.
    EXPECT_EQ(overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F0000B8),
              zorvek_sqrtf);
    // This address lies outside the window of the other rows and has to resolve in the same way.
    EXPECT_EQ(overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F1000B0),
              zorvek_get_window_size);
}

TEST(SupportedGame, EntryWithoutTranslatedCodeSaysSoAndReturnsToTheLauncher) {
    start_game("kx64.n64.us.1.1");
    // Without this, the final check could pass simply because the game had never been started.
    ASSERT_TRUE(is_game_started());
    ::testing::internal::CaptureStderr();
    zorvek_context ctx;
    init_context(ctx);
    // The call has to return normally. It reports the problem on stderr and clears the started
    // state, which the two checks below confirm.
    game_entrypoint()(nullptr, &ctx);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not contain the game's translated code"),
              std::string::npos);
    EXPECT_FALSE(is_game_started());
}

TEST(SupportedGame, GameFunctionsPatchesCallEndTheProgramWithoutTheCode) {
    overlays::reset_for_tests();
    register_game_patches();
    overlays::init_overlays();
    // Has to be in place before the call below: it turns the end of the process into a
    // ProcessEnded exception, so the test program survives and can check for it.
    kavrin::testing::CatchProcessEnd catch_end;
    ::testing::internal::CaptureStderr();
    zorvek_context ctx;
    init_context(ctx);
    // One of the rows marked any_function in the table test. The lookup succeeds without the
    // game's code, and the program ends only once the function is called.
    zorvek_func* func =
        overlays::get_func_by_section_offset(overlays::manual_patch_symbol_section, 0x8F000038);
    ASSERT_NE(func, nullptr);
    EXPECT_THROW(func(nullptr, &ctx), kavrin::testing::ProcessEnded);
    ::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace zorvek
