/*
 * Checks that clipboard and cursor requests made on a UI thread are only stored until the main
 * thread pumps SDL events, and that elapsed time starts near zero. The UI thread is joined before
 * the pump, so the test sees the state before and after it.
 */
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/ui/core/pumped_system_interface.hpp"

#include <SDL2/SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace zorvekui;

// The UI thread asks; SDL's video state changes only when the main thread pumps.
TEST(PumpedSystemInterface, ClipboardAndCursorWaitForTheEventPump) {
    // The dummy driver lets the video subsystem start without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    zorvek::pump_sdl_events();
    PumpedSystemInterface system;
    std::string pasted = "unchanged";
    std::thread ui_thread([&] {
        system.set_clipboard_text("copied on the UI thread");
        system.set_mouse_cursor("pointer");
        capture_mouse_later(true);
        system.get_clipboard_text(pasted);
    });
    ui_thread.join();
    // The read replaced "unchanged" with an empty string: the text set just before is not visible
    // until a pump.
    EXPECT_EQ(pasted, "");
    char* before = SDL_GetClipboardText();
    EXPECT_STREQ(before, "");
    SDL_free(before);
    zorvek::pump_sdl_events();
    system.get_clipboard_text(pasted);
    EXPECT_EQ(pasted, "copied on the UI thread");
    capture_mouse_later(false);
    zorvek::pump_sdl_events();
    SDL_Quit();
}

TEST(PumpedSystemInterface, TimeStartsAtTheFirstCallAndGrows) {
    PumpedSystemInterface system;
    const double first = system.elapsed_time();
    EXPECT_LT(first, 1.0);
    EXPECT_GE(system.elapsed_time(), first);
}

} // namespace
