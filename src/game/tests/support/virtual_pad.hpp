// Controllers for tests: SDL's virtual joysticks, attached as game controllers, with the rumble
// they receive recorded; and a fixture that starts SDL's events and controllers on the dummy video
// driver with recording neighbours and default bindings, and closes everything the input code
// opened before SDL quits.
#pragma once

#include "recording_links.hpp"
#include "zorvek/game/controller_state.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_state.hpp"
#include "zorvek/game/sdl_events.hpp"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>

namespace zorvek::testing {

class VirtualPad {
public:
    // SDL makes up a standard mapping for a virtual controller unless a mapping names its ids.
    explicit VirtualPad(uint16_t vendor_id = 0x1209, uint16_t product_id = 0x0001,
                        const char* name = "Test Pad") {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor_id;
        desc.product_id = product_id;
        desc.name = name;
        desc.userdata = this;
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
            auto* pad = static_cast<VirtualPad*>(self);
            pad->low_rumble_ = low;
            pad->high_rumble_ = high;
            pad->rumble_calls_.fetch_add(1);
            return 0;
        };
        int device_index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device_index, 0) << SDL_GetError();
        joystick_ = SDL_JoystickOpen(device_index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        instance_id_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { unplug(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void unplug() {
        if (joystick_ == nullptr) {
            return;
        }
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_id_) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
    }

    void set_button(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, button, down);
    }
    void set_axis(SDL_GameControllerAxis axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    }

    SDL_JoystickID instance_id() const { return instance_id_; }
    uint16_t high_rumble() const { return high_rumble_; }
    uint16_t low_rumble() const { return low_rumble_; }
    int rumble_calls() const { return rumble_calls_.load(); }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_id_ = -1;
    std::atomic<uint16_t> low_rumble_{0};
    std::atomic<uint16_t> high_rumble_{0};
    std::atomic<int> rumble_calls_{0};
};

class SdlInput : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        install_recording_links();
        reset_controller_bindings();
        reset_keyboard_bindings();
        // What earlier tests in the same process may have left behind.
        exit_flag().store(0);
        cancel_rebinding();
        set_right_analog_suppressed(false);
        set_mouse_sensitivity(0);
        set_rumble(0, false);
        for (int interrupt = 0; interrupt < 60; ++interrupt) {
            vi_callback();
        }
        poll_input();
    }
    void TearDown() override {
        close_controllers();
        SDL_Quit();
    }

    // Lets SDL see the virtual devices' new state and the input code handle the events, then takes
    // the game's sample.
    static void pump_and_poll() {
        pump_sdl_events();
        poll_input();
    }
};

} // namespace zorvek::testing
