/* Start-up of the reference run under the user-mode emulator: runs the tests into a buffer and
   writes the buffer to stdout. Only this file uses system calls; the translated run calls
   run_tests directly. */
unsigned run_tests(unsigned char* out);

static unsigned char buffer[65536] __attribute__((aligned(8)));

static long system_call(long number, long a0, long a1, long a2) {
    register long v0 __asm__("v0") = number;
    register long r4 __asm__("a0") = a0;
    register long r5 __asm__("a1") = a1;
    register long r6 __asm__("a2") = a2;
    register long r7 __asm__("a3");
    __asm__ volatile("syscall" : "+r"(v0), "=r"(r7) : "r"(r4), "r"(r5), "r"(r6) : "memory", "t0", "t1", "t2", "t3",
                     "t4", "t5", "t6", "t7", "t8", "t9", "hi", "lo");
    return v0;
}

__attribute__((section(".text.start"), noreturn)) void __start(void) {
    unsigned size = run_tests(buffer);
    system_call(4004, 1, (long)buffer, size); /* write */
    system_call(4001, 0, 0, 0);               /* exit */
    for (;;) {
    }
}
