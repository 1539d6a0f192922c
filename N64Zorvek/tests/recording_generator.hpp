// A generator that records every operation as one line of text, so tests can compare the
// translator core's calls with the expected sequence.
#pragma once

#include "n64zorvek/generator.hpp"

#include <string>
#include <vector>

namespace N64Zorvek::testing {

// Stands in for a real code generator: each call from the translator core is turned into a short
// line of text and appended to one list, in call order. A test runs the core against it and then
// compares that list with the lines it expects. Lines start with a fixed word for the operation,
// followed by the mnemonic, register, index or address that identifies it; indexes and registers
// are decimal, addresses and offsets hexadecimal. The register checks and comments leave no line,
// so expected lists must not contain them.
class RecordingGenerator final : public Generator {
public:
    std::vector<std::string> calls;

    void process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) override {
        add("binary " + std::string(mnemonic(op.id)) + reloc(ctx));
    }
    void process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) override {
        add("unary " + std::string(mnemonic(op.id)) + reloc(ctx));
    }
    // Stores get no relocation suffix, unlike the unary and binary operations, so a relocated
    // store reads the same as a plain one.
    void process_store_op(const StoreOp& op, const InstructionContext&) override {
        add("store " + std::string(mnemonic(op.id)));
    }
    void emit_function_start(const std::string& name, size_t index) override {
        add("start " + name + " " + std::to_string(index));
    }
    void emit_function_end() override { add("end"); }
    void emit_function_call_lookup(uint32_t addr) override { add("call lookup " + hex(addr)); }
    void emit_function_call_by_register(int reg) override { add("call register " + std::to_string(reg)); }
    void emit_function_call_reference_symbol(const TranslationContext&, uint16_t section, size_t symbol,
                                             uint32_t offset) override {
        add("call reference " + std::to_string(section) + " " + std::to_string(symbol) + " " + hex(offset));
    }
    void emit_function_call(const TranslationContext&, size_t index) override {
        add("call " + std::to_string(index));
    }
    void emit_named_function_call(const std::string& name) override { add("call named " + name); }
    // Gotos, labels and switch cases all format their target through label_name, so the same label
    // has the same text in each of these lines and a jump can be matched to its label.
    void emit_goto(LabelId target) override { add("goto " + label_name(target)); }
    void emit_label(LabelId label) override { add("label " + label_name(label)); }
    // The table itself is not named here; its address appears only in the switch line.
    void emit_jump_table_addend(const JumpTable&, int reg) override { add("addend " + std::to_string(reg)); }
    // Only the mnemonic is kept, so two branches that differ just in their registers give the same
    // line.
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext&) override {
        add("if " + std::string(mnemonic(op.id)));
    }
    void emit_branch_close() override { add("close"); }
    void emit_switch(const TranslationContext&, const JumpTable& table, int reg) override {
        add("switch " + std::to_string(reg) + " " + hex(table.vram));
    }
    void emit_case(int index, LabelId target) override {
        add("case " + std::to_string(index) + " " + label_name(target));
    }
    void emit_switch_error(uint32_t jr, uint32_t table) override {
        add("switch error " + hex(jr) + " " + hex(table));
    }
    void emit_switch_close() override { add("switch close"); }
    void emit_return(const TranslationContext&, size_t) override { add("return"); }
    // These two are empty because the base class calls for them, yet a test of the call sequence
    // gets nothing from them.
    void emit_check_fr(int) override {}
    void emit_check_nan(int, bool) override {}
    void emit_cop0_status_read(int reg) override { add("status read " + std::to_string(reg)); }
    void emit_cop0_status_write(int reg) override { add("status write " + std::to_string(reg)); }
    void emit_cop1_cs_read(int reg) override { add("fcsr read " + std::to_string(reg)); }
    void emit_cop1_cs_write(int reg) override { add("fcsr write " + std::to_string(reg)); }
    // The two register numbers are dropped, which leaves the mnemonic as the only difference
    // between these lines.
    void emit_muldiv(InstrId id, int, int) override { add("muldiv " + std::string(mnemonic(id))); }
    void emit_syscall(uint32_t vram) override { add("syscall " + hex(vram)); }
    void emit_do_break(uint32_t vram) override { add("break " + hex(vram)); }
    void emit_do_trap(uint32_t vram) override { add("trap " + hex(vram)); }
    void emit_pause_self() override { add("pause self"); }
    void emit_trigger_event(uint32_t index) override { add("event " + std::to_string(index)); }
    void emit_comment(const std::string&) override {}
    void emit_function_overrun(uint32_t end) override { add("overrun " + hex(end)); }

private:
    void add(std::string call) { calls.push_back(std::move(call)); }
    // " reloc <type> <section> <offset>[ reference]" for an instruction with a relocation.
    static std::string reloc(const InstructionContext& ctx) {
        // An empty suffix keeps the line for an instruction without a relocation down to its kind
        // and mnemonic.
        if (ctx.reloc_type == reloc_none) {
            return "";
        }
        // Type 5 in section 2 at offset 0x10 gives " reloc 5 2 00000010"; the leading space lets
        // callers append it directly to the mnemonic.
        return " reloc " + std::to_string(ctx.reloc_type) + " " + std::to_string(ctx.reloc_section_index) +
               " " + hex(ctx.reloc_target_section_offset) + (ctx.reloc_tag_as_reference ? " reference" : "");
    }
    static std::string hex(uint32_t value) {
        char text[16];
        // Pads to eight uppercase digits without a 0x prefix, so 0x8000abcd is recorded as
        // 8000ABCD and expected lines must be written that way.
        std::snprintf(text, sizeof text, "%08X", value);
        return text;
    }
};

} // namespace N64Zorvek::testing
