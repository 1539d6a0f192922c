// Generated code's accessors by 32-bit guest address against the register-form accessors of guest
// memory, which every other part of the program uses: the same host place for every address, in
// the block and outside it, and the same byte rules for every width.
#include "n64zorvek/translated_code.hpp"
#include "zorvek/guest_memory.hpp"

#include <gtest/gtest.h>

namespace {

namespace rt = N64Zorvek::rt;

TEST(GuestAccess, EveryAddressLiesWhereItsRegisterFormLies) {
    uint8_t* rdram = reinterpret_cast<uint8_t*>(uintptr_t{0x7F0000000000});
    for (uint32_t address : {0x80000000u, 0x80000003u, 0x807FFFFCu, 0x9FFFFFFFu, 0xA0000000u, 0xFFFFFFFFu,
                             0x00000000u, 0x00001234u, 0x7FFFFFFFu}) {
        EXPECT_EQ(rt::guest_place(rdram, address),
                  zorvek::host_pointer(rdram, zorvek::sign_extend_address(address)))
            << std::hex << address;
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
