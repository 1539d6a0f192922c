/* Models of the game's arithmetic: sine and cosine, the two-argument arctangent, square roots, and
   the approach of a float toward a target. */
#include "fake_game.h"

#define PI 3.14159265f
#define HALF_PI 1.57079633f
#define TWO_PI_HIGH 6.28125f
#define TWO_PI_LOW 1.93530717e-3f

/* The angle brought into [-pi, pi]; false when its turns are beyond single precision's integers,
   which have no fraction left to reduce. */
static int reduce_angle(f32 angle, f32* reduced) {
    f32 turns = angle * (1.0f / 6.28318531f);
    if (!(turns > -8388608.0f && turns < 8388608.0f)) {
        return 0;
    }
    s32 whole = (s32)(turns + (turns < 0.0f ? -0.5f : 0.5f));
    *reduced = (angle - (f32)whole * TWO_PI_HIGH) - (f32)whole * TWO_PI_LOW;
    return 1;
}

f32 game_80023090(f32 angle) {
    f32 x;
    if (!reduce_angle(angle, &x)) {
        return 0.0f;
    }
    if (x > HALF_PI) {
        x = PI - x;
    } else if (x < -HALF_PI) {
        x = -PI - x;
    }
    f32 x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6 +
                             x2 * (1.0f / 120 + x2 * (-1.0f / 5040 + x2 * (1.0f / 362880 - x2 / 39916800)))));
}

/* Its own series rather than the sine a quarter turn on, so that a turn of 0 gives exactly 1. */
f32 game_80023250(f32 angle) {
    f32 x;
    if (!reduce_angle(angle, &x)) {
        return 0.0f;
    }
    x = x < 0.0f ? -x : x;
    f32 sign = 1.0f;
    if (x > HALF_PI) {
        x = PI - x;
        sign = -1.0f;
    }
    f32 x2 = x * x;
    return sign *
           (1.0f +
            x2 * (-1.0f / 2 +
                  x2 * (1.0f / 24 +
                        x2 * (-1.0f / 720 + x2 * (1.0f / 40320 + x2 * (-1.0f / 3628800 + x2 / 479001600))))));
}

/* atan of t in [-1, 1], within 2e-8 (a polynomial in t squared). */
static f32 atan_unit(f32 t) {
    static const f32 terms[] = {-0.3333314528f, 0.1999355085f, -0.1420889944f, 0.1065626393f,
                                -0.0752896400f, 0.0429096138f, -0.0161657367f, 0.0028662257f};
    f32 t2 = t * t, sum = 0.0f;
    for (u32 i = sizeof terms / sizeof terms[0]; i-- != 0;) {
        sum = (sum + terms[i]) * t2;
    }
    return t * (1.0f + sum);
}

f32 game_80005100(f32 y, f32 x) {
    if (x == 0.0f && y == 0.0f) {
        return 0.0f;
    }
    f32 ax = x < 0.0f ? -x : x, ay = y < 0.0f ? -y : y;
    f32 angle = ay <= ax ? atan_unit(ay / ax) : HALF_PI - atan_unit(ax / ay);
    if (x < 0.0f) {
        angle = PI - angle;
    }
    return y < 0.0f ? -angle : angle;
}

f32 fake_sqrt(f32 value) {
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    f32 root = value > 1.0f ? value : 1.0f;
    for (u32 i = 0; i < 64; i++) {
        f32 next = 0.5f * (root + value / root);
        if (next >= root) {
            break;
        }
        root = next;
    }
    return root;
}

/* Moves the float a fraction of the way to the target, by at most `largest` and at least
   `smallest` a call; returns what remains, 0.0 once the target is reached. */
f32 game_8009BC2C(u32 address, f32 target, f32 fraction, f32 largest, f32 smallest) {
    f32 value = load_f32(address);
    f32 remaining = target - value;
    f32 step = remaining * fraction;
    step = step > largest ? largest : step < -largest ? -largest : step;
    if (step < smallest && step > -smallest) {
        step = remaining < 0.0f ? -smallest : smallest;
    }
    f32 distance = remaining < 0.0f ? -remaining : remaining;
    if ((step < 0.0f ? -step : step) >= distance) {
        store_f32(address, target);
        return 0.0f;
    }
    store_f32(address, value + step);
    return target - (value + step);
}

/* The float remainder of a by b, with a's sign; a quotient outside 32 bits (or by 0) leaves none. */
f32 game_80004E20(f32 a, f32 b) {
    f32 ratio = a / b;
    if (!(ratio > -2147483648.0f && ratio < 2147483648.0f)) {
        return 0.0f;
    }
    return a - (f32)(s32)ratio * b;
}

/* The game's seeded generator: three seeds, each a multiplicative generator of its own modulus, the
   sum of their fractions taken modulo 1. */
static u32 seeds[3] = {1, 1, 1};
static const u32 seed_factors[3] = {171, 172, 170};
static const u32 seed_moduli[3] = {30269, 30307, 30323};

void game_80004FC8(u32 first, u32 second, u32 third) {
    seeds[0] = first;
    seeds[1] = second;
    seeds[2] = third;
}

f32 game_80004FE8(void) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < 3; i++) {
        seeds[i] = seeds[i] * seed_factors[i] % seed_moduli[i];
        sum += (f32)(s32)seeds[i] / (f32)(s32)seed_moduli[i];
    }
    while (sum >= 1.0f) {
        sum -= 1.0f;
    }
    return sum;
}

/* The game's other generator, unseeded: a linear congruential one, 24 bits of it a draw. */
static u32 draws = 1;

f32 game_80004EB0(void) {
    draws = draws * 1103515245u + 12345u;
    return (f32)(s32)(draws >> 8) * (1.0f / 16777216.0f);
}
