#include "zorvek/memory.hpp"

namespace zorvek {

// Byte by byte: the XOR rule makes every byte's place independent of its neighbours, and these
// copies are small or off the hot path.
void copy_to_guest(uint8_t* rdram, gpr address, const uint8_t* big_endian_bytes, size_t size) {
    for (size_t i = 0; i < size; i++) {
        store_u8(rdram, address + i, big_endian_bytes[i]);
    }
}

void copy_from_guest(const uint8_t* rdram, gpr address, uint8_t* big_endian_bytes, size_t size) {
    for (size_t i = 0; i < size; i++) {
        big_endian_bytes[i] = load_u8(rdram, address + i);
    }
}

void fill_guest(uint8_t* rdram, gpr address, uint8_t value, size_t size) {
    for (size_t i = 0; i < size; i++) {
        store_u8(rdram, address + i, value);
    }
}

} // namespace zorvek
