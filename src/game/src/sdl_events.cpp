#include "zorvek/game/sdl_events.hpp"

#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_links.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/runtime_state.hpp"

#include <SDL_clipboard.h>
#include <SDL_hints.h>
#include <SDL_mouse.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <vector>

namespace zorvek {
namespace {

constexpr int menu_toggle_input = static_cast<int>(GameInput::TOGGLE_MENU);

std::atomic<bool> cursor_visible{true};
// Set by the signal handlers (a lock-free store is all a handler may do), taken by the next pump.
std::atomic<bool> termination_requested{false};
std::atomic<bool> quit_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
bool mod_menu_notified = false;
std::vector<std::filesystem::path> dropped_files;

// A service of an interface that is not there does nothing.
void call_link(void (*link)()) {
    if (link) {
        link();
    }
}

// Events reach the user interface only while no binding scan withholds them.
void forward(const SDL_Event& event) {
    if (scanning_device() == no_scan) {
        ui_queue_event(event);
    }
}

bool is_menu_input(int input) {
    return input >= static_cast<int>(GameInput::TOGGLE_MENU) &&
           input <= static_cast<int>(GameInput::APPLY_MENU);
}

bool alt_held(uint16_t modifiers) {
    return (modifiers & KMOD_ALT) != 0;
}

void handle_key_down(const SDL_KeyboardEvent& key, const SDL_Event& event) {
    SDL_Scancode scancode = key.keysym.scancode;
    bool alt_return = scancode == SDL_SCANCODE_RETURN && alt_held(key.keysym.mod);
    if (key.repeat != 0 && !ui_is_capturing_input()) {
        return;
    }
    if (scancode == SDL_SCANCODE_F11 || alt_return) {
        call_link(ui_services().toggle_fullscreen);
    }
    uint32_t scan = scanning_device();
    if (scan == no_scan) {
        if (!alt_return) {
            ui_queue_event(event);
        }
        return;
    }
    if (scancode == SDL_SCANCODE_ESCAPE) {
        call_link(ui_services().cancel_scanning_input);
    } else if (scan == static_cast<uint32_t>(InputDevice::Keyboard)) {
        capture_scanned_input({static_cast<uint32_t>(InputType::Keyboard), scancode});
    }
}

void capture_axis(const SDL_ControllerAxisEvent& motion) {
    if (is_menu_input(get_rebinding_input())) {
        return;
    }
    float value = static_cast<float>(motion.value) / 32768.0f;
    int32_t axis_id;
    if (value > 0.5f) {
        axis_id = motion.axis + 1;
    } else if (value < -0.5f) {
        axis_id = -(motion.axis + 1);
    } else {
        return;
    }
    // Tells the interface that this stick axis is already deflected, so that it does not move the
    // focus until the stick returns.
    SDL_Event deflected{};
    deflected.user.type = SDL_USEREVENT;
    deflected.user.code = motion.axis;
    ui_queue_event(deflected);
    capture_scanned_input({static_cast<uint32_t>(InputType::ControllerAnalog), axis_id});
}

void capture_button(const SDL_ControllerButtonEvent& press) {
    int32_t button = press.button;
    for (size_t slot = 0; slot < bindings_per_input; ++slot) {
        InputField toggle = get_input_binding(menu_toggle_input, slot, InputDevice::Controller);
        if (toggle.input_type == static_cast<uint32_t>(InputType::ControllerDigital) &&
            toggle.input_id == button) {
            call_link(ui_services().cancel_scanning_input);
            return;
        }
    }
    if (scanning_device() == static_cast<uint32_t>(InputDevice::Keyboard)) {
        return;
    }
    // The menus must stay navigable with the D-pad.
    if (is_menu_input(get_rebinding_input()) && button >= SDL_CONTROLLER_BUTTON_DPAD_UP &&
        button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
        return;
    }
    capture_scanned_input({static_cast<uint32_t>(InputType::ControllerDigital), button});
}

void open_controller(int device_index) {
    SDL_GameController* opened = SDL_GameControllerOpen(device_index);
    std::printf("Controller added: %d\n", device_index);
    if (opened == nullptr) {
        return;
    }
    SDL_JoystickID instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(opened));
    std::printf("  Instance ID: %d\n", instance_id);
    store_controller(instance_id, adopt_controller(opened));
    if (SDL_GameControllerHasSensor(opened, SDL_SENSOR_GYRO) &&
        SDL_GameControllerHasSensor(opened, SDL_SENSOR_ACCEL)) {
        SDL_GameControllerSetSensorEnabled(opened, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(opened, SDL_SENSOR_ACCEL, SDL_TRUE);
    }
}

void on_termination_signal(int signal_number) {
    (signal_number == SIGTERM ? quit_signalled : termination_requested).store(true);
}

bool handle_quit() {
    if (is_game_started()) {
        call_link(ui_services().open_quit_game_prompt);
        call_link(ui_services().set_mouse_active);
        return false;
    }
    quit();
    return true;
}

} // namespace

bool process_sdl_event(const SDL_Event& event) {
    bool scanning = scanning_device() != no_scan;
    switch (event.type) {
    case SDL_QUIT:
        return handle_quit();
    case SDL_KEYDOWN:
        handle_key_down(event.key, event);
        break;
    case SDL_MOUSEMOTION:
        if (!inspector_is_open() && !ui_is_capturing_input()) {
            add_mouse_motion(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
        }
        forward(event);
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (!scanning) {
            ui_queue_event(event);
        } else if (scanning_device() == static_cast<uint32_t>(InputDevice::Controller)) {
            capture_axis(event.caxis);
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (!scanning) {
            ui_queue_event(event);
        } else {
            capture_button(event.cbutton);
        }
        break;
    case SDL_CONTROLLERBUTTONUP:
        // Also during a scan, so that the button that ended it is released in the menu.
        ui_queue_event(event);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        open_controller(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        std::printf("Controller removed: %d\n", event.cdevice.which);
        remove_controller(event.cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE:
        process_sensor_event(controller_state(event.csensor.which), event);
        break;
    case SDL_DROPFILE:
        dropped_files.emplace_back(reinterpret_cast<const char8_t*>(event.drop.file));
        SDL_free(event.drop.file);
        break;
    case SDL_DROPBEGIN:
        dropped_files.clear();
        break;
    case SDL_DROPCOMPLETE:
        if (ui_services().drop_files) {
            ui_services().drop_files(dropped_files);
        }
        break;
    default:
        forward(event);
        break;
    }
    return false;
}

namespace {

// SDL's background joystick events follow the background-input option. The option is set from
// any thread; SDL's hints belong to this one.
void apply_background_input_hint() {
    const char* wanted = get_background_input_mode() == BackgroundInputMode::On ? "1" : "0";
    const char* current = SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    if (current == nullptr || std::strcmp(current, wanted) != 0) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, wanted);
    }
}

struct PumpWork {
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    std::string clipboard;
};

PumpWork& pump_work() {
    static PumpWork work;
    return work;
}

// The clipboard changes behind the pump's back only with SDL's report of it, so the pump reads it
// then, at its first pass and after it wrote it: a read may wait on another program. The pump's
// thread only.
bool clipboard_read = false;

void read_clipboard() {
    char* text = SDL_GetClipboardText();
    std::lock_guard lock(pump_work().lock);
    pump_work().clipboard = text != nullptr ? text : "";
    clipboard_read = true;
    SDL_free(text);
}

void run_posted_work() {
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(pump_work().lock);
        posted.swap(pump_work().posted);
    }
    for (const auto& work : posted) {
        work();
    }
}

} // namespace

void catch_termination_signals() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

void post_to_event_pump(std::function<void()> work) {
    std::lock_guard lock(pump_work().lock);
    pump_work().posted.push_back(std::move(work));
}

void set_clipboard_text_later(std::string text) {
    post_to_event_pump([text = std::move(text)] {
        SDL_SetClipboardText(text.c_str());
        read_clipboard();
    });
}

std::string clipboard_text() {
    std::lock_guard lock(pump_work().lock);
    return pump_work().clipboard;
}

void pump_sdl_events() {
    if (termination_requested.load()) {
        quit();
        return;
    }
    if (quit_signalled.exchange(false) && handle_quit()) {
        return;
    }
    apply_background_input_hint();
    run_posted_work();
    if (!clipboard_read) {
        read_clipboard();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Once the program is to end (the handler asked for it through quit()), no further event is
        // handled.
        if ((exit_flag().load() & exit_requested_bit) != 0) {
            break;
        }
        // The inspector takes its events through the renderer's event filter, and the mouse from
        // the game: a cursor captured for mouse aiming would leave it none.
        if (inspector_is_open()) {
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_ShowCursor(SDL_ENABLE);
            break;
        }
        if (event.type == SDL_CLIPBOARDUPDATE) {
            read_clipboard();
        }
        process_sdl_event(event);
        bool capture_mouse = get_mouse_sensitivity() != 0 && !inspector_is_open() &&
                             !ui_is_capturing_input() && is_game_started();
        SDL_ShowCursor(!capture_mouse && cursor_visible.load() ? SDL_ENABLE : SDL_DISABLE);
        SDL_SetRelativeMouseMode(capture_mouse ? SDL_TRUE : SDL_FALSE);
    }
    if (!mod_menu_notified && is_game_started()) {
        mod_menu_notified = true;
        call_link(ui_services().update_mod_menu);
    }
}

void set_cursor_visible(bool visible) {
    cursor_visible.store(visible);
}

} // namespace zorvek
