#include "guest_strings.hpp"

#include <cstring>

namespace zorvekui {

namespace {

using zorvek::gpr;

// The offset of the terminator, or none within the bytes guest memory still holds.
std::optional<size_t> terminator_offset(const uint8_t* rdram, gpr address, size_t available) {
    size_t offset = 0;
    for (; offset < available && ((address + offset) & 3) != 0; ++offset) {
        if (zorvek::load_u8(rdram, address + offset) == 0)
            return offset;
    }
    // From a word boundary, the first word holding a zero byte is the same in host and guest byte
    // order, so the host's own search finds it; within it the guest's first zero is the one.
    const uint8_t* words = zorvek::host_pointer(rdram, address + offset);
    const void* zero = std::memchr(words, 0, available - offset);
    if (zero == nullptr)
        return std::nullopt;
    offset += size_t(static_cast<const uint8_t*>(zero) - words) & ~size_t(3);
    while (zorvek::load_u8(rdram, address + offset) != 0)
        ++offset;
    return offset;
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
    // A guest word holds its first byte in its top bits.
    const uint8_t* words = zorvek::host_pointer(rdram, address + offset);
    const size_t whole_words = (*length - offset) / 4;
    char* out = text.data() + offset;
    for (size_t word = 0; word < whole_words; ++word) {
        uint32_t value;
        std::memcpy(&value, words + 4 * word, 4);
        value = __builtin_bswap32(value);
        std::memcpy(out + 4 * word, &value, 4);
    }
    offset += 4 * whole_words;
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
