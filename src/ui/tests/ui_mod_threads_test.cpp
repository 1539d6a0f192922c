// The translated panel mod on a game thread while the UI thread draws frames: it builds and shows
// its panel, a mouse click on its button becomes a callback record, and the runner on the game
// thread calls the mod's callback with the click.
#include "n64zorvek/translated_program.hpp"
#include "support/hook_driver.hpp"
#include "support/translated_mod.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/testing/registry_reset.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/ui_callbacks.hpp"
#include "zorvek/ui/ui_exports.hpp"
#include "zorvek/ui/zorvekui_event.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

extern const N64Zorvek::TranslatedProgram ui_panel_mod_program;

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

// Draws frames on this thread until the work on a game thread is done.
template <typename Work>
void on_game_thread_while_drawing(HookDriver& driver, Work&& work) {
    std::atomic<bool> done = false;
    std::thread game([&] {
        work();
        done = true;
    });
    while (!done)
        driver.frame();
    game.join();
    driver.frame();
}

TEST(UiModThreads, AModOnAGameThreadBuildsItsPanelAndGetsItsButtonsClick) {
    zorvek::GuestMemory memory;
    zorvek::overlays::reset_exports_for_tests();
    register_ui_exports();
    ASSERT_TRUE(zorvekui::testing::load_with_base_exports(memory.rdram(), ui_panel_mod_program));
    zorvek::init_heap(memory.rdram(), 0x80800000u);

    HookDriver driver;
    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(0x80700000u);
    const auto mod_call = [&](const char* function, uint32_t a0 = 0) {
        ctx.r4 = zorvek::sign_extend(a0);
        N64Zorvek::find_translated_function(ui_panel_mod_program, function)(memory.rdram(), &ctx);
        return uint32_t(ctx.r2);
    };

    uint32_t button_key = 0;
    on_game_thread_while_drawing(driver, [&] { button_key = mod_call("build_panel"); });
    ContextId context{mod_call("get_state", 6)};
    ASSERT_TRUE(is_context_shown(context));

    context.open();
    auto* button = static_cast<Element*>(ResourceId{button_key}.get());
    context.close();
    int x = 0, y = 0;
    {
        std::lock_guard lock(ui_mutex());
        x = int(button->get_absolute_left() + button->get_client_width() / 2);
        y = int(button->get_absolute_top() + button->get_client_height() / 2);
    }
    for (const SDL_Event& event :
         {mouse_motion(x, y), mouse_button(SDL_BUTTON_LEFT, true), mouse_button(SDL_BUTTON_LEFT, false)})
        queue_event(event);
    driver.frame();

    on_game_thread_while_drawing(driver, [&] { run_ui_callbacks(memory.rdram(), &ctx); });
    // The press also hovers and focuses the button; each event reaches the callback.
    EXPECT_EQ(mod_call("get_state", 20), 1u);
    EXPECT_EQ(mod_call("get_state", 1), button_key);
    EXPECT_EQ(mod_call("get_state", 2), 0x44u);
    EXPECT_EQ(mod_call("get_state", 24), uint32_t(ZORVEKUI_EVENT_CLICK));
    EXPECT_EQ(std::bit_cast<float>(mod_call("get_state", 25)), float(x));
    EXPECT_EQ(std::bit_cast<float>(mod_call("get_state", 26)), float(y));

    hide_all_contexts();
    destroy_all_contexts();
}

} // namespace
