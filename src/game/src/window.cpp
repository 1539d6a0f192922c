/*
 * Starts SDL's video and controller subsystems, opens the program's window and pumps SDL events,
 * ending the process with status 1 when SDL or the window cannot be set up.
 */
#include "zorvek/game/window.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/platform/app_platform.hpp"

#include <SDL.h>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvek {
namespace {

[[noreturn]] void exit_error() {
    KAVRIN_QUICK_EXIT(1);
}

} // namespace

void* create_gfx() {
    // The hints come before SDL_InitSubSystem because SDL reads some of them, DPI awareness among
    // them, while the subsystem starts.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "Failed to initialize SDL2: %s\n", SDL_GetError());
        exit_error();
    }
    std::printf("SDL Video Driver: %s\n", SDL_GetCurrentVideoDriver());
    return nullptr;
}

SDL_Window* create_program_window() {
    SDL_Window* created = platform::create_window(program_title, initial_window_width, initial_window_height);
    if (created == nullptr) {
        std::fprintf(stderr, "Failed to create window: %s\n", SDL_GetError());
        exit_error();
    }
    return created;
}

WindowHandle create_window(void*) {
    // The handle pairs the window with the kernel id of the calling thread, so the thread that
    // makes this call is the one the handle names.
    return {create_program_window(), static_cast<uint32_t>(::syscall(SYS_gettid))};
}

void update_gfx(void*) {
    pump_sdl_events();
}

void get_window_size(int& width, int& height) {
    platform::screen_size(width, height);
}

} // namespace zorvek
