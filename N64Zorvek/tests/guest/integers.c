/* Integer arithmetic, shifts, comparisons, 32- and 64-bit multiply and divide. */
#include "results.h"

/* Runs ordered pairs from two tables of edge values, one 32-bit and one 64-bit, through the
   arithmetic operators and appends the results to r. Nothing is checked here: results carry no
   labels, so a value is known only by its position, and moving, adding or dropping a put shifts
   all that follow. Operands pass through OPAQUE so that the operations happen at run time. */
static const u32 values[] = {0,          1,          2,          7,          0x7FFFFFFF,
                             0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x12345678, 0x89ABCDEF,
                             0x0000FFFF, 0xFFFF0000, 1000000007};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

void test_integers(struct results* r) {
    for (unsigned i = 0; i < COUNT(values); i++) {
        u32 a = OPAQUE(values[i]);
        for (unsigned j = 0; j < COUNT(values); j++) {
            u32 b = OPAQUE(values[j]);
            put32(r, a + b);
            put32(r, a - b);
            put32(r, a & b);
            put32(r, a | b);
            put32(r, a ^ b);
            put32(r, ~(a | b));
            put32(r, (s32)a < (s32)b);
            put32(r, a < b);
            put32(r, a * b);
            put64(r, (u64)a * b);
            /* Signed and unsigned products differ in the high word: for a = b = 0xFFFFFFFF the
               line above gives 0xFFFFFFFE00000001, this one 1. */
            put64(r, (u64)((s64)(s32)a * (s32)b));
            if (b != 0) {
                put32(r, a / b);
                put32(r, a % b);
                /* The quotient 2147483648 does not fit in s32, so C leaves this pair undefined;
                   inline assembly covers it after the loop. */
                if (!(a == 0x80000000 && b == 0xFFFFFFFF)) {
                    put32(r, (u32)((s32)a / (s32)b));
                    put32(r, (u32)((s32)a % (s32)b));
                }
            }
            unsigned amount = b & 31;
            put32(r, a << amount);
            put32(r, a >> amount);
            put32(r, (u32)((s32)a >> amount));
        }
        /* Constant shifts and immediates. */
        put32(r, a << 1);
        put32(r, a << 2);
        put32(r, a << 3);
        put32(r, a << 7);
        put32(r, a >> 13);
        put32(r, (u32)((s32)a >> 31));
        put32(r, a + 0x7FFF);
        put32(r, a - 0x8000);
        put32(r, a & 0xF0F0);
        put32(r, a | 0x1234);
        put32(r, a ^ 0xFFFF);
        put32(r, (s32)a < -5);
        put32(r, a < 0xFFFFFFF0u);
        put32(r, a == 7);
    }
    /* The division trap case: the most negative value divided by -1. */
    s32 most_negative = OPAQUE((s32)0x80000000);
    s32 minus_one = OPAQUE(-1);
    s32 quotient, remainder;
    /* With $0 as destination the assembler emits the bare div, without added checks for zero or
       overflow; lo holds the quotient, hi the remainder. */
    __asm__ volatile("div $0, %2, %3\n\tmflo %0\n\tmfhi %1"
                     : "=r"(quotient), "=r"(remainder)
                     : "r"(most_negative), "r"(minus_one)
                     : "hi", "lo");
    put32(r, (u32)quotient);
    put32(r, (u32)remainder);

    static const u64 wide[] = {0,
                               1,
                               3,
                               0x100000000ull,
                               0xFFFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0x7FFFFFFFFFFFFFFFull,
                               0x123456789ABCDEF0ull,
                               1000000000000000003ull,
                               0xFFFFFFFF00000001ull};
    for (unsigned i = 0; i < COUNT(wide); i++) {
        u64 a = OPAQUE(wide[i]);
        for (unsigned j = 0; j < COUNT(wide); j++) {
            u64 b = OPAQUE(wide[j]);
            put64(r, a + b);
            put64(r, a - b);
            put64(r, a * b);
            /* For 0xFFFFFFFF00000001 and 0xFFFFFFFFFFFFFFFF the high words are equal, so the low
               words decide, compared unsigned even here: the result is 1. */
            put32(r, (s64)a < (s64)b);
            put32(r, a < b);
            put32(r, a == b);
            if (b != 0) {
                put64(r, a / b);
                put64(r, a % b);
                if (!(a == 0x8000000000000000ull && b == 0xFFFFFFFFFFFFFFFFull)) {
                    put64(r, (u64)((s64)a / (s64)b));
                    put64(r, (u64)((s64)a % (s64)b));
                }
            }
            /* Keeps the count within 0 to 63; 0x123456789ABCDEF0 gives 48, which carries bits
               across the word boundary. */
            unsigned amount = (unsigned)b & 63;
            put64(r, a << amount);
            put64(r, a >> amount);
            put64(r, (u64)((s64)a >> amount));
        }
    }
}
