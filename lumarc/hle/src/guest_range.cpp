/*
 * Copies bytes between guest memory, whose 32-bit words are kept in host order, and plain buffers
 * in guest byte order. Both directions step single bytes to a guest word boundary, swap whole
 * words, then finish with single bytes. Reads outside the run give zeros, and writes stop at the
 * length guestLengthInside allows.
 */
#include "lumarc/guest_range.hpp"

#include <cstring>

namespace Lumarc {
namespace {

// Uses memcpy because the plain buffer can have any alignment once the guest address is aligned.
uint32_t loadWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

void storeWord(uint8_t* at, uint32_t word) {
    std::memcpy(at, &word, sizeof(word));
}

} // namespace

void readGuestBytes(const GuestWordRun& run, uint64_t address, uint8_t* out, size_t length) {
    const uint64_t runEnd = uint64_t{run.address} + run.size;
    size_t i = 0;
    const auto readByte = [&](uint64_t at) -> uint8_t {
        return at >= run.address && at < runEnd ? run.data[(at - run.address) ^ 3] : 0;
    };
    // Seven bytes from 0x102 take two bytes here, one word at 0x104 and one byte at 0x108.
    for (; i < length && ((address + i) & 3) != 0; i++) {
        out[i] = readByte(address + i);
    }
    // Whole words the run holds.
    const uint64_t wordsFrom = address + i;
    if (wordsFrom >= run.address && wordsFrom < runEnd) {
        const uint64_t available = (runEnd - wordsFrom) & ~uint64_t{3};
        const uint64_t wanted = (length - i) & ~size_t{3};
        // Relies on run.address being a multiple of 4, so that an aligned guest address is also a
        // word offset in the run.
        const uint8_t* source = run.data + (wordsFrom - run.address);
        for (uint64_t done = 0; done < (wanted < available ? wanted : available); done += 4) {
            storeWord(out + i, __builtin_bswap32(loadWord(source + done)));
            i += 4;
        }
    }
    for (; i < length; i++) {
        out[i] = readByte(address + i);
    }
}

void writeGuestBytes(uint8_t* rdram, uint64_t address, const uint8_t* bytes, size_t length) {
    const uint64_t inside = guestLengthInside(address, length);
    size_t i = 0;
    for (; i < inside && ((address + i) & 3) != 0; i++) {
        rdram[(address + i) ^ 3] = bytes[i];
    }
    for (; i + 4 <= inside; i += 4) {
        storeWord(rdram + address + i, __builtin_bswap32(loadWord(bytes + i)));
    }
    for (; i < inside; i++) {
        rdram[(address + i) ^ 3] = bytes[i];
    }
}

} // namespace Lumarc
