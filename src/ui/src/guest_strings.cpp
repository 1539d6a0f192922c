#include "guest_strings.hpp"

namespace zorvekui {

namespace {

using zorvek::gpr;

constexpr bool has_zero_byte(uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// The offset of the terminator, or none within the bytes guest memory still holds.
std::optional<size_t> terminator_offset(const uint8_t* rdram, gpr address, size_t available) {
    size_t offset = 0;
    for (; offset < available && ((address + offset) & 3) != 0; ++offset) {
        if (zorvek::load_u8(rdram, address + offset) == 0)
            return offset;
    }
    // Guest memory ends on a word boundary, so whole words remain from here on.
    while (offset < available && !has_zero_byte(zorvek::load_u32(rdram, address + offset)))
        offset += 4;
    for (; offset < available; ++offset) {
        if (zorvek::load_u8(rdram, address + offset) == 0)
            return offset;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> read_guest_string(const uint8_t* rdram, gpr address) {
    const std::optional<size_t> length = terminator_offset(rdram, address, zorvek::rdram_bytes_from(address));
    if (!length)
        return std::nullopt;
    std::string text(*length, '\0');
    size_t offset = 0;
    for (; offset < *length && ((address + offset) & 3) != 0; ++offset)
        text[offset] = char(zorvek::load_u8(rdram, address + offset));
    for (; offset + 4 <= *length; offset += 4) {
        // A guest word holds its first byte in its top bits.
        const uint32_t in_order = __builtin_bswap32(zorvek::load_u32(rdram, address + offset));
        __builtin_memcpy(text.data() + offset, &in_order, 4);
    }
    for (; offset < *length; ++offset)
        text[offset] = char(zorvek::load_u8(rdram, address + offset));
    return text;
}

std::optional<std::string> read_guest_string_bytewise(const uint8_t* rdram, gpr address) {
    const size_t available = zorvek::rdram_bytes_from(address);
    std::string text;
    for (size_t offset = 0; offset < available; ++offset) {
        const uint8_t byte = zorvek::load_u8(rdram, address + offset);
        if (byte == 0)
            return text;
        text.push_back(char(byte));
    }
    return std::nullopt;
}

} // namespace zorvekui
