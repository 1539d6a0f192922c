// Prologues, epilogues and unwind information of the generated functions.
#pragma once

#include "host_registers.hpp"

#include <cstdint>
#include <vector>

namespace N64Zorvek::live {

using namespace asmjit;
using x86::CondCode;

// The saving of registers is known only when the body has been generated, so prologues and
// epilogues are written into space reserved for the largest ones. They are encoded here directly:
// push and pop of rbp or r13-r15 (REX.B for the latter), add and sub of an 8-bit size to rsp, ret,
// and the zeroing of the frame slots (HI, LO and the FP condition start at zero, as in every back
// end, so that a read before any write gives the same result).
constexpr size_t max_prologue_size = 7 + 4 + 2 + 3 * 5;

constexpr size_t max_epilogue_size = 4 + 7 + 1;

// The thunk's frame: rbx and r12 pushed, 8 bytes of padding, then the call of the body.
constexpr int32_t thunk_cfa_offset = 8 + 16 + 8;

// The code ranges of a finished function, as offsets into the code, for its unwind information.
struct FunctionRanges {
    size_t thunk_start = 0;
    size_t body_start = 0; // the thunk ends here
    size_t end = 0;
    Frame frame;
};

std::vector<uint8_t> prologue_bytes(const Frame& frame);

std::vector<uint8_t> epilogue_bytes(const Frame& frame);

// Unwind information for a block of generated functions at `code_start`: one frame description
// for each thunk and one for each body, as the frame stands after its prologue (calls, the only
// places an exception can come from, happen only there).
std::vector<uint8_t> unwind_info(uint64_t code_start, const std::vector<FunctionRanges>& functions);

} // namespace N64Zorvek::live
