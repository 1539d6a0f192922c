/*
 * Checks how guest addresses map to host memory: where each access size lands, how big-endian byte
 * streams are copied, where the block ends, and what lies outside it. Guest words are kept in host
 * order, so smaller accesses are placed differently within a word, and the tests compare raw host
 * bytes with the load, store and copy helpers. The block's second view and the unmapped space
 * around it are tested last.
 */
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using namespace zorvek;

class GuestMemoryTest : public testing::Test {
protected:
    // One GuestMemory serves the whole suite, so bytes stored by one test are still there in the
    // next. Each test writes what it reads.
    static void SetUpTestSuite() { memory = new GuestMemory(); }
    static void TearDownTestSuite() { delete memory; }
    static uint8_t* rdram() { return memory->rdram(); }
    static GuestMemory* memory;
};
GuestMemory* GuestMemoryTest::memory = nullptr;

TEST_F(GuestMemoryTest, PlacesWordsHalfwordsAndBytesByTheByteRules) {
    // Within a word, byte 0 sits at host offset 3 and the halfword at 2 sits at host offset 0; a
    // word keeps its offset. That is what makes guest byte order work over words in little-endian
    // host order.
    store_u8(rdram(), sign_extend_address(0x80000000), 0xAB);
    EXPECT_EQ(rdram()[3], 0xAB);
    store_u16(rdram(), sign_extend_address(0x80000002), 0x1234);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(rdram() + 0), 0x1234);
    store_u32(rdram(), sign_extend_address(0x80000004), 0xDEADBEEF);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram() + 4), 0xDEADBEEFu);
    // The high word goes to the lower address, as on a big-endian machine: 1 at 0x80000008 and 2
    // at 0x8000000C.
    store_u64(rdram(), sign_extend_address(0x80000008), 0x0000000100000002ull);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(0x80000008)), 1u);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(0x8000000C)), 2u);
    EXPECT_EQ(load_u64(rdram(), sign_extend_address(0x80000008)), 0x0000000100000002ull);
}

TEST_F(GuestMemoryTest, SignedLoadsSignExtend) {
    // Its low halfword 0x8080 is -32640 and its last byte 0x80 is -128. The unsigned load of the
    // high halfword must stay 0xFFFF.
    store_u32(rdram(), sign_extend_address(0x80000010), 0xFFFF8080);
    EXPECT_EQ(load_i32(rdram(), sign_extend_address(0x80000010)), -32640);
    EXPECT_EQ(load_i16(rdram(), sign_extend_address(0x80000012)), -32640);
    EXPECT_EQ(load_i8(rdram(), sign_extend_address(0x80000013)), -128);
    EXPECT_EQ(load_u16(rdram(), sign_extend_address(0x80000010)), 0xFFFF);
}

TEST_F(GuestMemoryTest, BigEndianStreamsRoundTripAtEveryAlignment) {
    std::mt19937 random(12345);
    // The odd length, combined with eight start alignments, makes copies begin and end in the
    // middle of a word.
    std::vector<uint8_t> stream(301);
    for (uint8_t& byte : stream) {
        byte = static_cast<uint8_t>(random());
    }
    for (uint32_t alignment = 0; alignment < 8; alignment++) {
        gpr base = sign_extend_address(0x80100000 + alignment);
        copy_to_guest(rdram(), base, stream.data(), stream.size());
        // Read back through the word rule: the stream is big-endian, word by word.
        for (size_t i = 0; i < stream.size(); i++) {
            gpr address = base + i;
            // Guest byte 0 is the top byte of its word: an address with low bits 1 shifts the word
            // right by 16, one with low bits 3 by 0.
            uint32_t word = load_u32(rdram(), address & ~gpr{3});
            EXPECT_EQ(static_cast<uint8_t>(word >> (8 * (3 - (address & 3)))), stream[i])
                << alignment << " " << i;
        }
        std::vector<uint8_t> back(stream.size());
        copy_from_guest(rdram(), base, back.data(), back.size());
        EXPECT_EQ(back, stream) << alignment;
    }
}

TEST_F(GuestMemoryTest, WordsWrittenReadBackAsTheirBigEndianBytes) {
    store_u32(rdram(), sign_extend_address(0x80200000), 0x11223344);
    store_u16(rdram(), sign_extend_address(0x80200004), 0x5566);
    store_u8(rdram(), sign_extend_address(0x80200006), 0x77);
    // Seven bytes, so the copy ends inside the second word; the byte after 0x77 was not stored by
    // this test.
    uint8_t bytes[7];
    copy_from_guest(rdram(), sign_extend_address(0x80200000), bytes, sizeof(bytes));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 7),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST_F(GuestMemoryTest, TheLastBytesOfTheBlockAreUsable) {
    store_u32(rdram(), sign_extend_address(0x9FFFFFFC), 0xCAFEF00D);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(0x9FFFFFFC)), 0xCAFEF00Du);
}

TEST_F(GuestMemoryTest, TheBlockShowsAgainAtItsSecondView) {
    uint8_t* view = rdram() + GuestMemory::alias_distance;
    // Covers the first word, an offset that is not word-aligned, and the last word of the block.
    for (size_t offset : {size_t{0}, size_t{0x12345}, rdram_size - 4}) {
        const uint32_t word = 0xA5000000 | static_cast<uint32_t>(offset);
        std::memcpy(rdram() + offset, &word, 4);
        uint32_t seen = 0;
        std::memcpy(&seen, view + offset, 4);
        EXPECT_EQ(seen, word) << offset;
        // The write above went through the block and was read in the view; this one goes the other
        // way, so both must be the same memory.
        view[offset] = 0x5A;
        EXPECT_EQ(rdram()[offset], 0x5A) << offset;
    }
}

TEST(GuestAddresses, BytesAvailableFromAnAddress) {
    EXPECT_TRUE(in_rdram(sign_extend_address(0x80000000)));
    EXPECT_TRUE(in_rdram(sign_extend_address(0x9FFFFFFF)));
    EXPECT_FALSE(in_rdram(sign_extend_address(0xA0000000)));
    EXPECT_FALSE(in_rdram(sign_extend_address(0x7FFFFFFF)));
    EXPECT_EQ(rdram_bytes_from(sign_extend_address(0x80000000)), rdram_size);
    // The block ends just below 0xA0000000, so 0x9FFFFFF0 has 16 bytes left. An address outside
    // has none.
    EXPECT_EQ(rdram_bytes_from(sign_extend_address(0x9FFFFFF0)), 16u);
    EXPECT_EQ(rdram_bytes_from(sign_extend_address(0x00001000)), 0u);
}

// A user-segment pointer whose displacement carries it past 0x7FFFFFFF reaches the block's byte at
// the sum's low word through the second view, where the translated code's 32-bit address arithmetic
// puts it too.
TEST_F(GuestMemoryTest, APointerRunningOverTheUserSegmentReachesTheBlockAtItsLowWord) {
    store_u32(rdram(), sign_extend_address(0x80007FF8), 0x600DF00D);
    // The sum is 0x80007FF8 as a positive 64-bit value, not the sign-extended 0xFFFFFFFF80007FF8
    // that the store used. Its low word is the same, so it must read the same bytes.
    EXPECT_EQ(load_u32(rdram(), gpr{0x7FFFFFFC} + 0x7FFC), 0x600DF00Du);
}

// Every other address a sign-extended guest pointer plus a 16-bit displacement reaches outside the
// block is unmapped, so a wild access faults instead of reaching host memory.
class WildAccessDeathTest : public testing::TestWithParam<int64_t> {};

TEST_P(WildAccessDeathTest, Faults) {
    // The threadsafe style runs the test binary again for the child instead of only forking. The
    // memory is created inside the death statement, so it exists just in that child, and the
    // volatile value keeps the load from being optimized away.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GuestMemory memory;
            volatile uint32_t value = load_u32(memory.rdram(), static_cast<gpr>(GetParam()) & ~gpr{3});
            (void)value;
        },
        "");
}

// A guest pointer is a sign-extended 64-bit value, so the block's start 0x80000000 is written here
// as -0x80000000.
INSTANTIATE_TEST_SUITE_P(OutsideTheBlock, WildAccessDeathTest,
                         testing::Values(int64_t{-0x80000000LL} - 0x8000, // lowest pointer minus 32 KiB
                                         int64_t{-0x80000000LL} - 4,      // just below the block
                                         int64_t{-0x60000000LL},          // 0xA0000000, just above it
                                         int64_t{0},                      // a null pointer
                                         int64_t{0x00001000},             // a user-segment pointer
                                         int64_t{0x7FFFFFFC}));           // the highest user-segment pointer

} // namespace
