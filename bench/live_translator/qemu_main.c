/* The emulator run of the benchmark kernels: one kernel a number of times, its results to stdout. */
typedef unsigned int u32;

u32 bench_crc32(u32* buffer);
u32 bench_heap_sort(u32* buffer);
u32 bench_matrix_multiply(u32* buffer);
u32 bench_recursive_calls(u32* buffer);

/* Page-aligned, so the kernels never write to a page that holds code (the emulator would then
   drop its translations of that page). */
static u32 buffer[(16 << 20) / 4] __attribute__((aligned(65536)));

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

void run_kernel(const char* choice) {
    u32 (*const kernels[])(u32*) = {bench_crc32, bench_heap_sort, bench_matrix_multiply, bench_recursive_calls};
    u32 (*kernel)(u32*) = kernels[(choice[0] - '0') & 3];
    u32 runs = choice[1] == 'x' ? 0 : 1u << ((choice[1] - '0') & 15);
    u32 words = 0;
    for (u32 i = 0; i < runs; i++) {
        words = kernel(buffer);
    }
    system_call(4004, 1, (long)buffer, 4 * words); /* write */
    system_call(4001, 0, 0, 0);                    /* exit */
}
