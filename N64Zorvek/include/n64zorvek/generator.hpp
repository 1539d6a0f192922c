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

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace N64Zorvek {

// A place inside a function that code jumps to: a branch or jump-table target, by its address; the
// end of a skipped delay slot and the return point after a call, by their count in the function.
struct LabelId {
    enum class Kind : uint8_t { Branch, Skip, After };
    Kind kind = Kind::Branch;
    uint32_t value = 0;

    static constexpr LabelId branch(uint32_t address) { return {Kind::Branch, address}; }
    static constexpr LabelId skip(uint32_t count) { return {Kind::Skip, count}; }
    static constexpr LabelId after(uint32_t count) { return {Kind::After, count}; }
    friend constexpr auto operator<=>(LabelId, LabelId) = default;
};

struct LabelIdHash {
    size_t operator()(LabelId label) const noexcept {
        return std::hash<uint64_t>{}(uint64_t{static_cast<uint8_t>(label.kind)} << 32 | label.value);
    }
};

// The label's name in generated code: "L_" and eight upper-case hexadecimal digits, "skip_N",
// "after_N".
std::string label_name(LabelId label);

class Generator {
public:
    virtual ~Generator() = default;

    // The operations, listed once for the base and every back end.
#define N64ZORVEK_GENERATOR_OPERATION(name, parameters) virtual void name parameters = 0;
#include "n64zorvek/generator_operations.inc"

    // False for a back end that drops comments: the translator then skips disassembling every
    // instruction when it renders no text of its own either.
    virtual bool wants_comments() const {
        return true;
    }
};

} // namespace N64Zorvek
