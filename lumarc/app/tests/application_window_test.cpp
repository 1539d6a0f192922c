// The window glue under Xvfb: an own window, full-screen switching and the event filter.
#include "lumarc/application_window.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace Lumarc {
namespace {

// Tests the window wrapper in two ways: plain arithmetic checks that need no display, and fixture
// tests that drive real SDL windows. The fixture starts SDL video, skips the test when that fails,
// and owns the window made through makeWindow. The stub listener answers the developer-mode
// question with a fixed flag, counts the events offered to it and claims only key presses. Window
// changes reach the X server asynchronously, so tests settle after a change before they read the
// window back.
class Listener : public ApplicationWindow::Listener {
public:
    explicit Listener(bool developerMode) : developerMode(developerMode) {}
    bool usesWindowMessageFilter() override { return developerMode; }
    bool sdlEventFilter(SDL_Event* event) override {
        seen++;
        return event->type == SDL_KEYDOWN;
    }

    bool developerMode;
    int seen = 0;
};

class ApplicationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb): " << SDL_GetError();
        }
    }
    // Runs after a skipped SetUp too, when the window is still null. By now the test body's
    // ApplicationWindow is gone, so the window outlives the wrapper that was given it.
    void TearDown() override {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    SDL_Window* makeWindow(int x, int y, int width, int height) {
        window = SDL_CreateWindow("test", x, y, width, height, SDL_WINDOW_RESIZABLE);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        settle();
        return window;
    }

    // Lets the X server and SDL agree on the window's state.
    static void settle() {
        // Ten rounds of 10 ms give the server about 100 ms. Pumping in each round is what lets SDL
        // take in the replies and update its own record of the window.
        for (int i = 0; i < 10; i++) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    static SDL_Rect rectOf(SDL_Window* window) {
        SDL_Rect rect;
        SDL_GetWindowPosition(window, &rect.x, &rect.y);
        SDL_GetWindowSize(window, &rect.w, &rect.h);
        return rect;
    }

    SDL_Window* window = nullptr;
};

// The cases fit dropping the fraction and then raising a rate that ends in nine: 59.94 becomes 59
// and then 60, while 143.9 stays at 143.
TEST(ApplicationWindowRules, RefreshRatesEndingInNineCountAsTheRoundRate) {
    const std::pair<double, uint32_t> cases[] = {
        {59.94, 60}, {119.88, 120}, {143.9, 143}, {75.0, 75}, {60.0, 60}};
    for (auto [hertz, rate] : cases) {
        EXPECT_EQ(ApplicationWindow::roundRefreshRate(hertz), rate) << hertz;
    }
}

TEST(ApplicationWindowRules, AnOwnWindowIsCentred) {
    // Half of what the 1280 x 720 window leaves free: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2
    // = 180.
    SDL_Rect rect = ApplicationWindow::centredRect(1920, 1080);
    EXPECT_EQ(rect.x, 320);
    EXPECT_EQ(rect.y, 180);
    EXPECT_EQ(rect.w, 1280);
    EXPECT_EQ(rect.h, 720);
    // Rounding toward zero, also on a screen smaller than the window.
    EXPECT_EQ(ApplicationWindow::centredRect(1281, 721).x, 0);
    // (1277 - 1280) / 2 is -1.5 and (715 - 720) / 2 is -2.5; rounding down instead would give -2
    // and -3.
    EXPECT_EQ(ApplicationWindow::centredRect(1277, 715).x, -1);
    EXPECT_EQ(ApplicationWindow::centredRect(1277, 715).y, -2);
}

TEST_F(ApplicationWindowTest, AnOwnWindowOpensCentredOnTheScreen) {
    SDL_DisplayMode screen;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &screen), 0);
    // The position expected below holds for this screen size only.
    if (screen.w != 1920 || screen.h != 1080) {
        GTEST_SKIP() << "the screen is not 1920 x 1080";
    }
    Listener listener(false);
    ApplicationWindow appWindow;
    // This overload makes the window itself, so the fixture's window stays null and the checks go
    // through windowHandle.
    ASSERT_TRUE(appWindow.setup("Lumarc", &listener));
    settle();
    SDL_Rect rect = rectOf(appWindow.windowHandle);
    EXPECT_EQ(rect.x, 320);
    EXPECT_EQ(rect.y, 180);
    EXPECT_EQ(rect.w, 1280);
    EXPECT_EQ(rect.h, 720);
    EXPECT_STREQ(SDL_GetWindowTitle(appWindow.windowHandle), "Lumarc");
    EXPECT_NE(SDL_GetWindowFlags(appWindow.windowHandle) & SDL_WINDOW_VULKAN, 0u);
}

TEST_F(ApplicationWindowTest, FullScreenTwiceThenOffRestoresTheFirstRectangle) {
    Listener listener(false);
    ApplicationWindow appWindow;
    appWindow.setup(makeWindow(100, 60, 640, 480), &listener, 0);
    // Read back rather than assumed, because a window manager may place the window elsewhere than
    // at 100, 60.
    SDL_Rect before = rectOf(window);
    appWindow.setFullScreen(true);
    settle();
    EXPECT_TRUE(appWindow.fullScreen);
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    // The second request must not save the rectangle again: the window now covers the screen, and
    // that size would replace the 640 x 480 to return to.
    appWindow.setFullScreen(true);
    settle();
    EXPECT_EQ(appWindow.lastWindowRect.x, before.x);
    EXPECT_EQ(appWindow.lastWindowRect.w, 640);
    appWindow.setFullScreen(false);
    settle();
    EXPECT_FALSE(appWindow.fullScreen);
    // The SDL constant includes the plain full-screen bit, so zero means the window has left both
    // kinds of full screen.
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    SDL_Rect after = rectOf(window);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.w, 640);
    EXPECT_EQ(after.h, 480);
}

TEST_F(ApplicationWindowTest, AMaximisedWindowIsMaximisedAgainAfterFullScreen) {
    Listener listener(false);
    ApplicationWindow appWindow;
    appWindow.setup(makeWindow(100, 60, 640, 480), &listener, 0);
    SDL_MaximizeWindow(window);
    settle();
    // Maximising is only a request to the window manager. Without one the flag stays clear and
    // there is no state to restore.
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) == 0) {
        GTEST_SKIP() << "no window manager maximises windows on this display";
    }
    appWindow.setFullScreen(true);
    settle();
    EXPECT_TRUE(appWindow.lastMaximizedState);
    appWindow.setFullScreen(false);
    settle();
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED, 0u);
}

TEST_F(ApplicationWindowTest, MovesAreSeenThroughTheEventWatch) {
    Listener listener(false);
    ApplicationWindow appWindow;
    appWindow.setup(makeWindow(100, 60, 320, 240), &listener, 0);
    // The first call after setup reports a move and uses that report up, so the true further down
    // can come only from the pushed event.
    EXPECT_TRUE(appWindow.detectWindowMoved());
    EXPECT_FALSE(appWindow.detectWindowMoved());
    // The user moves the window: SDL hands the event to its watchers as it queues it.
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    moved.window.windowID = SDL_GetWindowID(window);
    moved.window.data1 = 300;
    moved.window.data2 = 200;
    SDL_PushEvent(&moved);
    // SDL_PushEvent copied the event, so the struct can be used again. This one names another
    // window, and its x of 500 must not replace 300.
    moved.window.windowID = SDL_GetWindowID(window) + 1;
    moved.window.data1 = 500;
    SDL_PushEvent(&moved);
    EXPECT_TRUE(appWindow.detectWindowMoved());
    EXPECT_EQ(appWindow.lastWindowX, 300);
    EXPECT_EQ(appWindow.lastWindowY, 200);
    EXPECT_FALSE(appWindow.detectWindowMoved());
}

int previousFilterCalls = 0;
// The answer is read through userdata at each call, so a test can switch between keeping (1) and
// dropping (0) without installing the filter again.
int previousFilter(void* userdata, SDL_Event*) {
    previousFilterCalls++;
    return *static_cast<int*>(userdata);
}

SDL_Event keyDown() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_F1;
    return event;
}

// A type the stub listener does not claim, so it travels on to the previous filter.
SDL_Event userEvent() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    return event;
}

TEST_F(ApplicationWindowTest, TheDeveloperFilterIsChainedBeforeThePreviousOneAndRestored) {
    int previousAnswer = 1;
    // Has to be in place before the wrapper installs its own filter, which is when the previous
    // one is saved.
    SDL_SetEventFilter(previousFilter, &previousAnswer);
    Listener listener(true);
    {
        ApplicationWindow appWindow;
        appWindow.setup(makeWindow(100, 60, 320, 240), &listener, 0);
        EXPECT_EQ(appWindow.sdlWindow, window);
        EXPECT_FALSE(appWindow.sdlEventFilterInstalled);
        appWindow.sdlCheckFilterInstallation();
        // The repeat must change nothing. Saving the current filter again would make the wrapper
        // its own predecessor, and the chain would never end.
        appWindow.sdlCheckFilterInstallation();
        EXPECT_TRUE(appWindow.sdlEventFilterInstalled);
        EXPECT_EQ(appWindow.previousEventFilter, &previousFilter);
        // Making the window sent events through the filters as well; emptying the queue and the
        // counters leaves only the three pushes below to count.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        previousFilterCalls = 0;
        listener.seen = 0;

        // Consumed by the listener: dropped, the previous filter never asked.
        SDL_Event key = keyDown();
        EXPECT_EQ(SDL_PushEvent(&key), 0);
        EXPECT_EQ(previousFilterCalls, 0);
        // Left alone: the previous filter decides.
        SDL_Event other = userEvent();
        EXPECT_EQ(SDL_PushEvent(&other), 1);
        previousAnswer = 0;
        EXPECT_EQ(SDL_PushEvent(&other), 0);
        // Both user events reached the previous filter, while the listener was asked first for all
        // three events.
        EXPECT_EQ(previousFilterCalls, 2);
        EXPECT_EQ(listener.seen, 3);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // The end of the block destroyed the wrapper. Function and userdata must both be back, or SDL
    // would keep calling into a dead object.
    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&filter, &userdata), SDL_TRUE);
    EXPECT_EQ(filter, &previousFilter);
    EXPECT_EQ(userdata, &previousAnswer);
    // previousAnswer dies with this function, before TearDown destroys the window and may raise
    // more events.
    SDL_SetEventFilter(nullptr, nullptr);
}

TEST_F(ApplicationWindowTest, WithoutDeveloperModeNoFilterIsInstalled) {
    Listener listener(false);
    ApplicationWindow appWindow;
    appWindow.setup(makeWindow(100, 60, 320, 240), &listener, 0);
    appWindow.sdlCheckFilterInstallation();
    EXPECT_FALSE(appWindow.sdlEventFilterInstalled);
    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    EXPECT_EQ(SDL_GetEventFilter(&filter, &userdata), SDL_FALSE);
}

TEST_F(ApplicationWindowTest, TheRefreshRateIsKnownAfterDetection) {
    Listener listener(false);
    ApplicationWindow appWindow;
    appWindow.setup(makeWindow(100, 60, 320, 240), &listener, 0);
    // Zero means not detected yet: setup alone does not ask the display.
    EXPECT_EQ(appWindow.getRefreshRate(), 0u);
    appWindow.detectRefreshRate();
    EXPECT_GT(appWindow.getRefreshRate(), 0u);
}

} // namespace
} // namespace Lumarc
