// The register context of translated code and the translated-code calling convention.
//
// Every translated function, every native that stands in for a guest function and every export
// to patch or mod code is a zorvek_func: it takes guest memory and the calling guest thread's
// context, and passes everything else through them. Integer registers hold 32-bit results
// sign-extended to 64 bits. Floating-point register n is a 64-bit slot; the odd single-precision
// registers are reached through f_odd_base, which models the status register's FR bit: with
// FR = 0 an odd register is the high half of the even slot below it (the console's register
// pairs), with FR = 1 it is the low half of its own slot.
#pragma once

#include "zorvek/memory.hpp"

#include <cstddef>
#include <cstdint>

namespace zorvek {

// One floating-point register slot. A single-precision value is the low 32 bits.
union fpr {
    double d;
    float fl;
    uint32_t u32l;
    uint64_t u64;
};
static_assert(sizeof(fpr) == 8);

} // namespace zorvek

struct zorvek_context {
    zorvek::gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20,
        r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    zorvek::fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
        f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t reserved_200;
    uint64_t reserved_208;
    // f(2k+1) is the 32-bit value at f_odd_base + 16 * k.
    uint8_t* f_odd_base;
    uint32_t cop0_status;
    uint8_t fr;
    uint8_t padding[3];
};

static_assert(sizeof(zorvek_context) == 544);
static_assert(offsetof(zorvek_context, r0) == 0x000);
static_assert(offsetof(zorvek_context, r1) == 0x008);
static_assert(offsetof(zorvek_context, r2) == 0x010);
static_assert(offsetof(zorvek_context, r3) == 0x018);
static_assert(offsetof(zorvek_context, r4) == 0x020);
static_assert(offsetof(zorvek_context, r7) == 0x038);
static_assert(offsetof(zorvek_context, r29) == 0x0E8);
static_assert(offsetof(zorvek_context, r31) == 0x0F8);
static_assert(offsetof(zorvek_context, f0) == 0x100);
static_assert(offsetof(zorvek_context, f12) == 0x160);
static_assert(offsetof(zorvek_context, f14) == 0x170);
static_assert(offsetof(zorvek_context, f31) == 0x1F8);
static_assert(offsetof(zorvek_context, reserved_200) == 0x200);
static_assert(offsetof(zorvek_context, reserved_208) == 0x208);
static_assert(offsetof(zorvek_context, f_odd_base) == 0x210);
static_assert(offsetof(zorvek_context, cop0_status) == 0x218);
static_assert(offsetof(zorvek_context, fr) == 0x21C);

// The translated-code signature.
using zorvek_func = void(uint8_t* rdram, zorvek_context* ctx);

namespace zorvek {

inline constexpr uint32_t status_fr_bit = 0x04000000;
inline constexpr size_t f_odd_base_offset_fr0 = 0x104;
inline constexpr size_t f_odd_base_offset_fr1 = 0x108;

// Sets a context to its start state: all zero, FR = 0. Contexts hold a pointer into themselves,
// so a context is initialised in place and never copied.
void init_context(zorvek_context& ctx);

// Integer register n (0..31) by number.
inline gpr& reg(zorvek_context& ctx, unsigned n) {
    return (&ctx.r0)[n];
}
// Floating-point slot n (0..31) by number.
inline fpr& fpr_slot(zorvek_context& ctx, unsigned n) {
    return (&ctx.f0)[n];
}
// The 32-bit single-precision register n (0..31), following the FR rule.
inline guest_u32& fpr_u32(zorvek_context& ctx, unsigned n) {
    if (n & 1) {
        return *reinterpret_cast<guest_u32*>(ctx.f_odd_base + 16 * (n >> 1));
    }
    return *reinterpret_cast<guest_u32*>(&fpr_slot(ctx, n).u32l);
}

// Sign-extends a 32-bit value into the register form.
constexpr gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Arguments and results of natives: the first four 32-bit arguments are a0..a3, further ones on
// the guest stack at sp + 16, sp + 20, ...; a 32-bit result goes to v0 sign-extended, a 64-bit
// result to v0 (high word) and v1 (low word).
inline uint32_t arg_u32(const uint8_t* rdram, const zorvek_context& ctx, unsigned n) {
    if (n < 4) {
        return static_cast<uint32_t>((&ctx.r4)[n]);
    }
    return load_u32(rdram, ctx.r29 + 16 + 4 * (n - 4));
}
// A 64-bit argument in the register pair starting at a0 (pair 0) or a2 (pair 1).
inline uint64_t arg_u64_pair(const zorvek_context& ctx, unsigned pair) {
    const gpr* high = &ctx.r4 + 2 * pair;
    return (static_cast<uint64_t>(static_cast<uint32_t>(high[0])) << 32) | static_cast<uint32_t>(high[1]);
}
inline void return_u32(zorvek_context& ctx, uint32_t value) {
    ctx.r2 = sign_extend(value);
}
inline void return_u64(zorvek_context& ctx, uint64_t value) {
    ctx.r2 = sign_extend(static_cast<uint32_t>(value >> 32));
    ctx.r3 = sign_extend(static_cast<uint32_t>(value));
}

} // namespace zorvek

// Runtime routines that translated code calls, under the names mod code links against. The fatal
// ones print their line to stdout and end the process with status 1 at once, without a message box.
[[noreturn]] void switch_error(const char* function, uint32_t jump_address, uint32_t table_address);
[[noreturn]] void do_break(uint32_t address);
// A trap instruction whose condition held.
[[noreturn]] void do_trap(uint32_t address);

namespace zorvek {

// The check translated code makes before the host switch of a jump through a table of `entries`
// case addresses: the index is the byte offset into the table divided by 4, compared unsigned, so
// a negative offset is out of range too. Out of range ends the process through switch_error, so
// the switch that follows never sees an index without a case.
inline uint64_t jump_table_index(gpr byte_offset, uint32_t entries, const char* function,
                                 uint32_t jump_address, uint32_t table_address) {
    uint64_t index = byte_offset >> 2;
    if (index >= entries) {
        switch_error(function, jump_address, table_address);
    }
    return index;
}

} // namespace zorvek

// Only the FR bit may change; any other changed bit is fatal.
void cop0_status_write(zorvek_context* ctx, uint32_t value);
int64_t cop0_status_read(zorvek_context* ctx);
