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

    virtual void process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) = 0;
    virtual void process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) = 0;
    virtual void process_store_op(const StoreOp& op, const InstructionContext& ctx) = 0;
    virtual void emit_function_start(const std::string& function_name, size_t func_index) = 0;
    virtual void emit_function_end() = 0;
    virtual void emit_function_call_lookup(uint32_t addr) = 0;
    virtual void emit_function_call_by_register(int reg) = 0;
    virtual void emit_function_call_reference_symbol(const TranslationContext& context,
                                                     uint16_t section_index, size_t symbol_index,
                                                     uint32_t target_section_offset) = 0;
    virtual void emit_function_call(const TranslationContext& context, size_t function_index) = 0;
    virtual void emit_named_function_call(const std::string& function_name) = 0;
    virtual void emit_goto(const std::string& target) = 0;
    virtual void emit_label(const std::string& label_name) = 0;
    virtual void emit_jump_table_addend(const JumpTable& jtbl, int reg) = 0;
    virtual void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) = 0;
    virtual void emit_branch_close() = 0;
    virtual void emit_switch(const TranslationContext& context, const JumpTable& jtbl, int reg) = 0;
    virtual void emit_case(int case_index, const std::string& target_label) = 0;
    virtual void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) = 0;
    virtual void emit_switch_close() = 0;
    virtual void emit_return(const TranslationContext& context, size_t func_index) = 0;
    virtual void emit_check_fr(int fpr) = 0;
    virtual void emit_check_nan(int fpr, bool is_double) = 0;
    virtual void emit_cop0_status_read(int reg) = 0;
    virtual void emit_cop0_status_write(int reg) = 0;
    virtual void emit_cop1_cs_read(int reg) = 0;
    virtual void emit_cop1_cs_write(int reg) = 0;
    virtual void emit_muldiv(InstrId instr_id, int reg1, int reg2) = 0;
    virtual void emit_syscall(uint32_t instr_vram) = 0;
    virtual void emit_do_break(uint32_t instr_vram) = 0;
    virtual void emit_pause_self() = 0;
    virtual void emit_trigger_event(uint32_t event_index) = 0;
    virtual void emit_comment(const std::string& comment) = 0;
    // False for a back end that drops comments: the translator then skips disassembling every
    // instruction when it renders no text of its own either.
    virtual bool wants_comments() const { return true; }
    // Control reaches the end of the function's words without a jump or return (the function runs
    // off its end): the generated code must end the process rather than run whatever follows.
    virtual void emit_function_overrun(uint32_t end_vram) = 0;
};

} // namespace N64Zorvek
