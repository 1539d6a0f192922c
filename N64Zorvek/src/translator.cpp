/*
 * Translates one MIPS function into a series of calls on a Generator. decode_function turns the
 * raw words into instructions, and translate_function hands them to a FunctionTranslator, whose
 * run method gathers relocations, branch targets and jump tables before it walks the words in
 * address order. Jumps, calls and system instructions are handled by hand, and the rest is looked
 * up in the operation tables. A delay slot is emitted ahead of its jump and again at its own
 * address, and numbered skip and after labels steer control around the second copy. Failures are
 * reported on stderr and end the translation with false.
 */
#include "n64zorvek/translator.hpp"

#include "n64zorvek/analysis.hpp"
#include "n64zorvek/operations.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace N64Zorvek {
namespace {

constexpr unsigned reg_ra = 31;
// Register 12 of coprocessor 0 is Status. mfc0 and mtc0 are translated for this register and fail
// the function for another one; the FP control register below is treated the same way by cfc1 and
// ctc1.
constexpr unsigned cop0_status_register = 12;
constexpr unsigned fp_control_status_register = 31;

// Eight upper-case hexadecimal digits; labels are named with it for every branch target, so it
// stays clear of the printf machinery.
std::string hex8(uint32_t value) {
    // Digits are filled from the right, four bits per step, so leading zeros stay: 0x1F gives
    // 0000001F.
    std::string text(8, '0');
    for (int i = 7; i >= 0; i--, value >>= 4) {
        text[static_cast<size_t>(i)] = "0123456789ABCDEF"[value & 15];
    }
    return text;
}

} // namespace

// A branch label is named after the address of its word, for example L_80001000, so a goto can be
// written before its target is reached. Skip and after labels have no address of their own and use
// counters that start at 0 in each FunctionTranslator.
std::string label_name(LabelId label) {
    switch (label.kind) {
    case LabelId::Kind::Branch:
        return "L_" + hex8(label.value);
    case LabelId::Kind::Skip:
        return "skip_" + std::to_string(label.value);
    case LabelId::Kind::After:
        return "after_" + std::to_string(label.value);
    }
    return {};
}

namespace {

// The relocation of one instruction after the context's rules have been applied to it.
struct AppliedReloc {
    // Set for any word with a relocation, even if applying the rules leaves type at reloc_none
    // because the immediate is already final.
    bool present = false;
    uint8_t type = reloc_none;
    uint16_t section = 0;
    uint32_t target_offset = 0;
    // Set for jump, hi16 and lo16 relocations against a reference symbol. It makes handle_jal call
    // through the symbol instead of searching for a function by address.
    bool has_symbol = false;
    uint32_t symbol_index = 0;
};

// The relocations of a function's own words, out of its section's list sorted by address, which
// can be long.
std::span<const Reloc> relocs_within(const TranslationContext& context, const Function& func) {
    // A function without a valid section simply has no relocations.
    if (func.section_index >= context.sections.size()) {
        return {};
    }
    const std::vector<Reloc>& relocs = context.sections[func.section_index].relocs;
    auto before = [](const Reloc& reloc, uint64_t address) { return reloc.address < address; };
    auto first = std::lower_bound(relocs.begin(), relocs.end(), uint64_t{func.vram}, before);
    // The end is computed in 64 bits so that a function close to the top of the address space does
    // not wrap around to a small address. Three words at 0x80001000 cover addresses up to, but not
    // including, 0x8000100C.
    auto last =
        std::lower_bound(first, relocs.end(), uint64_t{func.vram} + 4 * uint64_t{func.words.size()}, before);
    return {first, last};
}

// One is a callee that is known for certain. Static is an address inside the section where no
// function is listed, Ambiguous leaves the choice to a lookup at run time, and None means that no
// candidate was found.
enum class CalleeKind { One, Static, Ambiguous, None };
struct Callee {
    CalleeKind kind;
    size_t function_index = 0;
};

// Holds the state of translating a single function and is meant for one call of run. It keeps
// references to the generator, context, output stream and static function lists, so these must
// outlive it. The process methods return false for an error; whether an instruction was recognised
// is reported separately through handled.
class FunctionTranslator {
public:
    FunctionTranslator(Generator& generator, const TranslationContext& context, size_t function_index,
                       std::span<const Instruction> instructions, std::ostream& text,
                       StaticFunctionLists& static_funcs, bool tag_reference_relocations)
        : gen_(generator), context_(context), function_index_(function_index),
          func_(context.functions[function_index]), text_(text), static_funcs_(static_funcs),
          tag_reference_relocations_(tag_reference_relocations), instructions_(instructions) {}

    bool run();

private:
    bool process(size_t i, bool in_delay_slot);
    bool process_special(size_t i, InstrId id, const AppliedReloc& reloc, bool& handled);
    bool process_table_driven(size_t i, InstrId id, const InstructionContext& fields, bool& handled);
    bool process_delay_slot(size_t i);
    bool handle_jal(size_t i, uint32_t target, bool tail_call);
    bool handle_conditional_branch(size_t i, uint32_t target, bool with_delay_slot);
    bool delay_slot_runs_first(size_t i, const ConditionalBranchOp& op, const InstructionContext& fields,
                               uint32_t target) const;
    // The relocation of instruction i, if it has one. Most words carry none, which the test here
    // tells without a call.
    AppliedReloc apply_reloc(size_t i) const {
        return reloc_at_[i] == nullptr ? AppliedReloc{} : apply_reloc_at(i);
    }
    AppliedReloc apply_reloc_at(size_t i) const; // of a word that carries a relocation
    Callee find_callee(uint16_t section, uint32_t target) const;
    bool outside_function(uint32_t address) const {
        return address < func_.vram || uint64_t{address} >= end_vram();
    }
    uint64_t end_vram() const { return uint64_t{func_.vram} + 4 * uint64_t{func_.words.size()}; }
    // Code linked at fixed addresses reaches the runtime's manual patch symbols by their addresses:
    // a call there that no function of the context claims goes to the host symbol of that address.
    bool calls_manual_symbol(uint32_t target) const {
        return zorvek::overlays::is_manual_patch_symbol_address(target) &&
               context_.sections[func_.section_index].fixed_address;
    }
    const JumpTable* table_of_jr(uint32_t vram) const;
    // Only a word of the function can carry a label; a target elsewhere is a call's.
    void mark_label(uint32_t target) {
        // The range test comes first so that the subtraction cannot wrap for a target below the
        // function.
        if (!outside_function(target) && (target - func_.vram) % 4 == 0) {
            label_at_[(target - func_.vram) / 4] = 1;
        }
    }
    // A call marks its delay slot; the call is then followed by goto after_N.
    void emit_pending_after_goto(size_t i) {
        // The number is that of the after label which the in-place copy of the delay slot will
        // define; the counter moves on once that copy has been emitted.
        if (i + 1 < call_delay_slot_.size() && call_delay_slot_[i + 1]) {
            gen_.emit_goto(LabelId::after(after_counter_));
        }
    }
    bool ends_with_jump() const;

    Generator& gen_;
    const TranslationContext& context_;
    size_t function_index_;
    const Function& func_;
    std::ostream& text_;
    StaticFunctionLists& static_funcs_;
    bool tag_reference_relocations_;

    std::span<const Instruction> instructions_;
    // Per word: whether a label is placed there, whether it is a call's delay slot (one more, for
    // the word after the last), and its first relocation. Bytes rather than bits: the walk reads
    // them at every word.
    std::vector<uint8_t> label_at_;
    std::vector<uint8_t> call_delay_slot_;
    std::vector<const Reloc*> reloc_at_;
    std::vector<JumpTable> jump_tables_;
    // Addresses of the loads that fetch an entry from a jump table. process translates them as
    // addiu.
    std::set<uint32_t> table_loads_;
    // Set by a branch whose delay slot must not run again on the path that falls through, and
    // consumed by the next step of the loop in run.
    bool skip_next_ = false;
    unsigned skip_counter_ = 0;
    unsigned after_counter_ = 0;
};

// Emits the whole function. If it fails, the generator has already received the start of the
// function and perhaps part of its body, but not its end, so the caller has to discard that
// output.
bool FunctionTranslator::run() {
    gen_.emit_function_start(func_.name, function_index_);
    if (func_.stub) {
        gen_.emit_function_end();
        return true;
    }
    // These lists hold one element per instruction and are indexed by word offset, so
    // instructions_ must match the words of the function one for one.
    label_at_.assign(instructions_.size(), 0);
    reloc_at_.assign(instructions_.size(), nullptr);
    for (const Reloc& reloc : relocs_within(context_, func_)) {
        const uint32_t offset = reloc.address - func_.vram;
        // Relocations that do not sit on a word boundary are dropped, and the first one wins if a
        // word has several.
        if (offset % 4 == 0 && offset / 4 < reloc_at_.size() && reloc_at_[offset / 4] == nullptr) {
            reloc_at_[offset / 4] = &reloc;
        }
    }
    // Labels have to be complete before the walk begins, because a backward branch names a word
    // that has already been emitted by the time the branch itself is reached.
    for (const Instruction& in : instructions_) {
        if (in.is_branch() || in.id() == InstrId::j) {
            mark_label(in.branch_target());
        }
    }
    call_delay_slot_.assign(instructions_.size() + 1, 0);
    // Fills jump_tables_, which both the labels and the load addresses below depend on.
    if (!analyze_function(context_, func_, instructions_, jump_tables_)) {
        std::fprintf(stderr, "Failed to analyze %s\n", func_.name.c_str());
        return false;
    }
    for (const JumpTable& table : jump_tables_) {
        // Table entries are branch targets that no instruction names directly, so without this
        // step the cases of a switch would refer to labels that do not exist.
        for (uint32_t entry : table.entries) {
            mark_label(entry);
        }
        table_loads_.insert(table.lw_vram);
    }
    // Delay slots are visited here too, although their jump has already emitted a copy. The copy
    // in place serves a branch that is not taken, and any jump that lands on the slot itself.
    for (size_t i = 0; i < instructions_.size(); i++) {
        const Instruction& in = instructions_[i];
        // Read and cleared before process runs, since process may set the flag again for the
        // following word.
        bool skipping = skip_next_;
        skip_next_ = false;
        if (skipping) {
            // The goto stands before the word's own label. After a likely branch the output reads:
            // condition with slot and goto, then goto skip_0, the slot's label if it has one, the
            // slot, skip_0. Falling through misses the slot, while a jump to its address still
            // runs it.
            gen_.emit_goto(LabelId::skip(skip_counter_));
        }
        if (label_at_[i]) {
            gen_.emit_label(LabelId::branch(in.vram()));
        }
        // Disassembling is costly, so the comment is built when the stream has a buffer to write
        // to or the generator asks for comments.
        if (text_.rdbuf() != nullptr || gen_.wants_comments()) {
            const std::string comment = "0x" + hex8(in.vram()) + ": " + in.disassemble();
            text_ << "    // " << comment << '\n';
            gen_.emit_comment(comment);
        }
        if (!process(i, false)) {
            std::fprintf(stderr, "Error in zorvekiling %s, clearing output file\n", func_.name.c_str());
            return false;
        }
        if (skipping) {
            gen_.emit_label(LabelId::skip(skip_counter_));
            // Advanced after the label, so that the goto above and its label share a number.
            skip_counter_++;
        }
        // process has just placed the after label for this slot, so the next call gets a new
        // number.
        if (call_delay_slot_[i]) {
            after_counter_++;
        }
    }
    // If control can run past the last word, the generator is told the address that would come
    // next, for example 0x8000100C for three words at 0x80001000.
    if (!ends_with_jump()) {
        gen_.emit_function_overrun(static_cast<uint32_t>(end_vram()));
    }
    gen_.emit_function_end();
    return true;
}

// Whether control cannot fall past the last word: the function ends with an unconditional jump
// (j, b or jr) and its delay slot, or with jr ra as its very last word.
bool FunctionTranslator::ends_with_jump() const {
    auto unconditional = [&](size_t i) {
        const Instruction& in = instructions_[i];
        bool jump = in.id() == InstrId::j || in.id() == InstrId::b;
        // A jump to itself is emitted as a pause, after which the output carries on, so it does
        // not count as leaving the function. With a symbol relocation the encoded target says
        // nothing, as the jump goes to the named callee instead.
        return in.id() == InstrId::jr ||
               (jump && (in.branch_target() != in.vram() || apply_reloc(i).has_symbol));
    };
    size_t n = instructions_.size();
    return (n >= 2 && unconditional(n - 2)) ||
           (n >= 1 && instructions_[n - 1].id() == InstrId::jr && instructions_[n - 1].rs() == reg_ra);
}

// Must be called for a word that has an entry in reloc_at_; apply_reloc makes sure of that. The
// tests use the section number as stored in the relocation, and the remap comes last.
AppliedReloc FunctionTranslator::apply_reloc_at(size_t i) const {
    AppliedReloc applied;
    const Reloc& reloc = *reloc_at_[i];
    applied.present = true;
    uint16_t section = reloc.target_section;
    applied.section = section;
    auto fixed_reference_section = [&] {
        return section == manual_symbol_section || (section < context_.reference_sections.size() &&
                                                    !context_.reference_sections[section].relocatable);
    };
    if (!reloc.reference && (section == manual_symbol_section || (section < context_.sections.size() &&
                                                                  !context_.sections[section].relocatable))) {
        return applied; // the immediate already holds the final address
    }
    // For a relocation within the program this is the result apart from the remap; the reference
    // rules below may still withdraw it.
    applied.type = reloc.type;
    applied.target_offset = reloc.target_section_offset;
    if (reloc.reference) {
        // Other relocation types keep their type but name no symbol.
        if (reloc.type == reloc_mips_26 || reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16) {
            applied.has_symbol = true;
            applied.symbol_index = reloc.symbol_index;
        }
        // An address in a fixed reference section is already correct in the immediate, so its hi16
        // and lo16 halves are dropped unless the context wants every reference relocated. Jump
        // relocations are left alone because the call still has to find its callee by symbol.
        if (!context_.relocate_all_references && section != event_section && section != import_section &&
            fixed_reference_section() && (reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16)) {
            applied.type = reloc_none;
            applied.has_symbol = false;
            applied.symbol_index = 0;
        }
    }
    if (auto remap = context_.section_remap.find(section); remap != context_.section_remap.end()) {
        applied.section = remap->second;
    }
    return applied;
}

// Looks for a function that starts at the target. A match in the expected section settles the
// matter; otherwise functions of sections that cannot move are collected as candidates, and the
// section's own address range decides whether they are considered at all.
Callee FunctionTranslator::find_callee(uint16_t section, uint32_t target) const {
    // Reporting every call as ambiguous is what sends it to the lookup at run time.
    if (context_.lookup_all_jals) {
        return {CalleeKind::Ambiguous};
    }
    bool inside =
        section < context_.sections.size() && target >= context_.sections[section].vram &&
        uint64_t{target} < uint64_t{context_.sections[section].vram} + context_.sections[section].size;
    std::vector<size_t> candidates;
    if (auto found = context_.functions_by_vram.find(target); found != context_.functions_by_vram.end()) {
        for (size_t index : found->second) {
            const Function& candidate = context_.functions[index];
            bool host_symbol = zorvek::overlays::is_manual_patch_symbol_address(candidate.vram);
            // An entry without code cannot be called, unless its address belongs to a symbol
            // supplied by the host.
            if (candidate.words.empty() && !host_symbol) {
                continue;
            }
            if (candidate.section_index == section) {
                return {CalleeKind::One, index};
            }
            // Relocatable sections may be linked at overlapping addresses, so an equal address in
            // another one proves nothing about the callee.
            if (candidate.section_index < context_.sections.size() &&
                !context_.sections[candidate.section_index].relocatable) {
                candidates.push_back(index);
            }
        }
    }
    // This comes before the candidates: an address within the expected section belongs to that
    // section, even if a fixed function elsewhere starts at the same address.
    if (inside) {
        return {CalleeKind::Static};
    }
    if (candidates.size() == 1) {
        return {CalleeKind::One, candidates[0]};
    }
    // Two or more candidates cannot be told apart here, so the choice is left to run time.
    return {candidates.empty() ? CalleeKind::None : CalleeKind::Ambiguous};
}

const JumpTable* FunctionTranslator::table_of_jr(uint32_t vram) const {
    for (const JumpTable& table : jump_tables_) {
        if (table.jr_vram == vram) {
            return &table;
        }
    }
    return nullptr;
}

// Emits the word after i ahead of the jump at i. It must exist within the function and must not be
// a jump itself, since a jump inside a delay slot has no translation here.
bool FunctionTranslator::process_delay_slot(size_t i) {
    const Instruction& in = instructions_[i];
    if (i + 1 >= instructions_.size()) {
        std::fprintf(stderr,
                     "Function %s ends with %s at 0x%08X, whose delay slot lies outside the function\n",
                     func_.name.c_str(), std::string(in.mnemonic()).c_str(), in.vram());
        return false;
    }
    const Instruction& slot = instructions_[i + 1];
    if (slot.has_delay_slot()) {
        std::fprintf(stderr, "Function %s has %s at 0x%08X in the delay slot of %s\n", func_.name.c_str(),
                     std::string(slot.mnemonic()).c_str(), slot.vram(), std::string(in.mnemonic()).c_str());
        return false;
    }
    // The flag keeps this early copy from defining the after label, which belongs to the copy in
    // place.
    return process(i + 1, true);
}

// Emits a call to a fixed target, with its delay slot first. tail_call is set when a return
// follows, in which case there is no place to come back to and no after label is needed. The
// callee is found in order from an event, then by address, then by the symbol of the relocation.
bool FunctionTranslator::handle_jal(size_t i, uint32_t target, bool tail_call) {
    const AppliedReloc reloc = apply_reloc(i);
    // The slot runs before the callee, as on the processor. For an ordinary call the output is
    // slot, call, goto after_0, then the slot again in place and after_0, so the slot takes effect
    // once. The mark has to be set before emit_pending_after_goto looks for it.
    auto call_sequence = [&](auto&& emit_call) {
        if (!tail_call) {
            call_delay_slot_[i + 1] = 1;
        }
        if (!process_delay_slot(i)) {
            return false;
        }
        emit_call();
        emit_pending_after_goto(i);
        return true;
    };
    if (reloc.present && reloc.section == event_section) {
        return call_sequence([&] { gen_.emit_trigger_event(reloc.symbol_index); });
    }
    if (!reloc.has_symbol) {
        // A relocation to an ordinary section says where the callee lives; otherwise the search
        // starts from the caller's own section.
        uint16_t section =
            reloc.present && reloc.section < first_special_section ? reloc.section : func_.section_index;
        Callee callee = find_callee(section, target);
        switch (callee.kind) {
        case CalleeKind::One:
            return call_sequence([&] { gen_.emit_function_call(context_, callee.function_index); });
        case CalleeKind::Static: {
            // The name is derived from section and address, so several calls to one target agree
            // on it: static_2_80001234 for section 2. The address is also queued for the caller of
            // the translator, once per call, so the list can hold duplicates.
            std::string name = "static_" + std::to_string(func_.section_index) + "_" + hex8(target);
            if (func_.section_index < static_funcs_.size()) {
                static_funcs_[func_.section_index].push_back(target);
            }
            return call_sequence([&] { gen_.emit_named_function_call(name); });
        }
        case CalleeKind::Ambiguous:
            // With lookup_all_jals set this outcome is expected for every such call, so the
            // message is left out.
            if (!context_.lookup_all_jals) {
                std::fprintf(
                    stderr,
                    "[Info] Ambiguous jal target 0x%08X in function %s, falling back to function lookup\n",
                    target, func_.name.c_str());
            }
            return call_sequence([&] { gen_.emit_function_call_lookup(target); });
        case CalleeKind::None:
            if (calls_manual_symbol(target)) {
                return call_sequence([&] {
                    gen_.emit_function_call_reference_symbol(context_, manual_symbol_section, 0, target);
                });
            }
            std::fprintf(stderr, "No function found for jal target: 0x%08X\n", target);
            return false;
        }
    }
    // From here on the callee is named by a symbol, and a jump can be relocated by the 26-bit type
    // alone.
    if (reloc.type != reloc_mips_26) {
        std::fprintf(stderr, "Unsupported reloc type %u on jal instruction in %s\n", unsigned{reloc.type},
                     func_.name.c_str());
        return false;
    }
    if (!context_.skip_jal_addend_check) {
        std::optional<uint32_t> symbol_offset;
        if (reloc.section == event_section && reloc.symbol_index < context_.event_symbols.size()) {
            symbol_offset = context_.event_symbols[reloc.symbol_index].section_offset;
        } else if (reloc.section == import_section && reloc.symbol_index < context_.import_symbols.size()) {
            symbol_offset = context_.import_symbols[reloc.symbol_index].section_offset;
        } else if (reloc.symbol_index < context_.reference_symbols.size()) {
            symbol_offset = context_.reference_symbols[reloc.symbol_index].section_offset;
        }
        // The call goes to the start of a symbol, so the relocation must point exactly there. A
        // symbol at offset 0x40 with a relocation to 0x48 is refused.
        if (!symbol_offset || *symbol_offset != reloc.target_offset) {
            std::fprintf(stderr, "Function %s uses a MIPS_R_26 addend, which is not supported yet\n",
                         func_.name.c_str());
            return false;
        }
    }
    return call_sequence([&] {
        gen_.emit_function_call_reference_symbol(context_, reloc.section, reloc.symbol_index,
                                                 reloc.target_offset);
    });
}

// Decides whether the slot can move ahead of the condition, which saves emitting it inside the
// taken branch. That is allowed if the slot writes nothing that the condition reads. For beq on
// registers 4 and 5, a slot that writes 6 may move, but one that writes 4 may not.
bool FunctionTranslator::delay_slot_runs_first(size_t i, const ConditionalBranchOp& op,
                                               const InstructionContext& fields, uint32_t target) const {
    // A likely branch must not run its slot when it is not taken. Linking branches and targets
    // outside the function go through handle_jal, which emits the slot itself, so moving it as
    // well would run it twice.
    if (op.likely || op.link || outside_function(target) || i + 1 >= instructions_.size()) {
        return false;
    }
    const Instruction& slot = instructions_[i + 1];
    // The same substitution as in process, so that the output register is judged by the operation
    // that is really emitted.
    const InstrId id = table_loads_.contains(slot.vram()) ? InstrId::addiu : slot.id();
    // Zero stands for a slot that writes no register, which is what stays in place for a store.
    OperandKind written = OperandKind::Zero;
    if (const BinaryOpEntry* binary = find_binary_op(id)) {
        written = binary->output;
    } else if (const UnaryOpEntry* unary = find_unary_op(id)) {
        written = unary->output;
    } else if (find_store_op(id) == nullptr) {
        return false; // a nop has nothing to move; anything else stays where the branch puts it
    }
    auto gpr = [](OperandKind kind, unsigned rs, unsigned rt, unsigned rd) -> int {
        return kind == OperandKind::Rs   ? static_cast<int>(rs)
               : kind == OperandKind::Rt ? static_cast<int>(rt)
               : kind == OperandKind::Rd ? static_cast<int>(rd)
                                         : -1;
    };
    const int written_gpr = gpr(written, slot.rs(), slot.rt(), slot.rd());
    for (const UnaryOperand& operand : {op.operand1, op.operand2}) {
        if (operand.operand == OperandKind::Fcc && written == OperandKind::Fcc) {
            return false;
        }
        const int read = gpr(operand.operand, fields.rs, fields.rt, fields.rd);
        // Strictly greater than zero excludes both -1, for an operand that is not a general
        // register, and register 0, which cannot change.
        if (read > 0 && read == written_gpr) {
            return false;
        }
    }
    return true;
}

// Emits the body of a condition block that the caller has opened and will close. A target that
// starts another function becomes a tail call, and a target inside this one becomes a goto.
bool FunctionTranslator::handle_conditional_branch(size_t i, uint32_t target, bool with_delay_slot) {
    if (outside_function(target)) {
        if (context_.functions_by_vram.contains(target)) {
            std::printf("Tail call in %s to 0x%08X\n", func_.name.c_str(), target);
            // handle_jal emits the slot here, which is correct because delay_slot_runs_first
            // refuses targets outside the function.
            if (!handle_jal(i, target, true)) {
                return false;
            }
            gen_.emit_return(context_, function_index_);
            return true;
        }
        // No instruction of this function carries the target, so there is nowhere for the branch to go.
        std::fprintf(stderr, "Function %s is branching outside of the function (to 0x%08X)\n",
                     func_.name.c_str(), target);
        return false;
    }
    if (with_delay_slot && !process_delay_slot(i)) {
        return false;
    }
    gen_.emit_goto(LabelId::branch(target));
    emit_pending_after_goto(i);
    return true;
}

// Translates one word, either in place or as the early copy of a delay slot. The special cases are
// asked first because some of them add output ahead of an operation that the tables then complete.
bool FunctionTranslator::process(size_t i, bool in_delay_slot) {
    const Instruction& in = instructions_[i];
    const uint32_t vram = in.vram();
    // A jump-table load becomes an addition of the same base and offset, so its register receives
    // the address of the table entry rather than the contents.
    InstrId id = table_loads_.contains(vram) ? InstrId::addiu : in.id();
    const AppliedReloc reloc = apply_reloc(i);

    bool handled = false;
    if (!process_special(i, id, reloc, handled)) {
        return false;
    }
    if (!handled) {
        // Gathers the raw fields once for the table rows, which name them by operand kind. Unused
        // fields are filled in too, and the row decides which ones count.
        InstructionContext fields;
        fields.rd = in.rd();
        fields.rs = in.rs();
        fields.rt = in.rt();
        fields.sa = in.sa();
        fields.fd = in.fd();
        fields.fs = in.fs();
        fields.ft = in.ft();
        fields.cop1_cs = in.fs();
        fields.imm16 = in.imm_s16();
        // Tagging needs both a symbol on this word and the request of the caller.
        fields.reloc_tag_as_reference = reloc.has_symbol && tag_reference_relocations_;
        fields.reloc_type = reloc.type;
        fields.reloc_section_index = reloc.section;
        fields.reloc_target_section_offset = reloc.target_offset;
        if (!process_table_driven(i, id, fields, handled)) {
            return false;
        }
    }
    if (!handled) {
        std::fprintf(stderr, "Unhandled instruction: %s\n", in.disassemble().c_str());
        return false;
    }
    // Placed after the slot's own code, so that a call that already ran the slot lands behind it.
    if (!in_delay_slot && call_delay_slot_[i]) {
        gen_.emit_label(LabelId::after(after_counter_));
    }
    return true;
}

// Handles instructions that need control flow or generator calls of their own. handled starts as
// true and is taken back for an instruction that the tables should translate, so a true result
// with handled false is no error.
bool FunctionTranslator::process_special(size_t i, InstrId id, const AppliedReloc& reloc, bool& handled) {
    const Instruction& in = instructions_[i];
    const uint32_t vram = in.vram();
    handled = true;
    // A jump through a register reads it before its delay slot runs; a delay slot that changes it
    // would need the old value kept aside, which compiled code never asks for.
    auto delay_slot_keeps = [&](unsigned reg) {
        if (i + 1 < instructions_.size()) {
            const Instruction& slot = instructions_[i + 1];
            if ((slot.writes_rd() && slot.rd() == reg) || (slot.writes_rt() && slot.rt() == reg)) {
                std::fprintf(stderr, "Function %s changes the jump register of 0x%08X in its delay slot\n",
                             func_.name.c_str(), vram);
                return false;
            }
        }
        return true;
    };
    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        uint32_t target = in.branch_target();
        // A sibling call to an import or a game function: the jump's relocation names the callee.
        if (id == InstrId::j && reloc.has_symbol && reloc.type == reloc_mips_26) {
            std::printf("[Info] Tail call in %s through a relocation\n", func_.name.c_str());
            if (!handle_jal(i, target, true)) {
                return false;
            }
            gen_.emit_return(context_, function_index_);
            return true;
        }
        // A jump to itself is an idle loop that waits for other threads. Its slot is not emitted
        // here but follows in place.
        if (target == vram) {
            gen_.emit_pause_self();
            return true;
        }
        if (outside_function(target)) {
            if (!context_.functions_by_vram.contains(target) && !calls_manual_symbol(target)) {
                std::fprintf(stderr, "Unhandled branch in %s at 0x%08X to 0x%08X\n", func_.name.c_str(), vram,
                             target);
                return false;
            }
            std::printf("[Info] Tail call in %s to 0x%08X\n", func_.name.c_str(), target);
            if (!handle_jal(i, target, true)) {
                return false;
            }
            gen_.emit_return(context_, function_index_);
            return true;
        }
        // Within the function the jump is the slot followed by a goto.
        if (!process_delay_slot(i)) {
            return false;
        }
        gen_.emit_goto(LabelId::branch(target));
        emit_pending_after_goto(i);
        return true;
    }
    case InstrId::jal:
        return handle_jal(i, in.branch_target(), false);
    case InstrId::jr:
        // jr ra is a return and does not read the register in the output, so the slot may change
        // ra freely. A return in the last word is accepted without a slot, which
        // process_delay_slot would refuse.
        if (in.rs() == reg_ra && table_of_jr(vram) == nullptr) {
            if (i + 1 < instructions_.size() && !process_delay_slot(i)) {
                return false;
            }
            gen_.emit_return(context_, function_index_);
            return true;
        }
        if (!delay_slot_keeps(in.rs())) {
            return false;
        }
        if (const JumpTable* table = table_of_jr(vram)) {
            if (!process_delay_slot(i)) {
                return false;
            }
            gen_.emit_switch(context_, *table, static_cast<int>(in.rs()));
            // The case number is the position in the table, and several entries may share a label.
            for (size_t k = 0; k < table->entries.size(); k++) {
                gen_.emit_case(static_cast<int>(k), LabelId::branch(table->entries[k]));
            }
            gen_.emit_switch_error(vram, table->vram);
            gen_.emit_switch_close();
            return true;
        }
        // Neither a return nor a known table, so the register is taken to hold a function address:
        // run the slot, call through the register and return.
        std::printf("[Info] Indirect tail call in %s\n", func_.name.c_str());
        if (!process_delay_slot(i)) {
            return false;
        }
        gen_.emit_function_call_by_register(static_cast<int>(in.rs()));
        gen_.emit_return(context_, function_index_);
        return true;
    case InstrId::jalr:
        // Calls come back by returning from the emitted function, so a return address kept in
        // another register cannot be represented.
        if (in.rd() != reg_ra) {
            std::fprintf(stderr, "Invalid return address reg for jalr: f%u\n", in.rd());
            return false;
        }
        if (!delay_slot_keeps(in.rs())) {
            return false;
        }
        // Set before the slot is processed, as in handle_jal; the list has one element more than
        // there are instructions, so the last word is in range.
        call_delay_slot_[i + 1] = 1;
        if (!process_delay_slot(i)) {
            return false;
        }
        gen_.emit_function_call_by_register(static_cast<int>(in.rs()));
        emit_pending_after_goto(i);
        return true;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
        gen_.emit_muldiv(id, static_cast<int>(in.rs()), static_cast<int>(in.rt()));
        return true;
    case InstrId::add:
    case InstrId::addu:
        for (const JumpTable& table : jump_tables_) {
            // The addend is recorded ahead of the addition, which may overwrite its register.
            // process_table_driven then emits the sum as for any other add.
            if (table.addu_vram == vram) {
                gen_.emit_jump_table_addend(table, static_cast<int>(table.addend_reg));
            }
        }
        handled = false; // the addition itself comes from the tables
        return true;
    case InstrId::syscall:
        gen_.emit_syscall(vram);
        // A syscall ends the function in the output, whereas break below carries on with the next
        // word.
        gen_.emit_return(context_, function_index_);
        return true;
    case InstrId::break_:
        gen_.emit_do_break(vram);
        return true;
    case InstrId::nop:
        return true;
    case InstrId::mfc0:
    case InstrId::mtc0:
        if (in.rd() != cop0_status_register) {
            std::fprintf(stderr, "Unhandled cop0 register in %s: %u\n", id == InstrId::mfc0 ? "mfc0" : "mtc0",
                         in.rd());
            return false;
        }
        if (id == InstrId::mfc0) {
            gen_.emit_cop0_status_read(static_cast<int>(in.rt()));
        } else {
            gen_.emit_cop0_status_write(static_cast<int>(in.rt()));
        }
        return true;
    case InstrId::cfc1:
    case InstrId::ctc1:
        if (in.fs() != fp_control_status_register) {
            std::fprintf(stderr, "Invalid FP control register for %s: %u\n",
                         id == InstrId::cfc1 ? "cfc1" : "ctc1", in.fs());
            return false;
        }
        if (id == InstrId::cfc1) {
            gen_.emit_cop1_cs_read(static_cast<int>(in.rt()));
        } else {
            gen_.emit_cop1_cs_write(static_cast<int>(in.rt()));
        }
        return true;
    default:
        handled = false;
        return true;
    }
}

// Finds the row of the instruction and passes it to the generator with the fields, emitting the
// requested register checks first so that they run before the operation.
bool FunctionTranslator::process_table_driven(size_t i, InstrId id, const InstructionContext& fields,
                                              bool& handled) {
    handled = true;
    auto check_fr = [&](OperandKind kind) {
        if (is_float_operand(kind)) {
            gen_.emit_check_fr(static_cast<int>(float_register(kind, fields.fd, fields.fs, fields.ft)));
        }
    };
    auto check_nan = [&](OperandKind kind) {
        // The filter leaves integer views of float registers alone, since a NaN has no meaning for
        // them.
        if (is_single_or_double(kind)) {
            gen_.emit_check_nan(static_cast<int>(float_register(kind, fields.fd, fields.fs, fields.ft)),
                                is_double_operand(kind));
        }
    };
    if (const BinaryOpEntry* op = find_binary_op(id)) {
        if (op->check_fr) {
            check_fr(op->output);
            check_fr(op->operand1.operand);
            check_fr(op->operand2.operand);
        }
        if (op->check_nan) {
            check_nan(op->operand1.operand);
            check_nan(op->operand2.operand);
        }
        gen_.process_binary_op(*op, fields);
        return true;
    }
    if (const UnaryOpEntry* op = find_unary_op(id)) {
        if (op->check_fr) {
            check_fr(op->output);
            check_fr(op->input.operand);
        }
        if (op->check_nan) {
            check_nan(op->input.operand);
        }
        gen_.process_unary_op(*op, fields);
        return true;
    }
    if (const ConditionalBranchOp* op = find_conditional_branch_op(id)) {
        uint32_t target = instructions_[i].branch_target();
        // A delay slot that leaves the condition's operands alone runs once before the branch, for
        // both paths; the path that does not branch then skips it, as after a likely branch.
        const bool slot_first = delay_slot_runs_first(i, *op, fields, target);
        if (slot_first && !process_delay_slot(i)) {
            return false;
        }
        // Opens a block that has to be closed on success. A plain branch gives condition, slot,
        // goto, close, and the slot once more for the path that falls through. With slot_first it
        // is slot, condition, goto, close, and the second copy is skipped.
        gen_.emit_branch_condition(*op, fields);
        bool ok = op->link ? handle_jal(i, target, false) : handle_conditional_branch(i, target, !slot_first);
        if (!ok) {
            return false;
        }
        gen_.emit_branch_close();
        // In both cases the copy in place must not run on the path that falls through: a likely
        // branch cancels its slot, and a moved slot has already run.
        if (op->likely || slot_first) {
            skip_next_ = true;
        }
        return true;
    }
    if (const StoreOp* op = find_store_op(id)) {
        if (op->kind == StoreOpKind::SDC1) {
            gen_.emit_check_fr(static_cast<int>(fields.ft));
        }
        gen_.process_store_op(*op, fields);
        return true;
    }
    if (const ConditionalBranchOp* op = find_trap_op(id)) {
        // The trap call sits inside the condition block, and nothing is skipped afterwards because
        // a trap has no delay slot.
        gen_.emit_branch_condition(*op, fields);
        gen_.emit_do_trap(instructions_[i].vram());
        gen_.emit_branch_close();
        return true;
    }
    handled = false;
    return true;
}

} // namespace

void decode_function(const Function& func, std::vector<Instruction>& instructions) {
    // Cleared first, so that a caller can reuse one vector for many functions.
    instructions.clear();
    if (func.stub) {
        return; // translated as an empty body, whatever words it has
    }
    instructions.reserve(func.words.size());
    for (size_t i = 0; i < func.words.size(); i++) {
        // The words are stored with their bytes reversed: 0x0800E003 becomes 0x03E00008, which is
        // jr ra. Word i gets the address vram + 4 * i, which labels and relocations are matched
        // against.
        instructions.emplace_back(__builtin_bswap32(func.words[i]), func.vram + 4 * static_cast<uint32_t>(i),
                                  PseudoInstructions::translator());
    }
}

// Decodes the function and translates it in one go, for callers that do not keep the instructions.
// function_index must be valid in the context.
bool translate_function(Generator& generator, const TranslationContext& context, size_t function_index,
                        std::ostream& text, StaticFunctionLists& static_funcs,
                        bool tag_reference_relocations) {
    std::vector<Instruction> instructions;
    decode_function(context.functions[function_index], instructions);
    return translate_function(generator, context, function_index, instructions, text, static_funcs,
                              tag_reference_relocations);
}

// The instructions must come from decode_function for this same function, because label and
// relocation lists assume one instruction per word.
bool translate_function(Generator& generator, const TranslationContext& context, size_t function_index,
                        std::span<const Instruction> instructions, std::ostream& text,
                        StaticFunctionLists& static_funcs, bool tag_reference_relocations) {
    FunctionTranslator translator(generator, context, function_index, instructions, text, static_funcs,
                                  tag_reference_relocations);
    return translator.run();
}

} // namespace N64Zorvek
