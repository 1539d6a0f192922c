// Results that the reference emulator cannot give (64-bit registers and operations, shifts of
// values that are not sign-extended, also as addresses, unordered compares, division by zero,
// running off a function), checked on translated code against the rules of the translated-code convention.
#include "kavrin/testing/process_end.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"

#include <cfenv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

extern const N64Zorvek::TranslatedProgram guest_pinned_program;

namespace {

class PinnedSemantics : public ::testing::Test {
protected:
    void SetUp() override {
        N64Zorvek::load_translated_program(memory.rdram(), guest_pinned_program);
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(0x80700000);
    }
    void call(const char* name) {
        zorvek_func* func = N64Zorvek::find_translated_function(guest_pinned_program, name);
        ASSERT_NE(func, nullptr) << name;
        func(memory.rdram(), &ctx);
    }
    static uint64_t s32(int64_t value) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    }

    zorvek::GuestMemory memory;
    zorvek_context ctx;
};

TEST_F(PinnedSemantics, ShiftsAndCompares) {
    // sra shifts the whole 64-bit value, then keeps the low word sign-extended.
    ctx.r4 = 0x0000000180000000ull;
    call("pin_sra");
    EXPECT_EQ(ctx.r2, 0x18000000ull);
    // srav by 33 shifts by 1.
    ctx.r4 = static_cast<uint64_t>(-8);
    ctx.r5 = 33;
    call("pin_srav");
    EXPECT_EQ(ctx.r2, static_cast<uint64_t>(-4));
    // sltiu compares with the sign-extended immediate, unsigned.
    for (uint64_t value :
         {0ull, 1ull, 0xFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull}) {
        ctx.r4 = value;
        call("pin_sltiu");
        EXPECT_EQ(ctx.r2, value == 0xFFFFFFFFFFFFFFFFull ? 0u : 1u) << value;
    }
}

TEST_F(PinnedSemantics, UnsignedComparesTakeTheWholeValues) {
    struct Case {
        uint64_t a0, a1, below, below_immediate;
    };
    // Sign-extended values either side of the sign bit, and values that are not sign-extended,
    // whose low words compare the other way.
    for (Case c : {Case{0x7FFFFFFFull, s32(0x80000000), 1, 1}, Case{s32(0x80000000), 0x7FFFFFFFull, 0, 1},
                   Case{s32(-1), 0, 0, 0}, Case{s32(0xFFFF7FFF), s32(0xFFFF8000), 1, 1},
                   Case{s32(0xFFFF8000), s32(0xFFFF7FFF), 0, 0}, Case{0xFFFFFFFFull, s32(-1), 1, 1},
                   Case{0xFFFF8000ull, 0x100000000ull, 1, 1}, Case{0x100000000ull, 0xFFFF8000ull, 0, 1}}) {
        ctx.r4 = c.a0;
        ctx.r5 = c.a1;
        call("pin_loop_sltu");
        EXPECT_EQ(ctx.r2, c.below) << std::hex << c.a0 << " " << c.a1;
        EXPECT_EQ(ctx.r3, c.below_immediate) << std::hex << c.a0;
    }
}

TEST_F(PinnedSemantics, WholeValuesPassThroughThirtyTwoBitCode) {
    // A value that is not sign-extended, handed to code that only makes 32-bit values, stays whole
    // where it is moved.
    for (uint64_t value : {0x0000000100000005ull, 0xFFFFFFFF80000000ull, 0x7FFFFFFFull}) {
        ctx.r4 = value;
        call("pin_move_whole");
        EXPECT_EQ(ctx.r2, value);
        EXPECT_EQ(ctx.r3, s32(static_cast<int64_t>(value + 1)));
    }
    // So does a callee's 64-bit result, read back and moved.
    ctx.r4 = 3;
    call("pin_move_wide_result");
    EXPECT_EQ(ctx.r3, 3ull << 32);
}

TEST_F(PinnedSemantics, UnorderedComparesAreNotDistinguished) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b;
        uint64_t ult, un;
    };
    // c.ult behaves like c.olt and c.un never sets the flag, also for NaN operands.
    for (Case c :
         {Case{1.0f, 2.0f, 1, 0}, Case{2.0f, 1.0f, 0, 0}, Case{nan, 1.0f, 0, 0}, Case{1.0f, nan, 0, 0}}) {
        ctx.f12.fl = c.a;
        ctx.f14.fl = c.b;
        call("pin_c_ult_s");
        EXPECT_EQ(ctx.r2, c.ult) << c.a << " " << c.b;
        call("pin_c_un_s");
        EXPECT_EQ(ctx.r2, c.un) << c.a << " " << c.b;
    }
}

TEST_F(PinnedSemantics, DivisionEdges) {
    struct Case {
        const char* function;
        uint64_t a, b, lo, hi;
    };
    const Case cases[] = {
        {"pin_div", s32(-7), 0, 1, s32(-7)}, // by zero, negative dividend
        {"pin_div", 7, 0, ~0ull, 7},         // by zero
        {"pin_div", s32(INT32_MIN), s32(-1), s32(INT32_MIN), 0},
        {"pin_div", s32(-7), 2, s32(-3), s32(-1)},
        {"pin_divu", s32(-7), 0, ~0ull, s32(-7)},
        {"pin_divu", s32(-2), 2, 0x7FFFFFFF, 0},
        {"pin_ddiv", 0x8000000000000000ull, ~0ull, 0x8000000000000000ull, 0},
        {"pin_ddiv", static_cast<uint64_t>(-5), 0, 1, static_cast<uint64_t>(-5)},
        {"pin_ddiv", 1000000000000ull, static_cast<uint64_t>(-3), static_cast<uint64_t>(-333333333333), 1},
    };
    for (const Case& c : cases) {
        ctx.r4 = c.a;
        ctx.r5 = c.b;
        call(c.function);
        EXPECT_EQ(ctx.r2, c.lo) << c.function << " " << c.a << " / " << c.b;
        EXPECT_EQ(ctx.r3, c.hi) << c.function << " " << c.a << " % " << c.b;
    }
}

TEST_F(PinnedSemantics, SixtyFourBitOperations) {
    ctx.r4 = 0xFEDCBA9876543210ull;
    ctx.r5 = 0x0123456789ABCDEFull;
    call("pin_dmultu");
    unsigned __int128 product = static_cast<unsigned __int128>(0xFEDCBA9876543210ull) * 0x0123456789ABCDEFull;
    EXPECT_EQ(ctx.r2, static_cast<uint64_t>(product >> 64));
    EXPECT_EQ(ctx.r3, static_cast<uint64_t>(product));

    ctx.r4 = 0x80000000F0000001ull;
    call("pin_dshifts");
    EXPECT_EQ(ctx.r2, 0x0000001000000000ull);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFFF8000000ull);

    uint8_t* rdram = memory.rdram();
    const zorvek::gpr data = zorvek::sign_extend_address(0x80400000);
    zorvek::store_u64(rdram, data, 0x1122334455667788ull);
    ctx.r4 = data;
    call("pin_ld_sd");
    EXPECT_EQ(ctx.r2, 0x1122334455667789ull);
    EXPECT_EQ(zorvek::load_u64(rdram, data + 8), 0x1122334455667789ull);
    EXPECT_EQ(zorvek::load_u32(rdram, data + 8), 0x11223344u); // high word first

    // Unaligned doublewords at every offset inside an aligned pair.
    const uint8_t pattern[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    for (unsigned offset = 0; offset < 8; offset++) {
        zorvek::copy_to_guest(rdram, data, pattern, sizeof pattern);
        ctx.r4 = data + offset;
        call("pin_ldl_ldr");
        uint64_t expected = 0;
        for (unsigned i = 0; i < 8; i++) {
            expected = expected << 8 | pattern[offset + i];
        }
        EXPECT_EQ(ctx.r2, expected) << offset;

        ctx.r5 = 0xA1B2C3D4E5F60718ull;
        call("pin_sdl_sdr");
        uint8_t stored[16];
        zorvek::copy_from_guest(rdram, data, stored, sizeof stored);
        for (unsigned i = 0; i < 16; i++) {
            uint8_t want = i >= offset && i < offset + 8
                               ? static_cast<uint8_t>(ctx.r5 >> (8 * (7 - (i - offset))))
                               : pattern[i];
            EXPECT_EQ(stored[i], want) << offset << " byte " << i;
        }
    }
}

TEST_F(PinnedSemantics, AddressesAreTheLowWordOfTheSumSignExtended) {
    uint8_t* rdram = memory.rdram();
    struct Case {
        uint64_t base;     // a0
        uint32_t accessed; // the guest address a0 + 16 stands for
    };
    // Garbage in the upper half, and a positive base whose sum crosses into KSEG0.
    for (Case c : {Case{0xABCD000080400000ull, 0x80400010}, Case{0x000000007FFFFFF0ull, 0x80000000},
                   Case{0x0000000180400100ull, 0x80400110}}) {
        const zorvek::gpr at = zorvek::sign_extend_address(c.accessed);
        zorvek::store_u32(rdram, at, 0x11223344);
        zorvek::store_u32(rdram, at + 4, 0);
        zorvek::store_u32(rdram, at + 8, 0);
        ctx.r4 = c.base;
        call("pin_wide_address");
        EXPECT_EQ(ctx.r2, 0x11223344u) << std::hex << c.base;
        EXPECT_EQ(ctx.r3, 0x44u) << std::hex << c.base;
        EXPECT_EQ(zorvek::load_u32(rdram, at + 4), 0x11223344u) << std::hex << c.base;
        EXPECT_EQ(zorvek::load_u8(rdram, at + 8), 0x44u) << std::hex << c.base;
        zorvek::store_u32(rdram, at + 4, 0);
        ctx.r4 = c.base;
        ctx.r5 = 0x1234567800000010ull;
        call("pin_loop_low_words");
        EXPECT_EQ(ctx.r2, 0x11223344u) << std::hex << c.base;
        EXPECT_EQ(ctx.r3, s32(static_cast<int64_t>(c.base + 0x10))) << std::hex << c.base;
        EXPECT_EQ(zorvek::load_u32(rdram, at + 4), 0x11223344u) << std::hex << c.base;
    }
}

TEST_F(PinnedSemantics, RoundingModeReadsBackItsTwoBits) {
    for (auto [written, read] : {std::pair{2u, 2u}, {7u, 3u}, {1u, 1u}, {0u, 0u}}) {
        ctx.r4 = written;
        call("pin_fcsr");
        EXPECT_EQ(ctx.r2, read);
    }
    std::fesetround(FE_TONEAREST);
}

TEST_F(PinnedSemantics, JumpTableIndexOutsideTheTableEndsTheProcess) {
    for (auto [index, result] : {std::pair{0ull, 10ull}, {1ull, 20ull}, {2ull, 10ull}}) {
        ctx.r4 = index;
        call("pin_switch");
        EXPECT_EQ(ctx.r2, result) << index;
    }
    // One past the end, and below the table (the index is compared unsigned).
    for (uint64_t index : {3ull, ~0ull}) {
        kavrin::testing::CatchProcessEnd catcher;
        ::testing::internal::CaptureStdout();
        ctx.r4 = index;
        EXPECT_THROW(call("pin_switch"), kavrin::testing::ProcessEnded) << index;
        std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Switch-case out of bounds in pin_switch at 0x"), std::string::npos) << output;
    }
}

TEST_F(PinnedSemantics, SwitchThroughTheReturnAddressRegister) {
    for (auto [index, result] : {std::pair{0ull, 30ull}, {1ull, 40ull}, {2ull, 30ull}}) {
        ctx.r4 = index;
        ctx.r31 = 0x1234;
        call("pin_ra_switch");
        EXPECT_EQ(ctx.r2, result) << index;
        EXPECT_EQ(ctx.r31, 0x1234u) << index; // restored before the return
        EXPECT_EQ(ctx.r29, zorvek::sign_extend_address(0x80700000)) << index;
    }
}

TEST_F(PinnedSemantics, RunningOffTheEndEndsTheProcess) {
    kavrin::testing::CatchProcessEnd catcher;
    ::testing::internal::CaptureStdout();
    try {
        call("pin_runs_off_its_end");
        ADD_FAILURE() << "the function returned";
    } catch (const kavrin::testing::ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Function pin_runs_off_its_end ran past its end at 0x"), std::string::npos)
        << output;
    EXPECT_EQ(ctx.r3, 2u); // everything up to the end ran
}

} // namespace
