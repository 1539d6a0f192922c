/* Switch statements that become jump tables, recursion, calls through function pointers, likely
   branches and tail calls. */
#include "results.h"

static u32 __attribute__((noinline)) classify(u32 value, u32 acc) {
    switch (value) {
    case 0:
        return acc * 3 + 1;
    case 1:
        return acc ^ 0x5A5A;
    case 2:
        return acc + value * 17;
    case 3:
        return acc << 3;
    case 4:
        return acc - 99;
    case 5:
        return (acc >> 2) | 0x80000000u;
    case 6:
        return acc * acc;
    case 7:
        return ~acc;
    case 9:
        return acc + 0x1234567;
    default:
        return acc + 1;
    }
}

static u32 __attribute__((noinline)) step_machine(u32 state, u32 input) {
    u32 out = state;
    for (u32 i = 0; i < 8; i++) {
        switch ((state + i + input) % 12) {
        case 0:
            out += 5;
            break;
        case 1:
            out ^= out << 7;
            break;
        case 2:
            out -= 3 * i;
            break;
        case 3:
            out = out * 2654435761u;
            break;
        case 4:
            out |= i << 9;
            break;
        case 5:
            out &= ~(1u << i);
            break;
        case 6:
            out += classify(i, out);
            break;
        case 7:
            out = (out >> 5) | (out << 27);
            break;
        case 8:
            out ^= 0xDEADBEEF;
            break;
        case 9:
            out += input;
            break;
        case 10:
            out -= out >> 3;
            break;
        default:
            out = out + 1;
            break;
        }
    }
    return out;
}

static u32 __attribute__((noinline)) fib(u32 n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static u32 __attribute__((noinline)) ackermann(u32 m, u32 n) {
    if (m == 0) {
        return n + 1;
    }
    if (n == 0) {
        return ackermann(m - 1, 1);
    }
    return ackermann(m - 1, ackermann(m, n - 1));
}

static s64 __attribute__((noinline)) sum_down(s64 n, s64 acc) {
    if (n <= 0) {
        return acc;
    }
    return sum_down(n - 1, acc + n * n); /* a sibling call */
}

static u32 op_add(u32 a, u32 b) {
    return a + b;
}
static u32 op_mul(u32 a, u32 b) {
    return a * b;
}
static u32 op_mix(u32 a, u32 b) {
    return (a ^ b) * 31 + (a >> 3);
}
static u32 __attribute__((noinline)) op_nested(u32 a, u32 b) {
    return op_mix(a, b) + classify(a & 7, b);
}

typedef u32 (*binary_op)(u32, u32);
static binary_op const operations[] = {op_add, op_mul, op_mix, op_nested};

static u32 __attribute__((noinline)) apply(binary_op op, u32 a, u32 b) {
    return op(a, b); /* a tail call through a register */
}

/* A tail call through a table of functions: the same lui, addu and lw as a jump table's. */
static u32 __attribute__((noinline)) apply_indexed(u32 index, u32 a, u32 b) {
    return operations[index % 4](a, b);
}

static float __attribute__((noinline)) scale(float value, int times) {
    float out = value;
    for (int i = 0; i < times; i++) {
        out = out * 1.5f - 0.25f;
    }
    return out;
}

/* Nested loops that keep more values live than there are host registers to hold them, with calls
   and a jump table on some of their paths. */
static u32 __attribute__((noinline)) crowded_loops(u32 seed, u32 n) {
    u32 a = seed, b = seed * 3, c = seed ^ 0x55, d = 1, e = 2, f = 3, g = 4, h = 5, k = 6;
    for (u32 i = 0; i < n; i++) {
        for (u32 j = 0; j < 3; j++) {
            a += b ^ j;
            b = (b << 1) | (c >> 31);
            c -= d * i;
            d ^= e + j;
            e += f;
            f = (f >> 1) + g;
            g -= h;
            h += k ^ a;
            k = k * 5 + 1;
        }
        if (a & 1) {
            b += classify(i % 10, a);
        } else {
            c ^= fib(i % 8);
        }
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ k;
}

void test_control(struct results* r) {
    u32 acc = 1;
    for (u32 i = 0; i < 24; i++) {
        acc = classify(OPAQUE(i % 11), acc);
        put32(r, acc);
    }
    u32 state = 7;
    for (u32 i = 0; i < 40; i++) {
        state = step_machine(state, OPAQUE(i));
        put32(r, state);
    }
    for (u32 n = 0; n < 20; n++) {
        put32(r, fib(OPAQUE(n)));
    }
    put32(r, ackermann(OPAQUE(2u), OPAQUE(3u)));
    put64(r, (u64)sum_down(OPAQUE(300), 0));
    for (u32 i = 0; i < 16; i++) {
        put32(r, apply(operations[OPAQUE(i) % 4], i * 1000003u, i + 77));
        put32(r, apply_indexed(OPAQUE(i), i * 7919u, i ^ 0x1234));
    }
    put_float(r, scale(OPAQUE_F(1.0f), OPAQUE(12)));
    for (u32 seed = 0; seed < 4; seed++) {
        put32(r, crowded_loops(OPAQUE(seed * 0x9E3779B9u), OPAQUE(seed * 7 + 5)));
    }
}

unsigned run_tests(unsigned char* out) {
    struct results r = {out};
    test_integers(&r);
    test_memory(&r);
    test_floats(&r);
    test_control(&r);
    return (unsigned)(r.at - out);
}
