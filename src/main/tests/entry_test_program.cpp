// The program with a test cartridge registered beside the supported game and a scripted launcher:
// once the window is open, the launcher either starts the test game, whose entry function ends the
// program, quits, waits for the program's own quit, or starts the drawing cartridge, a game that
// runs until the program ends (it says "[Test] game report" once it has drawn its frames).
// ZORVEK_TEST_LAUNCHER says which ("start", "quit", "wait" or "draw"). The test cartridge's
// counting renderer context stands in for the renderer front.
#include "guest_cartridge.hpp"
#include "n64zorvek/translated_program.hpp"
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
#include <fstream>
#include <string>
#include <thread>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace {

constexpr const char* test_game_id = "zorvek.test.cartridge";

void test_game_entry(uint8_t*, zorvek_context*) {
    std::printf("[Test] game entry\n");
    std::fflush(stdout);
    zorvek::quit();
}

// The drawing cartridge as a game whose image is stored in the data folder (the working folder);
// its id, or empty when it cannot be registered. Its code is registered when it starts.
std::string register_drawing_cartridge() {
    std::string unresolved;
    if (!N64Zorvek::bind_translated_imports(drawing_cartridge_program,
                                            zorvek::guest_cartridge::resolve_import, unresolved)) {
        std::printf("[Test] unresolved import %s\n", unresolved.c_str());
        return {};
    }
    const std::vector<uint8_t> image = zorvek::guest_cartridge::cartridge_image(drawing_cartridge_program);
    const zorvek::GameEntry entry =
        zorvek::guest_cartridge::game_entry(drawing_cartridge_program, zorvek::rom_hash(image));
    std::ofstream{entry.game_id + ".z64", std::ios::binary}.write(reinterpret_cast<const char*>(image.data()),
                                                                  static_cast<std::streamsize>(image.size()));
    zorvek::register_game(entry);
    zorvek::guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        std::printf("[Test] game report\n");
        std::fflush(stdout);
    });
    return entry.game_id;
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
    const std::string drawing_game_id = request == "draw" ? register_drawing_cartridge() : "";
    std::thread launcher{[request, drawing_game_id] {
        while (zorvek::platform::window_reference() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        std::printf("[Test] launcher request\n");
        std::fflush(stdout);
        if (request == "start") {
            zorvek::start_game(test_game_id);
        } else if (request == "quit") {
            zorvek::quit();
        } else if (request == "draw") {
            // Its code in place of the supported game's, which the program registered as it started.
            zorvek::guest_cartridge::register_program(drawing_cartridge_program);
            zorvek::start_game(drawing_game_id);
        }
    }};
    int status = zorvek::run_program(argc, argv);
    launcher.join();
    std::printf("[Test] exit\n");
    return status;
}
