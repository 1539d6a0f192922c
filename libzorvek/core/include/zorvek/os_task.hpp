// The console library's task record, as the game builds it in guest memory.
//
// A task hands work to the signal processor: graphics tasks carry a display list, audio tasks
// the audio microcode's command list. The record is sixteen 32-bit words in guest memory (host
// order, like every guest word); the OS layer, the audio microcode's glue and the renderer read
// it in place.
#pragma once

#include <cstddef>
#include <cstdint>

struct OSTask {
    uint32_t type;
    uint32_t flags;
    uint32_t ucode_boot;
    uint32_t ucode_boot_size;
    uint32_t ucode;
    uint32_t ucode_size;
    uint32_t ucode_data;
    uint32_t ucode_data_size;
    uint32_t dram_stack;
    uint32_t dram_stack_size;
    uint32_t output_buff;
    uint32_t output_buff_size;
    uint32_t data_ptr;
    uint32_t data_size;
    uint32_t yield_data_ptr;
    uint32_t yield_data_size;
};

static_assert(sizeof(OSTask) == 64);
static_assert(offsetof(OSTask, type) == 0x00);
static_assert(offsetof(OSTask, flags) == 0x04);
static_assert(offsetof(OSTask, ucode_boot) == 0x08);
static_assert(offsetof(OSTask, ucode_boot_size) == 0x0C);
static_assert(offsetof(OSTask, ucode) == 0x10);
static_assert(offsetof(OSTask, ucode_size) == 0x14);
static_assert(offsetof(OSTask, ucode_data) == 0x18);
static_assert(offsetof(OSTask, ucode_data_size) == 0x1C);
static_assert(offsetof(OSTask, dram_stack) == 0x20);
static_assert(offsetof(OSTask, dram_stack_size) == 0x24);
static_assert(offsetof(OSTask, output_buff) == 0x28);
static_assert(offsetof(OSTask, output_buff_size) == 0x2C);
static_assert(offsetof(OSTask, data_ptr) == 0x30);
static_assert(offsetof(OSTask, data_size) == 0x34);
static_assert(offsetof(OSTask, yield_data_ptr) == 0x38);
static_assert(offsetof(OSTask, yield_data_size) == 0x3C);

namespace zorvek {

// Task types the OS layer routes on: graphics tasks go to the graphics thread, all others to the
// signal-processor task thread.
inline constexpr uint32_t task_type_graphics = 1;
inline constexpr uint32_t task_type_audio = 2;

} // namespace zorvek
