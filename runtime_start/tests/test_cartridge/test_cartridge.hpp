// A test cartridge that boots through the real start-up road: a generated image, a section table
// of host functions in the translated-code convention (an entry that starts an idle thread, which
// starts the main thread; a function reached only through get_function; two overlays at one
// address), a tiny patch image with one export, and a main-thread script that exercises the
// runtime's services and then plays on: a thread waits for ever, a periodic timer runs, and a whole
// save is written at every tick, with the quit in the middle of one.
//
// Each step of the script appends a line to the trace, so a test can check how far the boot got.
#pragma once

#include "zorvek/configuration.hpp"
#include "zorvek/game_entry.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvek::test_cartridge {

inline constexpr const char* game_id = "testcart";
inline constexpr const char* internal_name = "ZORVEK TESTCART";
// The boot copy reads 1 MiB from image offset 0x1000; the overlays lie behind it.
inline constexpr uint32_t image_size = 0x130000;
inline constexpr uint32_t entry_address = 0x80000400;
inline constexpr uint32_t hidden_function_address = 0x80000430;
inline constexpr uint32_t overlay_address = 0x80400000;
inline constexpr uint32_t overlay_a_rom = 0x120000;
inline constexpr uint32_t overlay_b_rom = 0x121000;
inline constexpr uint32_t eeprom_blocks_written = 64;
inline constexpr const char* patch_export_name = "testcart_patch_export";

// The big-endian image; the same for every call.
std::vector<uint8_t> make_image();
// The image as dumped with 16-bit words swapped, or as little-endian 32-bit words.
std::vector<uint8_t> byte_swapped(std::vector<uint8_t> image);
std::vector<uint8_t> little_endian(std::vector<uint8_t> image);

// The cartridge's entry; rom_hash is left for the caller to fill in (the tests take xxhsum's).
GameEntry make_game_entry();
// Registers the section table, the patch image and section, the patch export and the base events.
void register_code();

// What the cartridge's run did through the shell's callbacks (the fakes below).
struct Observed {
    std::atomic<int> display_lists{0};
    std::atomic<int> screen_updates{0};
    std::atomic<int> audio_tasks{0};
    std::atomic<int> queued_samples{0};
    std::atomic<int> input_polls{0};
    // After its script the main thread writes a whole save at every tick of a periodic timer, with
    // the quit in the middle of the third, until its thread stops: the rounds it made, and the byte
    // every block of the last save it finished carries.
    std::atomic<int> rounds_after_script{0};
    std::atomic<uint8_t> last_whole_save{0};
    // Where the script expects the guest heap to start: after the mods' code, when mods are loaded.
    std::atomic<uint32_t> heap_start{0x81000000};
};
Observed& observed();

// A configuration whose callbacks stand in for the shell: a renderer context that only counts,
// a microcode function for audio tasks, audio and input callbacks; no window.
Configuration fake_shell_configuration();

// The XXH3 hash that `xxhsum -H3` prints for the file: the outside reference for image hashes.
uint64_t xxhsum_h3(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The script's lines so far. Any thread.
std::vector<std::string> trace();
void clear_trace();

} // namespace zorvek::test_cartridge
