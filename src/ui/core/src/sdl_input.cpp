/*
 * Translates SDL events into calls on a UI context. process_sdl_input_event reads the modifier
 * state once, converts the key, button or pointer position with the helpers above it, and passes
 * on the context's answer. That answer is true while the event is still free for others, and
 * events it has no use for also give true. Pointer positions are scaled from window units to
 * drawable pixels, because the context is sized by the framebuffer. The file keeps no state of its
 * own; mouse capture is requested through capture_mouse_later.
 */
#include "zorvek/ui/core/sdl_input.hpp"

#include "uidoc/context.hpp"
#include "zorvek/ui/core/pumped_system_interface.hpp"

#include <SDL2/SDL.h>
#include <array>
#include <utility>

namespace zorvekui {

namespace {

using uidoc::KeyIdentifier;

// One row of the table below. The lookup takes the first match, so a key code listed twice would
// use its earlier row.
struct KeyPair {
    SDL_Keycode sdl;
    KeyIdentifier key;
};

// clang-format off
constexpr KeyPair key_table[] = {
    {SDLK_BACKSPACE, KeyIdentifier::Back}, {SDLK_TAB, KeyIdentifier::Tab}, {SDLK_RETURN, KeyIdentifier::Return},
    {SDLK_ESCAPE, KeyIdentifier::Escape}, {SDLK_SPACE, KeyIdentifier::Space}, {SDLK_DELETE, KeyIdentifier::Delete},
    {SDLK_QUOTEDBL, KeyIdentifier::Oem7}, {SDLK_PLUS, KeyIdentifier::OemPlus}, {SDLK_COMMA, KeyIdentifier::OemComma},
    {SDLK_MINUS, KeyIdentifier::OemMinus}, {SDLK_PERIOD, KeyIdentifier::OemPeriod}, {SDLK_SLASH, KeyIdentifier::Oem2},
    {SDLK_SEMICOLON, KeyIdentifier::Oem1}, {SDLK_LEFTBRACKET, KeyIdentifier::Oem4},
    {SDLK_BACKSLASH, KeyIdentifier::Oem5}, {SDLK_RIGHTBRACKET, KeyIdentifier::Oem6},
    {SDLK_BACKQUOTE, KeyIdentifier::Oem3},
    {SDLK_0, KeyIdentifier::Num0}, {SDLK_1, KeyIdentifier::Num1}, {SDLK_2, KeyIdentifier::Num2},
    {SDLK_3, KeyIdentifier::Num3}, {SDLK_4, KeyIdentifier::Num4}, {SDLK_5, KeyIdentifier::Num5},
    {SDLK_6, KeyIdentifier::Num6}, {SDLK_7, KeyIdentifier::Num7}, {SDLK_8, KeyIdentifier::Num8},
    {SDLK_9, KeyIdentifier::Num9},
    {SDLK_a, KeyIdentifier::A}, {SDLK_b, KeyIdentifier::B}, {SDLK_c, KeyIdentifier::C}, {SDLK_d, KeyIdentifier::D},
    {SDLK_e, KeyIdentifier::E}, {SDLK_f, KeyIdentifier::F}, {SDLK_g, KeyIdentifier::G}, {SDLK_h, KeyIdentifier::H},
    {SDLK_i, KeyIdentifier::I}, {SDLK_j, KeyIdentifier::J}, {SDLK_k, KeyIdentifier::K}, {SDLK_l, KeyIdentifier::L},
    {SDLK_m, KeyIdentifier::M}, {SDLK_n, KeyIdentifier::N}, {SDLK_o, KeyIdentifier::O}, {SDLK_p, KeyIdentifier::P},
    {SDLK_q, KeyIdentifier::Q}, {SDLK_r, KeyIdentifier::R}, {SDLK_s, KeyIdentifier::S}, {SDLK_t, KeyIdentifier::T},
    {SDLK_u, KeyIdentifier::U}, {SDLK_v, KeyIdentifier::V}, {SDLK_w, KeyIdentifier::W}, {SDLK_x, KeyIdentifier::X},
    {SDLK_y, KeyIdentifier::Y}, {SDLK_z, KeyIdentifier::Z},
    {SDLK_CAPSLOCK, KeyIdentifier::Capital},
    {SDLK_F1, KeyIdentifier::F1}, {SDLK_F2, KeyIdentifier::F2}, {SDLK_F3, KeyIdentifier::F3},
    {SDLK_F4, KeyIdentifier::F4}, {SDLK_F5, KeyIdentifier::F5}, {SDLK_F6, KeyIdentifier::F6},
    {SDLK_F7, KeyIdentifier::F7}, {SDLK_F8, KeyIdentifier::F8}, {SDLK_F9, KeyIdentifier::F9},
    {SDLK_F10, KeyIdentifier::F10}, {SDLK_F11, KeyIdentifier::F11}, {SDLK_F12, KeyIdentifier::F12},
    {SDLK_F13, KeyIdentifier::F13}, {SDLK_F14, KeyIdentifier::F14}, {SDLK_F15, KeyIdentifier::F15},
    {SDLK_SCROLLLOCK, KeyIdentifier::Scroll}, {SDLK_PAUSE, KeyIdentifier::Pause}, {SDLK_INSERT, KeyIdentifier::Insert},
    {SDLK_HOME, KeyIdentifier::Home}, {SDLK_PAGEUP, KeyIdentifier::Prior}, {SDLK_END, KeyIdentifier::End},
    {SDLK_PAGEDOWN, KeyIdentifier::Next}, {SDLK_RIGHT, KeyIdentifier::Right}, {SDLK_LEFT, KeyIdentifier::Left},
    {SDLK_DOWN, KeyIdentifier::Down}, {SDLK_UP, KeyIdentifier::Up}, {SDLK_NUMLOCKCLEAR, KeyIdentifier::NumLock},
    {SDLK_HELP, KeyIdentifier::Help}, {SDLK_CLEAR, KeyIdentifier::Clear},
    {SDLK_KP_DIVIDE, KeyIdentifier::Divide}, {SDLK_KP_MULTIPLY, KeyIdentifier::Multiply},
    {SDLK_KP_MINUS, KeyIdentifier::Subtract}, {SDLK_KP_PLUS, KeyIdentifier::Add},
    {SDLK_KP_ENTER, KeyIdentifier::NumpadEnter},
    {SDLK_KP_0, KeyIdentifier::Numpad0}, {SDLK_KP_1, KeyIdentifier::Numpad1}, {SDLK_KP_2, KeyIdentifier::Numpad2},
    {SDLK_KP_3, KeyIdentifier::Numpad3}, {SDLK_KP_4, KeyIdentifier::Numpad4}, {SDLK_KP_5, KeyIdentifier::Numpad5},
    {SDLK_KP_6, KeyIdentifier::Numpad6}, {SDLK_KP_7, KeyIdentifier::Numpad7}, {SDLK_KP_8, KeyIdentifier::Numpad8},
    {SDLK_KP_9, KeyIdentifier::Numpad9}, {SDLK_KP_PERIOD, KeyIdentifier::Decimal},
    {SDLK_KP_EQUALS, KeyIdentifier::OemNecEqual},
    {SDLK_LCTRL, KeyIdentifier::LeftControl}, {SDLK_RCTRL, KeyIdentifier::RightControl},
    {SDLK_LSHIFT, KeyIdentifier::LeftShift}, {SDLK_RSHIFT, KeyIdentifier::RightShift},
    {SDLK_LALT, KeyIdentifier::LeftMenu}, {SDLK_RALT, KeyIdentifier::RightMenu},
    {SDLK_LGUI, KeyIdentifier::LeftMeta}, {SDLK_RGUI, KeyIdentifier::RightMeta},
};
// clang-format on
static_assert(std::size(key_table) == 108);

// Window to drawable pixels of the event's window; 1 without one.
std::pair<float, float> pixel_scale(uint32_t window_id) {
    // SDL gives null for an id that matches no window, such as that of a window already destroyed,
    // and the position is then used unscaled.
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    if (window == nullptr)
        return {1.0f, 1.0f};
    int width = 0, height = 0, pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_GetWindowSizeInPixels(window, &pixel_width, &pixel_height);
    // Keeps the divisions below from dividing by zero when the window reports no size.
    if (width <= 0 || height <= 0)
        return {1.0f, 1.0f};
    // A window of 800 x 600 with 1600 x 1200 pixels gives 2 and 2. The axes are computed apart, so
    // they may differ.
    return {float(pixel_width) / float(width), float(pixel_height) / float(height)};
}

} // namespace

// A linear search through the table. Keys without a row, such as SDLK_EXCLAIM, become Unknown, and
// the caller still passes them to the context.
uidoc::KeyIdentifier convert_sdl_key(SDL_Keycode key) {
    for (const KeyPair& pair : key_table) {
        if (pair.sdl == key)
            return pair.key;
    }
    return KeyIdentifier::Unknown;
}

// Not SDL's own numbering, where the middle button is 2 and the right one 3: here right is 1 and
// middle 2. The remaining buttons all share 3, so the context can't tell them apart.
int convert_sdl_mouse_button(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return 3;
    }
}

// Reads the keyboard state SDL holds at the moment of the call, not one stored in the event, so
// events should be handled soon after they are pumped. The CTRL, SHIFT and ALT masks cover both
// the left and the right key, while CAPS and NUM report the locks being on.
int get_sdl_key_modifier_state() {
    const SDL_Keymod state = SDL_GetModState();
    int modifiers = 0;
    if (state & KMOD_CTRL)
        modifiers |= uidoc::ModifierCtrl;
    if (state & KMOD_SHIFT)
        modifiers |= uidoc::ModifierShift;
    if (state & KMOD_ALT)
        modifiers |= uidoc::ModifierAlt;
    if (state & KMOD_CAPS)
        modifiers |= uidoc::ModifierCapsLock;
    if (state & KMOD_NUM)
        modifiers |= uidoc::ModifierNumLock;
    return modifiers;
}

// Returns true when the event was not consumed and may go on to other handlers. The context's
// result is passed through unchanged except for Return, where two results are combined.
bool process_sdl_input_event(uidoc::Context& context, const SDL_Event& event) {
    const int modifiers = get_sdl_key_modifier_state();
    switch (event.type) {
    case SDL_MOUSEMOTION: {
        const auto [x_scale, y_scale] = pixel_scale(event.motion.windowID);
        // The casts cut off the fraction: x = 101 at a scale of 1.5 is 151.5 and arrives as 151.
        return context.process_mouse_move(int(float(event.motion.x) * x_scale),
                                          int(float(event.motion.y) * y_scale), modifiers);
    }
    case SDL_MOUSEBUTTONDOWN: {
        // The result is kept so that capture can be requested after the press was handled, and it
        // is requested whether or not the context consumed the press.
        const bool propagated =
            context.process_mouse_button_down(convert_sdl_mouse_button(event.button.button), modifiers);
        // A drag keeps its events when the pointer leaves the window.
        capture_mouse_later(true);
        return propagated;
    }
    case SDL_MOUSEBUTTONUP:
        // Ends the capture requested by the press. This comes first because the next statement
        // returns.
        capture_mouse_later(false);
        return context.process_mouse_button_up(convert_sdl_mouse_button(event.button.button), modifiers);
    case SDL_MOUSEWHEEL:
        // SDL counts a turn away from the user as positive and the context is given the opposite
        // sign, so one notch up arrives as -1. Horizontal scrolling is not passed on.
        return context.process_mouse_wheel(-float(event.wheel.y), modifiers);
    case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        // The key press goes first, so the context sees the key before the newline it types.
        bool propagated = context.process_key_down(convert_sdl_key(key), modifiers);
        // SDL sends no text event for Return or keypad Enter, so the newline is supplied here. The
        // call stands left of && on purpose: swapped, a consumed key press would skip it and no
        // newline would be typed. The event counts as propagated only if both calls let it
        // through.
        if (key == SDLK_RETURN || key == SDLK_KP_ENTER)
            propagated = context.process_text_input("\n") && propagated;
        return propagated;
    }
    case SDL_KEYUP:
        return context.process_key_up(convert_sdl_key(event.key.keysym.sym), modifiers);
    case SDL_TEXTINPUT:
        // SDL delivers the typed text as null-terminated UTF-8, possibly several bytes for one
        // character. It comes apart from the key events, so layouts and input methods are already
        // applied.
        return context.process_text_input(event.text.text);
    case SDL_WINDOWEVENT:
        // The context takes its size from the framebuffer the frame draws into, not the window.
        if (event.window.event == SDL_WINDOWEVENT_LEAVE)
            context.process_mouse_leave();
        // Window events are never held back, the pointer leaving included, so other handlers see
        // them too.
        return true;
    default:
        return true;
    }
}

} // namespace zorvekui
