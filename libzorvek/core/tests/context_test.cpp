/*
 * Checks the register layout of zorvek_context, the effect of status writes on it, the argument
 * and result helpers, and the faults that end the process. CatchProcessEnd turns such an end into
 * a ProcessEnded exception, so the printed line can be compared within the test, while EXPECT_EXIT
 * lets a child process really exit.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/context.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <utility>

namespace {

using namespace zorvek;
using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;

uint8_t* base_of(zorvek_context& ctx) {
    return reinterpret_cast<uint8_t*>(&ctx);
}

TEST(Context, StartsZeroWithOddSinglesInTheHighHalfOfTheEvenSlot) {
    zorvek_context ctx;
    // Filled with a nonzero pattern first, so a field that init_context fails to set shows up
    // below.
    std::memset(&ctx, 0xCC, sizeof(ctx));
    init_context(ctx);
    // The slot of f0 starts at 0x100, so 0x104 is its upper half on a little-endian host. With FR
    // clear, odd singles live there.
    EXPECT_EQ(ctx.f_odd_base, base_of(ctx) + 0x104);
    EXPECT_EQ(ctx.cop0_status, 0u);
    EXPECT_EQ(ctx.fr, 0);
    for (unsigned n = 0; n < 32; n++) {
        EXPECT_EQ(reg(ctx, n), 0u);
        EXPECT_EQ(fpr_slot(ctx, n).u64, 0u);
    }
}

TEST(Context, FrSwitchesTheOddRegisterBase) {
    zorvek_context ctx;
    init_context(ctx);
    cop0_status_write(&ctx, status_fr_bit);
    // With FR set the base moves to 0x108, the next 8-byte slot, so odd registers get storage of
    // their own.
    EXPECT_EQ(ctx.f_odd_base, base_of(ctx) + 0x108);
    EXPECT_EQ(ctx.fr, 1);
    EXPECT_EQ(cop0_status_read(&ctx), 0x04000000);
    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.f_odd_base, base_of(ctx) + 0x104);
    EXPECT_EQ(ctx.fr, 0);
    // Writing the current value again is allowed.
    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.cop0_status, 0u);
}

TEST(Context, DoubleInEvenRegisterSharesStorageWithOddSingleOnlyWhenFrIsZero) {
    zorvek_context ctx;
    init_context(ctx);
    // 1.0 is 0x3FF0000000000000 as a double: its upper word appears as single 1 and its zero lower
    // word as single 0.
    ctx.f0.d = 1.0;
    EXPECT_EQ(fpr_u32(ctx, 1), 0x3FF00000u);
    EXPECT_EQ(fpr_u32(ctx, 0), 0u);

    // Clears f0 and FR again. Once FR is set, the same double no longer shows through single 1,
    // and single 3 is the low word of f3.
    init_context(ctx);
    cop0_status_write(&ctx, status_fr_bit);
    ctx.f0.d = 1.0;
    EXPECT_EQ(fpr_u32(ctx, 1), 0u);
    fpr_u32(ctx, 3) = 0x40000000;
    EXPECT_EQ(ctx.f3.u32l, 0x40000000u);
}

TEST(Context, StatusReadSignExtends) {
    zorvek_context ctx;
    init_context(ctx);
    // Set directly, because cop0_status_write ends the process when a bit other than FR changes.
    ctx.cop0_status = 0x80000000;
    EXPECT_EQ(cop0_status_read(&ctx), static_cast<int64_t>(0xFFFFFFFF80000000ull));
}

TEST(Context, ChangingAnyOtherStatusBitEndsTheProcess) {
    zorvek_context ctx;
    init_context(ctx);
    CatchProcessEnd catcher;
    testing::internal::CaptureStdout();
    try {
        cop0_status_write(&ctx, 0x00000001);
        // Reached only if the write returns, which would let the process carry on with a status it
        // does not support.
        FAIL() << "returned";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled status register bits changed: 0x00000001\n");
}

TEST(Context, StatusBitsMessageLeavesOutTheFrBit) {
    zorvek_context ctx;
    init_context(ctx);
    CatchProcessEnd catcher;
    testing::internal::CaptureStdout();
    // Two bits change here, but only 0x10 is reported, since FR is a supported change.
    EXPECT_THROW(cop0_status_write(&ctx, status_fr_bit | 0x10), ProcessEnded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled status register bits changed: 0x00000010\n");
}

TEST(TranslatedCodeFaults, SwitchErrorBreakAndTrapPrintTheirLinesAndExitWithOne) {
    // EXPECT_EXIT matches its pattern against stderr only, and these messages go to stdout. The
    // pattern is therefore empty, and the text is compared in the second half.
    EXPECT_EXIT(switch_error("func_80001234", 0x80001250, 0x80100000), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(do_break(0x80004444), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(do_trap(0x80005550), testing::ExitedWithCode(1), "");

    CatchProcessEnd catcher;
    testing::internal::CaptureStdout();
    EXPECT_THROW(switch_error("func_80001234", 0x80001250, 0x80100000), ProcessEnded);
    EXPECT_THROW(do_break(0x80004444), ProcessEnded);
    EXPECT_THROW(do_trap(0x80005550), ProcessEnded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Switch-case out of bounds in func_80001234 at 0x80001250 for jump table at 0x80100000\n"
              "Encountered break at original vram 0x80004444\n"
              "Encountered trap at original vram 0x80005550\n");
}

TEST(TranslatedCodeFaults, JumpTableIndexIsCheckedUnsignedBeforeTheSwitch) {
    // The offset counts bytes, four to an entry: 12 gives index 3, the last of four, and 16 is the
    // first offset outside.
    EXPECT_EQ(jump_table_index(0, 4, "func_80002000", 0x80002010, 0x80100400), 0u);
    EXPECT_EQ(jump_table_index(12, 4, "func_80002000", 0x80002010, 0x80100400), 3u);

    CatchProcessEnd catcher;
    // One past the table, a negative offset in its sign-extended register form, and an empty table.
    for (auto [offset, entries] : {std::pair<gpr, uint32_t>{16, 4}, {sign_extend(0xFFFFFFFC), 4}, {0, 0}}) {
        testing::internal::CaptureStdout();
        try {
            jump_table_index(offset, entries, "func_80002000", 0x80002010, 0x80100400);
            ADD_FAILURE() << "offset " << offset << " passed the check";
        } catch (const ProcessEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Switch-case out of bounds in func_80002000 at 0x80002010 for jump table at 0x80100400\n");
    }
}

TEST(NativeConvention, ArgumentsAndResults) {
    zorvek_context ctx;
    init_context(ctx);
    // Each pair takes the low words of two registers, high word first. The upper half of r7 is
    // dropped, so r6 and r7 give 0x0000000180000002.
    ctx.r4 = sign_extend(0x80001000);
    ctx.r5 = 7;
    ctx.r6 = 0x00000001;
    ctx.r7 = 0xFFFFFFFF80000002ull;
    EXPECT_EQ(arg_u64_pair(ctx, 0), 0x8000100000000007ull);
    EXPECT_EQ(arg_u64_pair(ctx, 1), 0x0000000180000002ull);
    return_u32(ctx, 0x80000000);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);
    // Split into two words that are sign-extended separately: 0x7FFFFFFF stays as it is in r2,
    // while 0xFFFFFFFF fills r3 with ones.
    return_u64(ctx, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.r2, 0x7FFFFFFFull);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFFFFFFFFFFull);
}

} // namespace
