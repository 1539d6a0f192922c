/*
 * Exercises the helpers that copy bytes between host buffers and guest memory, whose words are
 * kept in host byte order. One test writes a pattern at small offsets and lengths, checks the
 * surrounding bytes one at a time and reads the pattern back. The other covers ranges that meet
 * the end of the block, the rounding of a range to whole words, and reads that reach beyond the
 * run they are given.
 */
#include "lumarc/guest_range.hpp"
#include "support/guest_block.hpp"

#include <gtest/gtest.h>
#include <vector>
#include <zorvek/memory.hpp>

namespace Lumarc {
namespace {

using testing::GuestBlock;

// The step of 37 is odd, so values do not repeat within 256 bytes and a misplaced byte shows up.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; i++) {
        bytes[i] = static_cast<uint8_t>(seed + 37 * i);
    }
    return bytes;
}

TEST(GuestRange, BytesGoByAbsoluteAddressAtEveryAlignmentAndLength) {
    GuestBlock block;
    constexpr uint32_t base = 0x4000;
    for (uint32_t offset = 0; offset < 4; offset++) {
        // Lengths 0 to 13 cover the empty copy, copies inside one word and copies with whole words
        // between partial ones. The furthest write ends at byte 20 of 32, which leaves guard bytes
        // on both sides.
        for (size_t length = 0; length <= 13; length++) {
            std::vector<uint8_t> before(32);
            for (uint32_t i = 0; i < 32; i++) {
                zorvek::store_u8(block.rdram(), GuestBlock::address(base + i),
                                 static_cast<uint8_t>(0xA0 + i));
                before[i] = static_cast<uint8_t>(0xA0 + i);
            }
            const std::vector<uint8_t> bytes = pattern(length, static_cast<uint8_t>(offset * 16 + length));
            writeGuestBytes(block.rdram(), base + 4 + offset, bytes.data(), length);
            for (uint32_t i = 0; i < 32; i++) {
                const uint32_t at = base + i;
                const bool written = at >= base + 4 + offset && at < base + 4 + offset + length;
                const uint8_t expected = written ? bytes[at - (base + 4 + offset)] : before[i];
                ASSERT_EQ(zorvek::load_u8(block.rdram(), GuestBlock::address(at)), expected)
                    << "offset " << offset << " length " << length << " byte " << i;
            }
            std::vector<uint8_t> read(length);
            readGuestBytes(GuestWordRun::block(block.rdram()), base + 4 + offset, read.data(), length);
            EXPECT_EQ(read, bytes) << "offset " << offset << " length " << length;
        }
    }
}

TEST(GuestRange, RangesStopAtTheEndOfTheBlock) {
    EXPECT_EQ(guestLengthInside(0, 16), 16u);
    EXPECT_EQ(guestLengthInside(zorvek::rdram_size - 3, 8), 3u);
    EXPECT_EQ(guestLengthInside(zorvek::rdram_size, 8), 0u);
    // Address plus length would wrap around 64 bits here, and the answer must still be 0.
    EXPECT_EQ(guestLengthInside(UINT64_MAX, UINT64_MAX), 0u);
    // Bytes 0x1001 to 0x1006 widen outwards to the words from 0x1000 up to 0x1008.
    const GuestWords words = guestWordsCovering(0x1001, 6);
    EXPECT_EQ(words.address, 0x1000u);
    EXPECT_EQ(words.size, 8u);
    const GuestWords last = guestWordsCovering(zorvek::rdram_size - 2, 100);
    EXPECT_EQ(last.address + last.size, zorvek::rdram_size);
    EXPECT_EQ(guestWordsCovering(zorvek::rdram_size + 4, 4).size, 0u);

    // Writes past the end are dropped (ASan sees any byte beyond the block).
    GuestBlock block;
    const std::vector<uint8_t> bytes = pattern(64, 1);
    writeGuestBytes(block.rdram(), zorvek::rdram_size - 5, bytes.data(), bytes.size());
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(zorvek::load_u8(block.rdram(), GuestBlock::address(zorvek::rdram_size - 5 + i)), bytes[i]);
    }
    writeGuestBytes(block.rdram(), zorvek::rdram_size + 8, bytes.data(), bytes.size());

    // Reads of a run give 0 for bytes it does not hold.
    const uint8_t run[8] = {4, 3, 2, 1, 8, 7, 6, 5}; // guest bytes 1..8 from 0x100
    uint8_t out[12];
    // The read starts two bytes before the run and ends two after it, hence two zeros at either
    // end.
    readGuestBytes({run, 0x100, sizeof(run)}, 0xFE, out, sizeof(out));
    const uint8_t expected[12] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(expected, expected + 12));
}

} // namespace
} // namespace Lumarc
