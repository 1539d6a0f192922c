/*
 * Checks that the guest string reader and its bytewise counterpart give the same answers, both
 * inside guest memory and at its very end. The tests write strings into one memory object that is
 * allocated once for the suite and keeps its contents between tests, so a test has to write the
 * bytes it relies on. A failed read is an empty optional, which differs from a found string of
 * length zero.
 */
#include "guest_strings.hpp"
#include "zorvek/guest_memory.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace zorvekui;

class GuestStrings : public testing::Test {
protected:
    static void SetUpTestSuite() { memory = new zorvek::GuestMemory(); }
    static void TearDownTestSuite() { delete memory; }

    static void put_bytes(zorvek::gpr address, std::string_view bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            zorvek::store_u8(memory->rdram(), address + i, uint8_t(bytes[i]));
    }

    static inline zorvek::GuestMemory* memory = nullptr;
};

// Word reads agree with byte reads at every alignment and length around word boundaries, including
// bytes with the top bit set (which a zero-byte test on words can mistake).
TEST_F(GuestStrings, WholeWordReadsAgreeWithTheByteReference) {
    std::mt19937 random(44);
    const zorvek::gpr base = zorvek::sign_extend_address(0x80010000u);
    for (uint32_t start = 0; start < 4; ++start) {
        for (size_t length = 0; length < 40; ++length) {
            std::string text(length, '\0');
            // The remainder is 0 to 254, so adding 1 gives 1 to 255; a zero here would end the
            // string early.
            for (char& byte : text)
                byte = char(1 + random() % 255);
            put_bytes(base + start, text);
            zorvek::store_u8(memory->rdram(), base + start + length, 0);
            // Nonzero bytes after the terminator make a read that runs past it show up as extra
            // text.
            put_bytes(base + start + length + 1, "after");
            const auto fast = read_guest_string(memory->rdram(), base + start);
            ASSERT_TRUE(fast.has_value());
            EXPECT_EQ(*fast, text) << start << " " << length;
            EXPECT_EQ(fast, read_guest_string_bytewise(memory->rdram(), base + start))
                << start << " " << length;
        }
    }
}

TEST_F(GuestStrings, NoStringOutsideGuestMemoryOrWithoutATerminatorBeforeItsEnd) {
    const zorvek::gpr end = zorvek::rdram_guest_base + zorvek::rdram_size;
    // Seven characters fill memory up to its last byte, so a read from here meets the end before a
    // terminator.
    put_bytes(end - 7, "1234567");
    const struct {
        zorvek::gpr address;
        bool found;
    } cases[] = {
        {end - 7, false},
        {end - 1, false},
        {end, false},
        {0, false},
        {zorvek::sign_extend_address(0x7FFFFFFFu), false},
        {end - 8, true}, // the byte before holds a terminator once set below
    };
    // Must precede the loop, whose last case starts on this terminator.
    zorvek::store_u8(memory->rdram(), end - 8, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(read_guest_string(memory->rdram(), c.address).has_value(), c.found)
            << std::hex << c.address;
        EXPECT_EQ(read_guest_string_bytewise(memory->rdram(), c.address).has_value(), c.found)
            << std::hex << c.address;
    }
    EXPECT_EQ(read_guest_string(memory->rdram(), end - 8), std::string());
}

} // namespace
