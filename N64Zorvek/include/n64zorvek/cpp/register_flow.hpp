// Where a generated function's register locals meet the context: the flow of one function's
// statements, and for every place where control leaves it (a call, a return, a fatal exit) the
// registers written to the context before and read back after.
//
// Locals stand for the guest registers because guest stores never alias them, where stores may
// alias the context. The context still holds what the calling convention lets others see: at a
// call, a return or an exit, what a callee may read (arguments, sp, gp, ra, callee-saved registers)
// and a caller (results, callee-saved registers), and at a call whatever the caller reads after it
// that the callee may change. Only registers changed since the context last held them are written.
#pragma once

#include "n64zorvek/generator.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

// Bit n: general register n (1 to 31); bit 32 + n: floating-point slot n.
using RegisterSet = uint64_t;

constexpr RegisterSet gpr_bit(unsigned n) {
    return RegisterSet{1} << n;
}
constexpr RegisterSet fpr_bit(unsigned n) {
    return RegisterSet{1} << (32 + n);
}
constexpr RegisterSet gpr_range(unsigned first, unsigned last) {
    RegisterSet set = 0;
    for (unsigned n = first; n <= last; n++) {
        set |= gpr_bit(n);
    }
    return set;
}
constexpr RegisterSet fpr_range(unsigned first, unsigned last) {
    return gpr_range(first, last) << 32;
}

// The o32 calling convention over the context's registers. What a callee may read: a0 to a3, the
// callee-saved s0 to s8, gp, sp and ra; f12 to f15 and the callee-saved f20 to f31.
inline constexpr RegisterSet callee_reads =
    gpr_range(4, 7) | gpr_range(16, 23) | gpr_range(28, 31) | fpr_range(12, 15) | fpr_range(20, 31);
// What a callee may change: at, v0, v1, a0 to a3, t0 to t9, k0, k1 and ra; f0 to f19 and the odd
// slots above them, which only the even slots' pairs keep in the 32-bit register mode.
inline constexpr RegisterSet callee_changes = gpr_range(1, 15) | gpr_range(24, 27) | gpr_bit(31) |
                                              fpr_range(0, 19) | fpr_bit(21) | fpr_bit(23) | fpr_bit(25) |
                                              fpr_bit(27) | fpr_bit(29) | fpr_bit(31);
// What a caller may read after a return: v0, v1 and the callee-saved registers; f0 to f3 and f20 to
// f31.
inline constexpr RegisterSet caller_reads =
    gpr_range(2, 3) | gpr_range(16, 23) | gpr_range(28, 30) | fpr_range(0, 3) | fpr_range(20, 31);
// What the context holds as the code left it at every call, return and exit: what a callee or a
// caller may read. A debugger, a hook or a mod sees there what the code last wrote, its own or that
// of a callee, as where every register lives in the context.
inline constexpr RegisterSet shown_at_boundaries = caller_reads | callee_reads;

enum class StepKind : uint8_t {
    Plain,       // a statement or line that falls through
    Label,       // a label placed
    Goto,        // an unconditional jump to `label`
    CaseGoto,    // a jump table's entry: leads to `label` or, for the flow, on to the next entry
    TableJump,   // the jump through the table of the entries before it
    BranchOpen,  // the condition of a block that runs only when it holds
    BranchClose, // the end of that block
    Call,        // a statement that calls out and comes back
    Leave,       // a statement that calls out and never comes back
    Return,      // a return
};

struct Step {
    StepKind kind = StepKind::Plain;
    std::string text;
    LabelId label{};
    RegisterSet reads = 0;  // read by the statement (a call reads them before it calls)
    RegisterSet writes = 0; // written by it (a call's result after it returns), wholly or in part
    RegisterSet kills = 0;  // the part of `writes` that is written whole
    bool constant = false;  // what it writes is fixed by the statement alone
    // For a call: what the callee may change in the context, of what the convention lets it change.
    RegisterSet may_change = callee_changes;
    bool calls_itself = false; // a direct call of the function the step is in
};

// What a step exchanges with the context.
struct StepSync {
    RegisterSet store = 0; // written to the context before the step
    // After a call: what a later statement wants of what the context holds, as the callee left it or
    // as the caller left it there and the callee kept it; `reload` the part read right after the call.
    RegisterSet read_back = 0, reload = 0;
    RegisterSet store_after = 0; // written to the context on the way from the step into the label after it
    // Read from the context before the step first wants it: a value the entry or a call brought
    // (`load_brought` the part that some call brought).
    RegisterSet load = 0, load_brought = 0;
};

struct RegisterFlow {
    std::vector<StepSync> sync;    // one per step
    std::vector<RegisterSet> live; // per step: the registers whose local a later statement wants
    RegisterSet live_at_entry = 0;
    RegisterSet load_at_entry = 0; // the part of `live_at_entry` read from the context at entry
};

// The liveness of the registers over the function's steps (the first step is its entry), and
// from it and the registers that may differ from the context at each step, what each call, return
// and exit stores and reloads, and where each value the context brings in is read.
RegisterFlow plan_register_flow(const std::vector<Step>& steps);

} // namespace N64Zorvek::tools
