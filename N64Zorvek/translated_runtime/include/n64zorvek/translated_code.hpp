// The helpers that C++ source produced by the translator's C++ back end calls: register views,
// the unaligned loads and stores, multiply and divide with the console's results, float-to-integer
// conversions with one defined result for NaN and out-of-range inputs, and the FP rounding mode.
// Everything here runs on the game thread that runs the translated code.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/overlays.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace N64Zorvek::rt {

inline uint64_t s32(uint64_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

// Guest memory at the address generated code forms, the low word of base plus offset: 2 GiB below
// rdram plus that word, the place the register form (zorvek/memory.hpp) gives its sign-extended
// value for every address of the block and above it. Those below it land 4 GiB below their register
// form's place, also in GuestMemory's reservation without access, so they fault as there. A 32-bit
// result zero-extends for free, so a guest register that holds an address is the index as it is.
// The base is hidden from the host compiler, which keeps it in a register once per function: seen
// as rdram less a constant, the constant would become a displacement on every access, and a load
// from base, index and displacement takes a cycle longer than one from base and index.
inline uint8_t* guest_place(uint8_t* rdram, uint32_t address) {
    uint8_t* base = rdram - int64_t{0x80000000};
    asm("" : "+r"(base));
    return base + address;
}
inline const uint8_t* guest_place(const uint8_t* rdram, uint32_t address) {
    return guest_place(const_cast<uint8_t*>(rdram), address);
}
inline uint32_t load_u32(const uint8_t* rdram, uint32_t address) {
    return *reinterpret_cast<const zorvek::guest_u32*>(guest_place(rdram, address));
}
inline void store_u32(uint8_t* rdram, uint32_t address, uint32_t value) {
    *reinterpret_cast<zorvek::guest_u32*>(guest_place(rdram, address)) = value;
}
// A word or doubleword at a register's low word plus a displacement of 0 to 32767, placed from that
// word and the displacement apart, so the host folds the displacement into the access and forms one
// index per register. The 32-bit sum would wrap only from above 0xFFFF8000, outside the block: there
// both places lie in the reservation without access, 4 GiB apart, and fault alike.
inline uint32_t load_u32(const uint8_t* rdram, uint32_t word, uint32_t displacement) {
    return *reinterpret_cast<const zorvek::guest_u32*>(guest_place(rdram, word) + displacement);
}
inline void store_u32(uint8_t* rdram, uint32_t word, uint32_t displacement, uint32_t value) {
    *reinterpret_cast<zorvek::guest_u32*>(guest_place(rdram, word) + displacement) = value;
}
inline uint64_t load_u64(const uint8_t* rdram, uint32_t word, uint32_t displacement) {
    return (uint64_t{load_u32(rdram, word, displacement)} << 32) | load_u32(rdram, word, displacement + 4);
}
inline void store_u64(uint8_t* rdram, uint32_t word, uint32_t displacement, uint64_t value) {
    store_u32(rdram, word, displacement, static_cast<uint32_t>(value >> 32));
    store_u32(rdram, word, displacement + 4, static_cast<uint32_t>(value));
}
inline uint16_t load_u16(const uint8_t* rdram, uint32_t address) {
    return *reinterpret_cast<const zorvek::guest_u16*>(guest_place(rdram, address ^ 2));
}
inline void store_u16(uint8_t* rdram, uint32_t address, uint16_t value) {
    *reinterpret_cast<zorvek::guest_u16*>(guest_place(rdram, address ^ 2)) = value;
}
inline uint8_t load_u8(const uint8_t* rdram, uint32_t address) {
    return *guest_place(rdram, address ^ 3);
}
inline void store_u8(uint8_t* rdram, uint32_t address, uint8_t value) {
    *guest_place(rdram, address ^ 3) = value;
}
inline uint64_t load_u64(const uint8_t* rdram, uint32_t address) {
    return (uint64_t{load_u32(rdram, address)} << 32) | load_u32(rdram, address + 4);
}
inline void store_u64(uint8_t* rdram, uint32_t address, uint64_t value) {
    store_u32(rdram, address, static_cast<uint32_t>(value >> 32));
    store_u32(rdram, address + 4, static_cast<uint32_t>(value));
}

// An odd floating-point register's word, where generated code holds the slots as locals: with FR = 1
// the low word of its own slot, with FR = 0 the high word of the even slot below it (the pair).
inline bool odd_fpr_in_own_slot(const zorvek_context* ctx) {
    return ctx->f_odd_base == reinterpret_cast<const uint8_t*>(ctx) + zorvek::f_odd_base_offset_fr1;
}
inline uint32_t odd_fpr_word(bool fr, const float& own, const zorvek::fpr& pair) {
    return fr ? std::bit_cast<uint32_t>(own) : static_cast<uint32_t>(pair.u64 >> 32);
}
inline uint32_t odd_fpr_word(bool fr, const zorvek::fpr& own, const zorvek::fpr& pair) {
    return fr ? own.u32l : static_cast<uint32_t>(pair.u64 >> 32);
}
inline void set_pair_high_word(zorvek::fpr& pair, uint32_t value) {
    pair.u64 = (pair.u64 & 0xFFFFFFFFu) | (uint64_t{value} << 32);
}
inline void set_odd_fpr_word(bool fr, float& own, zorvek::fpr& pair, uint32_t value) {
    fr ? void(own = std::bit_cast<float>(value)) : set_pair_high_word(pair, value);
}
inline void set_odd_fpr_word(bool fr, zorvek::fpr& own, zorvek::fpr& pair, uint32_t value) {
    fr ? void(own.u32l = value) : set_pair_high_word(pair, value);
}

// Unaligned loads merge the addressed bytes into the old register value; unaligned stores merge the
// register's bytes into the memory word.
uint64_t lwl(const uint8_t* rdram, uint64_t address, uint64_t old_value);
uint64_t lwr(const uint8_t* rdram, uint64_t address, uint64_t old_value);
uint64_t ldl(const uint8_t* rdram, uint64_t address, uint64_t old_value);
uint64_t ldr(const uint8_t* rdram, uint64_t address, uint64_t old_value);
void swl(uint8_t* rdram, uint64_t address, uint64_t value);
void swr(uint8_t* rdram, uint64_t address, uint64_t value);
void sdl(uint8_t* rdram, uint64_t address, uint64_t value);
void sdr(uint8_t* rdram, uint64_t address, uint64_t value);

// Multiply and divide into HI and LO. Division by zero gives the console's results (HI = dividend,
// LO = -1, or 1 for a negative signed dividend), and the most negative value divided by -1 gives
// itself with remainder 0; neither traps on the host.
// The multiplications are inline: generated code runs them in its innermost loops.
inline void mult(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    int64_t product = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
    lo = s32(static_cast<uint64_t>(product));
    hi = s32(static_cast<uint64_t>(product) >> 32);
}
inline void multu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    uint64_t product = uint64_t{static_cast<uint32_t>(a)} * static_cast<uint32_t>(b);
    lo = s32(product);
    hi = s32(product >> 32);
}
inline void dmult(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    __int128 product = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
    lo = static_cast<uint64_t>(product);
    hi = static_cast<uint64_t>(static_cast<unsigned __int128>(product) >> 64);
}
inline void dmultu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    lo = static_cast<uint64_t>(product);
    hi = static_cast<uint64_t>(product >> 64);
}
void div(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo);
void divu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo);
void ddiv(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo);
void ddivu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo);

// Float to integer. A NaN or a result outside the integer's range gives the largest positive
// integer (0x7FFFFFFF or 0x7FFFFFFFFFFFFFFF), as the console's FPU does with its invalid-operation
// trap disabled. cvt rounds in the current rounding mode, round to nearest with ties to even.
uint32_t cvt_w(double value);
// A C cast of a float to an integer compiles to trunc.w, so this one stays inline: the host's
// truncating conversion ignores the rounding mode as trunc.w does, the bounds are those of the
// truncated value (-2^31 - 0.5 truncates to -2^31), and no comparison holds for a NaN.
inline uint32_t trunc_w(double value) {
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<uint32_t>(static_cast<int32_t>(value));
    }
    return 0x7FFFFFFFu;
}
uint32_t round_w(double value);
uint32_t ceil_w(double value);
uint32_t floor_w(double value);
uint64_t cvt_l(double value);

// The rounding mode as the MIPS number (0 nearest, 1 toward zero, 2 upward, 3 downward) of the
// calling thread's floating-point environment.
uint32_t get_rounding_mode();
void set_rounding_mode(uint32_t mips_mode);

// A jump to itself, where a guest thread idles for ever: the OS layer's idle loop, which lets the
// other guest threads run and switches to a ready thread of higher priority whenever there is one.
[[noreturn]] void guest_idle_loop(uint8_t* rdram);

// Control ran past the last word of a function: prints the place and ends the process.
[[noreturn]] void function_overrun(const char* function, uint32_t end_vram);

} // namespace N64Zorvek::rt
