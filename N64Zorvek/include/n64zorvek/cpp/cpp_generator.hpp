// The C++ back end: writes one C++ function per guest function in the translated-code convention
// (void f(uint8_t* rdram, zorvek_context* ctx)). Every guest register, HI, LO and the FP condition
// flag are locals of each function, 32-bit ones for registers that only ever hold sign-extended 32-bit
// values there; at a call, a return or an exit the context holds what the calling convention lets the
// other side read (register_flow.hpp). It is a build tool for code linked at fixed
// addresses. A call to an import goes through the program's import table (`import_targets`, which the back
// end's caller defines and the program binds by name before it runs), a call to a game function or a manual
// patch symbol through its reference table (`reference_targets`, bound by place before it runs); a jump to
// itself is the OS layer's idle loop; an event fires through zorvek_trigger_event, the program's events being
// the base events in order. What needs a run-time linker (data relocations against other code), calls to
// addresses inside the code where no function starts, and syscall are refused with a message.
#pragma once

#include "n64zorvek/cpp/register_flow.hpp"
#include "n64zorvek/generator.hpp"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

// A C++ string literal of the bytes of `text`.
std::string quoted(const std::string& text);

// Written before the declaration and the definition of every translated function: each stays one
// out-of-line function of its own, aligned to 16 bytes, so the jump that redirects it (a mod's
// replacement, or the function translated again with hooks) is on the path of every call and the
// 16 bytes it may take are the function's own or padding.
inline constexpr const char* translated_function_attributes = "__attribute__((noinline, noipa, aligned(16)))";

// Forms of the output that tests compare: the reference form keeps every register in the context
// itself (each local is a reference to its slot), the simple form the exchanges must match; a
// recording output writes the context's registers that the other side may read at every call and
// return, in order, to the file the environment variable N64ZORVEK_BOUNDARY_LOG names.
struct CppGeneratorOptions {
    bool registers_in_context = false;
    bool record_boundaries = false;
};

// What a write leaves in a general register: a sign-extended 32-bit value whenever the registers of
// `inputs` hold one (always when there are none), or, when `wide`, possibly any 64-bit value.
struct ResultWidth {
    bool wide = false;
    RegisterSet inputs = 0;
};

// One function as the generator keeps it until the output is written, since what a call exchanges
// with the context depends on what its callee may change there. A register that only ever holds a
// sign-extended 32-bit value in a function is a 32-bit local there, extended only where a 64-bit use
// or the context needs it: the registers some write may leave otherwise, the writes that leave one
// exactly when their inputs hold one, and whether a write to HI or LO may leave a 64-bit value (bit 0
// of a write's inputs stands for them). A step that writes a register without a width noted for it
// makes that register a 64-bit local.
struct GeneratedFunction {
    size_t index = 0;
    std::vector<Step> steps;
    std::vector<std::pair<size_t, size_t>> direct_calls; // (step, callee's function index)
    RegisterSet wide_writes = 0;
    std::vector<std::pair<unsigned, RegisterSet>> dependent_writes;
    std::map<size_t, RegisterSet> noted_writes;
    // Statements with a cheaper form for when the registers they read are 32-bit locals, by step.
    struct NarrowForm {
        std::string text;
        RegisterSet inputs = 0;
    };
    std::map<size_t, NarrowForm> narrow_forms;
    // By step: the registers whose low words alone decide what the statement does with them.
    std::map<size_t, RegisterSet> low_word_reads;
    bool hi_lo_wide = false;
};

class CppGenerator final : public Generator {
public:
    // Function names are `prefix`, the export name when there is one, and the vram.
    CppGenerator(const TranslationContext& context, std::string prefix, CppGeneratorOptions options = {});

    // What the output needs before its functions: the recorder of a recording output.
    std::string preamble() const;

    // Whether every operation so far could be emitted.
    bool good() const { return !failed_; }
    const std::string& function_name(size_t index) const { return names_[index]; }
    // Definitions of the functions emitted so far.
    std::string body() const;
    // The (section, offset) of each entry of `reference_targets`, in the order the calls first met them.
    const std::vector<std::pair<uint16_t, uint32_t>>& references() const { return references_; }

#define N64ZORVEK_GENERATOR_OPERATION(name, parameters) void name parameters override;
#include "n64zorvek/generator_operations.inc"

private:
    void refuse(const std::string& what);
    std::string read(const UnaryOperand& operand, const InstructionContext& ctx) const;
    std::string read_operand(OperandKind kind, const InstructionContext& ctx) const;
    // The statement that stores `value` in the output, or empty when the output is register 0.
    std::string write(OperandKind kind, const InstructionContext& ctx, const std::string& value) const;
    // Records what a write of `kind` leaves in its register (see GeneratedFunction).
    void note_write(OperandKind kind, const InstructionContext& ctx, const ResultWidth& width);
    void note_write(unsigned reg, const ResultWidth& width);
    // Records that the statement about to be written reads the registers of `operands` only through
    // their low words.
    void note_low_word_reads(std::initializer_list<OperandKind> operands, const InstructionContext& ctx);
    bool refuse_relocation(const InstructionContext& ctx);
    void step(StepKind kind, const std::string& text, LabelId label = {});
    void line(const std::string& text) {
        step(StepKind::Plain, text);
    }
    // A statement that calls out of the function and returns.
    void call(const std::string& statement);
    // A statement that leaves the function (a return, or a call that does not come back).
    void leave(const std::string& statement);

    std::vector<std::string> names_;
    std::vector<std::pair<uint16_t, uint32_t>> references_;
    std::map<std::pair<uint16_t, uint32_t>, size_t> reference_index_;
    std::ostringstream out_; // what could not be translated
public:
    // What writing a function's locals and steps needs, worked out once for it.
    struct Layout;

private:
    Layout layout(const GeneratedFunction& function, const std::vector<Step>& steps, bool narrowing) const;
    // Steps [from, to), with each exchange with the context in its place.
    std::string render_steps(const Layout& layout, const std::vector<Step>& steps, size_t from,
                             size_t to) const;
    // The function's definition, and before it the twin that keeps every register whole if it has one.
    std::string render(const GeneratedFunction& function, const std::vector<Step>& steps) const;

    CppGeneratorOptions options_;
    GeneratedFunction current_; // until it ends
    std::vector<GeneratedFunction> ended_;
    std::string current_function_;
    std::set<LabelId> placed_labels_;
    std::set<LabelId> goto_targets_;
    bool condition_open_ = false;
    bool failed_ = false;
};

} // namespace N64Zorvek::tools
