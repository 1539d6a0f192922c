/* Benchmark kernels, compiled for the console CPU (translated live, and run under the user-mode
   emulator) and for the host at -O2. Each takes a work buffer of at least 16 MiB, leaves its results
   at the start of the buffer and returns how many 32-bit words of results it wrote. Freestanding
   C: no library calls. */
typedef unsigned int u32;

static u32 next_random(u32* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

/* CRC-32 (reflected, polynomial 0xEDB88320) of 8 MiB of pseudo-random bytes. */
u32 bench_crc32(u32* buffer) {
    enum { bytes = 8 << 20 };
    u32* table = buffer + 16;
    unsigned char* data = (unsigned char*)(table + 256);
    u32 state = 1;
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    for (u32 i = 0; i < bytes; i++) {
        data[i] = (unsigned char)(next_random(&state) >> 24);
    }
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < bytes; i++) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    buffer[0] = crc ^ 0xFFFFFFFFu;
    return 1;
}

static void sift_down(int* a, u32 start, u32 end) {
    u32 root = start;
    while (2 * root + 1 <= end) {
        u32 child = 2 * root + 1;
        u32 swap = root;
        if (a[swap] < a[child]) {
            swap = child;
        }
        if (child + 1 <= end && a[swap] < a[child + 1]) {
            swap = child + 1;
        }
        if (swap == root) {
            return;
        }
        int t = a[root];
        a[root] = a[swap];
        a[swap] = t;
        root = swap;
    }
}

/* Heap sort of 200,000 pseudo-random integers; results: a checksum of the sorted order and its
   first and last elements. */
u32 bench_heap_sort(u32* buffer) {
    enum { count = 200000 };
    int* a = (int*)(buffer + 16);
    u32 state = 7;
    for (u32 i = 0; i < count; i++) {
        a[i] = (int)next_random(&state);
    }
    for (u32 start = count / 2; start-- > 0;) {
        sift_down(a, start, count - 1);
    }
    for (u32 end = count - 1; end > 0; end--) {
        int t = a[0];
        a[0] = a[end];
        a[end] = t;
        sift_down(a, 0, end - 1);
    }
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) {
        sum = sum * 31 + (u32)a[i];
    }
    buffer[0] = sum;
    buffer[1] = (u32)a[0];
    buffer[2] = (u32)a[count - 1];
    return 3;
}

/* C = A * B for 64x64 single-precision matrices; results: the bits of the first row of C and of
   the sum of all of C. */
u32 bench_matrix_multiply(u32* buffer) {
    enum { n = 64 };
    float* a = (float*)(buffer + 128);
    float* b = a + n * n;
    float* c = b + n * n;
    u32 state = 3;
    for (u32 i = 0; i < n * n; i++) {
        a[i] = (float)(int)(next_random(&state) >> 20) / 1024.0f;
        b[i] = (float)(int)(next_random(&state) >> 20) / 1024.0f;
    }
    for (u32 i = 0; i < n; i++) {
        for (u32 j = 0; j < n; j++) {
            float sum = 0.0f;
            for (u32 k = 0; k < n; k++) {
                sum += a[i * n + k] * b[k * n + j];
            }
            c[i * n + j] = sum;
        }
    }
    float total = 0.0f;
    for (u32 i = 0; i < n * n; i++) {
        total += c[i];
    }
    union {
        float f;
        u32 u;
    } bits;
    for (u32 j = 0; j < n; j++) {
        bits.f = c[j];
        buffer[j] = bits.u;
    }
    bits.f = total;
    buffer[n] = bits.u;
    return n + 1;
}

/* Call-heavy: the naive recursive Fibonacci number 27 (about 630,000 calls). */
static u32 __attribute__((noinline)) fib(u32 n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

u32 bench_recursive_calls(u32* buffer) {
    buffer[0] = fib(27);
    return 1;
}
