/* Code linked at a fixed address that calls into the test cartridge's game code by place (cart_work,
   a call into the game that the ELF tool turns into a reference relocation) and two manual patch
   symbols, host functions at fixed addresses. */
#include "work.h"

u32 cart_work(u32 job) __attribute__((weak)); /* the game's: left undefined by the link */

/* The manual patch symbols' addresses, as the runtime's table lists them. */
__asm__(".globl manual_add_seven\n"
        ".set manual_add_seven, 0x8F000100\n"
        ".globl manual_scale\n"
        ".set manual_scale, 0x8F000200\n");
u32 manual_add_seven(u32 value);
u32 manual_scale(u32 value);

/* A tail call: the jump leaves the function for the host symbol. */
__attribute__((noinline)) u32 scale_through_jump(u32 value) {
    return manual_scale(value);
}

unsigned run_tests(unsigned char* out) {
    struct results r = {out};
    for (u32 i = 0; i < WORK_COUNT; i++) {
        put32(&r, cart_work(work_inputs[i]));
    }
    put32(&r, manual_add_seven(35));
    put32(&r, scale_through_jump(1000) + 1);
    return (unsigned)(r.at - out);
}
