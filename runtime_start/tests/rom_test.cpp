/*
 * Checks how a user's ROM file is recognised, brought into big-endian order, stored, checked again
 * and read by the game. The fixture makes one pseudo-random image and registers a game under the
 * hash that the external xxhsum tool gives for it. The tests then pass whole, reordered or damaged
 * dumps to select_rom and look at both its result and the stored copy. The game registry and the
 * loaded image outlive a single test, so the fixture resets them before and after each one.
 */
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using test_cartridge::write_file;
using test_cartridge::xxhsum_h3;

// The same seed gives the same bytes, so two images of one size and seed differ only in their
// names. The name goes in at 0x20 without a terminator, and random bytes follow it; size must be
// at least 0x20 plus the name's length.
std::vector<uint8_t> make_image(size_t size, const char* name, uint32_t seed) {
    std::vector<uint8_t> image(size);
    std::mt19937 random{seed};
    for (uint8_t& byte : image) {
        byte = static_cast<uint8_t>(random());
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + 4, image.begin());
    std::copy(name, name + std::strlen(name), image.begin() + 0x20);
    return image;
}

// The image as a dump in the other byte orders.
std::vector<uint8_t> in_order(std::vector<uint8_t> image, RomByteOrder order) {
    // Both reorderings undo themselves when applied twice, so the helper that makes a dump also
    // describes how to read it back.
    if (order == RomByteOrder::byte_swapped) {
        return test_cartridge::byte_swapped(std::move(image));
    }
    if (order == RomByteOrder::little_endian) {
        return test_cartridge::little_endian(std::move(image));
    }
    return image;
}

// A file that cannot be opened gives an empty vector, so a missing stored copy shows up as a
// failed comparison and not as an exception.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Rom : public ::testing::Test {
protected:
    // The process id in the folder name keeps test programs running at the same time apart. The
    // data folder is set before any test asks for stored_rom_path.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("zorvek_rom_test_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        set_data_folder_path(folder_);
        reset_games_for_tests();
        image_ = make_image(0x2000 + 6, "ZORVEK TEST CART", 7); // not a multiple of 4: padded
        std::vector<uint8_t> padded = image_;
        // 0x2006 bytes rounded up to whole 4-byte words is 0x2008, so two zero bytes are added, as
        // normalize_rom is expected to do.
        padded.resize(0x2008, 0);
        write_file(folder_ / "reference.bin", padded);
        GameEntry entry;
        entry.game_id = "testcart";
        entry.internal_name = "ZORVEK TEST CART";
        // The expected hash comes from a separate program, so a mistake in rom_hash cannot hide by
        // being on both sides of the comparison.
        entry.rom_hash = xxhsum_h3(folder_ / "reference.bin");
        register_game(entry);
        set_rom_contents({});
    }
    void TearDown() override {
        reset_games_for_tests();
        set_rom_contents({});
        fs::remove_all(folder_);
    }
    // Each call overwrites the same user.rom, so a path returned earlier then refers to the newest
    // bytes.
    fs::path user_file(const std::vector<uint8_t>& bytes) {
        const fs::path path = folder_ / "user.rom";
        write_file(path, bytes);
        return path;
    }

    fs::path folder_;
    std::vector<uint8_t> image_;
};

TEST_F(Rom, HashOfTheNormalisedImageIsXxhsumsXxh3) {
    std::vector<uint8_t> padded = image_;
    ASSERT_TRUE(normalize_rom(padded));
    EXPECT_EQ(padded.size(), 0x2008u);
    EXPECT_EQ(rom_hash(padded), find_game("testcart")->rom_hash);
}

TEST_F(Rom, EveryByteOrderIsStoredAsTheSameBigEndianFile) {
    std::vector<uint8_t> expected = image_;
    expected.resize(0x2008, 0);
    for (const RomByteOrder order :
         {RomByteOrder::big_endian, RomByteOrder::byte_swapped, RomByteOrder::little_endian}) {
        std::vector<uint8_t> dump = expected;
        dump = in_order(dump, order);
        if (order == RomByteOrder::big_endian) {
            // Only the big-endian dump is cut to 0x2006 bytes. In the little-endian one the last
            // word's padding comes before its data, so cutting the end would drop real bytes.
            dump.resize(image_.size()); // a file of odd length is padded
        }
        // Without this a copy left by the previous order could satisfy the comparison below.
        fs::remove(stored_rom_path("testcart"));
        EXPECT_EQ(select_rom(user_file(dump), "testcart"), RomCheckResult::Accepted)
            << static_cast<int>(order);
        EXPECT_EQ(read_file(stored_rom_path("testcart")), expected) << static_cast<int>(order);
    }
}

TEST(RomByteOrder, NormalisingHandlesEveryLengthUpToTheWord) {
    for (size_t size = 4; size <= 24; ++size) {
        std::vector<uint8_t> big(size);
        for (size_t i = 0; i < size; ++i) {
            // The largest value is 0x80 + 23 * 3 = 197, so nothing wraps: the bytes after the
            // header all differ and none is zero. A misplaced byte or wrong padding therefore
            // changes the result.
            big[i] = static_cast<uint8_t>(0x80 + i * 3);
        }
        const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
        std::copy(magic, magic + 4, big.begin());
        std::vector<uint8_t> expected = big;
        // Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
        expected.resize((size + 3) & ~size_t{3}, 0);
        for (const RomByteOrder order : {RomByteOrder::byte_swapped, RomByteOrder::little_endian}) {
            std::vector<uint8_t> dump = in_order(expected, order);
            ASSERT_EQ(detect_byte_order(dump), order);
            ASSERT_TRUE(normalize_rom(dump));
            EXPECT_EQ(dump, expected) << size << " bytes, order " << static_cast<int>(order);
        }
        // The big-endian image goes in at its unpadded length, so this is where normalize_rom has
        // to add the zeros itself.
        std::vector<uint8_t> as_is = big;
        ASSERT_TRUE(normalize_rom(as_is));
        EXPECT_EQ(as_is, expected) << size;
    }
}

TEST_F(Rom, BadFilesGiveTheirResult) {
    std::vector<uint8_t> other_version = image_;
    // One flipped bit far behind the name: the header still names the right game, and only the
    // hash differs.
    other_version[0x1000] ^= 1;
    const std::vector<uint8_t> other_game = make_image(0x2000, "SOME OTHER GAME", 7);
    std::vector<uint8_t> zero_head = image_;
    std::fill_n(zero_head.begin(), 4, uint8_t{0});
    std::vector<uint8_t> half_swapped = image_; // a 16-bit swap of only the first word's halves
    // The two swaps turn 80 37 12 40 into 12 40 80 37, which is none of the three known orders.
    std::swap(half_swapped[0], half_swapped[2]);
    std::swap(half_swapped[1], half_swapped[3]);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        RomCheckResult expected;
    } cases[] = {
        {"empty", {}, RomCheckResult::CannotOpen},
        {"three bytes of a header", {0x80, 0x37, 0x12}, RomCheckResult::UnknownByteOrder},
        {"zero header", zero_head, RomCheckResult::UnknownByteOrder},
        {"words swapped in halves", half_swapped, RomCheckResult::UnknownByteOrder},
        {"reversed halfword order", {0x12, 0x40, 0x80, 0x37, 0, 0, 0, 0}, RomCheckResult::UnknownByteOrder},
        {"short image of the right order", {0x80, 0x37, 0x12, 0x40, 0}, RomCheckResult::WrongGame},
        {"same name, other contents", other_version, RomCheckResult::WrongVersion},
        {"other name", other_game, RomCheckResult::WrongGame},
        {"other name, swapped dump", in_order(other_game, RomByteOrder::byte_swapped),
         RomCheckResult::WrongGame},
    };
    for (const auto& test : cases) {
        // The results also show the order of the checks: a readable header comes first, then the
        // name, then the contents. A swapped dump must be put in order before its name can be
        // compared.
        EXPECT_EQ(select_rom(user_file(test.bytes), "testcart"), test.expected) << test.what;
        EXPECT_FALSE(fs::exists(stored_rom_path("testcart"))) << test.what;
        EXPECT_NE(std::string{rom_check_result_message(test.expected)}, "") << test.what;
    }
    EXPECT_EQ(select_rom(folder_ / "missing.rom", "testcart"), RomCheckResult::CannotOpen);
    // The image itself is the right one here, so the unknown id alone causes the refusal.
    EXPECT_EQ(select_rom(user_file(image_), "no such game"), RomCheckResult::UnknownGameId);
}

TEST_F(Rom, AnEntryWithoutInternalNameCallsEveryMismatchAWrongVersion) {
    // The copy keeps the hash of the test cartridge. With no name to compare, a different game
    // cannot be told from a different version of this one.
    GameEntry entry = *find_game("testcart");
    entry.game_id = "nameless";
    entry.internal_name.clear();
    register_game(entry);
    EXPECT_EQ(select_rom(user_file(make_image(0x100, "SOME OTHER GAME", 3)), "nameless"),
              RomCheckResult::WrongVersion);
}

TEST_F(Rom, FilesLargerThanAnyCartridgeAreRefusedUnread) {
    const fs::path path = folder_ / "huge.rom";
    {
        std::ofstream out(path, std::ios::binary);
        // A valid header makes sure that the size, and not an unknown byte order, is the reason
        // for the refusal. The inner scope closes the stream before the file is resized.
        out.write(reinterpret_cast<const char*>(image_.data()), 4);
    }
    fs::resize_file(path, max_rom_file_size + 1); // sparse: nothing is really written
    EXPECT_EQ(select_rom(path, "testcart"), RomCheckResult::TooLarge);
    EXPECT_TRUE(read_rom_file(path).empty());
}

TEST_F(Rom, StoredImageIsCheckedAtStartAndDeletedWhenChanged) {
    ASSERT_EQ(select_rom(user_file(image_), "testcart"), RomCheckResult::Accepted);
    // Accepted during this run: the set of valid images was made at start.
    EXPECT_FALSE(is_rom_valid("testcart"));
    // Validity is a result of this scan, not of select_rom, so an image accepted later counts only
    // after the next scan.
    check_stored_roms();
    EXPECT_TRUE(is_rom_valid("testcart"));

    std::vector<uint8_t> changed = read_file(stored_rom_path("testcart"));
    // Byte 100 lies behind the name, which ends at 0x30, and the length stays the same, so only
    // the hash can reveal the change.
    changed[100] ^= 0xFF;
    write_file(stored_rom_path("testcart"), changed);
    ::testing::internal::CaptureStderr();
    check_stored_roms();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "[WARN] Removed the stored ROM " + stored_rom_path("testcart").string() +
                        ": its contents are not the expected image (damaged or replaced). Please select "
                        "the ROM again.\n");
    EXPECT_FALSE(is_rom_valid("testcart"));
    EXPECT_FALSE(fs::exists(stored_rom_path("testcart")));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_stored_rom("testcart"));
    check_stored_roms();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a missing copy is no news";
    EXPECT_TRUE(get_rom().empty());
}

// The right image whose copy cannot be written is a failure the launcher shows, and leaves nothing
// half-written behind.
TEST_F(Rom, AStoredCopyThatCannotBeWrittenIsReported) {
    fs::create_directories(stored_rom_path("testcart")); // in the copy's place: a folder
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(select_rom(user_file(image_), "testcart"), RomCheckResult::CannotStore);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[ERROR] Could not put the new file in place"),
              std::string::npos);
    // The folder in the way must survive the failed attempt, and the temporary file beside it must
    // be gone.
    EXPECT_TRUE(fs::is_directory(stored_rom_path("testcart")));
    EXPECT_FALSE(fs::exists(fs::path{stored_rom_path("testcart")} += ".temp"));
    EXPECT_NE(std::string{rom_check_result_message(RomCheckResult::CannotStore)}.find("could not be stored"),
              std::string::npos);
}

TEST_F(Rom, LoadedImageFeedsCartridgeReadsWithinItsBounds) {
    std::vector<uint8_t> padded = image_;
    padded.resize(0x2008, 0);
    ASSERT_EQ(select_rom(user_file(in_order(padded, RomByteOrder::little_endian)), "testcart"),
              RomCheckResult::Accepted);
    ASSERT_TRUE(load_stored_rom("testcart"));
    ASSERT_EQ(get_rom().size(), 0x2008u);
    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    // Cartridge addresses start at 0x10000000, so 0x10001003 is image offset 0x1003. Odd addresses
    // on both sides and a length of 3 rule out a copy that works in whole words only.
    ASSERT_TRUE(read_rom_to_rdram(rdram, 0x80100001, 0x10001003, 3));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(load_u8(rdram, sign_extend_address(0x80100001 + i)), image_[0x1003 + i]);
    }
    EXPECT_EQ(load_u8(rdram, sign_extend_address(0x80100004)), 0); // exactly 3 bytes
    EXPECT_TRUE(read_rom_to_rdram(rdram, 0x80100000, 0x10000000, 0));
    // Past the end of the image, below the cartridge, or past guest memory: nothing is copied.
    EXPECT_FALSE(read_rom_to_rdram(rdram, 0x80200000, 0x10002000, 9));
    // The read above asks for offsets 0x2000 to 0x2008 of an image that ends after 0x2007, one
    // byte too many. This one starts a single byte below the cartridge, and the next crosses the
    // end of guest memory at 0xA0000000.
    EXPECT_FALSE(read_rom_to_rdram(rdram, 0x80200000, 0x0FFFFFFF, 2));
    EXPECT_FALSE(read_rom_to_rdram(rdram, 0x9FFFFFFF, 0x10000000, 2));
    EXPECT_EQ(load_u8(rdram, sign_extend_address(0x80200000)), 0);
}

} // namespace
} // namespace zorvek
