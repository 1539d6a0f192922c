// The back end of the translator. The translator core decides what each MIPS instruction means and
// calls one of these operations; a back end turns the calls into output (C++ source at build time,
// native code at run time). Operations return nothing: a back end records what it cannot emit and
// reports it when its output is produced.
//
// Contract: every operation emits at the current position of the function being built, between
// emit_function_start and emit_function_end; emit_branch_condition and emit_branch_close come in
// pairs without a second condition in between, and the block between them runs only when the
// branch is taken; a label is placed at most once per function, and a goto may come before or
// after its label.
#pragma once

#include "n64zorvek/analysis.hpp"
#include "n64zorvek/operations.hpp"
#include "n64zorvek/translation_context.hpp"

#include <cstdint>
#include <string>

namespace N64Zorvek {

// The decoded fields of one table-driven instruction and the relocation that applies to it.
struct InstructionContext {
    unsigned rd = 0;
    unsigned rs = 0;
    unsigned rt = 0;
    unsigned sa = 0;
    unsigned fd = 0;
    unsigned fs = 0;
    unsigned ft = 0;
    unsigned cop1_cs = 0;
    int16_t imm16 = 0;

    bool reloc_tag_as_reference = false; // the relocation refers to a game section, not the context's own
    uint8_t reloc_type = reloc_none;
    uint16_t reloc_section_index = 0;
    uint32_t reloc_target_section_offset = 0;
};

class Generator {
public:
    virtual ~Generator() = default;

    // The operations, listed once for the base and every back end.
#define N64ZORVEK_GENERATOR_OPERATION(name, parameters) virtual void name parameters = 0;
#include "n64zorvek/generator_operations.inc"

    // False for a back end that drops comments: the translator then skips disassembling every
    // instruction when it renders no text of its own either.
    virtual bool wants_comments() const { return true; }
};

} // namespace N64Zorvek
