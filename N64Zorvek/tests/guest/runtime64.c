/* The few compiler runtime routines the test programs need, in place of the cross compiler's
   libgcc (built for a newer instruction set): 64-bit division and remainder, and memory fills and
   copies the compiler may call for structure copies. */
typedef unsigned long long u64;
typedef long long s64;

static u64 divide_u64(u64 dividend, u64 divisor, u64* remainder) {
    u64 quotient = 0, rest = 0;
    if (divisor == 0) {
        *remainder = dividend;
        return ~0ull;
    }
    for (int bit = 63; bit >= 0; bit--) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1ull << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

u64 __udivdi3(u64 a, u64 b) {
    u64 rest;
    return divide_u64(a, b, &rest);
}

u64 __umoddi3(u64 a, u64 b) {
    u64 rest;
    divide_u64(a, b, &rest);
    return rest;
}

s64 __divdi3(s64 a, s64 b) {
    u64 rest;
    u64 quotient = divide_u64(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, &rest);
    return (a < 0) != (b < 0) ? -(s64)quotient : (s64)quotient;
}

s64 __moddi3(s64 a, s64 b) {
    u64 rest;
    divide_u64(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, &rest);
    return a < 0 ? -(s64)rest : (s64)rest;
}

void* memset(void* destination, int value, unsigned long size) {
    unsigned char* out = destination;
    while (size--) {
        *out++ = (unsigned char)value;
    }
    return destination;
}

void* memcpy(void* destination, const void* source, unsigned long size) {
    unsigned char* out = destination;
    const unsigned char* in = source;
    while (size--) {
        *out++ = *in++;
    }
    return destination;
}
