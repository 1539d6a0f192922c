// The fake game's models, translated, against the standard library, reference computations and
// hand-computed matrices: the arithmetic and the random generators, the matrix stack with the
// fixed-point matrix command it writes, the render set-up calls, and the formatted-output engine
// behind the patch set's zorvek_printf.
#include "harness/harness.hpp"
#include "harness/walker.hpp"

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <string>

namespace zorvek::patches::testing {
namespace {

// The section number that script() takes for 0x80023250 below; the console's native at 0x8F000000
// is scripted under native_section instead.
constexpr uint32_t main_section = 1;

// The answer is taken as the raw low word of floating-point register 0, with no numeric
// conversion, so the sine and cosine the rotation test builds its matrices from are bit for bit
// what the routine returned. The first of the two floats arrives in f12, as the record test
// checks.
float float_result(Harness& harness, uint32_t address, std::initializer_list<uint32_t> words,
                   std::pair<float, float> floats) {
    zorvek_context result = harness.call(address, words, floats);
    return std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(result, 0)));
}

// Routines whose first argument is an integer, such as a matrix address, take the floats after it
// in integer argument words, so these must be passed as bit patterns: bits(10) is 0x41200000,
// where a plain 10 would be read as a tiny denormal.
uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

TEST(FakeGame, SineCosineAndArctangentFollowTheStandardOnes) {
    Harness harness;
    // The range covers more than three full turns on each side of zero, so the reduction of large
    // and negative angles is tested too. Rounding that builds up in the angle does no harm, as
    // both sides get the same value.
    for (float angle = -20.0f; angle <= 20.0f; angle += 0.37f) {
        EXPECT_NEAR(float_result(harness, 0x80023090, {}, {angle, 0.0f}), std::sin(angle), 2e-6) << angle;
        EXPECT_NEAR(float_result(harness, 0x80023250, {}, {angle, 0.0f}), std::cos(angle), 2e-6) << angle;
        // The natives the host binds to them answer the same.
        EXPECT_EQ(float_result(harness, 0x8F000038, {}, {angle, 0.0f}),
                  float_result(harness, 0x80023090, {}, {angle, 0.0f}));
        EXPECT_EQ(float_result(harness, 0x8F00003C, {}, {angle, 0.0f}),
                  float_result(harness, 0x80023250, {}, {angle, 0.0f}));
    }
    // An unturned view is exact: the drawing tests compare its positions bit for bit.
    EXPECT_EQ(float_result(harness, 0x80023090, {}, {0.0f, 0.0f}), 0.0f);
    EXPECT_EQ(float_result(harness, 0x80023250, {}, {0.0f, 0.0f}), 1.0f);
    // The host's square root, which the fake game answers for: exact on squares, 0 for no length.
    for (const auto& [value, root] : std::initializer_list<std::pair<float, float>>{
             {0, 0}, {-4, 0}, {1, 1}, {0.25f, 0.5f}, {1e6f, 1e3f}}) {
        // The comparison is exact, and -4 must give 0 where std::sqrt would give NaN; that is why
        // it stands here and not in the loop below. The matrix models' normalise depends on a zero
        // length to skip its division.
        EXPECT_EQ(float_result(harness, 0x8F0000B8, {}, {value, 0.0f}), root) << value;
    }
    // Growing by a factor spreads 22 values over twelve decades, from 0.001 to about 8.6e8.
    for (float value = 1e-3f; value < 1e9f; value *= 3.7f) {
        // The tolerance is relative, about 2^-23 of the root, which leaves one to two units in the
        // last place of a float.
        EXPECT_NEAR(float_result(harness, 0x8F0000B8, {}, {value, 0.0f}), std::sqrt(value),
                    std::sqrt(value) * 1.2e-7f)
            << value;
    }
    // The four half-axes, the four diagonals, a steep and a shallow slope, and the origin, where
    // the expected answer is 0. In each pair y comes first, as in atan2.
    for (const auto& [y, x] : std::initializer_list<std::pair<float, float>>{{0, 1},
                                                                             {1, 1},
                                                                             {1, 0},
                                                                             {1, -1},
                                                                             {0, -1},
                                                                             {-1, -1},
                                                                             {-1, 0},
                                                                             {-1, 1},
                                                                             {3, 0.5f},
                                                                             {-0.2f, 7},
                                                                             {0, 0}}) {
        // The tolerance is far below a full turn, so an angle off by 2 pi fails: (0, -1) must give
        // +pi and not -pi.
        EXPECT_NEAR(float_result(harness, 0x80005100, {}, {y, x}), std::atan2(y, x), 2e-5) << y << " " << x;
    }
}

// The benchmarks run without the record: the models and the scripts must answer as they do with it.
TEST(FakeGame, WithoutTheRecordModelsAndScriptsAnswerAsWithIt) {
    Harness harness;
    const float modelled = float_result(harness, 0x80023090, {}, {0.5f, 0.0f});
    // Drops the call just made, so that the check for an empty record below speaks only for the
    // calls made while recording is off.
    harness.forget_calls();
    harness.record_calls(false);
    EXPECT_EQ(float_result(harness, 0x80023090, {}, {0.5f, 0.0f}), modelled);
    // The script answers 7 whatever the angle, a value no cosine can have, so the checks below
    // can't pass by reaching the model instead.
    harness.script(main_section, 0x80023250, [](Harness&, zorvek_context& ctx) { return_f32(ctx, 7.0f); });
    EXPECT_EQ(float_result(harness, 0x80023250, {}, {0.5f, 0.0f}), 7.0f);
    EXPECT_TRUE(harness.calls().empty());
    // The script outlasts the switch. The new angle of 0.25 tells this call from the unrecorded
    // one with 0.5, so a late record of the earlier call would fail the f12 check.
    harness.record_calls(true);
    EXPECT_EQ(float_result(harness, 0x80023250, {}, {0.25f, 0.0f}), 7.0f);
    ASSERT_EQ(harness.calls().size(), 1u);
    EXPECT_EQ(harness.calls()[0].f12, 0.25f);
}

TEST(FakeGame, TheApproachMovesByAFractionWithinItsSteps) {
    Harness harness;
    constexpr uint32_t value = 0x80610000;
    // The routine moves the value in place in guest memory and returns what is left, signed, as
    // target minus new value: from 0 toward -100 with a largest step of 30 it stores -30 and
    // returns -70.
    struct Case {
        float start, target, fraction, largest, smallest, after, remaining;
    };
    // In the fourth case a tenth of the distance from 99 to 100 is 0.1, below the smallest step of
    // 2, yet a step of 2 would overshoot, so the value lands on 100 with 0 left. The last case
    // starts at its target and must stay there.
    const Case cases[] = {
        {0, 100, 0.5f, 80, 0, 50, 50},                                    // half the way
        {0, 100, 1.0f, 30, 0, 30, 70},                                    // at most the largest step
        {0, -100, 1.0f, 30, 0, -30, -70}, {99, 100, 0.1f, 30, 2, 100, 0}, // the smallest step reaches it
        {0, 0.5f, 0.1f, 30, 2, 0.5f, 0},  {5, 5, 0.5f, 30, 0, 5, 0},
    };
    for (const Case& c : cases) {
        harness.store_f32(value, c.start);
        const float remaining =
            float_result(harness, 0x8009BC2C,
                         {value, bits(c.target), bits(c.fraction), bits(c.largest), bits(c.smallest)}, {});
        EXPECT_FLOAT_EQ(harness.load_f32(value), c.after) << c.start << " to " << c.target;
        EXPECT_FLOAT_EQ(remaining, c.remaining) << c.start << " to " << c.target;
    }
}

TEST(FakeGame, TheRemainderAndTheGeneratorsFollowTheirReferences) {
    Harness harness;
    for (const auto& [a, b] : std::initializer_list<std::pair<float, float>>{
             {725, 360}, {-725, 360}, {7.5f, -2}, {0.3f, 0.1f}, {1, 3}, {-0.0f, 5}}) {
        // The quotient is cut toward zero, so the result takes the dividend's sign: 725 by 360
        // gives 725 - 2 * 360 = 5, -725 gives -5, and 7.5 by -2 gives 7.5 - 6 = 1.5.
        EXPECT_EQ(float_result(harness, 0x80004E20, {}, {a, b}),
                  a - static_cast<float>(static_cast<int32_t>(a / b)) * b)
            << a << " by " << b;
        EXPECT_NEAR(float_result(harness, 0x80004E20, {}, {a, b}), std::fmod(a, b), 1e-5) << a << " by " << b;
    }
    // Here and in the next check the quotient doesn't fit a 32-bit integer, so the reference
    // formula's cast would be undefined in C++; the expected 0 is therefore written out.
    EXPECT_EQ(float_result(harness, 0x80004E20, {}, {1e20f, 3}), 0.0f);
    EXPECT_EQ(float_result(harness, 0x80004E20, {}, {5, 0}), 0.0f);

    // Three seeds, each its own multiplicative generator; the draw is their fractions' sum modulo 1.
    const uint32_t factors[3] = {171, 172, 170}, moduli[3] = {30269, 30307, 30323};
    // The second pass seeds again with the same numbers and must see the same fifty draws, which
    // shows that seeding replaces the whole state left by the first pass.
    for (int pass = 0; pass < 2; pass++) {
        uint32_t seeds[3] = {1, 0x71AC, 0x263A};
        harness.call(0x80004FC8, {seeds[0], seeds[1], seeds[2]});
        for (int draw = 0; draw < 50; draw++) {
            float sum = 0;
            for (int i = 0; i < 3; i++) {
                // Each seed stays below its modulus, so the largest product is about 5.2 million
                // and can't overflow 32 bits. The first seed goes from 1 to 171, which adds 171 /
                // 30269, about 0.00565, to the first draw.
                seeds[i] = seeds[i] * factors[i] % moduli[i];
                sum += static_cast<float>(seeds[i]) / static_cast<float>(moduli[i]);
            }
            // Three fractions below 1 sum to less than 3, so this subtracts at most twice. The
            // draw is compared exactly, so the order of the additions and subtractions matters.
            while (sum >= 1) {
                sum -= 1;
            }
            EXPECT_EQ(float_result(harness, 0x80004FE8, {}, {}), sum) << "pass " << pass << " draw " << draw;
        }
    }
    // The unseeded generator draws from [0, 1), never the same twice in a row.
    float last = -1;
    // The starting value of -1 lies outside the range, so the first draw can't clash with it.
    for (int draw = 0; draw < 100; draw++) {
        const float value = float_result(harness, 0x80004EB0, {}, {});
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 1.0f);
        EXPECT_NE(value, last);
        last = value;
    }
}

// p x M for a row vector with the translation in the last row.
std::array<float, 3> transformed(const Harness& harness, uint32_t matrix, std::array<float, 3> p) {
    std::array<float, 3> out{};
    for (uint32_t column = 0; column < 3; column++) {
        // Element (row, column) lies at 4 * (4 * row + column), so the translation is elements 12
        // to 14. Working from guest memory here keeps the expected points independent of the
        // game's own point transform.
        out[column] = harness.load_f32(matrix + 4 * (12 + column));
        for (uint32_t k = 0; k < 3; k++) {
            out[column] += p[k] * harness.load_f32(matrix + 4 * (4 * k + column));
        }
    }
    return out;
}

TEST(FakeGame, TheMatrixStackComposesTransformsAndWritesTheTopAsAFixedPointCommand) {
    Harness harness;
    const uint32_t top_word = display_matrix_top;
    // Kept for the end of the test, where the pop must bring the stack top back to this address.
    const uint32_t base = harness.load_u32(top_word);
    // push; translate (10, 20, 30); rotate a quarter turn about z; scale by 2: a point is scaled,
    // turned, then moved.
    harness.call(0x80005708, {top_word});
    // The push copies the top matrix to the next 64 bytes and moves the pointer word, so the
    // address has to be read again; the transforms below change the copy and leave the matrix at
    // base as it was.
    const uint32_t top = harness.load_u32(top_word);
    EXPECT_EQ(top, base + 64);
    // Mode 1 puts each new transform before the matrix, so a point meets the calls in reverse
    // order: the scale written last acts first.
    harness.call(0x80005B00, {top, bits(10), bits(20), bits(30), 1});
    harness.call(0x80005FE0, {top, bits(std::numbers::pi_v<float> / 2), 1});
    harness.call(0x80005C34, {top, bits(2), bits(2), bits(2), 1});
    // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to (10, 22, 30).
    const auto p = transformed(harness, top, {1, 0, 0});
    EXPECT_NEAR(p[0], 10, 1e-5);
    EXPECT_NEAR(p[1], 22, 1e-5);
    EXPECT_NEAR(p[2], 30, 1e-5);
    // The game's point transform agrees.
    constexpr uint32_t in = 0x80610000, out = 0x80610010;
    harness.store_f32(in, 0);
    harness.store_f32(in + 4, 1);
    harness.store_f32(in + 8, 0);
    harness.call(0x80006970, {top, in, out});
    // (0, 1, 0) is scaled to (0, 2, 0), turned to (-2, 0, 0) and moved to (8, 20, 30).
    EXPECT_NEAR(harness.load_f32(out), 10 - 2, 1e-5);
    EXPECT_NEAR(harness.load_f32(out + 4), 20, 1e-5);

    // The matrix command: 16.16 integer halves, then fractions, from the pool.
    constexpr uint32_t list = 0x80600000;
    harness.store_u32(display_list_cursor, list);
    // Read before the call, which moves this cursor on by 64 bytes; the command must carry the old
    // value, the address where the matrix was written.
    const uint32_t pool = harness.load_u32(0x80137E74);
    const ListWalk walk = walk_routine(harness, [&] { harness.call(0x80006EB8, {display_list_cursor}); });
    EXPECT_TRUE(walk.faults.empty()) << walk.report();
    ASSERT_EQ(walk.commands.size(), 1u);
    EXPECT_EQ(walk.commands[0].words, (std::vector<uint32_t>{0x01020040, pool}));
    EXPECT_EQ(harness.load_u32(0x80137E74), pool + 64);
    for (uint32_t i = 0; i < 16; i++) {
        // The halves must be joined before the sign is read: -0.5 is 0xFFFF8000, stored as 0xFFFF
        // in the first 32 bytes and 0x8000 in the second.
        const int32_t fixed = static_cast<int32_t>(uint32_t{harness.load_u16(pool + 2 * i)} << 16 |
                                                   harness.load_u16(pool + 32 + 2 * i));
        // The model cuts toward zero when it converts, so an element may be off by just under one
        // unit of 1/65536.
        EXPECT_NEAR(fixed / 65536.0, harness.load_f32(top + 4 * i), 1.0 / 65536) << i;
    }
    harness.call(0x80005740, {top_word});
    EXPECT_EQ(harness.load_u32(top_word), base);
}

using Matrix16 = std::array<float, 16>;

// The product the matrix models give: each element's products summed from +0 in k order.
Matrix16 plain_product(const Matrix16& a, const Matrix16& b) {
    Matrix16 out{};
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            // The sum has to start from +0, because results are compared by their bits: four
            // products of -0 sum to +0 when rounding to nearest, but to -0 when rounding downward.
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                sum += a[4 * row + k] * b[4 * k + column];
            }
            out[4 * row + column] = sum;
        }
    }
    return out;
}

// Each transform onto a matrix (mode 1) against the plain product with its transform matrix, bit for
// bit: over random matrices with zeros of both signs, an infinity or a NaN in some, transforms with
// identity rows and without, in the rounding mode to nearest and downward.
TEST(FakeGame, TransformsOntoAMatrixGiveThePlainProduct) {
    Harness harness;
    // The two matrices lie side by side, 64 bytes each, and don't overlap.
    constexpr uint32_t target = 0x80610000, source = 0x80610040;
    // The fixed seed repeats the same trials on every run, so a trial number in a failure message
    // can be found again.
    std::mt19937 rng(52);
    std::uniform_real_distribution<float> spread(-300.0f, 300.0f);
    // One element in eight is +0, one -0 and one 1, which makes rows equal to the identity's, and
    // signed zeros in the products, far more common than a plain random spread would.
    const auto element = [&] {
        const unsigned pick = rng() % 8;
        return pick == 0 ? 0.0f : pick == 1 ? -0.0f : pick == 2 ? 1.0f : spread(rng);
    };
    const auto identity = [] {
        Matrix16 unit{};
        for (int i = 0; i < 4; i++) {
            unit[5 * i] = 1.0f;
        }
        return unit;
    };
    // Axis a turns toward axis b. Their order decides which off-diagonal element gets the minus
    // sign, so the second routine's pair is (2, 0) and not (0, 2).
    struct Rotation {
        uint32_t routine;
        int a, b;
    };
    const Rotation rotations[] = {{0x80005D44, 1, 2}, {0x80005E90, 2, 0}, {0x80005FE0, 0, 1}};
    // The models copy rows under identity rows of the transform only when rounding to nearest.
    // Downward, +0 plus -0 gives -0, so a copied row could differ in the sign of a zero.
    for (int mode : {FE_TONEAREST, FE_DOWNWARD}) {
        for (int trial = 0; trial < 300; trial++) {
            Matrix16 matrix;
            for (float& e : matrix) {
                e = element();
            }
            // Zero times an infinity or a NaN is a NaN, so one such element spoils other rows of
            // its column in the plain product, and copying rows would be wrong. Of the 300 trials
            // in each mode, 30 get an infinity and 30 a NaN.
            if (trial % 10 == 1) {
                matrix[rng() % 16] = std::numeric_limits<float>::infinity();
            } else if (trial % 10 == 2) {
                matrix[rng() % 16] = std::numeric_limits<float>::quiet_NaN();
            }
            const float x = element(), y = element(), z = element();
            // Every fifth angle is exactly 0, where the sine is 0 and the cosine 1 and the
            // rotation becomes the identity, with a -0 for the negated sine. Other angles lie
            // within about 6 radians of zero.
            const float angle = trial % 5 == 0 ? 0.0f : spread(rng) / 50;
            Matrix16 translation = identity(), scale = identity(), transform = identity();
            translation[12] = x, translation[13] = y, translation[14] = z;
            scale[0] = x, scale[5] = y, scale[10] = z;
            // About half the rows stay identity rows, so a single matrix often mixes copied and
            // multiplied rows.
            for (int row = 0; row < 4; row++) {
                if (rng() % 2 == 0) {
                    for (int k = 0; k < 4; k++) {
                        transform[4 * row + k] = element();
                    }
                }
            }
            // The rotations' own sine and cosine, in the rounding mode they run in.
            ASSERT_EQ(std::fesetround(mode), 0);
            const float s = float_result(harness, 0x80023090, {}, {angle, 0.0f});
            const float c = float_result(harness, 0x80023250, {}, {angle, 0.0f});
            // The next steps and the test framework's own arithmetic run in the usual mode; only
            // the calls and their reference product use the one under test.
            std::fesetround(FE_TONEAREST);
            struct Applied {
                const char* name;
                Matrix16 by;
                std::function<void()> call;
            };
            std::vector<Applied> applied = {
                {"translation", translation,
                 [&] {
                     harness.call(0x80005B00, {target, bits(x), bits(y), bits(z), 1});
                 }},
                {"scale", scale,
                 [&] {
                     harness.call(0x80005C34, {target, bits(x), bits(y), bits(z), 1});
                 }},
                {"matrix", transform,
                 [&] {
                     harness.call(0x80005754, {target, source, 1});
                 }},
            };
            for (const Rotation& r : rotations) {
                Matrix16 rotation = identity();
                // For axes 1 and 2 this sets elements 5 and 10 to the cosine, 6 to the sine and 9
                // to its negative, the same layout the rotation model builds.
                rotation[5 * r.a] = c, rotation[4 * r.a + r.b] = s, rotation[4 * r.b + r.a] = -s,
                             rotation[5 * r.b] = c;
                applied.push_back({"rotation", rotation, [&, r] {
                                       harness.call(r.routine, {target, bits(angle), 1});
                                   }});
            }
            for (const Applied& a : applied) {
                // Each call overwrites the target, so both matrices are written afresh before
                // every transform; otherwise the results would pile up.
                for (int i = 0; i < 16; i++) {
                    harness.store_f32(target + 4 * i, matrix[i]);
                    harness.store_f32(source + 4 * i, transform[i]);
                }
                ASSERT_EQ(std::fesetround(mode), 0);
                a.call();
                // The reference must be computed before the mode is restored, since its sums have
                // to round the same way as the routine's.
                const Matrix16 expected = plain_product(a.by, matrix);
                std::fesetround(FE_TONEAREST);
                for (int i = 0; i < 16; i++) {
                    // Bits are compared because float equality would take -0 for +0 and would fail
                    // a NaN against an identical NaN.
                    ASSERT_EQ(harness.load_u32(target + 4 * i), bits(expected[i]))
                        << a.name << " trial " << trial << " mode " << mode << " element " << i;
                }
            }
        }
    }
}

// The pool runs to the end of the frame buffers; a caller that never resets its cursor ends through
// the fatal path there instead of writing over what follows.
TEST(FakeGameDeathTest, TheMatrixCommandStopsAtThePoolsEnd) {
    // The pool holds 0x78800 bytes, or 7712 matrices of 64 bytes. Their commands take 8 bytes
    // each, 0xF100 in total from 0x80600000, and so stay clear of the pool.
    constexpr uint32_t pool_cursor = 0x80137E74, pool = 0x80387800, pool_end = 0x80400000;
    constexpr uint32_t list = 0x80600000, cursor = 0x80137E64;
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters if the parent has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code and message are both needed. The message appears only once the pool is exactly
    // full and the word after it untouched; the next call must then end the process with code 1.
    // If that call returned, the child would exit with 0 and the test would fail.
    EXPECT_EXIT(
        {
            Harness harness;
            harness.store_u32(cursor, list);
            harness.store_u32(pool_end, 0x5A5A5A5A);
            for (uint32_t fixed = pool; fixed < pool_end; fixed += 64) {
                harness.call(0x80006EB8, {cursor});
            }
            if (harness.load_u32(pool_cursor) == pool_end && harness.load_u32(pool_end) == 0x5A5A5A5A) {
                std::fprintf(stderr, "the pool is full\n");
            }
            harness.call(0x80006EB8, {cursor});
            std::fprintf(stderr, "wrote past the pool: 0x%08X\n", harness.load_u32(pool_end));
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "the pool is full");
}

TEST(FakeGame, ALookAtMovesTheEyeToTheOriginFacingTheTarget) {
    Harness harness;
    const uint32_t matrix = harness.load_u32(calculation_matrix_top);
    // Eye at (0, 0, 10) looking at the origin, y up.
    harness.call(0x80006E3C, {matrix, bits(0), bits(0), bits(10), bits(0), bits(0), bits(0), bits(0), bits(1),
                              bits(0), 0});
    // Mode 0 replaces the matrix, so what it held before doesn't count. The view direction is (0,
    // 0, -1), so the last row's z is 10 and the eye's z becomes -10 + 10 = 0.
    const auto eye = transformed(harness, matrix, {0, 0, 10});
    const auto target = transformed(harness, matrix, {0, 0, 0});
    const auto above = transformed(harness, matrix, {0, 3, 10});
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(eye[i], 0, 1e-5);
    }
    // Depth grows ahead of the eye: the origin, ten units away, comes out at z = +10.
    EXPECT_NEAR(target[2], 10, 1e-5) << "the target lies ahead";
    EXPECT_NEAR(above[1], 3, 1e-5) << "up stays up";
}

TEST(FakeGame, RenderSetUpsAreCallsOfNineCommandLists) {
    Harness harness;
    constexpr uint32_t list = 0x80600000;
    harness.store_u32(display_list_cursor, list);
    harness.call(0x800B8DD0, {display_list_cursor, 0x53});
    EXPECT_EQ(harness.load_u32(display_list_cursor), list + 8);
    // Set-ups are 72 bytes apart, nine commands of 8 bytes, so index 0x53 lies 0x1758 bytes into
    // the table, at 0x800D4908. The caller's list gains just one command, whose second word is
    // this address.
    const uint32_t setup = 0x800D31B0 + 72 * 0x53;
    EXPECT_EQ(harness.load_u32(list + 4), setup);
    const ListWalk walk = walk_list(harness, setup, setup + 72);
    ASSERT_EQ(walk.commands.size(), 9u);
    EXPECT_EQ(walk.commands.back().opcode(), 0xB8u);
}

TEST(FakeGame, ThePrintfEngineFormatsTheArgumentsOfTheConsolesList) {
    struct Case {
        const char* format;
        std::vector<uint32_t> arguments; // from caller sp + 4 on: doubles 8-aligned
        const char* printed;
    };
    const uint32_t text = 0x80620000;
    // The words are raw: 0xFFFFFFF9 prints as -7 under %d, while 0xFFFFFFFF prints as 4294967295
    // under %u. A double takes two words, the high one first.
    const Case cases[] = {
        {"%d|%5d|%-4d|%04d|%+d", {0xFFFFFFF9, 42, 7, 31, 5}, "-7|   42|7   |0031|+5"},
        {"%u %x %X %o %c%%", {0xFFFFFFFF, 0xBEEF, 0xBEEF, 8, 'Z'}, "4294967295 beef BEEF 10 Z%"},
        {"[%s] [%.3s] [%6s]", {text, text, text}, "[walker] [wal] [walker]"},
        // 2.5 as a double, at sp + 8 (a2 and a3), after one word of padding.
        {"%f %.2f", {0, 0x40040000, 0, 0xC0091EB8, 0x51EB851F}, "2.500000 -3.14"},
        {"no conversions", {}, "no conversions"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        Harness harness;
        const char* word = "walker";
        // The bound includes the length itself, so the terminating zero is copied too; the format
        // string below is copied the same way.
        for (uint32_t i = 0; i <= std::char_traits<char>::length(word); i++) {
            harness.store_u8(text + i, static_cast<uint8_t>(word[i]));
        }
        constexpr uint32_t format = 0x80621000;
        for (uint32_t i = 0; i <= std::char_traits<char>::length(c.format); i++) {
            harness.store_u8(format + i, static_cast<uint8_t>(c.format[i]));
        }
        std::string printed;
        // Stands in for the console's output native, which gets an address in r4 and a length in
        // r5. The bytes are appended, so text handed over in several pieces still adds up to one
        // string.
        harness.script(native_section, 0x8F000000, [&](Harness& h, zorvek_context& ctx) {
            for (uint32_t i = 0; i < static_cast<uint32_t>(ctx.r5); i++) {
                printed += static_cast<char>(h.load_u8(static_cast<uint32_t>(ctx.r4) + i));
            }
        });
        // The format address takes the first argument word, which places the case's own words from
        // sp + 4 on.
        std::vector<uint32_t> words = {format};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        const zorvek_context ctx = harness.call(harness.address_of("zorvek_printf"), words);
        EXPECT_EQ(printed, c.printed) << c.format;
        // The return value must be the count of characters printed, without a terminator: 14 for
        // "no conversions" and 0 for the empty format.
        EXPECT_EQ(static_cast<uint32_t>(ctx.r2), std::char_traits<char>::length(c.printed)) << c.format;
    }
}

} // namespace
} // namespace zorvek::patches::testing
