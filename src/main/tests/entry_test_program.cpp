// The program with a test cartridge registered beside the supported game and a scripted launcher:
// once the window is open, the launcher either starts the test game, whose entry function ends the
// program, or quits. ZORVEK_TEST_LAUNCHER says which ("start" or "quit").
#include "zorvek/game_registry.hpp"
#include "zorvek/main/program.hpp"
#include "zorvek/platform/app_platform.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* test_game_id = "zorvek.test.cartridge";

void test_game_entry(uint8_t*, zorvek_context*) {
    std::printf("[Test] game entry\n");
    std::fflush(stdout);
    zorvek::quit();
}

} // namespace

int main(int argc, char** argv) {
    zorvek::GameEntry entry;
    entry.rom_hash = zorvek::rom_hash(zorvek::read_rom_file(std::string{test_game_id} + ".z64"));
    entry.internal_name = "TESTCART";
    entry.game_id = test_game_id;
    entry.entrypoint_address = 0x80000400;
    entry.entrypoint = test_game_entry;
    zorvek::register_game(entry);

    const char* mode = std::getenv("ZORVEK_TEST_LAUNCHER");
    const bool start = mode != nullptr && std::strcmp(mode, "start") == 0;
    std::thread launcher{[start] {
        while (zorvek::platform::window_reference() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        std::printf("[Test] launcher request\n");
        std::fflush(stdout);
        if (start) {
            zorvek::start_game(test_game_id);
        } else {
            zorvek::quit();
        }
    }};
    int status = zorvek::run_program(argc, argv);
    launcher.join();
    std::printf("[Test] exit\n");
    return status;
}
