// The live back end's host register map and the frame of a generated body.
#pragma once

#include "n64zorvek/translated_code.hpp"

#include <asmjit/x86.h>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace N64Zorvek::live {

using namespace asmjit;
using x86::CondCode;

// Every generated function has two entries. Its address, for callers outside the generated code,
// is a thunk that saves the context and memory-base registers, sets them from the arguments and
// calls the body; calls between generated functions call the body directly, since both registers
// already hold what the callee needs and are callee-saved.
const x86::Gp reg_ctx = x86::rbx;

const x86::Gp reg_membase = x86::r12; // rdram + 0x80000000: base + sign-extended guest address

// rdram itself is reg_membase - 0x80000000, which fits a 32-bit displacement.
constexpr int32_t rdram_from_membase = INT32_MIN;

// HI, LO and the FP condition belong to one call of a function: a body that uses them keeps them
// in three 8-byte slots at the bottom of its frame.
constexpr unsigned hi_register = 32;

constexpr unsigned lo_register = 33;

constexpr unsigned fcc_register = 34;

constexpr size_t cached_registers = 35; // the general registers, then HI, LO and the FP condition

// Guest registers are kept in these host registers within straight-line runs of code (see
// RegisterCache). Every call writes the cached registers back first and forgets them, so a call
// never has to preserve them and the callee sees an exact context. The caller-saved ones come
// first, so that a body that needs few registers has none to save; rdx last of them, since
// multiplication, division and odd FP registers need it for themselves.
const x86::Gp cache_registers[] = {x86::r8,  x86::r9,  x86::r10, x86::r11, x86::rsi, x86::rdi,
                                   x86::rdx, x86::r13, x86::r14, x86::r15, x86::rbp};

constexpr int cache_size = static_cast<int>(std::size(cache_registers));

constexpr int rdx_cache_register = 6;

constexpr int first_callee_saved_cache_register = 7;

// Floating-point registers are kept in these, the same way (see RegisterCache::floats). The host
// ABI saves no xmm register across calls, and every call writes them back and forgets them first,
// so neither the thunk nor a body's frame saves one. xmm0 and xmm1 stay free for the emitters.
const x86::Xmm float_cache_registers[] = {x86::xmm2,  x86::xmm3,  x86::xmm4,  x86::xmm5,  x86::xmm6,
                                          x86::xmm7,  x86::xmm8,  x86::xmm9,  x86::xmm10, x86::xmm11,
                                          x86::xmm12, x86::xmm13, x86::xmm14, x86::xmm15};

constexpr int float_cache_size = static_cast<int>(std::size(float_cache_registers));

// A direct call between generated bodies passes those of these guest registers (the arguments and
// the stack pointer) that the callee's entry_reads names, and the stack pointer where any word of
// the callee names it, in these caller-saved cache registers, as well as in the context, and the callee
// starts with them cached, so that it does not read back what its caller has just stored. The thunk loads
// them for callers from outside.
struct PassedRegister {
    unsigned guest;
    int host; // cache register index
};

constexpr PassedRegister passed_registers[] = {{4, 0}, {5, 1}, {6, 2}, {7, 3}, {29, 4}};

// A body returns its result (v0) and, where it is passed the stack pointer, that too in these
// caller-saved cache registers as well as in the context, and a direct caller continues with them
// cached, where it read them back from the context; the thunk ignores them. Passed and returned,
// the stack pointer stays in a register through calls, where each entry and return read it back
// from the context, a chain of stores and loads through every frame.
constexpr PassedRegister returned_registers[] = {{2, 5}, {29, 4}};

constexpr unsigned float_registers = 32;

// The frame of a body: the callee-saved cache registers it uses, pushed in cache order, then the
// frame slots if it uses HI, LO or the FP condition, and padding that keeps rsp 16-byte aligned
// at calls where one of them needs it (`aligned`). It is fixed from the end of the prologue on,
// and calls (the only places an exception can come from) happen only there, so one description
// covers the whole body.
struct Frame {
    uint32_t saved = 0; // a bit per cache register index
    bool has_slots = false;
    bool aligned = true;

    int pushes() const { return std::popcount(saved); }
    int32_t size() const {
        const bool odd = pushes() % 2 != 0;
        if (!aligned) {
            return has_slots ? 24 : 0;
        }
        return has_slots ? (odd ? 32 : 24) : (odd ? 0 : 8);
    }
    int32_t cfa_offset() const { return 8 * (1 + pushes()) + size(); }
};

constexpr int32_t gpr_offset(unsigned reg) {
    return static_cast<int32_t>(8 * reg);
}

constexpr int32_t fpr_offset(unsigned reg) {
    return static_cast<int32_t>(offsetof(zorvek_context, f0) + 8 * reg);
}

} // namespace N64Zorvek::live
