/*
 * Checks the window queries of the platform layer in two states, before a window exists and after
 * create_window has made one on a display, and checks that the error box stays silent when the
 * environment turns it off. The first test relies on no window having been created earlier in the
 * process, so that the queries give their fallback values.
 */
#include "zorvek/platform/app_platform.hpp"
#include "zorvek/platform/message_box.hpp"

#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

namespace zorvek::platform {
namespace {

TEST(AppPlatform, NothingBeforeTheWindowExists) {
    // Starting at -1 shows that screen_size writes both values even when there is no window.
    int width = -1;
    int height = -1;
    screen_size(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(refresh_rate(), 60);
    EXPECT_EQ(refresh_rate(nullptr), 60);
    EXPECT_EQ(window_reference(), nullptr);
}

TEST(AppPlatform, WindowGivesItsSizeAndRefreshRate) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = create_window("Platform test", 320, 200);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_EQ(window_reference(), window);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN);
    process_events();
    int width = 0;
    int height = 0;
    screen_size(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_GT(refresh_rate(), 0);
    // Any other window's display answers too.
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 64, 64, 0);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    EXPECT_EQ(refresh_rate(other), refresh_rate());
    // The windows go before SDL_Quit, which shuts down the video subsystem they belong to.
    SDL_DestroyWindow(other);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(ErrorBox, WithoutBoxesNothingIsShownOrWritten) {
    ::setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(show_error_box("Title", "Something failed"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace zorvek::platform
