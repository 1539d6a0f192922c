/* Float and double arithmetic, compares, and conversions under each rounding mode. */
#include "results.h"

/* Works on true arrays only: on a pointer, sizeof gives the pointer's size and the count comes out
   wrong. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Writes the whole of FCSR, so the enable bits and sticky flags are cleared along with the change
   of mode. The mode must be 0 to 3: nearest, toward zero, up, down. */
static void set_rounding(u32 mode) {
    __asm__ volatile("ctc1 %0, $31" : : "r"(mode));
}
/* The same register holds flags and cause bits left by earlier arithmetic, so everything but the
   two rounding bits is masked off. */
static u32 get_rounding(void) {
    u32 fcsr;
    __asm__ volatile("cfc1 %0, $31" : "=r"(fcsr));
    return fcsr & 3;
}

/* The converted word is moved out of $f0 as raw bits; naming $f0 as clobbered keeps the compiler
   from holding a live value there. The asm must stay volatile: the compiler sees no dependence on
   FCSR and could otherwise reuse a result from another rounding mode or move the conversion across
   the ctc1. */
#define CONVERT(name, instruction, type, constraint)                                                         \
    static s32 name(type value) {                                                                            \
        s32 out;                                                                                             \
        __asm__ volatile(instruction " $f0, %1\n\tmfc1 %0, $f0" : "=r"(out) : constraint(value) : "$f0");    \
        return out;                                                                                          \
    }
CONVERT(cvt_w_s, "cvt.w.s", float, "f")
CONVERT(round_w_s, "round.w.s", float, "f")
CONVERT(trunc_w_s, "trunc.w.s", float, "f")
CONVERT(ceil_w_s, "ceil.w.s", float, "f")
CONVERT(floor_w_s, "floor.w.s", float, "f")
CONVERT(cvt_w_d, "cvt.w.d", double, "f")
CONVERT(round_w_d, "round.w.d", double, "f")
CONVERT(trunc_w_d, "trunc.w.d", double, "f")
CONVERT(ceil_w_d, "ceil.w.d", double, "f")
CONVERT(floor_w_d, "floor.w.d", double, "f")

static const float singles[] = {0.0f,        1.0f,          -1.0f,          0.5f,    -0.5f, 1.5f,
                                2.5f,        -2.5f,         3.5f,           0.1f,    1e10f, -1e10f,
                                3.14159265f, 2147483520.0f, -2147483648.0f, 1.0e-3f, 7.75f};
/* Several values sit at the edge of the signed word, where the direction decides whether the
   result fits: 2147483647.5 truncates to 2147483647 but its ceiling, 2147483648, is out of range.
   Likewise -2147483648.5 truncates to the lowest word, while its floor falls below it. */
static const double doubles[] = {0.0,
                                 1.0,
                                 -1.0,
                                 0.5,
                                 -0.5,
                                 1.5,
                                 2.5,
                                 -2.5,
                                 3.5,
                                 0.1,
                                 1e10,
                                 -1e10,
                                 3.14159265358979,
                                 2147483647.0,
                                 2147483647.5,
                                 -2147483648.5,
                                 4503599627370497.0,
                                 -7.25,
                                 1e300};

/* NaNs (both quiet-bit conventions), infinities and values outside the integer range, for the
   conversions only: they have one defined result. */
static const u32 special_singles[] = {
    0x7FBFFFFF, 0x7FC00000, 0xFFFFFFFF, 0x7F800000, 0xFF800000, 0x4F32D05E /* 3e9 */, 0xCF32D05E /* -3e9 */,
    0x4F000000, 0xCF000000};
/* Written as bit patterns because a NaN made by the compiler would follow only its own quiet-bit
   convention. */
static const u64 special_doubles[] = {0x7FF7FFFFFFFFFFFFull,
                                      0x7FF8000000000000ull,
                                      0x7FF0000000000000ull,
                                      0xFFF0000000000000ull,
                                      0x41E0000000000000ull /* 2^31 */,
                                      0xC1E0000000200000ull /* -2^31 - 1 */,
                                      0x43E0000000000000ull /* 2^63 */};

/* Appends five words in a fixed order. With mode 0, 2.5 gives 2, 2, 2, 3, 2 (the tie goes to even)
   and -2.5 gives -2, -2, -2, -2, -3. */
static void put_conversions_s(struct results* r, float value) {
    put32(r, (u32)cvt_w_s(value));
    put32(r, (u32)round_w_s(value));
    put32(r, (u32)trunc_w_s(value));
    put32(r, (u32)ceil_w_s(value));
    put32(r, (u32)floor_w_s(value));
}

static void put_conversions_d(struct results* r, double value) {
    put32(r, (u32)cvt_w_d(value));
    put32(r, (u32)round_w_d(value));
    put32(r, (u32)trunc_w_d(value));
    put32(r, (u32)ceil_w_d(value));
    put32(r, (u32)floor_w_d(value));
}

/* None of the finite values here has a fraction, so the results do not depend on the rounding mode
   in force on entry. */
static void test_special_conversions(struct results* r) {
    for (unsigned i = 0; i < COUNT(special_singles); i++) {
        /* The union carries the bits over unchanged; a cast would convert the number, turning
           0x7FC00000 into 2143289344.0 instead of a NaN. */
        union {
            u32 u;
            float f;
        } bits = {OPAQUE(special_singles[i])};
        put_conversions_s(r, bits.f);
    }
    for (unsigned i = 0; i < COUNT(special_doubles); i++) {
        union {
            u64 u;
            double d;
        } bits = {OPAQUE(special_doubles[i])};
        put_conversions_d(r, bits.d);
    }
}

/* The four operations and the five ordered compares of every pair of values. */
#define PUT_PAIRS(r, values, type, put)                                                                      \
    for (unsigned i = 0; i < COUNT(values); i++) {                                                           \
        type a = OPAQUE_F(values[i]);                                                                        \
        for (unsigned j = 0; j < COUNT(values); j++) {                                                       \
            type b = OPAQUE_F(values[j]);                                                                    \
            put(r, a + b);                                                                                   \
            put(r, a - b);                                                                                   \
            put(r, a* b);                                                                                    \
            if (b != 0) {                                                                                    \
                put(r, a / b);                                                                               \
            }                                                                                                \
            put32(r, (a < b) | (a <= b) << 1 | (a == b) << 2 | (a > b) << 3 | (a >= b) << 4);                \
        }                                                                                                    \
    }

void test_floats(struct results* r) {
    test_special_conversions(r);
    /* The lists hold no NaN, so the compare word takes one of three values: 3 for less, 22 for
       equal, 24 for greater. A zero divisor skips the quotient, so those pairs append one result
       fewer. */
    PUT_PAIRS(r, singles, float, put_float);
    PUT_PAIRS(r, doubles, double, put_double);
    for (unsigned i = 0; i < COUNT(singles); i++) {
        float a = OPAQUE_F(singles[i]);
        put_float(r, -a);
        put_float(r, a < 0 ? -a : a);
        put_double(r, (double)a);
        put32(r, (u32)(s32)a);
        /* The subtraction wraps in unsigned arithmetic and the cast makes it negative for the
           first five indices: i = 0 gives -5000000, i = 5 gives 1172835. */
        put_float(r, (float)OPAQUE((s32)(i * 1234567 - 5000000)));
    }
    for (unsigned i = 0; i < COUNT(doubles); i++) {
        double a = OPAQUE_F(doubles[i]);
        put_double(r, -a);
        put_float(r, (float)a);
        /* The product wraps at 32 bits, giving both signs: i = 3 makes 2962962963, which is
           -1332004333 as a signed word. */
        put_double(r, (double)OPAQUE((s32)(i * 987654321)));
    }
    /* Square roots through the instruction itself. */
    for (unsigned i = 0; i < COUNT(singles); i++) {
        /* The sign is dropped first, so neither root below gets a negative operand. */
        float a = OPAQUE_F(singles[i] < 0 ? -singles[i] : singles[i]);
        float root;
        __asm__("sqrt.s %0, %1" : "=f"(root) : "f"(a));
        put_float(r, root);
        double wide = OPAQUE_F((double)a * 3.0);
        double wide_root;
        __asm__("sqrt.d %0, %1" : "=f"(wide_root) : "f"(wide));
        put_double(r, wide_root);
    }
    /* Conversions under each rounding mode; cvt follows the mode, the others do not. */
    for (u32 mode = 0; mode < 4; mode++) {
        /* The mode shows in cvt: 0.5 becomes 0, 0, 1, 0 over modes 0 to 3, and -0.5 becomes 0, 0,
           0, -1. */
        set_rounding(mode);
        put32(r, get_rounding());
        for (unsigned i = 0; i < COUNT(singles); i++) {
            float a = OPAQUE_F(singles[i]);
            put_conversions_s(r, a);
            put_float(r, a * OPAQUE_F(1.1f) + OPAQUE_F(0.3f));
        }
        for (unsigned i = 0; i < COUNT(doubles); i++) {
            double a = OPAQUE_F(doubles[i]);
            put_conversions_d(r, a);
            put_double(r, a / OPAQUE_F(3.0));
            /* Narrowing rounds by the mode too: for 1e300 it overflows to infinity in modes 0 and
               2, but stops at the largest finite float in modes 1 and 3. */
            put_float(r, (float)(a * OPAQUE_F(1.0000001)));
        }
    }
    /* Without this, mode 3 would stay in force for test_control, which run_tests calls next and
       whose scale does float arithmetic. */
    set_rounding(0);
}
