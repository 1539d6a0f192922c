// Generated code's accessors by 32-bit guest address against the register-form accessors of guest
// memory, which every other part of the program uses: the same host place for every address of the
// block, a fault for every other, and the same byte rules for every width.
#include "n64zorvek/translated_code.hpp"
#include "zorvek/guest_memory.hpp"

#include <gtest/gtest.h>

namespace {

namespace rt = N64Zorvek::rt;

TEST(GuestAccess, EveryAddressOfTheBlockLiesWhereItsRegisterFormLies) {
    uint8_t* rdram = reinterpret_cast<uint8_t*>(uintptr_t{0x7F0000000000});
    for (uint32_t address : {0x80000000u, 0x80000003u, 0x807FFFFCu, 0x9FFFFFFCu, 0x9FFFFFFFu}) {
        EXPECT_EQ(rt::guest_place(rdram, address),
                  zorvek::host_pointer(rdram, zorvek::sign_extend_address(address)))
            << std::hex << address;
    }
}

// Addresses outside the block, among them the words a base and an offset wrap to, land in the part
// of the reservation without access (those below the block 4 GiB below their register form's
// place), so an access faults as it does through the register form.
class OutsideTheBlockDeathTest : public testing::TestWithParam<uint32_t> {};

TEST_P(OutsideTheBlockDeathTest, PlacesLieInTheReservationOutsideTheBlock) {
    zorvek::GuestMemory memory;
    const uint8_t* place = rt::guest_place(memory.rdram(), GetParam());
    const uint8_t* reservation = memory.rdram() - zorvek::GuestMemory::guard_before;
    EXPECT_GE(place, reservation);
    EXPECT_LT(place + 8, reservation + zorvek::GuestMemory::window_size);
    EXPECT_TRUE(place < memory.rdram() || place >= memory.rdram() + zorvek::rdram_size);
}

TEST_P(OutsideTheBlockDeathTest, LoadsAndStoresFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t address = GetParam();
    EXPECT_DEATH(
        {
            zorvek::GuestMemory memory;
            volatile uint64_t value = rt::load_u64(memory.rdram(), address & ~7u);
            (void)value;
        },
        "");
    EXPECT_DEATH(
        {
            zorvek::GuestMemory memory;
            rt::store_u8(memory.rdram(), address, 1);
        },
        "");
}

INSTANTIATE_TEST_SUITE_P(EdgeAddresses, OutsideTheBlockDeathTest,
                         testing::Values(0x00000000u,   // a null pointer
                                         0x00000010u,   // 0xFFFFFFF0 + 0x20, wrapped
                                         0x00001234u,   // a user-segment pointer
                                         0x7FFFFFFFu,   // just below the block
                                         0x7FFFFFF8u,   // 0x80000000 - 8
                                         0xA0000000u,   // just above the block
                                         0xBFFFFFFFu,   // the uncached segment's top
                                         0xFFFFFFFFu)); // the highest address

// A register's low word and a displacement of 0 to 32767 placed apart: where their 32-bit sum
// would wrap past the highest address, or stays below or above the block, the place lies in the
// reservation outside the block, so the access faults as the wrapped sum's does.
struct Displaced {
    uint32_t word;
    uint32_t displacement;
};

class DisplacedOutsideTheBlockDeathTest : public testing::TestWithParam<Displaced> {};

TEST_P(DisplacedOutsideTheBlockDeathTest, PlacesLieInTheReservationAndAccessesFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto [word, displacement] = GetParam();
    {
        zorvek::GuestMemory memory;
        const uint8_t* place = rt::guest_place(memory.rdram(), word) + displacement;
        const uint8_t* reservation = memory.rdram() - zorvek::GuestMemory::guard_before;
        EXPECT_GE(place, reservation);
        EXPECT_LT(place + 8, reservation + zorvek::GuestMemory::window_size);
        EXPECT_TRUE(place < memory.rdram() || place >= memory.rdram() + zorvek::rdram_size);
    }
    EXPECT_DEATH(
        {
            zorvek::GuestMemory memory;
            volatile uint64_t value = rt::load_u64(memory.rdram(), word, displacement);
            (void)value;
        },
        "");
    EXPECT_DEATH(
        {
            zorvek::GuestMemory memory;
            rt::store_u32(memory.rdram(), word, displacement, 1);
        },
        "");
}

INSTANTIATE_TEST_SUITE_P(EdgeSums, DisplacedOutsideTheBlockDeathTest,
                         testing::Values(Displaced{0xFFFFFFF0u, 0x20u},   // wraps to 0x00000010
                                         Displaced{0xFFFFFFFCu, 0x7FFFu}, // the farthest wrap
                                         Displaced{0xFFFF8001u, 0x7FFFu}, // wraps to 0
                                         Displaced{0x00000000u, 0x7FF8u}, // a null pointer's field
                                         Displaced{0x7FFF8000u, 0x7FF8u}, // just below the block
                                         Displaced{0x9FFFFFFCu, 0x4u}));  // just above the block

TEST(GuestAccess, DisplacedWordsReadAndWriteTheSumsPlace) {
    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    // From a base below the block into it, and up to the block's last doubleword.
    for (Displaced at :
         {Displaced{0x7FFFFFF0u, 0x10u}, Displaced{0x80000000u, 0x7FF8u}, Displaced{0x9FFF8000u, 0x7FF8u}}) {
        const uint32_t sum = at.word + at.displacement;
        rt::store_u64(rdram, at.word, at.displacement, 0x0102030405060708ull);
        EXPECT_EQ(rt::load_u64(rdram, sum), 0x0102030405060708ull) << std::hex << sum;
        rt::store_u32(rdram, sum + 4, 0x0A0B0C0Du);
        EXPECT_EQ(rt::load_u32(rdram, at.word, at.displacement + 4), 0x0A0B0C0Du) << std::hex << sum;
    }
}

TEST(GuestAccess, EachWidthReadsAndWritesWhatTheRegisterFormDoes) {
    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    // The first and last words of the block, and one inside it at every byte offset of a doubleword.
    for (uint32_t base : {0x80000000u, 0x9FFFFFF8u, 0x80123450u}) {
        const zorvek::gpr wide = zorvek::sign_extend_address(base);
        rt::store_u64(rdram, base, 0x0102030405060708ull);
        EXPECT_EQ(zorvek::load_u32(rdram, wide), 0x01020304u);
        EXPECT_EQ(zorvek::load_u32(rdram, wide + 4), 0x05060708u);
        EXPECT_EQ(rt::load_u64(rdram, base), zorvek::load_u64(rdram, wide));
        for (uint32_t at = 0; at < 8; at++) {
            EXPECT_EQ(rt::load_u8(rdram, base + at), at + 1) << std::hex << base + at;
            EXPECT_EQ(rt::load_u8(rdram, base + at), zorvek::load_u8(rdram, wide + at));
        }
        for (uint32_t at = 0; at < 8; at += 2) {
            EXPECT_EQ(rt::load_u16(rdram, base + at), zorvek::load_u16(rdram, wide + at))
                << std::hex << base + at;
        }
        rt::store_u8(rdram, base + 1, 0xAA);
        rt::store_u16(rdram, base + 6, 0xBBCC);
        rt::store_u32(rdram, base + 4, rt::load_u32(rdram, base + 4) ^ 0xFF000000u);
        EXPECT_EQ(zorvek::load_u64(rdram, wide), 0x01AA0304FA06BBCCull) << std::hex << base;
    }
}

} // namespace
