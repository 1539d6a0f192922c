#include "zorvek/guest_memory.hpp"
#include "zorvek/natives.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorvek;

constexpr uint64_t int64_min = 0x8000000000000000ull;
constexpr uint64_t int64_max = 0x7FFFFFFFFFFFFFFFull;

// One 64-bit native and the letter the reference program knows its libgcc routine by.
struct Op {
    char code;
    zorvek_func* native;
};
constexpr Op divide_u{'u', natives::divide_u64};
constexpr Op divide_s{'s', natives::divide_s64};
constexpr Op remainder_u{'r', natives::remainder_u64};
constexpr Op multiply{'m', natives::multiply_64};

// Calls a native as translated code does: each operand as a register pair (high word first) of
// sign-extended 32-bit halves, the result read back from v0 (high) and v1 (low).
struct NativeResult {
    uint64_t v0;
    uint64_t v1;
};
NativeResult call_native(Op op, uint64_t a, uint64_t b) {
    zorvek_context ctx;
    init_context(ctx);
    ctx.r4 = sign_extend(static_cast<uint32_t>(a >> 32));
    ctx.r5 = sign_extend(static_cast<uint32_t>(a));
    ctx.r6 = sign_extend(static_cast<uint32_t>(b >> 32));
    ctx.r7 = sign_extend(static_cast<uint32_t>(b));
    op.native(nullptr, &ctx);
    return {ctx.r2, ctx.r3};
}

void expect_result(Op op, uint64_t a, uint64_t b, uint64_t expected) {
    NativeResult result = call_native(op, a, b);
    EXPECT_EQ(result.v0, sign_extend(static_cast<uint32_t>(expected >> 32)))
        << op.code << std::hex << " a=" << a << " b=" << b;
    EXPECT_EQ(result.v1, sign_extend(static_cast<uint32_t>(expected)))
        << op.code << std::hex << " a=" << a << " b=" << b;
}

struct Case {
    Op op;
    uint64_t a;
    uint64_t b;
};

// Operands: the edges, values around the 32-bit boundary where the routines change strategy, and
// random values of every magnitude.
std::vector<uint64_t> operands() {
    std::vector<uint64_t> values = {0,
                                    1,
                                    2,
                                    3,
                                    7,
                                    0xFFFFFFFF,
                                    0x100000000,
                                    0x80000000,
                                    0x7FFFFFFF,
                                    0xFFFFFFFFFFFFFFFEull,
                                    int64_min,
                                    int64_max,
                                    ~uint64_t{0},
                                    0x123456789ABCDEF0ull,
                                    0xFFFFFFFF00000000ull};
    std::mt19937_64 random(64);
    for (int i = 0; i < 40; i++) {
        int bits = 1 + static_cast<int>(random() % 64);
        uint64_t value = random() >> (64 - bits);
        values.push_back(random() % 4 == 0 ? ~value + 1 : value); // some negative
    }
    return values;
}

std::vector<Case> reference_cases() {
    std::vector<Case> cases;
    std::vector<uint64_t> values = operands();
    for (uint64_t a : values) {
        for (uint64_t b : values) {
            for (Op op : {divide_u, divide_s, remainder_u, multiply}) {
                // libgcc gives no defined result for these; they are pinned below instead.
                bool zero_divisor = op.native != multiply.native && b == 0;
                bool overflow = op.native == divide_s.native && a == int64_min && b == ~uint64_t{0};
                if (!zero_divisor && !overflow) {
                    cases.push_back({op, a, b});
                }
            }
        }
    }
    return cases;
}

// Runs the cases through __udivdi3, __divdi3, __umoddi3 and __muldi3 under qemu-mips.
std::vector<uint64_t> run_reference(const std::vector<Case>& cases) {
    std::filesystem::path input = std::filesystem::path(testing::TempDir()) / "arith64_operands.txt";
    {
        std::ofstream file(input);
        for (const Case& c : cases) {
            file << c.op.code << std::hex << ' ' << c.a << ' ' << c.b << '\n';
        }
    }
    std::string command =
        std::string("'") + ZORVEK_QEMU_MIPS + "' '" + ZORVEK_ARITH64_REFERENCE + "' '" + input.string() + "'";
    std::vector<uint64_t> results;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return results;
    }
    unsigned long long value;
    while (std::fscanf(output, "%llx", &value) == 1) {
        results.push_back(value);
    }
    EXPECT_EQ(pclose(output), 0) << command;
    std::filesystem::remove(input);
    return results;
}

TEST(ArithmeticNatives, AgreeWithTheGuestCompilerRuntimeUnderQemu) {
    ASSERT_TRUE(std::filesystem::exists(ZORVEK_MIPS_GCC))
        << "mips-linux-gnu-gcc was not found when the build was configured; install gcc-mips-linux-gnu, "
           "binutils-mips-linux-gnu and libc6-dev-mips-cross (scripts/setup.sh does) and configure again";
    ASSERT_TRUE(std::filesystem::exists(ZORVEK_QEMU_MIPS))
        << "qemu-mips was not found when the build was configured; install qemu-user (scripts/setup.sh does) "
           "and configure again";
    ASSERT_TRUE(std::filesystem::exists(ZORVEK_ARITH64_REFERENCE))
        << "the MIPS reference program was not built";

    std::vector<Case> cases = reference_cases();
    std::vector<uint64_t> expected = run_reference(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        expect_result(cases[i].op, cases[i].a, cases[i].b, expected[i]);
    }
}

// Cases libgcc leaves undefined: the natives give what the console's DDIVU and DDIV leave in LO
// (quotient) and HI (remainder), and never trap on the host. A zero divisor gives an unsigned
// quotient of all ones, a signed quotient of -1 for a dividend >= 0 and 1 for a negative one, and
// the dividend as remainder; INT64_MIN / -1 gives INT64_MIN.
TEST(ArithmeticNatives, ZeroDivisorsAndOverflowGiveTheConsoleResults) {
    for (uint64_t a : {uint64_t{0}, uint64_t{1}, int64_max, int64_min, ~uint64_t{0}, uint64_t{0x123456789}}) {
        expect_result(divide_u, a, 0, ~uint64_t{0});
        expect_result(divide_s, a, 0, static_cast<int64_t>(a) < 0 ? 1 : ~uint64_t{0});
        expect_result(remainder_u, a, 0, a);
    }
    expect_result(divide_s, int64_min, ~uint64_t{0}, int64_min);
}

TEST(ArithmeticNatives, ResultsAreSignExtendedHalves) {
    NativeResult unsigned_result = call_native(divide_u, 0xFFFFFFFFFFFFFFFEull, 2);
    EXPECT_EQ(unsigned_result.v0, 0x7FFFFFFFull);
    EXPECT_EQ(unsigned_result.v1, 0xFFFFFFFFFFFFFFFFull);
    NativeResult signed_result = call_native(divide_s, 0xFFFFFFFFFFFFFFFEull, 2);
    EXPECT_EQ(signed_result.v0, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(signed_result.v1, 0xFFFFFFFFFFFFFFFFull);
}

TEST(ArithmeticNatives, OnlyTheLowHalvesOfTheArgumentRegistersCount) {
    zorvek_context ctx;
    init_context(ctx);
    ctx.r4 = 0xDEADBEEF00000000ull; // a = 0x00000000_00000064
    ctx.r5 = 0x1234567800000064ull;
    ctx.r6 = 0xFFFFFFFF00000000ull; // b = 0x00000000_00000007
    ctx.r7 = 0x0000000700000007ull;
    natives::divide_u64(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 14u);
}

TEST(ReturnZeroNative, SetsOnlyV0) {
    zorvek_context ctx;
    init_context(ctx);
    for (unsigned n = 1; n < 32; n++) {
        reg(ctx, n) = 0x1111111111111111ull * (n % 15 + 1);
    }
    zorvek_context before = ctx;
    natives::return_zero(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    ctx.r2 = before.r2;
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
}

// What the debug-text native wrote to stdout, and its v0.
using Printed = std::pair<std::string, uint64_t>;

class DebugTextTest : public testing::Test {
protected:
    static void SetUpTestSuite() { memory = new GuestMemory(); }
    static void TearDownTestSuite() { delete memory; }

    static Printed print(uint32_t address, uint32_t length) {
        zorvek_context ctx;
        init_context(ctx);
        ctx.r4 = sign_extend(address);
        ctx.r5 = sign_extend(length);
        testing::internal::CaptureStdout();
        natives::debug_text(memory->rdram(), &ctx);
        std::fflush(stdout);
        return {testing::internal::GetCapturedStdout(), ctx.r2};
    }
    static void put(uint32_t address, const std::string& text) {
        copy_to_guest(memory->rdram(), sign_extend(address), reinterpret_cast<const uint8_t*>(text.data()),
                      text.size());
    }
    static GuestMemory* memory;
};
GuestMemory* DebugTextTest::memory = nullptr;

TEST_F(DebugTextTest, WritesTheGuestBytesUnchangedAndReturnsTheLength) {
    // Starts off a word boundary and carries a NUL, a control byte and a non-ASCII byte.
    const std::string text("Stage 3\0\x1b[1m\xe9t\xc3\xa9\n", 17);
    put(0x80001001, text);
    EXPECT_EQ(print(0x80001001, static_cast<uint32_t>(text.size())),
              Printed(text, static_cast<uint64_t>(text.size())));
    EXPECT_EQ(print(0x80001001, 5), Printed(std::string("Stage"), uint64_t{5}));
    EXPECT_EQ(print(0x80001001, 0), Printed(std::string(), uint64_t{0}));

    std::string long_text(10001, '\0');
    for (size_t i = 0; i < long_text.size(); i++) {
        long_text[i] = static_cast<char>('a' + i % 26);
    }
    put(0x80010003, long_text);
    EXPECT_EQ(print(0x80010003, 10001), Printed(long_text, uint64_t{10001}));
}

TEST_F(DebugTextTest, LengthsAreClampedToGuestMemory) {
    put(0x9FFFFFF8, "lastbyte");
    EXPECT_EQ(print(0x9FFFFFF8, 0x100), Printed(std::string("lastbyte"), uint64_t{0x100}));
    // The result is the length asked for, sign-extended like every 32-bit result.
    EXPECT_EQ(print(0x9FFFFFFC, 0xFFFFFFFF), Printed(std::string("byte"), 0xFFFFFFFFFFFFFFFFull));
    // A buffer outside guest memory prints nothing.
    EXPECT_EQ(print(0x00001000, 16), Printed(std::string(), uint64_t{16}));
    EXPECT_EQ(print(0xA0000000, 16), Printed(std::string(), uint64_t{16}));
}

} // namespace
