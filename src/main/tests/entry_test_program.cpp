// The program with a test cartridge registered beside the supported game and a scripted launcher:
// once the window is open, the launcher either starts the test game, whose entry function ends the
// program, quits, or waits for the program's own quit. ZORVEK_TEST_LAUNCHER says which ("start",
// "quit" or "wait"). The test cartridge's
// counting renderer context stands in for the renderer front.
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/game/renderer_callbacks.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/main/program.hpp"
#include "zorvek/platform/app_platform.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    zorvek::set_renderer_callbacks(zorvek::test_cartridge::fake_shell_configuration().renderer_callbacks);

    const char* mode = std::getenv("ZORVEK_TEST_LAUNCHER");
    const std::string request = mode != nullptr ? mode : "";
    std::thread launcher{[request] {
        while (zorvek::platform::window_reference() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        std::printf("[Test] launcher request\n");
        std::fflush(stdout);
        if (request == "start") {
            zorvek::start_game(test_game_id);
        } else if (request == "quit") {
            zorvek::quit();
        }
    }};
    int status = zorvek::run_program(argc, argv);
    launcher.join();
    std::printf("[Test] exit\n");
    return status;
}
