// The signal processor's data memory and the transfers between it and guest memory.
//
// Data memory is big-endian to the microcode and held as 1024 host-order words, the same byte
// rules as guest memory: byte A at byte index A ^ 3, an even halfword at A ^ 2. Every address
// wraps at 4096. Guest memory is reached by physical address P (below 16 MiB) at rdram byte
// P ^ 3, so an aligned word of data memory and an aligned word of guest memory have the same host
// layout and word-aligned transfers are plain copies.
#pragma once

#include "rsp/rsp.hpp"

#include <cstdint>
#include <cstring>

namespace rsp {

alignas(64) extern uint32_t dmem[dmem_size / 4];

inline uint8_t* dmem_bytes() {
    return reinterpret_cast<uint8_t*>(dmem);
}

inline constexpr uint32_t dmem_mask = dmem_size - 1;
inline constexpr uint32_t guest_physical_mask = 0xFFFFF8;

inline uint8_t read_u8(uint32_t address) {
    return dmem_bytes()[(address & dmem_mask) ^ 3];
}
inline void write_u8(uint32_t address, uint8_t value) {
    dmem_bytes()[(address & dmem_mask) ^ 3] = value;
}
inline uint16_t read_u16(uint32_t address) {
    if ((address & 1) == 0) {
        uint16_t value;
        std::memcpy(&value, dmem_bytes() + ((address & dmem_mask) ^ 2), 2);
        return value;
    }
    return static_cast<uint16_t>((read_u8(address) << 8) | read_u8(address + 1));
}
inline void write_u16(uint32_t address, uint16_t value) {
    if ((address & 1) == 0) {
        std::memcpy(dmem_bytes() + ((address & dmem_mask) ^ 2), &value, 2);
        return;
    }
    write_u8(address, static_cast<uint8_t>(value >> 8));
    write_u8(address + 1, static_cast<uint8_t>(value));
}
inline uint32_t read_u32(uint32_t address) {
    if ((address & 3) == 0) {
        return dmem[(address & dmem_mask) >> 2];
    }
    return (static_cast<uint32_t>(read_u16(address)) << 16) | read_u16(address + 2);
}
inline void write_u32(uint32_t address, uint32_t value) {
    if ((address & 3) == 0) {
        dmem[(address & dmem_mask) >> 2] = value;
        return;
    }
    write_u16(address, static_cast<uint16_t>(value >> 16));
    write_u16(address + 2, static_cast<uint16_t>(value));
}

// Fills `length` bytes from `address` (wrapping) with zero.
void clear_bytes(uint32_t address, uint32_t length);
// Copies `length` bytes between data memory (wrapping) and guest physical memory at
// guest_address & 0xFFFFF8, as the transfer engine does.
void dma_to_dmem(const uint8_t* rdram, uint32_t dmem_address, uint32_t guest_address, uint32_t length);
void dma_to_guest(uint8_t* rdram, uint32_t guest_address, uint32_t dmem_address, uint32_t length);

} // namespace rsp
