// The live generator's assembler: asmjit's x86-64 assembler, with the few instruction forms that
// make up most of the generated code encoded directly. asmjit's general encoder spends some 200
// host instructions on each instruction, as much as the rest of a translation together; register
// moves, sign and zero extensions, loads, stores and address computations through a base register
// (and an index), constants into registers and memory, arithmetic, comparisons, tests and shifts of
// registers by registers or constants, multiplications, pushes, pops, calls through a register,
// returns, setcc and movss take a fraction of that here. Any other instruction or form, an
// instruction with options or prefixes, an operand this encoder does not know in every detail, and a buffer
// close to full go to asmjit's encoder, which also reports the errors. The tests compare the bytes of every
// direct form with asmjit's.
#pragma once

#include <asmjit/x86.h>

namespace N64Zorvek::live {

class Assembler : public asmjit::x86::Assembler {
public:
    using asmjit::x86::Assembler::add;
    using asmjit::x86::Assembler::and_;
    using asmjit::x86::Assembler::Assembler;
    using asmjit::x86::Assembler::cmp;
    using asmjit::x86::Assembler::lea;
    using asmjit::x86::Assembler::mov;
    using asmjit::x86::Assembler::movsxd;
    using asmjit::x86::Assembler::movzx;
    using asmjit::x86::Assembler::or_;
    using asmjit::x86::Assembler::sar;
    using asmjit::x86::Assembler::shl;
    using asmjit::x86::Assembler::shr;
    using asmjit::x86::Assembler::sub;
    using asmjit::x86::Assembler::test;
    using asmjit::x86::Assembler::xor_;

    asmjit::Error _emit(asmjit::InstId inst, const asmjit::Operand_& o0, const asmjit::Operand_& o1,
                        const asmjit::Operand_& o2, const asmjit::Operand_* extra) override;
    asmjit::Error embedDataArray(asmjit::TypeId type, const void* data, size_t count, size_t repeat) override;

    // The forms the generator writes most, called by type: they write the direct form without the
    // generic path's look-up of the instruction and its operands (and fall back to it).
    using Gp = asmjit::x86::Gp;
    using Mem = asmjit::x86::Mem;
    using Imm = asmjit::Imm;
    asmjit::Error mov(const Gp& o0, const Gp& o1);
    asmjit::Error mov(const Gp& o0, const Mem& o1);
    asmjit::Error mov(const Mem& o0, const Gp& o1);
    asmjit::Error mov(const Gp& o0, const Imm& o1);
    asmjit::Error movsxd(const Gp& o0, const Gp& o1);
    asmjit::Error movsxd(const Gp& o0, const Mem& o1);
    asmjit::Error movzx(const Gp& o0, const Gp& o1);
    asmjit::Error lea(const Gp& o0, const Mem& o1);
    asmjit::Error add(const Gp& o0, const Gp& o1);
    asmjit::Error add(const Gp& o0, const Imm& o1);
    asmjit::Error sub(const Gp& o0, const Gp& o1);
    asmjit::Error sub(const Gp& o0, const Imm& o1);
    asmjit::Error and_(const Gp& o0, const Gp& o1);
    asmjit::Error and_(const Gp& o0, const Imm& o1);
    asmjit::Error or_(const Gp& o0, const Gp& o1);
    asmjit::Error or_(const Gp& o0, const Imm& o1);
    asmjit::Error xor_(const Gp& o0, const Gp& o1);
    asmjit::Error xor_(const Gp& o0, const Imm& o1);
    asmjit::Error cmp(const Gp& o0, const Gp& o1);
    asmjit::Error cmp(const Gp& o0, const Imm& o1);
    asmjit::Error test(const Gp& o0, const Gp& o1);
    asmjit::Error shl(const Gp& o0, const Imm& o1);
    asmjit::Error shr(const Gp& o0, const Imm& o1);
    asmjit::Error sar(const Gp& o0, const Imm& o1);

private:
    bool direct_allowed() const;
    // `short_opcode`: 0 where the instruction has no short form.
    bool write_jump(uint16_t long_opcode, uint8_t short_opcode, const asmjit::Label& label);
    void written_to(uint8_t* end);
    template <asmjit::InstId inst, auto encode_shape>
    asmjit::Error emit_typed(const asmjit::Operand_& o0, const asmjit::Operand_& o1);
};

} // namespace N64Zorvek::live
