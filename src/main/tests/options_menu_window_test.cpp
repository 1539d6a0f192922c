// The options menu on the real renderer: the drawing cartridge booted in a window of a private X
// server, on lavapipe under the validation layers, with the UI's hooks and the menus the program
// builds. While the game runs, Escape opens the menu over the game's frame; a quit request asks
// "Are you sure you want to quit?", whose Cancel keeps the game running and whose Quit ends it.
#include "menu_work_folder.hpp"
#include "support/cartridge_window.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/prompts.hpp"

#include <SDL2/SDL_events.h>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace {

namespace fs = std::filesystem;
using zorvek::testing::read_ppm;
using zorvek::testing::renderer_pause;
using zorvekui::testing::ReferenceImage;
using zorvekui::testing::Rgba;

constexpr int windowWidth = 960, windowHeight = 540;

bool sameColour(const Rgba& a, const Rgba& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

size_t differingPixels(const ReferenceImage& a, const ReferenceImage& b) {
    size_t count = 0;
    for (size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
        count += !sameColour(a.pixels[i], b.pixels[i]);
    }
    return count;
}

SDL_Event keyDown(SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    return event;
}

// The centre of the prompt's button with the text, in window pixels (the framebuffer's size).
std::pair<int, int> promptButtonCentre(const std::string& text) {
    std::lock_guard lock(zorvekui::ui_mutex());
    uidoc::Element* focused = zorvekui::main_context()->focus_element();
    std::vector<uidoc::Element*> pending{focused != nullptr ? focused->owner_document() : nullptr};
    while (!pending.empty()) {
        uidoc::Element* element = pending.back();
        pending.pop_back();
        if (element == nullptr) {
            continue;
        }
        if (element->tag() == "button" && element->text_content() == text) {
            return {int(element->absolute_left() + element->box().width / 2),
                    int(element->absolute_top() + element->box().height / 2)};
        }
        for (size_t i = 0; i < element->child_count(); ++i) {
            pending.push_back(element->child(i));
        }
    }
    return {-1, -1};
}

TEST(OptionsMenuWindow, EscapeOpensTheMenuOverTheGameAndTheQuitPromptCancelsOrQuits) {
    zorvekui::testing::MenuWorkFolder work;
    Lumarc::testing::RendererWindow window;
    const std::string skipReason =
        window.open("Options menu", windowWidth, windowHeight, true, zorvek::testing::on_renderer_message);
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
    zorvekui::UiStartup startup;
    zorvekui::fill_config_menu_startup(startup);
    startup.after_documents = zorvekui::init_prompt_context;
    zorvekui::set_ui_startup(std::move(startup));
    zorvekui::set_ui_renderer_factory(nullptr);
    zorvekui::register_renderer_hooks();
    zorvek::UiServices services;
    zorvekui::fill_config_menu_services(services);

    const zorvek::Configuration configuration =
        zorvek::testing::cartridge_window_configuration(window.window);

    ReferenceImage game, menu, prompt, cancelled;
    bool menuShown = false, promptShown = false, promptClosed = false, runningAfterCancel = false;
    bool quitByPrompt = false;
    std::pair<int, int> quitButton;
    // The game thread stands in for the shell's event filter, which queues keys and mouse events
    // for the UI and calls the quit prompt on a quit request while the game runs.
    std::thread director([&] {
        if (!zorvek::testing::cartridge_report.wait(std::chrono::seconds(120))) {
            zorvek::quit();
            return;
        }
        renderer_pause.request(true, 1.0f);
        game = read_ppm(window.screenshot("game.ppm"));
        zorvekui::queue_event(keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
        renderer_pause.settle();
        menuShown = zorvekui::is_context_shown(zorvekui::get_config_context_id());
        menu = read_ppm(window.screenshot("menu.ppm"));

        services.open_quit_game_prompt();
        renderer_pause.settle();
        promptShown = zorvekui::is_prompt_open();
        prompt = read_ppm(window.screenshot("prompt.ppm"));
        // The focus starts on Cancel.
        zorvekui::queue_event(keyDown(SDLK_RETURN, SDL_SCANCODE_RETURN));
        renderer_pause.settle();
        promptClosed = !zorvekui::is_prompt_open();
        runningAfterCancel = (zorvek::exit_flag().load() & zorvek::exit_requested_bit) == 0;
        cancelled = read_ppm(window.screenshot("cancelled.ppm"));

        services.open_quit_game_prompt();
        renderer_pause.settle();
        // Still paused: the cartridge draws nothing after its report, and only the paused renderer's
        // screen updates go on drawing the menus, so that the click reaches the prompt.
        const auto [x, y] = promptButtonCentre("Quit");
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x, event.motion.y = y;
        zorvekui::queue_event(event);
        event = {};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = SDL_BUTTON_LEFT, event.button.x = x, event.button.y = y;
        zorvekui::queue_event(event);
        event.type = SDL_MOUSEBUTTONUP;
        zorvekui::queue_event(event);
        quitButton = {x, y};
        // Quit ends the game and the boot below returns; a click that missed ends it here.
        for (int i = 0; i < 100 && (zorvek::exit_flag().load() & zorvek::exit_requested_bit) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        quitByPrompt = (zorvek::exit_flag().load() & zorvek::exit_requested_bit) != 0;
        zorvek::quit();
    });
    const zorvek::guest_cartridge::BootResult result =
        zorvek::guest_cartridge::boot(drawing_cartridge_program, configuration);
    director.join();
    zorvekui::set_ui_startup({});
    ASSERT_TRUE(result.booted);
    EXPECT_TRUE(quitByPrompt) << "Quit at " << quitButton.first << ", " << quitButton.second
                              << " did not end the game";

    ASSERT_EQ(game.width, uint32_t{windowWidth}) << "no screenshot of the game";
    EXPECT_TRUE(menuShown);
    // The menu's backdrop dims the whole frame (black stays black) and its window covers most of it.
    size_t lit = 0, dimmed = 0;
    for (size_t i = 0; i < std::min(game.pixels.size(), menu.pixels.size()); ++i) {
        if (!sameColour(game.pixels[i], {0, 0, 0, 255})) {
            ++lit;
            dimmed += !sameColour(game.pixels[i], menu.pixels[i]);
        }
    }
    EXPECT_GT(lit, 10000u);
    EXPECT_EQ(dimmed, lit);
    EXPECT_GT(differingPixels(game, menu), size_t(windowWidth * windowHeight) / 2);
    EXPECT_TRUE(promptShown);
    EXPECT_GT(differingPixels(menu, prompt), 20000u);
    EXPECT_TRUE(promptClosed);
    EXPECT_TRUE(runningAfterCancel);
    // Without the prompt the menu shows again, its focus back on the quit button.
    EXPECT_LT(differingPixels(menu, cancelled), differingPixels(menu, prompt) / 4);
    std::lock_guard lock(zorvek::testing::renderer_messages_mutex);
    for (const std::string& message : zorvek::testing::renderer_messages) {
        ADD_FAILURE() << "Validation: " << message;
    }
}

} // namespace
