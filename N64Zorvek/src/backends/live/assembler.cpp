#include "assembler.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace N64Zorvek::live {
namespace {

using namespace asmjit;

// The longest direct form: a constant stored through a base, an index and a 32-bit displacement
// (REX, opcode, ModRM, SIB, the displacement and a 32-bit immediate).
constexpr size_t longest_form = 12;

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

// `bytes`: a byte register among the operands is spl, bpl, sil or dil, which only a REX prefix
// names (without one, those numbers are ah to bh).
[[gnu::always_inline]] inline uint8_t* rex(uint8_t* at, bool wide, unsigned reg, unsigned index,
                                           unsigned base, bool bytes = false) {
    const unsigned bits = (wide ? 8u : 0u) | (reg >> 3) << 2 | (index >> 3) << 1 | (base >> 3);
    if (bits != 0 || bytes) {
        *at++ = static_cast<uint8_t>(0x40 | bits);
    }
    return at;
}

// An opcode of one byte, or of two after the 0x0F escape (above 0xFF).
using Opcode = uint16_t;

[[gnu::always_inline]] inline uint8_t* write_opcode(uint8_t* at, Opcode opcode) {
    if (opcode > 0xFF) {
        *at++ = 0x0F;
    }
    *at++ = static_cast<uint8_t>(opcode);
    return at;
}

// opcode reg, rm with both operands registers, at `at`; returns the end. `bytes` as for rex().
[[gnu::always_inline]] inline uint8_t* write_registers(uint8_t* at, bool wide, Opcode opcode, unsigned reg,
                                                       unsigned rm, bool bytes = false) {
    at = write_opcode(rex(at, wide, reg, 0, rm, bytes), opcode);
    *at++ = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
    return at;
}

// opcode reg, [address] in the shortest form, as asmjit writes it; null, with nothing written,
// for an address asmjit encodes.
[[gnu::always_inline]] inline uint8_t* write_memory(uint8_t* at, bool wide, Opcode opcode, unsigned reg,
                                                    const Operand_& op, bool bytes = false) {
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
    at = write_opcode(rex(at, wide, reg, index == 4 ? 0 : index, base, bytes), opcode);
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

// An immediate operand holding an integer, with nothing else in its signature.
constexpr uint32_t integer_signature = Imm(0).signature().bits();

[[gnu::always_inline]] inline bool is_integer(const Operand_& op, int64_t low, int64_t high) {
    if (op.signature().bits() != integer_signature) {
        return false;
    }
    const int64_t value = op.as<Imm>().value();
    return value >= low && value <= high;
}

[[gnu::always_inline]] inline uint8_t* write_immediate(uint8_t* at, int64_t value, size_t size) {
    std::memcpy(at, &value, size); // the host is little-endian, as the code it writes
    return at + size;
}

// The byte register of `op` when it is one that an encoding with a REX prefix can name (al to
// r15b, not ah to bh), else 16.
[[gnu::always_inline]] inline unsigned low_byte_register(const Operand_& op) {
    return op.id() < 16 && x86::Reg::isGpbLo(op) ? op.id() : 16;
}

// The instructions encoded here, by their form; the number of an arithmetic operation or a shift
// is its ModRM reg field in the immediate forms.
// A branch's or a setcc's number is its condition code.
enum class Form : uint8_t {
    None,
    Mov,
    Movsxd,
    Movzx,
    Lea,
    Arithmetic,
    Shift,
    Test,
    Imul,
    Movss,
    Push,
    Pop,
    Set,
    Ret,
    Jump,
    Branch,
    Call
};
struct DirectInstruction {
    InstId inst;
    Form form;
    uint8_t number = 0;
};
constexpr DirectInstruction direct_instructions[] = {
    {x86::Inst::kIdMov, Form::Mov},           {x86::Inst::kIdMovsxd, Form::Movsxd},
    {x86::Inst::kIdMovzx, Form::Movzx},       {x86::Inst::kIdLea, Form::Lea},
    {x86::Inst::kIdAdd, Form::Arithmetic, 0}, {x86::Inst::kIdOr, Form::Arithmetic, 1},
    {x86::Inst::kIdAnd, Form::Arithmetic, 4}, {x86::Inst::kIdSub, Form::Arithmetic, 5},
    {x86::Inst::kIdXor, Form::Arithmetic, 6}, {x86::Inst::kIdCmp, Form::Arithmetic, 7},
    {x86::Inst::kIdShl, Form::Shift, 4},      {x86::Inst::kIdShr, Form::Shift, 5},
    {x86::Inst::kIdSar, Form::Shift, 7},      {x86::Inst::kIdTest, Form::Test},
    {x86::Inst::kIdImul, Form::Imul},         {x86::Inst::kIdMovss, Form::Movss},
    {x86::Inst::kIdPush, Form::Push},         {x86::Inst::kIdPop, Form::Pop},
    {x86::Inst::kIdRet, Form::Ret},           {x86::Inst::kIdJmp, Form::Jump},
    {x86::Inst::kIdCall, Form::Call},
};

constexpr unsigned num_conditions = 16;

// direct_instructions by instruction, for a lookup per instruction.
constexpr auto form_of = [] {
    std::array<DirectInstruction, x86::Inst::_kIdCount> forms{};
    auto add = [&](const DirectInstruction& direct) {
        if (forms[direct.inst].form != Form::None) {
            throw "an instruction is listed twice"; // stops the compilation
        }
        forms[direct.inst] = direct;
    };
    for (const DirectInstruction& direct : direct_instructions) {
        add(direct);
    }
    for (unsigned cc = 0; cc < num_conditions; cc++) {
        add({x86::Inst::jccFromCond(static_cast<x86::CondCode>(cc)), Form::Branch, static_cast<uint8_t>(cc)});
        add({x86::Inst::setccFromCond(static_cast<x86::CondCode>(cc)), Form::Set, static_cast<uint8_t>(cc)});
    }
    return forms;
}();

namespace opcode {
constexpr Opcode mov_load = 0x8B;  // mov r, r/m
constexpr Opcode mov_store = 0x89; // mov r/m, r
constexpr Opcode mov_byte_store = 0x88;
constexpr Opcode mov_immediate = 0xB8;     // + the register
constexpr Opcode mov_sign_extended = 0xC7; // /0: mov r/m64, sign-extended imm32
constexpr Opcode movsxd = 0x63;
constexpr Opcode movzx_byte = 0x0FB6;
constexpr Opcode lea = 0x8D;
constexpr Opcode arithmetic_store = 0x01;         // + 8 * the operation: op r/m, r
constexpr Opcode arithmetic_byte = 0x83;          // /operation: op r/m, sign-extended imm8
constexpr Opcode arithmetic_word = 0x81;          // /operation: op r/m, imm32
constexpr Opcode arithmetic_eax = 0x05;           // + 8 * the operation: op eax or rax, imm32
constexpr Opcode shift_by_one = 0xD1;             // /operation
constexpr Opcode shift_immediate = 0xC1;          // /operation, imm8
constexpr Opcode test = 0x85;                     // test r/m, r
constexpr Opcode jump_short = 0xEB;               // rel8
constexpr Opcode jump = 0xE9;                     // rel32
constexpr Opcode branch_short = 0x70;             // + the condition: rel8
constexpr Opcode branch = 0x0F80;                 // + the condition: rel32
constexpr Opcode call = 0xE8;                     // rel32
constexpr Opcode call_register = 0xFF;            // /2
constexpr Opcode imul = 0x0FAF;                   // imul r, r/m
constexpr Opcode mov_immediate_store = 0xC7;      // /0: mov r/m, imm32 (sign-extended to 64 bits)
constexpr Opcode mov_immediate_byte_store = 0xC6; // /0: mov r/m8, imm8
constexpr Opcode movss_load = 0x0F10;             // after the F3 prefix: movss xmm, xmm/m32
constexpr Opcode movss_store = 0x0F11;            // after the F3 prefix: movss m32, xmm
constexpr uint8_t movss_prefix = 0xF3;
constexpr Opcode push = 0x50; // + the register
constexpr Opcode pop = 0x58;  // + the register
constexpr Opcode ret = 0xC3;
constexpr Opcode set = 0x0F90; // + the condition, /0
} // namespace opcode

// An xmm register, else 16.
[[gnu::always_inline]] inline unsigned xmm_register(const Operand_& op) {
    return op.id() < 16 && x86::Reg::isXmm(op) ? op.id() : 16;
}

// movss between xmm register `reg` and an address, the prefix before the REX byte; null as
// write_memory's.
[[gnu::always_inline]] inline uint8_t* movss_memory(uint8_t* at, Opcode opcode, unsigned reg,
                                                    const Operand_& op) {
    *at = opcode::movss_prefix;
    return write_memory(at + 1, false, opcode, reg, op);
}

// The instruction written at `at`, by the shape of its operands (two registers, a register and an
// address, an address and a register, a register and a constant), or null where asmjit's encoder
// writes it.
[[gnu::always_inline]] inline uint8_t* encode_registers(uint8_t* at, const DirectInstruction& direct,
                                                        const Operand_& o0, const Operand_& o1) {
    const unsigned dst = gpr_size(o0);
    const unsigned src = gpr_size(o1);
    switch (direct.form) {
    case Form::Mov:
        return dst != 0 && src == dst ? write_registers(at, dst == 8, opcode::mov_store, o1.id(), o0.id())
                                      : nullptr;
    case Form::Movsxd:
        return dst == 8 && src == 4 ? write_registers(at, true, opcode::movsxd, o0.id(), o1.id()) : nullptr;
    case Form::Movzx:
        if (const unsigned byte = low_byte_register(o1); dst == 4 && byte < 16) {
            return write_registers(at, false, opcode::movzx_byte, o0.id(), byte, byte >= 4);
        }
        return nullptr;
    case Form::Arithmetic:
        return dst != 0 && src == dst
                   ? write_registers(at, dst == 8, opcode::arithmetic_store + 8 * direct.number, o1.id(),
                                     o0.id())
                   : nullptr;
    case Form::Test:
        return dst != 0 && src == dst ? write_registers(at, dst == 8, opcode::test, o1.id(), o0.id())
                                      : nullptr;
    case Form::Imul:
        return dst != 0 && src == dst ? write_registers(at, dst == 8, opcode::imul, o0.id(), o1.id())
                                      : nullptr;
    case Form::Movss:
        if (xmm_register(o0) < 16 && xmm_register(o1) < 16) {
            *at++ = opcode::movss_prefix;
            return write_registers(at, false, opcode::movss_load, o0.id(), o1.id());
        }
        return nullptr;
    default:
        return nullptr;
    }
}

[[gnu::always_inline]] inline uint8_t* encode_load(uint8_t* at, const DirectInstruction& direct,
                                                   const Operand_& o0, const Operand_& o1) {
    const unsigned dst = gpr_size(o0);
    switch (direct.form) {
    case Form::Mov:
        return dst != 0 && (memory_size(o1) == 0 || memory_size(o1) == dst)
                   ? write_memory(at, dst == 8, opcode::mov_load, o0.id(), o1)
                   : nullptr;
    case Form::Movsxd:
        return dst == 8 && memory_size(o1) == 4 ? write_memory(at, true, opcode::movsxd, o0.id(), o1)
                                                : nullptr;
    case Form::Lea:
        return dst != 0 ? write_memory(at, dst == 8, opcode::lea, o0.id(), o1) : nullptr;
    case Form::Movss:
        return xmm_register(o0) < 16 && (memory_size(o1) == 0 || memory_size(o1) == 4)
                   ? movss_memory(at, opcode::movss_load, o0.id(), o1)
                   : nullptr;
    default:
        return nullptr;
    }
}

[[gnu::always_inline]] inline uint8_t* encode_store(uint8_t* at, const DirectInstruction& direct,
                                                    const Operand_& o0, const Operand_& o1) {
    if (direct.form == Form::Movss) {
        return xmm_register(o1) < 16 && (memory_size(o0) == 0 || memory_size(o0) == 4)
                   ? movss_memory(at, opcode::movss_store, o1.id(), o0)
                   : nullptr;
    }
    if (direct.form != Form::Mov) {
        return nullptr;
    }
    if (const unsigned src = gpr_size(o1); src != 0) {
        return memory_size(o0) == 0 || memory_size(o0) == src
                   ? write_memory(at, src == 8, opcode::mov_store, o1.id(), o0)
                   : nullptr;
    }
    if (const unsigned byte = low_byte_register(o1);
        byte < 16 && (memory_size(o0) == 0 || memory_size(o0) == 1)) {
        return write_memory(at, false, opcode::mov_byte_store, byte, o0, byte >= 4);
    }
    return nullptr;
}

[[gnu::always_inline]] inline uint8_t* encode_constant(uint8_t* at, const DirectInstruction& direct,
                                                       const Operand_& o0, const Operand_& o1) {
    const unsigned dst = gpr_size(o0);
    if (dst == 0) {
        return nullptr;
    }
    switch (direct.form) {
    case Form::Mov:
        // A 64-bit register takes a constant as a sign-extended word where one holds it.
        if (dst == 8 && is_integer(o1, INT64_MIN, INT64_MAX)) {
            const int64_t value = o1.as<Imm>().value();
            if (value >= INT32_MIN && value <= INT32_MAX) {
                at = write_registers(at, true, opcode::mov_sign_extended, 0, o0.id());
                return write_immediate(at, value, 4);
            }
            at = write_opcode(rex(at, true, 0, 0, o0.id()), opcode::mov_immediate + (o0.id() & 7));
            return write_immediate(at, value, 8);
        }
        if (dst == 4 && is_integer(o1, INT32_MIN, UINT32_MAX)) {
            at = write_opcode(rex(at, false, 0, 0, o0.id()), opcode::mov_immediate + (o0.id() & 7));
            return write_immediate(at, o1.as<Imm>().value(), 4);
        }
        return nullptr;
    case Form::Arithmetic:
        // A constant that a sign-extended byte holds takes the short form, any other word the
        // accumulator's form or the general one.
        if (is_integer(o1, INT32_MIN, INT32_MAX)) {
            const int64_t value = o1.as<Imm>().value();
            if (value >= -128 && value <= 127) {
                at = write_registers(at, dst == 8, opcode::arithmetic_byte, direct.number, o0.id());
                return write_immediate(at, value, 1);
            }
            if (o0.id() == x86::Gp::kIdAx) {
                at = write_opcode(rex(at, dst == 8, 0, 0, 0), opcode::arithmetic_eax + 8 * direct.number);
            } else {
                at = write_registers(at, dst == 8, opcode::arithmetic_word, direct.number, o0.id());
            }
            return write_immediate(at, value, 4);
        }
        return nullptr;
    case Form::Shift:
        if (is_integer(o1, 0, 255)) {
            const int64_t count = o1.as<Imm>().value();
            if (count == 1) {
                return write_registers(at, dst == 8, opcode::shift_by_one, direct.number, o0.id());
            }
            at = write_registers(at, dst == 8, opcode::shift_immediate, direct.number, o0.id());
            return write_immediate(at, count, 1);
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// A constant stored: a byte, or a word, or a doubleword's sign-extended word.
[[gnu::always_inline]] inline uint8_t* encode_constant_store(uint8_t* at, const DirectInstruction& direct,
                                                             const Operand_& o0, const Operand_& o1) {
    if (direct.form != Form::Mov) {
        return nullptr;
    }
    const uint32_t size = memory_size(o0);
    if (size == 1 && is_integer(o1, INT8_MIN, UINT8_MAX)) {
        uint8_t* end = write_memory(at, false, opcode::mov_immediate_byte_store, 0, o0);
        return end != nullptr ? write_immediate(end, o1.as<Imm>().value(), 1) : nullptr;
    }
    if ((size == 4 && is_integer(o1, INT32_MIN, UINT32_MAX)) ||
        (size == 8 && is_integer(o1, INT32_MIN, INT32_MAX))) {
        uint8_t* end = write_memory(at, size == 8, opcode::mov_immediate_store, 0, o0);
        return end != nullptr ? write_immediate(end, o1.as<Imm>().value(), 4) : nullptr;
    }
    return nullptr;
}

// The forms of one register operand or none: a 64-bit register pushed, popped or called, a byte
// register set, a return.
[[gnu::always_inline]] inline uint8_t* encode_single(uint8_t* at, const DirectInstruction& direct,
                                                     const Operand_& o0) {
    switch (direct.form) {
    case Form::Push:
    case Form::Pop:
        if (gpr_size(o0) != 8) {
            return nullptr;
        }
        return write_opcode(rex(at, false, 0, 0, o0.id()),
                            (direct.form == Form::Push ? opcode::push : opcode::pop) + (o0.id() & 7));
    case Form::Call:
        return gpr_size(o0) == 8 ? write_registers(at, false, opcode::call_register, 2, o0.id()) : nullptr;
    case Form::Set:
        if (const unsigned byte = low_byte_register(o0); byte < 16) {
            return write_registers(at, false, opcode::set + direct.number, 0, byte, byte >= 4);
        }
        return nullptr;
    case Form::Ret:
        return o0.isNone() ? write_opcode(at, opcode::ret) : nullptr;
    default:
        return nullptr;
    }
}

[[gnu::always_inline]] inline uint8_t* encode(uint8_t* at, const DirectInstruction& direct,
                                              const Operand_& o0, const Operand_& o1) {
    if (o1.isReg()) {
        return o0.isReg()   ? encode_registers(at, direct, o0, o1)
               : o0.isMem() ? encode_store(at, direct, o0, o1)
                            : nullptr;
    }
    if (o0.isReg()) {
        return o1.isMem()    ? encode_load(at, direct, o0, o1)
               : o1.isImm()  ? encode_constant(at, direct, o0, o1)
               : o1.isNone() ? encode_single(at, direct, o0)
                             : nullptr;
    }
    if (o0.isMem() && o1.isImm()) {
        return encode_constant_store(at, direct, o0, o1);
    }
    return o0.isNone() && o1.isNone() ? encode_single(at, direct, o0) : nullptr;
}

} // namespace

// Options, an extra register or a comment ask for what only asmjit's encoder does; so does a logger
// or validation, which set the forced options' reserved bit.
[[gnu::always_inline]] inline bool Assembler::direct_allowed() const {
    return (instOptions() | forcedInstOptions()) == InstOptions::kNone && !extraReg().isReg() &&
           inlineComment() == nullptr && remainingSpace() >= longest_form;
}

// As asmjit's writer finishes an instruction: the section's size follows the end of what was
// written, which is where a grown buffer carries on.
[[gnu::always_inline]] inline void Assembler::written_to(uint8_t* end) {
    _bufferPtr = end;
    CodeBuffer& buffer = _section->_buffer;
    buffer._size = std::max(buffer._size, offset());
}

// A jump, a branch or a call to a label as asmjit writes it: to a label placed already, in the short
// form where its displacement fits a byte (a call has none); to one not placed yet, in the long form,
// whose displacement the label's link fills in when the label is placed.
bool Assembler::write_jump(Opcode long_opcode, uint8_t short_opcode, const Label& label) {
    LabelEntry* entry = _code->labelEntry(label);
    if (entry == nullptr) {
        return false; // asmjit reports it
    }
    uint8_t* at = _bufferPtr;
    if (entry->isBoundTo(_section)) {
        const int64_t long_size = long_opcode > 0xFF ? 6 : 5;
        const int64_t displacement = static_cast<int64_t>(entry->offset()) - static_cast<int64_t>(offset());
        const int64_t short_displacement = displacement - 2;
        if (short_opcode != 0 && short_displacement >= -128 && short_displacement <= 127) {
            *at++ = short_opcode;
            at = write_immediate(at, short_displacement, 1);
        } else {
            at = write_immediate(write_opcode(at, long_opcode), displacement - long_size, 4);
        }
    } else {
        at = write_opcode(at, long_opcode);
        OffsetFormat format;
        format.resetToSimpleValue(OffsetType::kSignedOffset, 4);
        // The displacement counts from the end of the instruction, 4 bytes on from the link.
        if (_code->newLabelLink(entry, _section->id(), static_cast<size_t>(at - _bufferData), -4, format) ==
            nullptr) {
            return false;
        }
        at = write_immediate(at, 0, 4);
    }
    written_to(at);
    return true;
}

Error Assembler::_emit(InstId inst, const Operand_& o0, const Operand_& o1, const Operand_& o2,
                       const Operand_* extra) {
    const DirectInstruction& direct = form_of[inst < form_of.size() ? inst : x86::Inst::kIdNone];
    if (direct.form != Form::None && o2.isNone() && extra[0].isNone() && direct_allowed()) {
        if (direct.form == Form::Jump || direct.form == Form::Branch || direct.form == Form::Call) {
            const bool branch = direct.form == Form::Branch;
            const Opcode long_opcode = branch                      ? opcode::branch + direct.number
                                       : direct.form == Form::Jump ? opcode::jump
                                                                   : opcode::call;
            const Opcode short_opcode = branch                      ? opcode::branch_short + direct.number
                                        : direct.form == Form::Jump ? opcode::jump_short
                                                                    : 0;
            if (o0.isLabel() && o1.isNone() &&
                write_jump(long_opcode, static_cast<uint8_t>(short_opcode), o0.as<Label>())) {
                return kErrorOk;
            }
        }
        if (direct.form != Form::Jump && direct.form != Form::Branch && !o0.isLabel()) {
            if (uint8_t* end = encode(_bufferPtr, direct, o0, o1)) {
                written_to(end);
                return kErrorOk;
            }
        }
    }
    return x86::Assembler::_emit(inst, o0, o1, o2, extra);
}

// A byte repeated, as the generator reserves room for a prologue or an epilogue, is filled in at
// once, where asmjit's writer copies it once per repeat.
Error Assembler::embedDataArray(TypeId type, const void* data, size_t count, size_t repeat) {
    if ((type == TypeId::kUInt8 || type == TypeId::kInt8) && count == 1 && repeat != 0 && direct_allowed() &&
        remainingSpace() >= repeat) {
        std::memset(_bufferPtr, *static_cast<const uint8_t*>(data), repeat);
        written_to(_bufferPtr + repeat);
        return kErrorOk;
    }
    return x86::Assembler::embedDataArray(type, data, count, repeat);
}

// A form called by type: its shape's encoder, else the generic path, which writes what the direct
// form does not and reports the errors.
template <InstId inst, auto encode_shape>
[[gnu::always_inline]] inline Error Assembler::emit_typed(const Operand_& o0, const Operand_& o1) {
    if (direct_allowed()) {
        if (uint8_t* end = encode_shape(_bufferPtr, form_of[inst], o0, o1)) {
            written_to(end);
            return kErrorOk;
        }
    }
    return _emitI(inst, o0, o1);
}

Error Assembler::mov(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdMov, encode_registers>(o0, o1);
}
Error Assembler::mov(const Gp& o0, const Mem& o1) {
    return emit_typed<x86::Inst::kIdMov, encode_load>(o0, o1);
}
Error Assembler::mov(const Mem& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdMov, encode_store>(o0, o1);
}
Error Assembler::mov(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdMov, encode_constant>(o0, o1);
}
Error Assembler::movsxd(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdMovsxd, encode_registers>(o0, o1);
}
Error Assembler::movsxd(const Gp& o0, const Mem& o1) {
    return emit_typed<x86::Inst::kIdMovsxd, encode_load>(o0, o1);
}
Error Assembler::movzx(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdMovzx, encode_registers>(o0, o1);
}
Error Assembler::lea(const Gp& o0, const Mem& o1) {
    return emit_typed<x86::Inst::kIdLea, encode_load>(o0, o1);
}
Error Assembler::add(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdAdd, encode_registers>(o0, o1);
}
Error Assembler::add(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdAdd, encode_constant>(o0, o1);
}
Error Assembler::sub(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdSub, encode_registers>(o0, o1);
}
Error Assembler::sub(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdSub, encode_constant>(o0, o1);
}
Error Assembler::and_(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdAnd, encode_registers>(o0, o1);
}
Error Assembler::and_(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdAnd, encode_constant>(o0, o1);
}
Error Assembler::or_(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdOr, encode_registers>(o0, o1);
}
Error Assembler::or_(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdOr, encode_constant>(o0, o1);
}
Error Assembler::xor_(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdXor, encode_registers>(o0, o1);
}
Error Assembler::xor_(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdXor, encode_constant>(o0, o1);
}
Error Assembler::cmp(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdCmp, encode_registers>(o0, o1);
}
Error Assembler::cmp(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdCmp, encode_constant>(o0, o1);
}
Error Assembler::test(const Gp& o0, const Gp& o1) {
    return emit_typed<x86::Inst::kIdTest, encode_registers>(o0, o1);
}
Error Assembler::shl(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdShl, encode_constant>(o0, o1);
}
Error Assembler::shr(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdShr, encode_constant>(o0, o1);
}
Error Assembler::sar(const Gp& o0, const Imm& o1) {
    return emit_typed<x86::Inst::kIdSar, encode_constant>(o0, o1);
}

} // namespace N64Zorvek::live
