/* A Linux system call of the user-mode MIPS emulator (o32: number in v0, arguments in a0-a2).
   Only start-up code that runs under the emulator uses it. */
#pragma once

static long system_call(long number, long a0, long a1, long a2) {
    register long v0 __asm__("v0") = number;
    register long r4 __asm__("a0") = a0;
    register long r5 __asm__("a1") = a1;
    register long r6 __asm__("a2") = a2;
    register long r7 __asm__("a3");
    __asm__ volatile("syscall"
                     : "+r"(v0), "=r"(r7)
                     : "r"(r4), "r"(r5), "r"(r6)
                     : "memory", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "hi", "lo");
    return v0;
}
