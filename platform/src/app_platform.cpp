/*
 * Wraps the SDL calls for the program window around one atomic pointer, which create_window sets
 * and the size and refresh-rate queries read. Before a window exists the queries fall back to 0 x
 * 0 and 60 Hz.
 */
#include "zorvek/platform/app_platform.hpp"

#include <SDL.h>
#include <atomic>

namespace zorvek::platform {
namespace {

std::atomic<SDL_Window*> program_window{nullptr};
constexpr int fallback_refresh_rate = 60;

} // namespace

SDL_Window* create_window(const char* title, int width, int height) {
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                          height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window != nullptr) {
        // Stored only on success, so a failed call leaves an earlier window as the reference.
        program_window.store(window);
    }
    return window;
}

SDL_Window* window_reference() {
    return program_window.load();
}

void process_events() {
    SDL_PumpEvents();
}

void screen_size(int& width, int& height) {
    width = 0;
    height = 0;
    if (SDL_Window* window = program_window.load()) {
        SDL_GetWindowSizeInPixels(window, &width, &height);
    }
}

int refresh_rate() {
    return refresh_rate(program_window.load());
}

int refresh_rate(SDL_Window* window) {
    SDL_DisplayMode mode{};
    // SDL uses 0 for an unspecified rate, so that counts as unknown, like a failed query.
    if (window == nullptr || SDL_GetWindowDisplayMode(window, &mode) != 0 || mode.refresh_rate <= 0) {
        return fallback_refresh_rate;
    }
    return mode.refresh_rate;
}

} // namespace zorvek::platform
