// Reads of guest memory by physical address (the renderer's addresses are offsets into rdram)
// and the bounds every guest range must keep.
#pragma once

#include <cstdint>
#include <cstring>
#include <zorvek/memory.hpp>

namespace Lumarc {

inline bool guestRangeInside(uint64_t address, uint64_t size) {
    return address <= zorvek::rdram_size && size <= zorvek::rdram_size - address;
}

inline uint64_t guestBytesFrom(uint64_t address) {
    return address < zorvek::rdram_size ? zorvek::rdram_size - address : 0;
}

inline uint32_t guestWord(const uint8_t* rdram, uint32_t address) {
    uint32_t word;
    std::memcpy(&word, rdram + address, sizeof(word));
    return word;
}

inline uint16_t guestHalf(const uint8_t* rdram, uint32_t address) {
    uint16_t half;
    std::memcpy(&half, rdram + (address ^ 2), sizeof(half));
    return half;
}

inline uint8_t guestByte(const uint8_t* rdram, uint32_t address) {
    return rdram[address ^ 3];
}

// The words of a command in host memory.
inline uint32_t commandWord(const uint8_t* command, int index) {
    uint32_t word;
    std::memcpy(&word, command + 4 * index, sizeof(word));
    return word;
}

} // namespace Lumarc
