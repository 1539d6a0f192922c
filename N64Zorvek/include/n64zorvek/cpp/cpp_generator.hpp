// The C++ back end: writes one C++ function per guest function in the translated-code convention
// (void f(uint8_t* rdram, zorvek_context* ctx)). HI, LO and the FP condition flag are locals of each
// function, and so are the general registers of a function that calls nothing; the context holds
// the general registers at every call and return. It is a build tool for code linked at fixed addresses. A
// call to an import goes through the program's import table (`import_targets`, which the back end's caller
// defines and the program binds by name before it runs); a jump to itself is the OS layer's idle loop. What
// needs the mod system or a run-time linker (game symbols, event symbols), calls to addresses inside the code
// where no function starts, and syscall are refused with a message.
#pragma once

#include "n64zorvek/generator.hpp"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

// A C++ string literal of the bytes of `text`.
std::string quoted(const std::string& text);

class CppGenerator final : public Generator {
public:
    // Function names are `prefix`, the export name when there is one, and the vram.
    CppGenerator(const TranslationContext& context, std::string prefix);

    // Whether every operation so far could be emitted.
    bool good() const { return !failed_; }
    const std::string& function_name(size_t index) const { return names_[index]; }
    // Definitions of the functions emitted so far.
    std::string body() const { return out_.str(); }

    void process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) override;
    void process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) override;
    void emit_function_start(const std::string& function_name, size_t func_index) override;
    void emit_function_end() override;
    void emit_function_call_lookup(uint32_t addr) override;
    void emit_function_call_by_register(int reg) override;
    void emit_function_call_reference_symbol(const TranslationContext& context, uint16_t section_index,
                                             size_t symbol_index, uint32_t target_section_offset) override;
    void emit_function_call(const TranslationContext& context, size_t function_index) override;
    void emit_named_function_call(const std::string& function_name) override;
    void emit_goto(const std::string& target) override;
    void emit_label(const std::string& label_name) override;
    void emit_jump_table_addend(const JumpTable& jtbl, int reg) override;
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) override;
    void emit_branch_close() override;
    void emit_switch(const TranslationContext& context, const JumpTable& jtbl, int reg) override;
    void emit_case(int case_index, const std::string& target_label) override;
    void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) override;
    void emit_switch_close() override;
    void emit_return(const TranslationContext& context, size_t func_index) override;
    void emit_check_fr(int fpr) override;
    void emit_check_nan(int fpr, bool is_double) override;
    void emit_cop0_status_read(int reg) override;
    void emit_cop0_status_write(int reg) override;
    void emit_cop1_cs_read(int reg) override;
    void emit_cop1_cs_write(int reg) override;
    void emit_muldiv(InstrId instr_id, int reg1, int reg2) override;
    void emit_syscall(uint32_t instr_vram) override;
    void emit_do_break(uint32_t instr_vram) override;
    void emit_pause_self() override;
    void emit_trigger_event(uint32_t event_index) override;
    void emit_comment(const std::string& comment) override;
    void emit_function_overrun(uint32_t end_vram) override;

private:
    void refuse(const std::string& what);
    std::string read(const UnaryOperand& operand, const InstructionContext& ctx) const;
    std::string read_operand(OperandKind kind, const InstructionContext& ctx) const;
    // The statement that stores `value` in the output, or empty when the output is register 0.
    std::string write(OperandKind kind, const InstructionContext& ctx, const std::string& value) const;
    bool refuse_relocation(const InstructionContext& ctx);
    void line(const std::string& text) { function_ << "    " << text << '\n'; }
    // A statement that calls out of the function and returns: the context is exact around it.
    void call(const std::string& statement);
    // A statement that leaves the function (a return, or a call that does not come back).
    void leave(const std::string& statement);

    std::vector<std::string> names_;
    std::ostringstream out_;
    std::ostringstream function_; // the body of the current function, until it ends
    std::string current_function_;
    std::set<std::string> placed_labels_;
    std::set<std::string> goto_targets_;
    bool condition_open_ = false;
    bool failed_ = false;
};

} // namespace N64Zorvek::tools
