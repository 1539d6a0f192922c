// The signal processor's task runner and the audio microcode it runs.
//
// Every task that is not a graphics task runs on the OS layer's "SP Task Thread" through
// rsp_run_task: the shell names the microcode function for the task (RspCallbacks), the glue
// loads the task's data segment and the task record into the process-wide 4 KiB data memory and
// calls the function. The only microcode function is aspMain, the console's audio microcode as
// host code. Data memory is kept from task to task and is used without locks: only the task
// thread may run tasks.
#pragma once

#include "zorvek/os_task.hpp"

#include <cstdint>

// How a microcode function ended.
enum class RspExitReason : uint32_t {
    Finished = 1,            // the command list is exhausted
    RanPastEnd = 2,          // control reached instruction memory 0x1F64, just past the code
    UnhandledJumpTarget = 3, // an indirect jump went where no code exists
};

// A microcode function: guest memory and the task's `ucode` address.
using RspUcodeFunc = RspExitReason(uint8_t* rdram, uint32_t ucode_addr);

// The shell's RSP callback group. Members may be null.
struct RspCallbacks {
    // The microcode function serving a task, or null when there is none.
    RspUcodeFunc* (*get_rsp_microcode)(const OSTask* task) = nullptr;
};

namespace zorvek {

// Stores the shell's group. Called once by the runtime start, before any task runs.
void set_rsp_callbacks(const RspCallbacks& callbacks);

} // namespace zorvek

// Fills the vector unit's reciprocal and inverse-square-root tables. Called by the OS layer's
// graphics thread at its start; any thread, no task may run meanwhile.
void rsp_init();

// Runs one task to completion on the calling thread (the SP Task Thread); true when the
// microcode finished normally. Messages on failure go to stderr.
bool rsp_run_task(uint8_t* rdram, const OSTask* task);

// The audio microcode.
RspExitReason aspMain(uint8_t* rdram, uint32_t ucode_addr);

namespace rsp {

inline constexpr uint32_t dmem_size = 0x1000;
inline constexpr uint32_t reciprocal_table_size = 512;

// The data memory as 1024 host-order words (byte address A at byte index A ^ 3).
uint32_t* dmem_words();
// Clears data memory; for tests and tools that need a known start.
void reset_dmem();
uint8_t dmem_read_u8(uint32_t address);
void dmem_write_u8(uint32_t address, uint8_t value);
// Big-endian halfword and word at any address (each byte wraps at 4096).
uint16_t dmem_read_u16(uint32_t address);
void dmem_write_u16(uint32_t address, uint16_t value);
uint32_t dmem_read_u32(uint32_t address);
void dmem_write_u32(uint32_t address, uint32_t value);

const uint16_t* reciprocal_table();
const uint16_t* inverse_sqrt_table();

} // namespace rsp
