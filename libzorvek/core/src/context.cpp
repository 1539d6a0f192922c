/*
 * Prepares the register context that guest code runs on and carries out its status register
 * accesses. The FR bit of cop0_status is mirrored in fr and f_odd_base, so the three have to
 * change together. Guest events with no way to continue, such as a break or a trap, print a
 * message and end the process with code 1.
 */
#include "zorvek/context.hpp"

#include "kavrin/error_handling.hpp"

#include <cstdio>
#include <cstring>

namespace zorvek {

void init_context(zorvek_context& ctx) {
    std::memset(&ctx, 0, sizeof(ctx));
    // Has to follow the memset, which would otherwise clear this pointer into the context itself.
    ctx.f_odd_base = reinterpret_cast<uint8_t*>(&ctx) + f_odd_base_offset_fr0;
}

} // namespace zorvek

void switch_error(const char* function, uint32_t jump_address, uint32_t table_address) {
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function,
                jump_address, table_address);
    kavrin::error_handling::end_process(1);
}

void do_break(uint32_t address) {
    std::printf("Encountered break at original vram 0x%08X\n", address);
    kavrin::error_handling::end_process(1);
}

void do_trap(uint32_t address) {
    std::printf("Encountered trap at original vram 0x%08X\n", address);
    kavrin::error_handling::end_process(1);
}

void cop0_status_write(zorvek_context* ctx, uint32_t value) {
    uint32_t changed = value ^ ctx->cop0_status;
    if (changed & zorvek::status_fr_bit) {
        ctx->fr = (value & zorvek::status_fr_bit) ? 1 : 0;
        // With FR clear the base is the fr0 offset, and with FR set it lies 4 bytes further on.
        ctx->f_odd_base = reinterpret_cast<uint8_t*>(ctx) + zorvek::f_odd_base_offset_fr0 + 4 * ctx->fr;
        changed &= ~zorvek::status_fr_bit;
    }
    // FR was removed from the mask above, so what is left are changes to other bits; rewriting
    // their current values passes.
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        kavrin::error_handling::end_process(1);
    }
    ctx->cop0_status = value;
}

int64_t cop0_status_read(zorvek_context* ctx) {
    // The cast makes bit 31 fill the upper half: 0x80000000 reads as 0xFFFFFFFF80000000.
    return static_cast<int32_t>(ctx->cop0_status);
}
