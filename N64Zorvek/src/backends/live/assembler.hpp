// The live generator's assembler: asmjit's x86-64 assembler, with the few instruction forms that
// make up most of the generated code encoded directly. asmjit's general encoder spends some 200
// host instructions on each instruction, as much as the rest of a translation together; register
// moves, sign and zero extensions, loads, stores and address computations through a base register
// (and an index), constants into registers, and arithmetic, comparisons, tests and shifts of
// registers by registers or constants take a fraction of that here. Any other instruction or form, an
// instruction with options or prefixes, an operand this encoder does not know in every detail, and a buffer
// close to full go to asmjit's encoder, which also reports the errors. The tests compare the bytes of every
// direct form with asmjit's.
#pragma once

#include <asmjit/x86.h>

namespace N64Zorvek::live {

class Assembler : public asmjit::x86::Assembler {
public:
    using asmjit::x86::Assembler::Assembler;

    asmjit::Error _emit(asmjit::InstId inst, const asmjit::Operand_& o0, const asmjit::Operand_& o1,
                        const asmjit::Operand_& o2, const asmjit::Operand_* extra) override;
};

} // namespace N64Zorvek::live
