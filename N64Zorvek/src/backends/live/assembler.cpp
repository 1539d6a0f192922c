#include "assembler.hpp"

#include <algorithm>
#include <cstring>

namespace N64Zorvek::live {
namespace {

using namespace asmjit;

// The longest direct form: REX, opcode, ModRM, SIB and a 32-bit displacement.
constexpr size_t longest_form = 8;

// The size of a general register of 64 or 32 bits, 0 for any other operand.
[[gnu::always_inline]] inline unsigned gpr_size(const Operand_& op) {
    if (op.id() >= 16) {
        return 0;
    }
    return x86::Reg::isGpq(op) ? 8 : x86::Reg::isGpd(op) ? 4 : 0;
}

// A memory operand is encoded here only as [base + index << shift + disp] with 64-bit registers
// and nothing else: no segment, no label, no absolute or relative address type. Apart from its
// size and scale, its signature must be the one x86::ptr gives such an address, so whatever else
// asmjit would read from it is known.
constexpr uint32_t variable_bits =
    uint32_t{OperandSignature::kSizeMask} | uint32_t{x86::Mem::kSignatureMemShiftValueMask};
constexpr uint32_t based_signature = x86::ptr(x86::rax).signature().bits();
constexpr uint32_t indexed_signature = x86::ptr(x86::rax, x86::rax).signature().bits();

// The size a memory operand names, 0 where it leaves it to the register.
[[gnu::always_inline]] inline uint32_t memory_size(const Operand_& op) {
    return op.as<x86::Mem>().size();
}

[[gnu::always_inline]] inline uint8_t* rex(uint8_t* at, bool wide, unsigned reg, unsigned index,
                                           unsigned base) {
    const unsigned bits = (wide ? 8u : 0u) | (reg >> 3) << 2 | (index >> 3) << 1 | (base >> 3);
    if (bits != 0) {
        *at++ = static_cast<uint8_t>(0x40 | bits);
    }
    return at;
}

// opcode reg, rm with both operands registers, at `at`; returns the end.
[[gnu::always_inline]] inline uint8_t* write_registers(uint8_t* at, bool wide, uint8_t opcode, unsigned reg,
                                                       unsigned rm) {
    at = rex(at, wide, reg, 0, rm);
    at[0] = opcode;
    at[1] = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
    return at + 2;
}

// opcode reg, [address] in the shortest form, as asmjit writes it; null, with nothing written,
// for an address asmjit encodes.
[[gnu::always_inline]] inline uint8_t* write_memory(uint8_t* at, bool wide, uint8_t opcode, unsigned reg,
                                                    const Operand_& op) {
    const x86::Mem& mem = op.as<x86::Mem>();
    const uint32_t fixed = mem.signature().bits() & ~variable_bits;
    const unsigned base = mem.baseId();
    const unsigned shift = mem.shift();
    unsigned index = 4; // the SIB byte's "no index"
    if (fixed == indexed_signature) {
        index = mem.indexId();
        // rsp cannot be an index; asmjit reports that.
        if (index >= 16 || index == x86::Gp::kIdSp) {
            return nullptr;
        }
    } else if (fixed != based_signature || shift != 0) {
        return nullptr;
    }
    if (base >= 16) {
        return nullptr;
    }
    const int32_t disp = mem.offsetLo32();
    at = rex(at, wide, reg, index == 4 ? 0 : index, base);
    *at++ = opcode;
    // rsp and r12 as the base need a SIB byte; rbp and r13 have no form without a displacement.
    const bool sib = index != 4 || (base & 7) == 4;
    const unsigned mod = disp == 0 && (base & 7) != 5 ? 0 : disp >= -128 && disp <= 127 ? 1 : 2;
    *at++ = static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | (sib ? 4 : base & 7));
    if (sib) {
        *at++ = static_cast<uint8_t>(shift << 6 | (index & 7) << 3 | (base & 7));
    }
    if (mod == 1) {
        *at++ = static_cast<uint8_t>(disp);
    } else if (mod == 2) {
        std::memcpy(at, &disp, 4);
        at += 4;
    }
    return at;
}

namespace opcode {
constexpr uint8_t mov_load = 0x8B;  // mov r, r/m
constexpr uint8_t mov_store = 0x89; // mov r/m, r
constexpr uint8_t movsxd = 0x63;
constexpr uint8_t lea = 0x8D;
} // namespace opcode

// The instruction written at `at`, or null where asmjit's encoder writes it.
[[gnu::always_inline]] inline uint8_t* encode(uint8_t* at, InstId inst, const Operand_& o0,
                                              const Operand_& o1) {
    const unsigned dst = gpr_size(o0);
    const unsigned src = gpr_size(o1);
    if (inst == x86::Inst::kIdMov) {
        if (dst != 0 && src == dst) {
            return write_registers(at, dst == 8, opcode::mov_store, o1.id(), o0.id());
        }
        if (dst != 0 && o1.isMem() && (memory_size(o1) == 0 || memory_size(o1) == dst)) {
            return write_memory(at, dst == 8, opcode::mov_load, o0.id(), o1);
        }
        if (src != 0 && o0.isMem() && (memory_size(o0) == 0 || memory_size(o0) == src)) {
            return write_memory(at, src == 8, opcode::mov_store, o1.id(), o0);
        }
        return nullptr;
    }
    if (inst == x86::Inst::kIdMovsxd && dst == 8) {
        if (src == 4) {
            return write_registers(at, true, opcode::movsxd, o0.id(), o1.id());
        }
        if (o1.isMem() && memory_size(o1) == 4) {
            return write_memory(at, true, opcode::movsxd, o0.id(), o1);
        }
        return nullptr;
    }
    if (inst == x86::Inst::kIdLea && dst != 0 && o1.isMem()) {
        return write_memory(at, dst == 8, opcode::lea, o0.id(), o1);
    }
    return nullptr;
}

} // namespace

Error Assembler::_emit(InstId inst, const Operand_& o0, const Operand_& o1, const Operand_& o2,
                       const Operand_* extra) {
    // Options, an extra register or a comment ask for what only asmjit's encoder does; so does a
    // logger or validation, which set the forced options' reserved bit.
    const bool direct =
        inst == x86::Inst::kIdMov || inst == x86::Inst::kIdMovsxd || inst == x86::Inst::kIdLea;
    if (direct && (instOptions() | forcedInstOptions()) == InstOptions::kNone && !extraReg().isReg() &&
        inlineComment() == nullptr && o2.isNone() && extra[0].isNone() && remainingSpace() >= longest_form) {
        if (uint8_t* end = encode(_bufferPtr, inst, o0, o1)) {
            // As asmjit's writer finishes an instruction: the section's size follows the end of
            // what was written, which is where a grown buffer carries on.
            _bufferPtr = end;
            CodeBuffer& buffer = _section->_buffer;
            buffer._size = std::max(buffer._size, offset());
            return kErrorOk;
        }
    }
    return x86::Assembler::_emit(inst, o0, o1, o2, extra);
}

} // namespace N64Zorvek::live
