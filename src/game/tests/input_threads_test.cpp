// The input code under its real threads: the main thread pumps hot-plug, motion and sensor events
// while a game thread polls and reads the controller and the VI thread drives the rumble.
#include "support/recording_links.hpp"
#include "support/virtual_pad.hpp"
#include "zorvek/game/controller_state.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_state.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zorvek {
namespace {

using InputThreads = testing::SdlInput;

TEST_F(InputThreads, HotPlugWhileGameAndVideoThreadsRead) {
    set_rumble_strength(100);
    std::atomic<bool> done{false};
    std::atomic<int> pressed_reads{0};
    std::thread game{[&] {
        while (!done.load()) {
            poll_input();
            uint16_t buttons = 0;
            float x = 0;
            float y = 0;
            get_n64_input(0, &buttons, &x, &y);
            pressed_reads += (buttons & 0x8000) != 0;
            set_rumble(0, (buttons & 0x8000) != 0);
            get_gyro_deltas(&x, &y);
            get_mouse_deltas(&x, &y);
            get_right_analog_inputs(&x, &y);
        }
        // SDL keeps error texts per thread; threads it did not create release them themselves.
        SDL_TLSCleanup();
    }};
    std::thread video{[&] {
        while (!done.load()) {
            vi_callback();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        SDL_TLSCleanup();
    }};
    for (int round = 0; round < 20; ++round) {
        auto pad = std::make_unique<testing::VirtualPad>();
        pad->set_button(SDL_CONTROLLER_BUTTON_A, true);
        pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        for (int i = 0; i < 20; ++i) {
            SDL_Event motion{};
            motion.type = SDL_MOUSEMOTION;
            motion.motion.xrel = 1;
            SDL_PushEvent(&motion);
            SDL_Event sensor{};
            sensor.type = SDL_CONTROLLERSENSORUPDATE;
            sensor.csensor.which = pad->instance_id();
            sensor.csensor.sensor = SDL_SENSOR_GYRO;
            sensor.csensor.data[1] = 0.5f;
            sensor.csensor.timestamp = static_cast<uint32_t>(round * 1000 + i * 10);
            SDL_PushEvent(&sensor);
            pump_sdl_events();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        pad.reset();
        pump_sdl_events();
    }
    done = true;
    game.join();
    video.join();
    EXPECT_GT(pressed_reads.load(), 0);
    EXPECT_EQ(controller_count(), 0u);
}

} // namespace
} // namespace zorvek
