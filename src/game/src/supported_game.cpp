/*
 * Describes the one supported game to the runtime: its entry record, its overlays, and the native
 * functions that patches reach by address or by exported name. The translated game code is
 * optional; when translated_game_code() returns null, fallback functions and an empty section list
 * take its place, so registration still goes through and the lack shows only when game code is to
 * run. The address table is built once from the shell's rows and the natives of the other layers,
 * then passed to the patch registration.
 */
#include "zorvek/game/supported_game.hpp"

#include "kavrin/error_handling.hpp"
#include "kavrin/natives.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/rom_decompression.hpp"
#include "zorvek/game/translated_code.hpp"
#include "zorvek/patches/translated_patch_code.hpp"
#include "zorvek/runtime_state.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zorvek {
namespace {

constexpr const char* missing_game_code_message =
    "This build of the program does not contain the game's translated code, so the game cannot start.";

// Stands in for the game's entry function in a build without the translated game code: the
// launcher goes back to its start screen.
void report_missing_game_code(uint8_t*, zorvek_context*) {
    kavrin::error_handling::message_box(missing_game_code_message);
    // The status is stored before the wake-up, because a thread waiting on the atomic compares the
    // value again and goes back to sleep if it has not changed.
    game_status().store(static_cast<uint32_t>(GameStatus::idle));
    game_status().notify_all();
}

// Stands in for a translated game function that patch code calls, in a build without the game's
// code; patch code cannot run without it, so reaching this is fatal.
void missing_game_function(uint8_t*, zorvek_context*) {
    kavrin::error_handling::message_box(missing_game_code_message);
    KAVRIN_QUICK_EXIT(1);
}

// Takes a pointer to a data member, so the caller names the function while the check for missing
// code stays in one place.
zorvek_func* game_function(zorvek_func* TranslatedGameCode::*member) {
    const TranslatedGameCode* code = translated_game_code();
    return code != nullptr ? code->*member : missing_game_function;
}

// The single overlay list entry: no overlay table in the image.
const uint32_t game_overlay_list[] = {0xFFFFFFFF};

// The null entry closes the list; register_patch_code is given no count for it.
const char* const base_events[] = {"zorvek_on_init", nullptr};

std::vector<uint8_t> decompress_game_rom(const uint8_t* image, size_t size) {
    return decompress_rom({image, size});
}

// Gives quit() the signature of a native function so that it can have a row in the table; both
// arguments are unused.
void request_quit(uint8_t*, zorvek_context*) {
    quit();
}

// The shell's own rows; the OS layer's natives bring theirs.
std::vector<ManualPatchSymbol> shell_patch_symbols() {
    // Patch code calls by these addresses, so an address must stay with its function. The order of
    // the rows does not matter, as manual_patch_symbols sorts them.
    return {
        {0x8F000000, zorvek_puts},
        {0x8F000004, request_quit},
        {0x8F000018, zorvek_get_gyro_deltas},
        {0x8F00001C, zorvek_get_target_aspect_ratio},
        {0x8F000020, zorvek_get_pending_warp},
        {0x8F000024, zorvek_powf},
        {0x8F000028, zorvek_get_target_framerate},
        {0x8F00002C, zorvek_get_targeting_mode},
        {0x8F000030, zorvek_get_bgm_volume},
        {0x8F000034, zorvek_get_low_health_beeps_enabled},
        {0x8F000038, game_function(&TranslatedGameCode::func_80023090)},
        {0x8F00003C, game_function(&TranslatedGameCode::func_80023250)},
        {0x8F00004C, zorvek_empty_function},
        {0x8F000050, zorvek_get_time_us},
        {0x8F00005C, game_function(&TranslatedGameCode::func_80028D40)},
        {0x8F000068, zorvek_empty_function},
        {0x8F00006C, zorvek_get_pending_set_time},
        {0x8F000080, zorvek_get_mouse_deltas},
        {0x8F000090, zorvek_load_overlays},
        {0x8F000094, zorvek_empty_function},
        {0x8F00009C, zorvek_get_camera_inputs},
        {0x8F0000A0, zorvek_set_right_analog_suppressed},
        {0x8F0000A4, zorvek_get_inverted_axes},
        {0x8F0000A8, zorvek_get_high_precision_fb_enabled},
        {0x8F0000AC, zorvek_get_resolution_scale},
        {0x8F0000B0, zorvek_get_analog_inverted_axes},
        {0x8F0000B8, zorvek_sqrtf},
        {0x8F0000D0, zorvek_empty_function},
        {0x8F0000D4, zorvek_get_sfx_volume},
        {0x8F0000D8, zorvek_get_voice_volume},
        {0x8F0000E4, zorvek_get_film_grain_enabled},
        {0x8F0000E8, zorvek_get_invert_y_axis_mode},
        {0x8F0000EC, zorvek_get_radio_comm_box_mode},
        {0x8F1000B0, zorvek_get_window_size},
    };
}

} // namespace

// The designated initialisers must follow the order in which GameEntry declares its members.
GameEntry supported_game_entry() {
    return {
        .rom_hash = ZORVEK_GAME_ROM_HASH,
        .internal_name = game_internal_name,
        .game_id = game_id,
        .mod_game_id = mod_game_id,
        .save_type = 1, // 4-kbit EEPROM
        .decompression_routine = decompress_game_rom,
        .has_compressed_code = true,
        .entrypoint_address = game_entrypoint_address,
        .entrypoint = game_entrypoint(),
        .thread_create_callback = nullptr,
        .on_init_callback = nullptr,
    };
}

// Built on the first call and kept until the program ends, so the reference stays valid. The entry
// point is chosen at that moment too.
const std::vector<GameEntry>& supported_games() {
    static const std::vector<GameEntry> games{supported_game_entry()};
    return games;
}

bool has_translated_game_code() {
    return translated_game_code() != nullptr;
}

// Starting the game without its code is recoverable: report_missing_game_code shows a message and
// sets the status back to idle, unlike the fatal missing_game_function.
zorvek_func* game_entrypoint() {
    const TranslatedGameCode* code = translated_game_code();
    return code != nullptr ? code->entrypoint : report_missing_game_code;
}

void register_game_overlays() {
    const TranslatedGameCode* code = translated_game_code();
    std::span<SectionTableEntry> sections = code != nullptr ? code->sections : std::span<SectionTableEntry>{};
    // Without the game's code the data pointer is null and both sizes are 0.
    overlays::register_overlays({sections.data(), sections.size(), sections.size()}, game_overlay_list,
                                std::size(game_overlay_list));
}

void register_game_patches() {
    // The symbol table goes in as a bare pointer, so its end is known only from the closing zero
    // row, and it has to live in static storage.
    register_patch_code(*translated_patch_code(), base_events, manual_patch_symbols().data(),
                        has_translated_game_code());
}

// These functions also have address rows in shell_patch_symbols. The array is local, but the names
// are string literals, so the pointers outlive it.
void register_game_exports() {
    const std::pair<const char*, zorvek_func*> exports[] = {
        {"zorvek_get_target_aspect_ratio", zorvek_get_target_aspect_ratio},
        {"zorvek_get_target_framerate", zorvek_get_target_framerate},
        {"zorvek_get_film_grain_enabled", zorvek_get_film_grain_enabled},
        {"zorvek_get_invert_y_axis_mode", zorvek_get_invert_y_axis_mode},
        {"zorvek_get_radio_comm_box_mode", zorvek_get_radio_comm_box_mode},
        {"zorvek_get_camera_inputs", zorvek_get_camera_inputs},
        {"zorvek_get_targeting_mode", zorvek_get_targeting_mode},
        {"zorvek_get_bgm_volume", zorvek_get_bgm_volume},
        {"zorvek_get_low_health_beeps_enabled", zorvek_get_low_health_beeps_enabled},
        {"zorvek_get_gyro_deltas", zorvek_get_gyro_deltas},
        {"zorvek_get_mouse_deltas", zorvek_get_mouse_deltas},
        {"zorvek_get_inverted_axes", zorvek_get_inverted_axes},
        {"zorvek_get_analog_inverted_axes", zorvek_get_analog_inverted_axes},
    };
    for (const auto& [name, func] : exports) {
        overlays::register_base_export(name, func);
    }
}

std::span<const ManualPatchSymbol> manual_patch_symbols() {
    static const std::vector<ManualPatchSymbol> table = [] {
        std::vector<ManualPatchSymbol> rows = shell_patch_symbols();
        for (const std::span<const kavrin::NativeEntry> natives :
             {kavrin::os_natives(), cartridge_natives()}) {
            for (const kavrin::NativeEntry& native : natives) {
                // A patch_symbol of 0 means the native has no patch address. Adding it would also
                // put a second closing row into the table.
                if (native.patch_symbol != 0) {
                    rows.push_back({native.patch_symbol, native.function});
                }
            }
        }
        // Sorting comes after the merge, since the sources may interleave, and before the closing
        // row is added: address 0 would sort to the front and end the table at once.
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.address < b.address; });
        rows.push_back({0, nullptr});
        return rows;
    }();
    // The span's length includes the closing row, so code that loops over it must expect a null
    // function at the end.
    return table;
}

} // namespace zorvek
