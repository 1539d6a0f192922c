#include "assembler.hpp"

#include <algorithm>
#include <cstring>

namespace N64Zorvek::live {
namespace {

using namespace asmjit;

// The longest direct form: REX, opcode, ModRM, SIB and a 32-bit displacement.
constexpr size_t longest_form = 8;

// The size of a general register of 64 or 32 bits, 0 for any other operand.
unsigned gpr_size(const Operand_& op) {
    if (op.id() >= 16) {
        return 0;
    }
    return x86::Reg::isGpq(op) ? 8 : x86::Reg::isGpd(op) ? 4 : 0;
}

// [base + index << shift + disp] with 64-bit registers and nothing else: no segment, no label, no
// absolute or relative address type. Apart from its size and scale, the operand's signature must
// be the one x86::ptr gives such an address, so whatever else asmjit would read from it is known.
struct Address {
    unsigned base = 0;
    bool indexed = false;
    unsigned index = 0;
    unsigned shift = 0;
    int32_t disp = 0;
    uint32_t size = 0; // 0 where the operand leaves it to the register
};

constexpr uint32_t variable_bits =
    uint32_t{OperandSignature::kSizeMask} | uint32_t{x86::Mem::kSignatureMemShiftValueMask};
constexpr uint32_t based_signature = x86::ptr(x86::rax).signature().bits();
constexpr uint32_t indexed_signature = x86::ptr(x86::rax, x86::rax).signature().bits();

bool read_address(const Operand_& op, Address& out) {
    const x86::Mem& mem = op.as<x86::Mem>();
    const uint32_t fixed = mem.signature().bits() & ~variable_bits;
    out.base = mem.baseId();
    out.shift = mem.shift();
    out.disp = mem.offsetLo32();
    out.size = mem.size();
    out.indexed = fixed == indexed_signature;
    out.index = out.indexed ? mem.indexId() : 0;
    if (fixed == based_signature) {
        return out.base < 16 && out.shift == 0;
    }
    // rsp cannot be an index; asmjit reports that.
    return out.indexed && out.base < 16 && out.index < 16 && out.index != x86::Gp::kIdSp;
}

bool fits_in_byte(int32_t value) {
    return value >= -128 && value <= 127;
}

// Writes instructions with a ModRM byte, in the shortest form, as asmjit writes them.
class Encoder {
public:
    explicit Encoder(uint8_t* at) : at_(at) {}
    uint8_t* end() const { return at_; }

    // opcode reg, rm with both operands registers.
    void registers(bool wide, uint8_t opcode, unsigned reg, unsigned rm) {
        rex(wide, reg, 0, rm);
        *at_++ = opcode;
        *at_++ = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
    }

    // opcode reg, [address].
    void memory(bool wide, uint8_t opcode, unsigned reg, const Address& address) {
        rex(wide, reg, address.index, address.base);
        *at_++ = opcode;
        const unsigned base = address.base & 7;
        // rsp and r12 as the base need a SIB byte; rbp and r13 have no form without a displacement.
        const bool sib = address.indexed || base == 4;
        const unsigned mod = address.disp == 0 && base != 5 ? 0 : fits_in_byte(address.disp) ? 1 : 2;
        *at_++ = static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | (sib ? 4 : base));
        if (sib) {
            const unsigned index = address.indexed ? address.index & 7 : 4; // 4: no index
            *at_++ = static_cast<uint8_t>(address.shift << 6 | index << 3 | base);
        }
        if (mod == 1) {
            *at_++ = static_cast<uint8_t>(address.disp);
        } else if (mod == 2) {
            std::memcpy(at_, &address.disp, 4);
            at_ += 4;
        }
    }

private:
    void rex(bool wide, unsigned reg, unsigned index, unsigned base) {
        const unsigned bits = (wide ? 8u : 0u) | (reg >> 3) << 2 | (index >> 3) << 1 | (base >> 3);
        if (bits != 0) {
            *at_++ = static_cast<uint8_t>(0x40 | bits);
        }
    }

    uint8_t* at_;
};

namespace opcode {
constexpr uint8_t mov_load = 0x8B;  // mov r, r/m
constexpr uint8_t mov_store = 0x89; // mov r/m, r
constexpr uint8_t movsxd = 0x63;
constexpr uint8_t lea = 0x8D;
} // namespace opcode

} // namespace

bool Assembler::encode_directly(InstId inst, const Operand_& o0, const Operand_& o1) {
    const unsigned dst = gpr_size(o0);
    const unsigned src = gpr_size(o1);
    Encoder out(_bufferPtr);
    Address address;
    auto sized_for = [&](unsigned reg_size) { return address.size == 0 || address.size == reg_size; };
    if (inst == x86::Inst::kIdMov) {
        if (dst != 0 && src == dst) {
            out.registers(dst == 8, opcode::mov_store, o1.id(), o0.id());
        } else if (dst != 0 && read_address(o1, address) && sized_for(dst)) {
            out.memory(dst == 8, opcode::mov_load, o0.id(), address);
        } else if (src != 0 && read_address(o0, address) && sized_for(src)) {
            out.memory(src == 8, opcode::mov_store, o1.id(), address);
        } else {
            return false;
        }
    } else if (inst == x86::Inst::kIdMovsxd && dst == 8) {
        if (src == 4) {
            out.registers(true, opcode::movsxd, o0.id(), o1.id());
        } else if (read_address(o1, address) && address.size == 4) {
            out.memory(true, opcode::movsxd, o0.id(), address);
        } else {
            return false;
        }
    } else if (inst == x86::Inst::kIdLea && dst != 0 && read_address(o1, address)) {
        out.memory(dst == 8, opcode::lea, o0.id(), address);
    } else {
        return false;
    }
    // As asmjit's writer finishes an instruction: the section's size follows the end of what was
    // written, which is where a grown buffer carries on.
    _bufferPtr = out.end();
    CodeBuffer& buffer = _section->_buffer;
    buffer._size = std::max(buffer._size, offset());
    return true;
}

Error Assembler::_emit(InstId inst, const Operand_& o0, const Operand_& o1, const Operand_& o2,
                       const Operand_* extra) {
    // Options, an extra register or a comment ask for what only asmjit's encoder does; so does a
    // logger or validation, which set the forced options' reserved bit.
    const bool direct =
        inst == x86::Inst::kIdMov || inst == x86::Inst::kIdMovsxd || inst == x86::Inst::kIdLea;
    const bool plain = direct && (instOptions() | forcedInstOptions()) == InstOptions::kNone &&
                       !extraReg().isReg() && inlineComment() == nullptr && o2.isNone() &&
                       extra[0].isNone() && remainingSpace() >= longest_form;
    if (plain && encode_directly(inst, o0, o1)) {
        return kErrorOk;
    }
    return x86::Assembler::_emit(inst, o0, o1, o2, extra);
}

} // namespace N64Zorvek::live
