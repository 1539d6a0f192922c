// Guest memory and the console's byte rules.
//
// Guest memory is one 512 MiB host block, `rdram`; the KSEG0 guest address A lives at
// rdram + (A - 0x80000000). The console is big-endian, the host is not, so the block holds the
// console's data as host-order 32-bit words: a word at A is a plain host word, a halfword lives
// at A ^ 2, a byte at A ^ 3, and a doubleword is two words with the high word first. Every
// access to guest memory in the program goes through the accessors below.
//
// Addresses are taken as the sign-extended 64-bit register values translated code holds
// (a 32-bit address converts to the same value), so the mapping stays one addition:
// rdram + (address - 0xFFFFFFFF80000000).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvek {

// A 64-bit integer register slot; guest addresses arrive in this form.
using gpr = uint64_t;

inline constexpr size_t rdram_size = 0x20000000;
// The sign-extended form of 0x80000000, the guest address of rdram[0].
inline constexpr gpr rdram_guest_base = 0xFFFFFFFF80000000ull;

// Types that may alias the guest block's bytes.
using guest_u64 = uint64_t __attribute__((may_alias));
using guest_u32 = uint32_t __attribute__((may_alias));
using guest_u16 = uint16_t __attribute__((may_alias));
using guest_i32 = int32_t __attribute__((may_alias));
using guest_i16 = int16_t __attribute__((may_alias));

// The sign-extended register form of a 32-bit guest address.
constexpr gpr sign_extend_address(uint32_t address) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

inline uint8_t* host_pointer(uint8_t* rdram, gpr address) {
    return rdram + (address - rdram_guest_base);
}
inline const uint8_t* host_pointer(const uint8_t* rdram, gpr address) {
    return rdram + (address - rdram_guest_base);
}

// Whether a guest address lies inside the block, and how many bytes of the block start there
// (0 outside it). Host code clamps guest-supplied lengths with these.
constexpr bool in_rdram(gpr address) {
    return address - rdram_guest_base < rdram_size;
}
constexpr size_t rdram_bytes_from(gpr address) {
    return in_rdram(address) ? rdram_size - static_cast<size_t>(address - rdram_guest_base) : 0;
}

// Loads and stores of the console's data. Words and doublewords must be naturally aligned.
inline uint32_t load_u32(const uint8_t* rdram, gpr address) {
    return *reinterpret_cast<const guest_u32*>(host_pointer(rdram, address));
}
inline void store_u32(uint8_t* rdram, gpr address, uint32_t value) {
    *reinterpret_cast<guest_u32*>(host_pointer(rdram, address)) = value;
}
inline uint16_t load_u16(const uint8_t* rdram, gpr address) {
    return *reinterpret_cast<const guest_u16*>(host_pointer(rdram, address ^ 2));
}
inline void store_u16(uint8_t* rdram, gpr address, uint16_t value) {
    *reinterpret_cast<guest_u16*>(host_pointer(rdram, address ^ 2)) = value;
}
inline uint8_t load_u8(const uint8_t* rdram, gpr address) {
    return *host_pointer(rdram, address ^ 3);
}
inline void store_u8(uint8_t* rdram, gpr address, uint8_t value) {
    *host_pointer(rdram, address ^ 3) = value;
}
inline uint64_t load_u64(const uint8_t* rdram, gpr address) {
    return (static_cast<uint64_t>(load_u32(rdram, address)) << 32) | load_u32(rdram, address + 4);
}
inline void store_u64(uint8_t* rdram, gpr address, uint64_t value) {
    store_u32(rdram, address, static_cast<uint32_t>(value >> 32));
    store_u32(rdram, address + 4, static_cast<uint32_t>(value));
}

inline int32_t load_i32(const uint8_t* rdram, gpr address) {
    return static_cast<int32_t>(load_u32(rdram, address));
}
inline int16_t load_i16(const uint8_t* rdram, gpr address) {
    return static_cast<int16_t>(load_u16(rdram, address));
}
inline int8_t load_i8(const uint8_t* rdram, gpr address) {
    return static_cast<int8_t>(load_u8(rdram, address));
}

// Copies between guest memory and big-endian byte streams (the console's own byte order, as in
// the cartridge image and save files). Any alignment and length.
void copy_to_guest(uint8_t* rdram, gpr address, const uint8_t* big_endian_bytes, size_t size);
void copy_from_guest(const uint8_t* rdram, gpr address, uint8_t* big_endian_bytes, size_t size);
// Fills `size` guest bytes from `address` with `value`.
void fill_guest(uint8_t* rdram, gpr address, uint8_t value, size_t size);

} // namespace zorvek
