/* The emulator run of the benchmark kernels: one kernel a number of times, its results to stdout. */
#include "system_call.h"

typedef unsigned int u32;

u32 bench_crc32(u32* buffer);
u32 bench_heap_sort(u32* buffer);
u32 bench_matrix_multiply(u32* buffer);
u32 bench_recursive_calls(u32* buffer);
u32 bench_object_update(u32* buffer);
u32 bench_interpreter(u32* buffer);

/* Page-aligned, so the kernels never write to a page that holds code (the emulator would then
   drop its translations of that page). */
static u32 buffer[(16 << 20) / 4] __attribute__((aligned(65536)));

void run_kernel(const char* choice) {
    u32 (*const kernels[])(u32*) = {bench_crc32,           bench_heap_sort,     bench_matrix_multiply,
                                    bench_recursive_calls, bench_object_update, bench_interpreter};
    u32 (*kernel)(u32*) = kernels[(u32)(choice[0] - '0') % (sizeof kernels / sizeof kernels[0])];
    u32 runs = choice[1] == 'x' ? 0 : 1u << ((choice[1] - '0') & 15);
    u32 words = 0;
    for (u32 i = 0; i < runs; i++) {
        words = kernel(buffer);
    }
    system_call(4004, 1, (long)buffer, 4 * words); /* write */
    system_call(4001, 0, 0, 0);                    /* exit */
}
