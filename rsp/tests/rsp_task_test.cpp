// The task glue: microcode lookup, what data memory holds when the microcode starts, how the
// end of a task is reported, the command loop and the dispatch, and the reciprocal tables.
#include "support/audio_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace rsp;
using namespace rsp::testing;
using ::testing::HasSubstr;

RspUcodeFunc* no_microcode(const OSTask*) {
    return nullptr;
}
RspExitReason runs_past_end(uint8_t*, uint32_t) {
    return RspExitReason::RanPastEnd;
}
RspUcodeFunc* past_end_microcode(const OSTask*) {
    return &runs_past_end;
}
// Finishes without touching data memory, so whatever a test finds there afterwards was put there
// by the glue or was there before.
RspExitReason does_nothing(uint8_t*, uint32_t) {
    return RspExitReason::Finished;
}
RspUcodeFunc* idle_microcode(const OSTask*) {
    return &does_nothing;
}

std::vector<uint8_t> dmem_snapshot() {
    std::vector<uint8_t> bytes(dmem_size);
    for (uint32_t i = 0; i < dmem_size; ++i) {
        bytes[i] = dmem_read_u8(i);
    }
    return bytes;
}

// Data memory is shared by all tests and so is reset before each, while the image is new with each
// fixture. Registered callbacks are not reset: a test that runs a task sets its own first. Command
// lists keep a reference to `constants`, which has to outlive them.
class RspTaskTest : public ::testing::Test {
protected:
    void SetUp() override { reset_dmem(); }
    GuestImage image;
    ConstantSet constants = standard_constants();
};

TEST_F(RspTaskTest, ATaskWithoutMicrocodeIsReportedAndChangesNothing) {
    CommandList list(constants);
    OSTask* task = place_task(image, constants, list);
    task->type = 7;
    // A marker where the segment's tap table would land. Had the segment been loaded, this word
    // would read 0x00007FFF, the first two taps of entry 0 in the standard set.
    dmem_write_u32(0x100, 0xCAFEF00D);
    const auto before = dmem_snapshot();
    zorvek::set_rsp_callbacks(RspCallbacks{&no_microcode});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rsp_run_task(image.rdram(), task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(dmem_snapshot(), before);
    zorvek::set_rsp_callbacks(RspCallbacks{});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rsp_run_task(image.rdram(), task));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("No registered RSP ucode for 7"));
}

TEST_F(RspTaskTest, LoadsExactly3968SegmentBytesFromTheAlignedAddressAndTheTaskRecord) {
    // The pattern is longer than the segment, so a copy running too far would show: none of its
    // bytes from 0xF80 to 0xFBF equals the filler 0x5A. Byte 0 is 3 and byte 7 is 52, so a load
    // from the unaligned address would fail at the first comparison.
    std::vector<uint8_t> pattern(0x1000);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    image.write_bytes(0x123450, pattern);
    OSTask task{};
    task.type = 2;
    task.ucode_data = 0x80123457; // the low three bits are ignored
    task.ucode_data_size = 16;    // and so is the stated size
    task.data_ptr = 0x80200000;
    task.data_size = 0x88;
    task.yield_data_size = 0xABCD1234;
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) {
        dmem_write_u8(a, 0x5A);
    }
    zorvek::set_rsp_callbacks(RspCallbacks{&idle_microcode});
    EXPECT_TRUE(rsp_run_task(image.rdram(), &task));
    for (uint32_t a = 0; a < 0xF80; ++a) {
        ASSERT_EQ(dmem_read_u8(a), pattern[a]) << a;
    }
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) {
        ASSERT_EQ(dmem_read_u8(a), 0x5A) << a; // not written by the glue
    }
    // Walks the record as sixteen consecutive 32-bit words, which relies on `type` being the first
    // field and on no padding. Word 12 is data_ptr and lands at 0xFC0 + 48 = 0xFF0; word 13,
    // data_size, follows at 0xFF4.
    const uint32_t* fields = &task.type;
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(dmem_read_u32(0xFC0 + 4 * i), fields[i]) << i;
    }
    EXPECT_EQ(dmem_read_u32(0xFF0), 0x80200000u);
    EXPECT_EQ(dmem_read_u32(0xFF4), 0x88u);
}

TEST_F(RspTaskTest, AnUnexpectedEndIsReportedWithTheTaskTypeAndReason) {
    CommandList list(constants);
    OSTask* task = place_task(image, constants, list);
    zorvek::set_rsp_callbacks(RspCallbacks{&past_end_microcode});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rsp_run_task(image.rdram(), task));
    // The whole of stderr is compared, so the glue must print this line and nothing else. The
    // second 2 is the value of RanPastEnd.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 2\n");
}

TEST_F(RspTaskTest, TheStateAreaOfDataMemoryOutlivesTheTask) {
    // A resample leaves its state and scratch at 0xF90..0xFBF; the next task still finds them.
    CommandList first(constants);
    first.set_buffers(0x400, 0x600, 32).resample(1, 0x8000, 0x300000);
    ASSERT_TRUE(run_audio_task(image, constants, first));
    std::vector<uint8_t> kept;
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) {
        kept.push_back(dmem_read_u8(a));
    }
    // The second task loads its segment below 0xF80 and its record from 0xFC0 up, and its one
    // command sets the loop state at 0x330, so the range between must stay as it was.
    CommandList second(constants);
    second.set_loop(0x1234);
    ASSERT_TRUE(run_audio_task(image, constants, second));
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) {
        EXPECT_EQ(dmem_read_u8(a), kept[a - 0xF80]) << a;
    }
    // Shows that the kept bytes come from the resample, since untouched bytes would pass the loop
    // above too. The value is 0x3F8 + 0x20 = 0x418.
    EXPECT_EQ(dmem_read_u16(0xFB0), 0x400 - 8 + 2 * 16); // the input address after 16 outputs (32 bytes)
}

TEST_F(RspTaskTest, ReciprocalTablesHoldTheStatedEntries) {
    rsp_init();
    const uint16_t* reciprocal = reciprocal_table();
    EXPECT_EQ(reciprocal[0], 0xFFFF);
    EXPECT_EQ(reciprocal[1], 0xFF00);
    EXPECT_EQ(reciprocal[2], 0xFE01);
    EXPECT_EQ(reciprocal[511], 0x0040);
    const uint16_t* inverse_sqrt = inverse_sqrt_table();
    EXPECT_EQ(inverse_sqrt[0], 0x6A09);
    EXPECT_EQ(inverse_sqrt[1], 0xFFFF);
    EXPECT_EQ(inverse_sqrt[511], 0x6A64);
    // The counting definition itself, for a spread of entries.
    for (uint64_t i = 0; i < reciprocal_table_size; i += 37) {
        // The step 37 is odd, so even and odd indices alternate and both shifts are tried. The
        // loop finds the largest b with a * b * b below 2^44, and the entry is the low 16 bits of
        // b >> 1. Index 0 gives a = 512, b = 185363 and b >> 1 = 0x16A09, hence 0x6A09; index 1
        // gives a = 256, b = 2^18 - 1 and 0xFFFF.
        const uint64_t a = (512 + i) >> (i & 1);
        uint64_t b = uint64_t{1} << 17;
        while (a * (b + 1) * (b + 1) < (uint64_t{1} << 44)) {
            ++b;
        }
        EXPECT_EQ(inverse_sqrt[i], static_cast<uint16_t>(b >> 1)) << i;
    }
    // A copy, because comparing through the pointer alone would show the values of the second
    // rsp_init on both sides.
    const std::vector<uint16_t> first(reciprocal, reciprocal + reciprocal_table_size);
    rsp_init();
    EXPECT_EQ(std::vector<uint16_t>(reciprocal, reciprocal + reciprocal_table_size), first);
}

// --- The command loop and the dispatch ---

TEST_F(RspTaskTest, ListsOf128BytesTakeOneRefillAnd136BytesTwo) {
    for (uint32_t commands : {16u, 17u}) {
        CommandList list(constants);
        for (uint32_t i = 1; i <= commands; ++i) {
            list.set_loop(0x10000 * i + i);
        }
        ASSERT_TRUE(run_audio_task(image, constants, list));
        // The loop state at 0x330 belongs to the last command run. Sixteen commands of 8 bytes
        // fill one chunk, so 0x344, the second word of the first slot, still holds command 1. A
        // 17th command comes in alone and overwrites that slot, while the second slot at 0x34C
        // keeps command 2.
        EXPECT_EQ(dmem_read_u32(0x330), 0x10000 * commands + commands) << commands;
        // The buffer keeps the first chunk's commands behind what the last refill brought.
        EXPECT_EQ(dmem_read_u32(0x344), 0x10000 * (commands == 16 ? 1 : 17) + (commands == 16 ? 1 : 17));
        EXPECT_EQ(dmem_read_u32(0x34C), 0x20002u);
    }
}

TEST_F(RspTaskTest, AnEmptyListFinishesWithoutReadingACommand) {
    CommandList list(constants);
    list.raw(0x7F000000, 0); // would be an unhandled target if it were read
    OSTask* task = place_task(image, constants, list);
    task->data_size = 0;
    // run_audio_task would place the task again and restore its data_size, so this test registers
    // aspMain itself and calls the glue directly.
    zorvek::set_rsp_callbacks(RspCallbacks{[](const OSTask*) -> RspUcodeFunc* { return &aspMain; }});
    EXPECT_TRUE(rsp_run_task(image.rdram(), task));
}

TEST_F(RspTaskTest, AListWithAPartialCommandEndsAtItsLastWholeCommand) {
    // Stale bytes from an earlier list sit behind the partial command in the command buffer.
    CommandList stale(constants);
    stale.set_loop(1).raw(0x7F000000, 0);
    OSTask* task = place_task(image, constants, stale);
    task->data_size = 16;
    for (uint32_t a = 0x340; a < 0x350; ++a) {
        dmem_write_u8(a, 0);
    }
    zorvek::set_rsp_callbacks(RspCallbacks{[](const OSTask*) -> RspUcodeFunc* { return &aspMain; }});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rsp_run_task(image.rdram(), task)); // the whole second command is unhandled
    ::testing::internal::GetCapturedStderr();
    CommandList partial(constants);
    partial.set_loop(0x4242);
    task = place_task(image, constants, partial);
    // Twelve bytes are one whole command and the first word of another. place_task wrote just two
    // words this time, so the guest word behind them is still 0x7F000000 from the stale list, and
    // running one command too many would end in the unhandled target again.
    task->data_size = 12;
    EXPECT_TRUE(rsp_run_task(image.rdram(), task));
    EXPECT_EQ(dmem_read_u32(0x330), 0x4242u);
}

TEST_F(RspTaskTest, EveryHandlerIndexReachesItsEntryPointInBothConstantSets) {
    for (const auto& set : constant_sets()) {
        for (const auto& [handler, index] : set.index_of) {
            // Looking the address up again must lead back to the same handler, which would fail if
            // two handlers shared an address.
            const AudioHandlerEntry* entry = audio_detail::find_handler(handler_address(handler));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->handler, handler);
            // Running the index alone ends normally (every handler copes with zeroed fields).
            CommandList list(set);
            list.command(handler, 0, 0);
            EXPECT_TRUE(run_audio_task(image, set, list)) << set.name << " " << int{index};
        }
    }
}

TEST_F(RspTaskTest, JumpsOutsideTheHandlersEndTheTask) {
    const uint16_t return_points[] = {0x10C0, 0x111C, 0x1164, 0x1344, 0x1540, 0x158C, 0x17F0, 0x1ADC, 0x1AE4,
                                      0x1B00, 0x1B08, 0x1B18, 0x1B24, 0x1BE8, 0x1C34, 0x1D8C, 0x1E64};
    struct Case {
        uint16_t table_entry;
        RspExitReason reason;
    };
    // Entry 0x0F64 becomes 0x1000 | 0xF64 = 0x1F64, the target of the first case, and so has to
    // end the same way.
    std::vector<Case> cases = {{0x1F64, RspExitReason::RanPastEnd},
                               {0x0F64, RspExitReason::RanPastEnd}, // only the low 12 bits count
                               {0x1000, RspExitReason::UnhandledJumpTarget},
                               {0x11CA, RspExitReason::UnhandledJumpTarget}};
    for (uint16_t point : return_points) {
        cases.push_back({point, RspExitReason::UnhandledJumpTarget});
    }
    for (const auto& c : cases) {
        CommandList list(constants);
        list.raw(0x1F000000, 0);
        ConstantSet set = constants;
        // Index 0x1F is read from data memory 0x010 + 2 * 0x1F = 0x04E, which data_segment fills
        // with unused_target, so each case chooses where the dispatch jumps.
        set.unused_target = c.table_entry; // index 0x1F is not used by the standard set
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(run_audio_task(image, set, list));
        const std::string output = ::testing::internal::GetCapturedStderr();
        char expected[96];
        if (c.reason == RspExitReason::UnhandledJumpTarget) {
            std::snprintf(expected, sizeof(expected),
                          "Unhandled jump target 0x%04X in microcode aspMain, coming from [",
                          0x1000 | (c.table_entry & 0xFFF));
            EXPECT_THAT(output, HasSubstr(expected));
        } else {
            EXPECT_THAT(output, ::testing::Not(HasSubstr("Unhandled")));
        }
        std::snprintf(expected, sizeof(expected), "exit_reason: %d\n", static_cast<int>(c.reason));
        EXPECT_THAT(output, HasSubstr(expected)) << std::hex << c.table_entry;
    }
}

TEST_F(RspTaskTest, TheRegisterDumpListsAll32RegistersInAlignedRows) {
    CommandList list(constants);
    // Index 0x7E is read from 0x010 + 0xFC = 0x10C, inside the tap table: the third tap of entry
    // 1, which is 272 or 0x0110 in the standard set. The jump therefore goes to 0x1110, where no
    // handler starts.
    list.zero_order_hold(0x8000, 0).raw(0x7E000000, 0); // index 0x7E reads segment data as a target
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run_audio_task(image, constants, list));
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The later rows are indented by 15 spaces, the width of `Register dump: `, and one-digit
    // register names are padded, so the columns line up.
    const std::string expected_dump =
        "Register dump: r0  = 00000000 r1  = 00000000 r2  = 00000000 r3  = 00000000 "
        "r4  = 00000000 r5  = 00000000 r6  = 00000000 r7  = 00000000\n"
        "               r8  = 00000000 r9  = 00000000 r10 = 00000000 r11 = 00000000 "
        "r12 = 00000000 r13 = 00000000 r14 = 00000000 r15 = 00000000\n"
        "               r16 = 00000000 r17 = 00000000 r18 = 00000000 r19 = 00000000 "
        "r20 = 00000000 r21 = 00000000 r22 = 00000000 r23 = 00000000\n"
        "               r24 = 00000000 r25 = 00000000 r26 = 00000000 r27 = 00000000 "
        "r28 = 00000000 r29 = 00000000 r30 = 00000000 r31 = 00001F64\n";
    EXPECT_THAT(output, HasSubstr("in microcode aspMain, coming from [rsp/src/audio_command_loop.hpp:"));
    EXPECT_THAT(output, HasSubstr(expected_dump));
    EXPECT_THAT(output, HasSubstr("RSP ucode 2 exited unexpectedly. exit_reason: 3\n"));
}

} // namespace
