// The task glue: which microcode runs a task, what it finds in data memory when it starts, and
// the vector unit's reciprocal tables.
#include "dmem.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Replaced as a whole by set_rsp_callbacks and consulted at the start of each task.
RspCallbacks stored_callbacks;

uint16_t reciprocal_entries[rsp::reciprocal_table_size];
uint16_t inverse_sqrt_entries[rsp::reciprocal_table_size];

constexpr uint32_t data_segment_bytes = 0xF80;
constexpr uint32_t task_record_address = 0xFC0;

// The smallest b >= 2^17 with a * (b + 1)^2 >= 2^44: where counting b up from 2^17 while
// a * (b + 1)^2 < 2^44 stops.
uint64_t inverse_sqrt_bound(uint64_t a) {
    constexpr uint64_t limit = uint64_t{1} << 44;
    // The floating-point root is only a first guess; starting two below it and stepping in exact
    // integers keeps rounding out of the table. For a = 512 the guess 185363 is lowered to 185361,
    // and the loop climbs back to 185363 because 512 × 185364² reaches 2^44.
    uint64_t b = static_cast<uint64_t>(std::sqrt(static_cast<double>(limit) / static_cast<double>(a)));
    b = b > 2 ? b - 2 : 0;
    while (a * (b + 1) * (b + 1) < limit) {
        ++b;
    }
    // Walks back down in case the guess was still too high, so that b is the smallest match.
    while (b > 0 && a * b * b >= limit) {
        --b;
    }
    return std::max<uint64_t>(b, uint64_t{1} << 17);
}

} // namespace

namespace zorvek {

void set_rsp_callbacks(const RspCallbacks& callbacks) {
    stored_callbacks = callbacks;
}

} // namespace zorvek

namespace rsp {

const uint16_t* reciprocal_table() {
    return reciprocal_entries;
}
const uint16_t* inverse_sqrt_table() {
    return inverse_sqrt_entries;
}

} // namespace rsp

void rsp_init() {
    // The formula below would give 2^17 for entry 0, which the 16-bit cast would turn into 0.
    reciprocal_entries[0] = 0xFFFF;
    for (uint64_t i = 1; i < rsp::reciprocal_table_size; ++i) {
        // For i = 1, 2^34 / 513 is 33489023; adding 1 and shifting gives 0x1FF00, and the cast
        // drops bit 16 to leave 0xFF00.
        reciprocal_entries[i] = static_cast<uint16_t>((((uint64_t{1} << 34) / (512 + i)) + 1) >> 8);
    }
    for (uint64_t i = 0; i < rsp::reciprocal_table_size; ++i) {
        // Odd entries halve the operand, so two curves are interleaved: i = 0 uses 512 and i = 1
        // uses 256.
        const uint64_t a = (512 + i) >> (i & 1);
        // Bit 16 is dropped here too: 185363 >> 1 is 0x16A09, stored as 0x6A09.
        inverse_sqrt_entries[i] = static_cast<uint16_t>(inverse_sqrt_bound(a) >> 1);
    }
}

bool rsp_run_task(uint8_t* rdram, const OSTask* task) {
    RspUcodeFunc* microcode =
        stored_callbacks.get_rsp_microcode ? stored_callbacks.get_rsp_microcode(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }
    // Reads the task as consecutive 32-bit words from its type field on; write_u32 keeps each
    // value intact for the microcode's big-endian view.
    const uint32_t* words = &task->type;
    for (uint32_t i = 0; i < sizeof(OSTask) / 4; ++i) {
        rsp::write_u32(task_record_address + 4 * i, words[i]);
    }
    // Fills 0 to 0xF7F, below the task record, so the record survives; both must be in place
    // before the microcode starts.
    rsp::dma_to_dmem(rdram, 0, task->ucode_data, data_segment_bytes);
    const RspExitReason reason = microcode(rdram, task->ucode);
    if (reason == RspExitReason::Finished) {
        return true;
    }
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type,
                 static_cast<int>(reason));
    return false;
}
