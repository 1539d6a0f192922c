/*
 * Drives the cartridge natives the way guest code does: arguments go into the context's registers
 * and guest stack, the native runs, and the result is read from r2 and guest memory. The fixture
 * installs a patterned image as the ROM and keeps a copy, so a transfer is judged by comparing
 * bytes. Tests that need save memory call set_save first, which starts a game over a temporary
 * folder; the others leave that folder path empty. A last test, outside the fixture, checks the
 * native tables for duplicate entries.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace zorvek {
namespace {

constexpr uint32_t image_size = 0x4000;

class CartridgeNatives : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> image(image_size);
        for (uint32_t i = 0; i < image_size; ++i) {
            // Without the i >> 8 term the pattern would repeat every 256 bytes, since 7 * 256 is a
            // multiple of 256, and a copy from the wrong page would go unnoticed. With it,
            // image[0x1000] is 0x10 and image[0x2000] is 0x20.
            image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        image_ = image;
        set_rom_contents(std::move(image));
        rdram_ = memory_.rdram();
        init_context(ctx_);
        ctx_.r29 = sign_extend_address(0x80300000);
    }
    void TearDown() override {
        // The game is ended and the save writer joined before the folder is removed, so that no
        // write can land in a folder that is being deleted.
        quit();
        join_save_writer();
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    void set_save(SaveType type) {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder_ =
            std::filesystem::temp_directory_path() / ("zorvek_natives_test_" + std::to_string(::getpid()));
        set_data_folder_path(folder_);
        start_game("natives");
        set_save_type(type);
        init_saves(rdram_);
    }
    // osPiStartDma with the stack arguments; returns v0.
    int32_t pi_start_dma(uint32_t direction, uint32_t device, uint32_t guest, uint32_t size) {
        // The first four arguments travel in r4 to r7 and the rest on the stack from r29 + 16, so
        // SetUp must have pointed r29 at guest memory.
        ctx_.r6 = direction;
        ctx_.r7 = device;
        store_u32(rdram_, ctx_.r29 + 16, guest);
        store_u32(rdram_, ctx_.r29 + 20, size);
        store_u32(rdram_, ctx_.r29 + 24, 0); // no reply queue: the completion is discarded
        osPiStartDma_zorvek(rdram_, &ctx_);
        return static_cast<int32_t>(ctx_.r2);
    }
    // The range offset to offset + size must lie within the image, as the copy is indexed without
    // a check.
    bool guest_matches_image(uint32_t guest, uint32_t offset, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i) {
            if (load_u8(rdram_, sign_extend_address(guest + i)) != image_[offset + i]) {
                return false;
            }
        }
        return true;
    }

    std::filesystem::path folder_;
    GuestMemory memory_;
    uint8_t* rdram_ = nullptr;
    zorvek_context ctx_{};
    std::vector<uint8_t> image_;
};

TEST_F(CartridgeNatives, PiDmaMakesEveryAddressAnImageAddress) {
    ASSERT_EQ(pi_start_dma(0, 0x00001000, 0x80100000, 0x40), 0);
    EXPECT_TRUE(guest_matches_image(0x80100000, 0x1000, 0x40));
    ASSERT_EQ(pi_start_dma(0, 0xB0002001, 0x80100003, 3), 0);
    EXPECT_TRUE(guest_matches_image(0x80100003, 0x2001, 3));
    // The byte after the 3-byte transfer must still come from the first one: image[0x1006] is
    // 0x3A, while one byte too many would have brought image[0x2004], 0x3C.
    EXPECT_EQ(load_u8(rdram_, sign_extend_address(0x80100006)), image_[0x1006]) << "exactly 3 bytes";
    // Past the end of the image: refused, nothing copied.
    EXPECT_EQ(pi_start_dma(0, 0x10003FF0, 0x80200000, 0x20), -1);
    // The range starts 16 bytes before the image's end and runs to 0x4010. Its first byte, 0xCF,
    // would show here if the part inside the image had been copied.
    EXPECT_EQ(load_u32(rdram_, sign_extend_address(0x80200000)), 0u);
}

TEST_F(CartridgeNatives, EPiDmaThroughTheCartridgeHandle) {
    // A value other than the expected base is put in first, so the check below proves that the
    // init call writes this word.
    store_u32(rdram_, sign_extend_address(0x80800000 + 12), 0x12345678);
    osCartRomInit_zorvek(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, sign_extend_address(0x80800000));
    EXPECT_EQ(load_u32(rdram_, sign_extend_address(0x80800000 + 12)), 0xB0000000u);
    EXPECT_EQ(load_u8(rdram_, sign_extend_address(0x80800000 + 4)), 0);
    EXPECT_EQ(load_u8(rdram_, sign_extend_address(0x80800000 + 9)), 0);

    const gpr message = sign_extend_address(0x80310000);
    store_u32(rdram_, message + 4, 0);          // reply queue
    store_u32(rdram_, message + 8, 0x80110000); // guest address
    store_u32(rdram_, message + 12, 0x00002000);
    store_u32(rdram_, message + 16, 0x100);
    ctx_.r4 = sign_extend_address(0x80800000);
    ctx_.r5 = message;
    ctx_.r6 = 0;
    osEPiStartDma_zorvek(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_TRUE(guest_matches_image(0x80110000, 0x2000, 0x100));
}

TEST_F(CartridgeNatives, SramThroughDmaWithinTheSaveMemory) {
    set_save(SaveType::Any);
    for (uint32_t i = 0; i < 16; ++i) {
        store_u8(rdram_, sign_extend_address(0x80120000 + i), static_cast<uint8_t>(0xF0 + i));
    }
    // Direction 1 writes guest bytes to the save and 0 reads them back. The 16 bytes F0 to FF go
    // to save offset 0x100, so the read at 0x104 starts with F4.
    EXPECT_TRUE(do_dma(rdram_, 0, 0x80120000, 0x08000100, 16, 1));
    EXPECT_TRUE(do_dma(rdram_, 0, 0x80130000, 0x08000104, 4, 0));
    EXPECT_EQ(load_u32(rdram_, sign_extend_address(0x80130000)), 0xF4F5F6F7u);
    // Past the 128 KiB save memory, and the unknown region below it: refused.
    EXPECT_FALSE(do_dma(rdram_, 0, 0x80120000, 0x08000000 + 131072 - 8, 16, 1));
    // do_dma takes device addresses as they are: 0x1000, which osPiStartDma turns into an image
    // address, is refused here.
    EXPECT_FALSE(do_dma(rdram_, 0, 0x80120000, 0x00001000, 16, 1));
    EXPECT_FALSE(do_dma(rdram_, 0, 0x80120000, 0x07FFFFFF, 16, 0));
    EXPECT_THROW(do_dma(rdram_, 0, 0x80120000, 0x10000000, 16, 1), std::runtime_error);
}

TEST_F(CartridgeNatives, FlashPagesAreWrittenThroughThePageBuffer) {
    set_save(SaveType::FlashRam);
    for (uint32_t i = 0; i < flash_page_size; ++i) {
        store_u8(rdram_, sign_extend_address(0x80140000 + i), static_cast<uint8_t>(i));
    }
    ctx_.r6 = sign_extend_address(0x80140000);
    ctx_.r7 = 0;
    osFlashWriteBuffer_zorvek(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 0u);
    ctx_.r4 = 5;
    osFlashWriteArray_zorvek(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 0u);
    // Page 5 starts at save offset 5 * flash_page_size; reading it back directly checks where the
    // array write put the buffer.
    ASSERT_TRUE(save_read(rdram_, 0x80150000, 5 * flash_page_size, flash_page_size));
    for (uint32_t i = 0; i < flash_page_size; ++i) {
        ASSERT_EQ(load_u8(rdram_, sign_extend_address(0x80150000 + i)), i);
    }
    ctx_.r4 = 1024; // 128 KiB hold pages 0..1023
    osFlashWriteArray_zorvek(rdram_, &ctx_);
    EXPECT_EQ(static_cast<int32_t>(ctx_.r2), -1);
}

TEST_F(CartridgeNatives, EepromTypeQueryBySaveType) {
    const std::pair<SaveType, uint32_t> cases[] = {
        {SaveType::None, 0},     {SaveType::Eeprom4K, 1}, {SaveType::Eeprom16K, 2},     {SaveType::Sram, 0},
        {SaveType::FlashRam, 0}, {SaveType::Any, 2},      {static_cast<SaveType>(9), 0}};
    for (const auto& [type, expected] : cases) {
        set_save_type(type);
        eeprom_type_query_zorvek(rdram_, &ctx_);
        EXPECT_EQ(ctx_.r2, expected) << static_cast<uint32_t>(type);
    }
}

TEST_F(CartridgeNatives, AccessOfTheWrongSaveTypeEndsTheProgram) {
    // While this object lives, an end of the process arrives as a ProcessEnded exception, so one
    // test can go through several fatal calls.
    kavrin::testing::CatchProcessEnd catcher;
    set_save_type(SaveType::Eeprom4K);
    EXPECT_THROW(do_dma(rdram_, 0, 0x80120000, 0x08000000, 4, 0), kavrin::testing::ProcessEnded);
    EXPECT_THROW(osFlashWriteArray_zorvek(rdram_, &ctx_), kavrin::testing::ProcessEnded);
    set_save_type(SaveType::Sram);
    EXPECT_THROW(osEepromRead_zorvek(rdram_, &ctx_), kavrin::testing::ProcessEnded);
    EXPECT_THROW(osEepromWrite_zorvek(rdram_, &ctx_), kavrin::testing::ProcessEnded);
    EXPECT_THROW(osFlashWriteBuffer_zorvek(rdram_, &ctx_), kavrin::testing::ProcessEnded);
    EXPECT_THROW(osEPiRawStartDma_zorvek(rdram_, &ctx_), kavrin::testing::ProcessEnded);
}

} // namespace
} // namespace zorvek

namespace zorvek {
namespace {

// Every guest address and patch symbol names one native across the OS layer's and these natives.
TEST(CartridgeNativeTable, AddressesAreUniqueAcrossTheNativeTables) {
    std::set<uint32_t> guest_addresses;
    std::set<uint32_t> patch_symbols;
    for (const auto table : {kavrin::os_natives(), cartridge_natives()}) {
        for (const kavrin::NativeEntry& native : table) {
            ASSERT_NE(native.function, nullptr) << native.name;
            // Zero stands for no guest address, and below for no patch symbol. Several entries may
            // have it, so it is kept out of the uniqueness check.
            if (native.guest_address != 0) {
                EXPECT_TRUE(guest_addresses.insert(native.guest_address).second) << native.name;
            }
            if (native.patch_symbol != 0) {
                EXPECT_TRUE(patch_symbols.insert(native.patch_symbol).second) << native.name;
            }
        }
    }
    EXPECT_EQ(cartridge_natives().size(), 9u);
}

} // namespace
} // namespace zorvek
