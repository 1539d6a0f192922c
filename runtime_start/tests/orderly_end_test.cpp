// The program's end as the process meets it. The test cartridge quits in the middle of writing a
// save, with a periodic timer still running and a thread waiting for ever; once zorvek::start has
// returned, no guest code may run and the saves must be on disk, whole. Then this process ends the
// ordinary way, destroying its static objects (the function map, the save context, the registries):
// a guest or service thread still running into that teardown is what the sanitizer builds report.
// One test in an executable of its own, so that each run is a fresh process; run it many times in a
// row (ctest --repeat until-fail:200) to look for a rare order.
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
namespace cart = test_cartridge;

TEST(OrderlyEnd, AGameQuitInTheMiddleOfASaveEndsWithItsSaveWholeAndNothingRunning) {
    const fs::path folder = fs::temp_directory_path() / ("zorvek_orderly_end_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    set_data_folder_path(folder);
    cart::write_file(folder / "image.z64", cart::make_image());
    GameEntry entry = cart::make_game_entry();
    entry.rom_hash = cart::xxhsum_h3(folder / "image.z64");
    register_game(entry);
    cart::register_code();
    ASSERT_EQ(select_rom(folder / "image.z64", cart::game_id), RomCheckResult::Accepted);

    start_game(cart::game_id);
    EXPECT_EQ(start(cart::fake_shell_configuration()), 0);

    // Nothing runs on: the timer's ticks wake no guest thread any more.
    const int rounds = cart::observed().rounds_after_script.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(cart::observed().rounds_after_script.load(), rounds);
    // The game wrote on across the quit until its threads stopped: the file holds the last save the
    // game finished, every block of it.
    const uint8_t last_save = cart::observed().last_whole_save.load();
    EXPECT_GE(last_save, 4) << "the save the quit came in the middle of was finished";
    std::ifstream save(folder / "saves" / "testcart.bin", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(save), {}};
    EXPECT_EQ(bytes, std::string(512, static_cast<char>(last_save)));
    fs::remove_all(folder);
}

} // namespace
} // namespace zorvek
