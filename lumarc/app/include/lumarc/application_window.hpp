// Ties the renderer to its window: attaches to the program's SDL window or makes an own one, switches
// borderless full-screen mode, measures the display's refresh rate, notices window moves for the
// present thread and hands SDL events to a listener before anybody else sees them.
#pragma once

#include <SDL.h>
#include <atomic>
#include <cstdint>

namespace Lumarc {

class ApplicationWindow {
public:
    class Listener {
    public:
        // Whether the window passes events to the listener at all.
        virtual bool usesWindowMessageFilter() = 0;
        // True: the event is consumed.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
        virtual ~Listener() = default;
    };

    static constexpr int ownWindowWidth = 1280;
    static constexpr int ownWindowHeight = 720;

    ApplicationWindow() = default;
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Attaches to an existing window.
    void setup(SDL_Window* window, Listener* listener, uint32_t threadId);
    // Makes an own window of 1280 x 720 centred on the primary screen, bringing SDL's video up when
    // nobody did; false with one line when it cannot.
    bool setup(const char* title, Listener* listener);
    void setFullScreen(bool on);
    void detectRefreshRate();
    uint32_t getRefreshRate() const { return detectedRefreshRate; }
    // True when the window moved since the last call (and at the first call). The present thread.
    bool detectWindowMoved();
    // Installs the event filter once, when the listener wants events. Every screen update.
    void sdlCheckFilterInstallation();

    // A display rate of 59.94 Hz and the like counts as the round rate above it.
    static uint32_t roundRefreshRate(double hertz);
    // The client area of an own window: centred, rounding toward zero.
    static SDL_Rect centredRect(int screenWidth, int screenHeight);

    SDL_Window* windowHandle = nullptr;
    Listener* listener = nullptr;
    uint32_t detectedRefreshRate = 0;
    bool fullScreen = false;
    bool lastMaximizedState = false;
    int32_t lastWindowX = 0x7FFFFFFF;
    int32_t lastWindowY = 0x7FFFFFFF;
    SDL_Window* sdlWindow = nullptr;
    SDL_EventFilter previousEventFilter = nullptr;
    void* previousEventFilterUserdata = nullptr;
    bool sdlEventFilterInstalled = false;
    SDL_Rect lastWindowRect = {0, 0, 0, 0};

private:
    static int sdlEventFilter(void* userdata, SDL_Event* event);
    static int windowMoveWatch(void* userdata, SDL_Event* event);
    void applyHookRule();
    void watchWindowMoves();

    // Where the event watch last saw the window, so the present thread never calls SDL.
    std::atomic<int32_t> watchedX{0};
    std::atomic<int32_t> watchedY{0};
    uint32_t watchedWindowId = 0;
    bool moveWatchInstalled = false;
    bool ownWindow = false;
    bool startedVideo = false;
};

} // namespace Lumarc
