// The readable text of a binding: mostly one character of the prompt-glyph font that the user
// interface loads, which draws keys and controller buttons at these code points.
#include "zorvek/game/input_bindings.hpp"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace zorvek {
namespace {

// Encodes one code point as one to three bytes: 0x21A7 becomes E2 86 A7. There is no four-byte
// form, so a glyph added to the tables must stay at or below 0xFFFF.
std::string utf8(char32_t code_point) {
    std::string text;
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return text;
}

// Indexed by SDL game-controller button; 0 where the font has no glyph.
constexpr std::array<char32_t, SDL_CONTROLLER_BUTTON_MAX> button_glyphs{
    0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
    0x219F, 0x21A1, 0x219E, 0x21A0, 0,      0,      0,      0,      0,      0x21E7,
};

// The two directions of one axis; the sign of the binding's id picks between them.
struct AxisGlyphs {
    char32_t positive;
    char32_t negative;
};
// Indexed by SDL game-controller axis.
constexpr std::array<AxisGlyphs, SDL_CONTROLLER_AXIS_MAX> axis_glyphs{{
    {0x21C0, 0x21BC}, // left stick X
    {0x21C2, 0x21BE}, // left stick Y
    {0x21C1, 0x21BD}, // right stick X
    {0x21C3, 0x21BF}, // right stick Y
    {0x2196, 0x21DC}, // left trigger
    {0x2197, 0x21DD}, // right trigger
}};

// Built once during static initialisation and then only read. Keys missing here fall back to their
// number in key_text.
const std::unordered_map<int32_t, std::string> key_texts = [] {
    std::unordered_map<int32_t, std::string> texts;
    // Maps a run of consecutive scancodes to equally consecutive glyphs, so it fits only where
    // both orders agree: A gives 0xFF21 and Z gives 0xFF21 + 25 = 0xFF3A.
    auto glyph_run = [&](int32_t first_scancode, int32_t last_scancode, char32_t first_glyph) {
        for (int32_t scancode = first_scancode; scancode <= last_scancode; ++scancode) {
            texts[scancode] = utf8(first_glyph + static_cast<char32_t>(scancode - first_scancode));
        }
    };
    glyph_run(SDL_SCANCODE_A, SDL_SCANCODE_Z, 0xFF21); // fullwidth letters
    glyph_run(SDL_SCANCODE_1, SDL_SCANCODE_9, 0xFF11); // fullwidth digits
    // Zero needs its own call: its scancode follows that of 9, while its glyph comes before that
    // of 1.
    glyph_run(SDL_SCANCODE_0, SDL_SCANCODE_0, 0xFF10);
    glyph_run(SDL_SCANCODE_F1, SDL_SCANCODE_F12, 0x2460); // circled numbers
    struct Single {
        int32_t scancode;
        char32_t glyph;
    };
    for (Single key : {Single{SDL_SCANCODE_LEFT, 0x23F4},  {SDL_SCANCODE_UP, 0x23F6},
                       {SDL_SCANCODE_RIGHT, 0x23F5},       {SDL_SCANCODE_DOWN, 0x23F7},
                       {SDL_SCANCODE_ESCAPE, 0x242F},      {SDL_SCANCODE_RETURN, 0x242E},
                       {SDL_SCANCODE_BACKSPACE, 0x242D},   {SDL_SCANCODE_TAB, 0x242B},
                       {SDL_SCANCODE_SPACE, 0x243A},       {SDL_SCANCODE_CAPSLOCK, 0x242C},
                       {SDL_SCANCODE_PRINTSCREEN, 0x2430}, {SDL_SCANCODE_SCROLLLOCK, 0x2431},
                       {SDL_SCANCODE_PAUSE, 0x2432},       {SDL_SCANCODE_NUMLOCKCLEAR, 0x2433},
                       {SDL_SCANCODE_INSERT, 0x2434},      {SDL_SCANCODE_HOME, 0x2435},
                       {SDL_SCANCODE_PAGEUP, 0x2436},      {SDL_SCANCODE_DELETE, 0x2437},
                       {SDL_SCANCODE_END, 0x2438},         {SDL_SCANCODE_PAGEDOWN, 0x2439}}) {
        texts[key.scancode] = utf8(key.glyph);
    }
    // Both shift keys share one glyph, so a letter in front tells left from right.
    texts[SDL_SCANCODE_LSHIFT] = "L" + utf8(0x2429);
    texts[SDL_SCANCODE_RSHIFT] = "R" + utf8(0x2429);
    return texts;
}();

// A key without a glyph is shown as its decimal scancode, so left Ctrl reads "224".
std::string key_text(int32_t scancode) {
    auto found = key_texts.find(scancode);
    return found != key_texts.end() ? found->second : std::to_string(scancode);
}

std::string button_text(int32_t index) {
    // A negative index becomes a huge unsigned one, so the single comparison below rejects both
    // ends.
    auto unsigned_index = static_cast<uint32_t>(index);
    if (unsigned_index < button_glyphs.size() && button_glyphs[unsigned_index] != 0) {
        return utf8(button_glyphs[unsigned_index]);
    }
    // Reached for an index outside the table and for a zero entry in it: button 15 reads "Button
    // 15".
    return "Button " + std::to_string(index);
}

// Axis ids are the SDL axis plus one, with the sign as the direction, since an axis 0 could not
// carry a sign. Id 1 is left stick X positive and id -2 is left stick Y negative. An axis beyond
// the table is written out with its SDL number, so -8 reads "Axis 7-".
std::string axis_text(int32_t axis_id) {
    // Taken in 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
    int64_t magnitude = std::llabs(axis_id);
    if (magnitude >= 1 && magnitude <= static_cast<int64_t>(axis_glyphs.size())) {
        const AxisGlyphs& glyphs = axis_glyphs[static_cast<size_t>(magnitude - 1)];
        return utf8(axis_id >= 1 ? glyphs.positive : glyphs.negative);
    }
    return "Axis " + std::to_string(magnitude - 1) + (axis_id >= 1 ? "+" : "-");
}

} // namespace

// An unbound field gives an empty text. A type outside the enumeration, which a stored number
// could hold, falls out of the switch and is shown as its raw type and id, such as "9,4".
std::string InputField::to_string() const {
    switch (static_cast<InputType>(input_type)) {
    case InputType::None:
        return {};
    case InputType::Keyboard:
        return key_text(input_id);
    case InputType::ControllerDigital:
        return button_text(input_id);
    case InputType::ControllerAnalog:
        return axis_text(input_id);
    }
    return std::to_string(input_type) + "," + std::to_string(input_id);
}

} // namespace zorvek
