// Test support: the guest of a whole application drawing the filled-triangle frame of the draw-call
// tests' support (placed at list_address), with video registers that show its colour image, and
// the application's core and configuration over them.
#pragma once

#include "lumarc/application.hpp"
#include "support/draw_scene.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace Lumarc::testing {

struct FilledTriangleGuest {
    FilledTriangleGuest(uint32_t colorImage, const std::vector<Vertex>& corners)
        // NTSC, 320 x 240, 16-bit, showing the colour image.
        : viRegisters{0x311E, colorImage + 640, 320,        2,          0,       0x03E52239, 0x20D,
                      0xC15,  0x0C150C15,       0x006C02EC, 0x002501FF, 0xE0204, 0x200,      0x400} {
        placeFilledTriangleFrame(guest, colorImage, corners);
    }

    Application::Core core(SDL_Window* window) {
        Application::Core core;
        core.windowHandle = window;
        core.rdram = guest.rdram();
        core.miInterruptRegister = &miInterrupt;
        for (size_t i = 0; i < viRegisters.size(); i++) {
            core.viRegisters[i] = &viRegisters[i];
        }
        return core;
    }
    static Application::ApplicationConfiguration configuration() {
        Application::ApplicationConfiguration appConfig;
        appConfig.gbiDatabase = databaseFor(draw_build, "F3DEX2.fifo 2.08");
        return appConfig;
    }

    Harness guest;
    uint32_t miInterrupt = 0;
    std::array<uint32_t, 14> viRegisters;
};

} // namespace Lumarc::testing
