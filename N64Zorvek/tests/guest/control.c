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

/* The same tail call through one of two tables, chosen by a branch: compiled for size, both
   paths meet before the one load and jump, so the table's address differs by path. */
static binary_op const reversed_operations[] = {op_nested, op_mix, op_mul, op_add};
static u32 __attribute__((noinline, optimize("Os"))) apply_either(u32 which, u32 index, u32 a, u32 b) {
    binary_op const* table = which & 1 ? operations : reversed_operations;
    return table[index % 4](a, b);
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

/* Three switches in a loop, with more live values than registers and calls in some cases: the
   compiler sets the tables' bases before the loop and keeps them in callee-saved registers, and
   places the loop's exit, which restores those registers, between the bases and a dispatch. */
static const u32 hoist_words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static u32 __attribute__((noinline)) hoist_mix(u32 a, u32 b, u32 c) {
    return a * 31u + (b ^ c);
}
static u32 __attribute__((noinline)) hoist_fold(u32 a, u32 b, u32 c) {
    return a * 7u - (b | c);
}
static u32 __attribute__((noinline)) hoisted_bases(u32 a, u32 b, u32 n) {
    u32 v0 = hoist_words[0] + a * 1u - b;
    u32 v1 = hoist_words[5] + a * 3u - b;
    u32 v2 = hoist_words[10] + a * 5u - b;
    u32 v3 = hoist_words[15] + a * 7u - b;
    u32 v4 = hoist_words[4] + a * 9u - b;
    u32 v5 = hoist_words[9] + a * 11u - b;
    u32 v6 = hoist_words[14] + a * 13u - b;
    u32 v7 = hoist_words[3] + a * 15u - b;
    u32 v8 = hoist_words[8] + a * 17u - b;
    for (u32 i = 0; i < (n & 7) + 6u; i++) {
        switch ((b >> (i & 7)) % 11u) {
        case 0:
            v7 += hoist_mix(v5, v5, i);
            break;
        case 1:
            v4 += hoist_mix(v5, v8, i);
            break;
        case 2:
            v6 += v5 * 54u ^ v7;
            break;
        case 3:
            v2 += hoist_fold(v4, v1, i);
            break;
        case 4:
            v2 += v0 * 58u ^ v7;
            break;
        case 5:
            v4 ^= v2 >> (i & 15);
            continue;
        case 6:
            v2 += v0 * 24u ^ v0;
            break;
        case 7:
            v8 += hoist_fold(v8, v2, i);
            break;
        case 8:
            v4 += v5 * 42u ^ v7;
            break;
        case 9:
            v4 += v1 * 11u ^ v3;
            break;
        case 10:
            v1 += v3 * 33u ^ v7;
            break;
        default:
            v4 ^= i + 72u;
        }
        switch ((b >> (i & 7)) % 12u) {
        case 0:
            v5 += v7 * 45u ^ v0;
            break;
        case 1:
            v7 += v7 * 65u ^ v4;
            break;
        case 2:
            v0 += v5 * 77u ^ v4;
            break;
        case 3:
            v7 += v2 * 58u ^ v3;
            break;
        case 4:
            v5 += v4 * 17u ^ v1;
            break;
        case 5:
            v1 += v1 * 33u ^ v4;
            break;
        case 6:
            v2 += hoist_fold(v8, v2, i);
            break;
        case 7:
            v8 += v4 * 76u ^ v2;
            break;
        case 8:
            v3 += v1 * 4u ^ v2;
            break;
        case 9:
            v5 += v7 * 10u ^ v3;
            break;
        case 10:
            v7 += v2 * 40u ^ v0;
            break;
        default:
            v8 ^= i + 23u;
        }
        switch ((v2 ^ i) % 12u) {
        case 0:
            v4 += v4 * 24u ^ v0;
            break;
        case 1:
            v2 += v6 * 58u ^ v0;
            break;
        case 2:
            v6 += v0 * 24u ^ v0;
            break;
        case 3:
            v4 += v6 * 68u ^ v3;
            break;
        case 4:
            v7 += v6 * 72u ^ v3;
            break;
        case 5:
            v3 += v5 * 4u ^ v0;
            break;
        case 6:
            v2 ^= v0 >> (i & 15);
            continue;
        case 7:
            v4 += v3 * 55u ^ v1;
            break;
        case 8:
            v0 += hoist_fold(v7, v5, i);
            break;
        case 9:
            v3 += v2 * 6u ^ v3;
            break;
        default:
            v4 ^= i + 20u;
        }
        v8 += v7 ^ v6 ^ v0 ^ v1;
    }
    return v0 ^ v1 ^ v2 ^ v3 ^ v4 ^ v5 ^ v6 ^ v7 ^ v8;
}

/* Three loops one after the other, each around a switch whose table's base is set before it: the
   tables lie one after the other, and only the range check before each dispatch tells where one
   ends (its cases are not those of the next). */
static u32 __attribute__((noinline)) consecutive_switches(u32 a, u32 b, u32 n) {
    u32 x = a * 7u ^ (b + 2u);
    u32 y = a * 19u ^ (b + 8u);
    u32 z = a * 49u ^ (b + 23u);
    for (u32 i = 0; i < (n & 3) + 4u; i++) {
        switch ((i ^ b) % 9u) {
        case 6:
            return b;
        case 7:
            x += b * y;
            break;
        }
    }
    for (u32 i = 0; i < (n & 3) + 1u; i++) {
        switch ((i ^ b) % 13u) {
        case 7:
            b += b;
            break;
        case 8:
            x += b;
            break;
        case 9:
            b += b * b;
            break;
        case 10:
            b ^= i;
            break;
        case 11:
            y += b * b;
            break;
        }
    }
    for (u32 i = 0; i < (n & 3) + 3u; i++) {
        switch ((i ^ x) % 11u) {
        case 5:
            b += b;
            break;
        case 6:
            b += y * b;
            break;
        case 7:
            z += b * b;
            break;
        case 8:
            b ^= i * 3u;
            break;
        case 9:
            b += b * b;
            break;
        }
    }
    return b ^ x ^ y ^ z;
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
        put32(r, apply_either(OPAQUE(i >> 2), OPAQUE(i), i * 104729u, i + 5));
    }
    put_float(r, scale(OPAQUE_F(1.0f), OPAQUE(12)));
    for (u32 seed = 0; seed < 4; seed++) {
        put32(r, crowded_loops(OPAQUE(seed * 0x9E3779B9u), OPAQUE(seed * 7 + 5)));
    }
    for (u32 k = 0; k < 6; k++) {
        put32(r, hoisted_bases(OPAQUE(k * 0x9E3779B9u), OPAQUE(k * 0x85EBCA6Bu + 3), OPAQUE(k)));
    }
    for (u32 k = 0; k < 12; k++) {
        put32(r, consecutive_switches(OPAQUE(k * 0x2545F491u), OPAQUE(k * 0x9E3779B9u + k), OPAQUE(k)));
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
