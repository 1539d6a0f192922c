// The program with its real renderer and menus, the drawing cartridge standing in for the game: the
// launcher checks images for it and starts it, and the file picker is scripted to pick its image,
// which the program writes to ZORVEK_TEST_PICKED_IMAGE as it starts. A virtual controller takes its
// buttons from standard input, one command a line: "press <button>" or "release <button>" with SDL's
// button names ("a", "dpdown"). The output says "[Test] game report" once the cartridge drew its
// frames, "[Test] input <event> before frame <n>" for every key, button and mouse button handed to
// the UI, n being the number of the frame the renderer shows next, and "[Test] inputs drawn in frame
// <n>" for the UI frame that takes them.
#include "guest_cartridge.hpp"
#include "lumarc/application.hpp"
#include "program_parts.hpp"
#include "support/drawing_cartridge_rows.hpp"
#include "virtual_pad.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/platform/app_platform.hpp"
#include "zorvek/platform/file_picker.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/ui/testing/launcher.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace {

std::atomic<uint64_t> frames_shown{0};
std::atomic<bool> game_reported{false};

// The renderer with the drawing cartridge's microcode rows, counting the frames it shows. The
// cartridge stops drawing once it reported, where a game keeps drawing: the renderer is paused on
// its last frame then, so that it goes on drawing that frame, and the menus over it, each retrace.
class CountingContext final : public merva64::renderer::LumarcContext {
public:
    CountingContext(uint8_t* rdram, zorvek::WindowHandle window, bool developer_mode)
        : LumarcContext(rdram, window, developer_mode, Lumarc::testing::drawingCartridgeDatabase()) {}
    void update_screen() override {
        if (game_reported.load()) {
            application()->state->debugger.paused = true;
        }
        LumarcContext::update_screen();
        frames_shown.fetch_add(1);
    }
};

const char* input_name(uint32_t type) {
    switch (type) {
    case SDL_KEYDOWN:
        return "key down";
    case SDL_MOUSEBUTTONDOWN:
        return "mouse button down";
    case SDL_MOUSEBUTTONUP:
        return "mouse button up";
    case SDL_CONTROLLERBUTTONDOWN:
        return "controller button down";
    default:
        return nullptr;
    }
}

// Inputs handed to the UI that no UI frame has started since; the menus' own frame start.
std::atomic<int> inputs_waiting{0};
void (*menus_frame_start)() = nullptr;

// Counted once queued, so that an input a frame takes after its start counts for the next one.
void queue_for_ui(const SDL_Event& event) {
    zorvekui::queue_event(event);
    if (const char* name = input_name(event.type)) {
        std::printf("[Test] input %s before frame %llu\n", name,
                    static_cast<unsigned long long>(frames_shown.load() + 1));
        inputs_waiting.fetch_add(1);
    }
}

// The UI frame routes the inputs queued before it, then lays out and draws the menus into the frame
// the renderer shows next.
void start_ui_frame() {
    if (inputs_waiting.exchange(0) != 0) {
        std::printf("[Test] inputs drawn in frame %llu\n",
                    static_cast<unsigned long long>(frames_shown.load() + 1));
    }
    if (menus_frame_start != nullptr) {
        menus_frame_start();
    }
}

// Once the window is open: the cartridge's code in place of the supported game's, which the
// program registered as it started, and the controller, run from standard input until it ends.
void run_controller() {
    while (zorvek::platform::window_reference() == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    zorvek::guest_cartridge::register_program(drawing_cartridge_program);
    auto* pad = new zorvek::testing::VirtualPad;
    std::printf("[Test] controller attached\n");
    std::string command, button;
    while (std::cin >> command >> button) {
        const SDL_GameControllerButton pressed = SDL_GameControllerGetButtonFromString(button.c_str());
        if (pressed == SDL_CONTROLLER_BUTTON_INVALID || (command != "press" && command != "release")) {
            std::printf("[Test] unknown controller command %s %s\n", command.c_str(), button.c_str());
            continue;
        }
        pad->set_button(pressed, command == "press");
    }
}

} // namespace

int main(int argc, char** argv) {
    zorvek::main::install_program_parts();
    zorvek::UiServices services = zorvek::ui_services();
    services.queue_event = queue_for_ui;
    zorvek::set_ui_services(services);
    zorvekui::UiStartup startup = zorvekui::ui_startup();
    menus_frame_start = startup.frame_start;
    startup.frame_start = start_ui_frame;
    zorvekui::set_ui_startup(std::move(startup));
    kavrin::RendererCallbacks renderer;
    renderer.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle window,
           bool developer_mode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<CountingContext>(rdram, window, developer_mode);
    };
    zorvek::set_renderer_callbacks(renderer);

    std::string unresolved;
    if (!N64Zorvek::bind_translated_imports(drawing_cartridge_program,
                                            zorvek::guest_cartridge::resolve_import, unresolved)) {
        std::printf("[Test] unresolved import %s\n", unresolved.c_str());
        return 1;
    }
    const std::vector<uint8_t> image = zorvek::guest_cartridge::cartridge_image(drawing_cartridge_program);
    const zorvek::GameEntry entry =
        zorvek::guest_cartridge::game_entry(drawing_cartridge_program, zorvek::rom_hash(image));
    zorvek::register_game(entry);
    zorvekui::testing::set_launcher_game_id(entry.game_id);
    zorvek::guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        game_reported.store(true);
        std::printf("[Test] game report\n");
    });

    const char* picked = std::getenv("ZORVEK_TEST_PICKED_IMAGE");
    if (picked == nullptr) {
        std::printf("[Test] ZORVEK_TEST_PICKED_IMAGE is not set\n");
        return 1;
    }
    std::ofstream{picked, std::ios::binary}.write(reinterpret_cast<const char*>(image.data()),
                                                  static_cast<std::streamsize>(image.size()));
    zorvek::platform::set_file_picker_backend(
        [path = std::filesystem::path{picked}](const zorvek::platform::FilePickerRequest&) {
            return zorvek::platform::FilePickerResult{{path}};
        });

    // It waits on standard input to the end of the process.
    std::thread{run_controller}.detach();
    return zorvek::run_program(argc, argv);
}
