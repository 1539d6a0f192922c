/*
 * Wraps the SDL window the renderer draws into, whether handed in by the caller or created here.
 * Both setup overloads seed the watched position and register an event watch, which then keeps
 * that position current for detectWindowMoved to poll. Input takes a separate path: once sdlWindow
 * is set, sdlCheckFilterInstallation chains this object's filter in front of the one SDL already
 * had. Flags record which of these steps took place, and the destructor undoes just those.
 */
#include "lumarc/application_window.hpp"

#include "zorvek/platform/app_platform.hpp"

#include <cstdio>

namespace Lumarc {

// The filter and the watch hold a pointer to this object, so they go before the window, and the
// video subsystem goes last.
ApplicationWindow::~ApplicationWindow() {
    if (sdlEventFilterInstalled) {
        SDL_SetEventFilter(previousEventFilter, previousEventFilterUserdata);
    }
    if (moveWatchInstalled) {
        SDL_DelEventWatch(windowMoveWatch, this);
    }
    if (ownWindow) {
        SDL_DestroyWindow(windowHandle);
    }
    if (startedVideo) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

void ApplicationWindow::setup(SDL_Window* window, Listener* windowListener, uint32_t) {
    // The caller keeps ownership: ownWindow is not set here, so the destructor leaves this window
    // open.
    windowHandle = window;
    listener = windowListener;
    watchWindowMoves();
    applyHookRule();
}

bool ApplicationWindow::setup(const char* title, Listener* windowListener) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "Unable to start SDL video for the renderer window: %s\n", SDL_GetError());
            return false;
        }
        // Set before the window is made, so that the destructor still shuts video down when
        // SDL_CreateWindow fails.
        startedVideo = true;
    }
    SDL_DisplayMode screen{};
    SDL_GetDesktopDisplayMode(0, &screen);
    SDL_Rect rect = centredRect(screen.w, screen.h);
    windowHandle =
        SDL_CreateWindow(title, rect.x, rect.y, rect.w, rect.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (windowHandle == nullptr) {
        std::fprintf(stderr, "Unable to create the renderer window: %s\n", SDL_GetError());
        return false;
    }
    ownWindow = true;
    sdlWindow = windowHandle;
    listener = windowListener;
    watchWindowMoves();
    return true;
}

// Input reaches the listener through the SDL event filter: every window here is an SDL window.
void ApplicationWindow::applyHookRule() {
    if (listener != nullptr && listener->usesWindowMessageFilter() && sdlWindow == nullptr &&
        SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        sdlWindow = windowHandle;
    }
}

void ApplicationWindow::watchWindowMoves() {
    if (windowHandle == nullptr) {
        return;
    }
    // The watch reports changes only, so the starting position has to be read once here.
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(windowHandle, &x, &y);
    watchedX = x;
    watchedY = y;
    watchedWindowId = SDL_GetWindowID(windowHandle);
    SDL_AddEventWatch(windowMoveWatch, this);
    moveWatchInstalled = true;
}

// SDL calls this for events of every window, hence the ID test, and ignores a watch's return
// value.
int ApplicationWindow::windowMoveWatch(void* userdata, SDL_Event* event) {
    auto* window = static_cast<ApplicationWindow*>(userdata);
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_MOVED &&
        event->window.windowID == window->watchedWindowId) {
        window->watchedX = event->window.data1;
        window->watchedY = event->window.data2;
    }
    return 0;
}

// Compares against the position last reported, so several moves between two calls count as one,
// and a move away and back counts as none.
bool ApplicationWindow::detectWindowMoved() {
    int32_t x = watchedX;
    int32_t y = watchedY;
    if (x == lastWindowX && y == lastWindowY) {
        return false;
    }
    lastWindowX = x;
    lastWindowY = y;
    return true;
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    if (sdlEventFilterInstalled || sdlWindow == nullptr || listener == nullptr ||
        !listener->usesWindowMessageFilter()) {
        return;
    }
    // SDL_FALSE means no filter was set; null then tells sdlEventFilter to keep the event and the
    // destructor to clear the filter.
    if (SDL_GetEventFilter(&previousEventFilter, &previousEventFilterUserdata) == SDL_FALSE) {
        previousEventFilter = nullptr;
        previousEventFilterUserdata = nullptr;
    }
    SDL_SetEventFilter(sdlEventFilter, this);
    sdlEventFilterInstalled = true;
}

int ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
    auto* window = static_cast<ApplicationWindow*>(userdata);
    // An event the listener takes is dropped with 0 and never reaches the earlier filter, which
    // otherwise decides.
    if (window->listener->sdlEventFilter(event)) {
        return 0;
    }
    if (window->previousEventFilter != nullptr) {
        return window->previousEventFilter(window->previousEventFilterUserdata, event);
    }
    return 1;
}

void ApplicationWindow::setFullScreen(bool on) {
    if (on == fullScreen || windowHandle == nullptr) {
        return;
    }
    if (on) {
        // Must be read before the switch, since afterwards SDL would report the full-screen state
        // and size.
        lastMaximizedState = (SDL_GetWindowFlags(windowHandle) & SDL_WINDOW_MAXIMIZED) != 0;
        SDL_GetWindowPosition(windowHandle, &lastWindowRect.x, &lastWindowRect.y);
        SDL_GetWindowSize(windowHandle, &lastWindowRect.w, &lastWindowRect.h);
        SDL_SetWindowFullscreen(windowHandle, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(windowHandle, 0);
        if (lastMaximizedState) {
            SDL_MaximizeWindow(windowHandle);
        } else {
            // Leaves any maximised or minimised state first, so that the saved size and position
            // take hold.
            SDL_RestoreWindow(windowHandle);
            SDL_SetWindowSize(windowHandle, lastWindowRect.w, lastWindowRect.h);
            SDL_SetWindowPosition(windowHandle, lastWindowRect.x, lastWindowRect.y);
        }
    }
    fullScreen = on;
}

void ApplicationWindow::detectRefreshRate() {
    detectedRefreshRate = roundRefreshRate(double(zorvek::platform::refresh_rate(windowHandle)));
}

// Truncates, then lifts rates ending in 9: 59.94 becomes 59 and then 60, 119.88 becomes 120, while
// 143.9 stays at 143.
uint32_t ApplicationWindow::roundRefreshRate(double hertz) {
    auto rate = uint32_t(hertz);
    return rate % 10 == 9 ? rate + 1 : rate;
}

// Half of the leftover space goes on each side; a screen smaller than the window gives a negative
// origin.
SDL_Rect ApplicationWindow::centredRect(int screenWidth, int screenHeight) {
    return {(screenWidth - ownWindowWidth) / 2, (screenHeight - ownWindowHeight) / 2, ownWindowWidth,
            ownWindowHeight};
}

} // namespace Lumarc
