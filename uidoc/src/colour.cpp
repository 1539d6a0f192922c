// Colour values. The rgba() alpha is a number from 0 to 1 (or a percentage); channels given as
// percentages are scaled by 2.55 and truncated, so 50% gives 127.
#include "uidoc/colour.hpp"

#include "text_util.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace uidoc {
namespace {

// Turns colour text into four channel bytes, or into nothing when the text is not understood.
// parse_colour chooses the path by how the text begins: "#" leads to parse_hex, "rgb" to
// parse_rgb, and the rest is lower-cased and looked up in a table of names. Hex digits are checked
// strictly. The numbers in rgb() are read leniently and clamped to 0..255, so there only a missing
// opening bracket or a wrong count of pieces is refused.
struct NamedColour {
    std::string_view name;
    Colour colour;
};

constexpr std::array named_colours{
    NamedColour{"black", {0, 0, 0, 255}},       NamedColour{"silver", {192, 192, 192, 255}},
    NamedColour{"gray", {128, 128, 128, 255}},  NamedColour{"grey", {128, 128, 128, 255}},
    NamedColour{"white", {255, 255, 255, 255}}, NamedColour{"maroon", {128, 0, 0, 255}},
    NamedColour{"red", {255, 0, 0, 255}},       NamedColour{"orange", {255, 165, 0, 255}},
    NamedColour{"purple", {128, 0, 128, 255}},  NamedColour{"fuchsia", {255, 0, 255, 255}},
    NamedColour{"green", {0, 128, 0, 255}},     NamedColour{"lime", {0, 255, 0, 255}},
    NamedColour{"olive", {128, 128, 0, 255}},   NamedColour{"yellow", {255, 255, 0, 255}},
    NamedColour{"navy", {0, 0, 128, 255}},      NamedColour{"blue", {0, 0, 255, 255}},
    NamedColour{"teal", {0, 128, 128, 255}},    NamedColour{"aqua", {0, 255, 255, 255}},
    NamedColour{"transparent", {0, 0, 0, 0}},   NamedColour{"whitesmoke", {245, 245, 245, 255}},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs at most 8 digits, the size of the array; parse_colour lets through only 3, 4, 6 or 8.
std::optional<Colour> parse_hex(std::string_view digits) {
    std::array<int, 8> value{};
    for (size_t i = 0; i < digits.size(); ++i) {
        value[i] = hex_digit(digits[i]);
        if (value[i] < 0)
            return std::nullopt;
    }
    // Alpha starts opaque, for the forms that give no alpha digits.
    std::array<uint8_t, 4> channel{0, 0, 0, 255};
    const bool single_digits = digits.size() == 3 || digits.size() == 4;
    const size_t channels = (digits.size() == 4 || digits.size() == 8) ? 4 : 3;
    for (size_t c = 0; c < channels; ++c) {
        // Multiplying by 17 repeats a single digit: "8" becomes 8 * 17 = 136, the same as "88". A
        // pair such as "80" gives 8 * 16 + 0 = 128.
        channel[c] = single_digits ? uint8_t(value[c] * 17) : uint8_t(value[2 * c] * 16 + value[2 * c + 1]);
    }
    return Colour{channel[0], channel[1], channel[2], channel[3]};
}

// Clamped before it is converted: numbers of any size (and NaN, as 0) stay defined.
uint8_t clamp_channel(double value) {
    return value > 0.0 ? uint8_t(std::min(value, 255.0)) : 0;
}

double leading_number(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// A piece "n%" as n x 2.55 in single precision, truncated.
uint8_t percent_channel(const std::string& piece) {
    const double number = leading_number(piece.substr(0, piece.size() - 1));
    // The clamp keeps the conversion to float in range. The float product for 100% rounds to
    // exactly 255, so truncation loses nothing there.
    return clamp_channel(double(float(std::clamp(number, -1e6, 1e6)) * 2.55f));
}

std::optional<Colour> parse_rgb(std::string_view text) {
    const size_t open = text.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const size_t close = text.rfind(')');
    // Without a closing bracket after the opening one, everything to the end of the text counts as
    // the inside.
    std::string_view inner =
        text.substr(open + 1, close == std::string_view::npos || close < open ? std::string_view::npos
                                                                              : close - open - 1);
    std::vector<std::string> pieces;
    for (std::string_view piece : split(inner, ','))
        pieces.emplace_back(trim(piece));
    // The fourth character alone decides how many pieces are required: "rgb(1,2,3,4)" is refused,
    // and so is "rgba(1,2,3)".
    const bool with_alpha = text.size() > 3 && text[3] == 'a';
    if (pieces.size() != (with_alpha ? 4u : 3u))
        return std::nullopt;
    // Gives pieces[3] something to refer to below when the text has no alpha.
    if (!with_alpha)
        pieces.emplace_back("255");
    std::array<uint8_t, 4> channel{};
    for (size_t c = 0; c < 3; ++c) {
        const std::string& piece = pieces[c];
        // strtol stops at the first character that is no digit, so "12.9" gives 12 and an empty
        // piece gives 0.
        channel[c] = !piece.empty() && piece.back() == '%'
                         ? percent_channel(piece)
                         : clamp_channel(double(std::strtol(piece.c_str(), nullptr, 10)));
    }
    // Both "0.5" and "50%" come to 127.5 and are truncated to 127.
    const std::string& alpha = pieces[3];
    if (!alpha.empty() && alpha.back() == '%')
        channel[3] = percent_channel(alpha);
    else if (!with_alpha)
        channel[3] = 255;
    else
        channel[3] = clamp_channel(leading_number(alpha) * 255.0);
    return Colour{channel[0], channel[1], channel[2], channel[3]};
}

} // namespace

std::optional<Colour> parse_colour(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    if (text[0] == '#') {
        const size_t length = text.size();
        // The lengths include the "#": 3, 4, 6 or 8 digits follow it.
        if (length != 4 && length != 5 && length != 7 && length != 9)
            return std::nullopt;
        return parse_hex(text.substr(1));
    }
    if (text.substr(0, 3) == "rgb")
        return parse_rgb(text);
    const std::string lower = to_lower(text);
    for (const NamedColour& named : named_colours) {
        if (named.name == lower)
            return named.colour;
    }
    return std::nullopt;
}

} // namespace uidoc
