// UTF-8 checking and decoding. Invalid bytes (stray continuation bytes, truncated or overlong
// sequences, surrogates, values above U+10FFFF) each become one U+FFFD.
#include "uidoc/font_engine.hpp"

namespace uidoc {
namespace {

// Length of the valid sequence at `i` and its code point, or 0 when the bytes there are invalid.
size_t valid_sequence(std::string_view text, size_t i, char32_t& code_point) {
    // The cast to unsigned matters where char is signed: bytes from 0x80 up would otherwise
    // compare as negative numbers.
    const uint8_t lead = uint8_t(text[i]);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    size_t length;
    char32_t minimum;
    // The lead byte's high bits give the length, and its low bits start the code point.
    if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, code_point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, code_point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, code_point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = uint8_t(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (next & 0x3f);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

} // namespace

// Each byte after the lead carries six bits: U+00E9 becomes C3 A9, from 0xc0 | 3 and 0x80 | 0x29.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    // Only a first estimate, since a replaced byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t code_point;
        const size_t length = valid_sequence(text, i, code_point);
        if (length == 0) {
            append_utf8(out, 0xfffd);
            // One byte at a time, so the truncated pair E2 82 gives two replacements and a valid
            // character right after it is kept.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Pairs each code point with the byte offset where it starts in the text: "éa" gives (0xe9, 0) and
// (0x61, 2).
std::vector<std::pair<char32_t, uint32_t>> decode_utf8(std::string_view text) {
    std::vector<std::pair<char32_t, uint32_t>> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t code_point;
        const size_t length = valid_sequence(text, i, code_point);
        out.emplace_back(length == 0 ? char32_t(0xfffd) : code_point, uint32_t(i));
        i += length == 0 ? 1 : length;
    }
    return out;
}

} // namespace uidoc
