#include "kavrin/error_handling.hpp"
#include "kavrin/testing/process_end.hpp"
#include "zorvek/backup_file.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Waits until the writer made at least `writes` file writes (a loaded machine may wake it late),
// then until it has been idle for a while (no write in 100 ms).
void settle(uint64_t writes) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (save_file_write_count() < writes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    uint64_t before = save_file_write_count();
    for (;;) {
        std::this_thread::sleep_for(100ms);
        const uint64_t now = save_file_write_count();
        if (now == before) {
            return;
        }
        before = now;
    }
}

// The writer's rounds are timed against the requests; on a disk shared with other tests a file
// write can take longer than all of them together, so the files go to memory where there is some.
fs::path quick_temp_folder() {
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

class Saves : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quick_temp_folder() / ("zorvek_saves_test_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        set_data_folder_path(folder_);
        start_game("savetest");
        rdram_ = memory_.rdram();
        init_context(ctx_);
    }
    void TearDown() override {
        exit_flag().store(exit_requested_bit);
        join_save_writer();
        fs::remove_all(folder_);
    }
    void start(SaveType type) {
        set_save_type(type);
        init_saves(rdram_);
    }
    // osEepromWrite of the 8 guest bytes at `source` to `block`; returns v0.
    int32_t eeprom_write(uint32_t block, uint32_t source) {
        ctx_.r5 = block;
        ctx_.r6 = sign_extend_address(source);
        osEepromWrite_zorvek(rdram_, &ctx_);
        return static_cast<int32_t>(ctx_.r2);
    }
    fs::path save_path(const std::string& name) const { return folder_ / "saves" / (name + ".bin"); }
    fs::path side_path(const std::string& name, const char* suffix) const {
        return save_path(name) += suffix;
    }

    fs::path folder_;
    GuestMemory memory_;
    uint8_t* rdram_ = nullptr;
    zorvek_context ctx_{};
};

TEST_F(Saves, ABurstOfEepromBlocksBecomesOneFileWrite) {
    start(SaveType::Eeprom4K);
    for (uint32_t block = 0; block < 64; ++block) {
        for (uint32_t i = 0; i < 8; ++i) {
            store_u8(rdram_, sign_extend_address(0x80100000 + block * 8 + i),
                     static_cast<uint8_t>(block ^ i));
        }
        ASSERT_EQ(eeprom_write(block, 0x80100000 + block * 8), 0);
    }
    settle(1);
    // One write; a second only when this thread was held up for more than a round (10 ms) in the
    // middle of the burst, which a loaded machine does now and then.
    EXPECT_LE(save_file_write_count(), 2u);
    const std::string file = read_text(save_path("savetest"));
    ASSERT_EQ(file.size(), 512u);
    for (uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(static_cast<uint8_t>(file[i]), static_cast<uint8_t>((i / 8) ^ (i % 8))) << i;
    }
}

TEST_F(Saves, SteadyWritesAreWrittenEvery129Requests) {
    start(SaveType::Eeprom16K);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(eeprom_write(i % 256, 0x80100000), 0);
        std::this_thread::sleep_for(1ms);
    }
    const uint64_t during = save_file_write_count();
    settle(3);
    // Round ends after 129 requests (twice in 300), one more after the last; a slow machine may
    // see a pause of more than the round's 10 ms now and then, which ends a round early.
    EXPECT_GE(during, 2u);
    EXPECT_GE(save_file_write_count(), 3u);
    EXPECT_LE(save_file_write_count(), 12u);
}

TEST_F(Saves, EepromReadsAndWritesTheirBlocksAndRefusesOthers) {
    start(SaveType::Eeprom4K);
    const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    copy_to_guest(rdram_, sign_extend_address(0x80100000), pattern, 8);
    ASSERT_EQ(eeprom_write(3, 0x80100000), 0);
    ctx_.r5 = 3;
    ctx_.r6 = sign_extend_address(0x80200000);
    osEepromRead_zorvek(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 0u);
    uint8_t back[8];
    copy_from_guest(rdram_, sign_extend_address(0x80200000), back, 8);
    EXPECT_EQ(std::memcmp(back, pattern, 8), 0);
    // A 4 Kbit EEPROM has 64 blocks: block 64 is refused, and the low 8 bits of a1 count.
    EXPECT_EQ(eeprom_write(64, 0x80100000), -1);
    EXPECT_EQ(eeprom_write(0x100 + 5, 0x80100000), 0);
    settle(1);
    const std::string file = read_text(save_path("savetest"));
    ASSERT_EQ(file.size(), 512u);
    EXPECT_EQ(file.substr(24, 8), std::string(reinterpret_cast<const char*>(pattern), 8));
    EXPECT_EQ(file.substr(40, 8), std::string(reinterpret_cast<const char*>(pattern), 8));
    EXPECT_EQ(file.substr(0, 24), std::string(24, '\0'));
}

TEST_F(Saves, RangesOutsideTheSaveMemoryChangeNothing) {
    start(SaveType::Sram);
    const uint8_t bytes[4] = {9, 9, 9, 9};
    EXPECT_FALSE(save_write_bytes(bytes, 32768 - 2, 4));
    EXPECT_FALSE(save_write_bytes(bytes, 0xFFFFFFFF, 4));
    EXPECT_FALSE(save_read(rdram_, 0x80100000, 32767, 2));
    EXPECT_FALSE(save_read(rdram_, 0x9FFFFFFE, 0, 4));  // past the end of guest memory
    EXPECT_FALSE(save_write(rdram_, 0x7FFFFFF0, 0, 4)); // below it
    EXPECT_TRUE(save_write_bytes(bytes, 32768 - 4, 4));
    settle(1);
    EXPECT_EQ(save_file_write_count(), 1u);
}

TEST_F(Saves, ChangingTheFileWritesTheOldOneFirst) {
    start(SaveType::Eeprom4K);
    write_text(save_path("modded/slot"), std::string(16, 'x')); // shorter than the buffer
    const uint8_t pattern[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
    copy_to_guest(rdram_, sign_extend_address(0x80100000), pattern, 8);
    ASSERT_EQ(eeprom_write(10, 0x80100000), 0);
    // At once, before the writer's round ended: the write must reach the old file, not the new.
    ASSERT_TRUE(change_save_file("modded", "slot"));
    EXPECT_EQ(get_save_file_path(), save_path("modded/slot"));
    EXPECT_EQ(read_text(save_path("savetest")).substr(80, 8),
              std::string(reinterpret_cast<const char*>(pattern), 8));
    EXPECT_EQ(read_text(save_path("modded/slot")), std::string(16, 'x'));
    uint8_t buffer[8];
    ASSERT_TRUE(save_read(rdram_, 0x80200000, 0, 8));
    copy_from_guest(rdram_, sign_extend_address(0x80200000), buffer, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), std::string(8, 'x'));
    // Past the short file the save memory is blank: the old save's bytes never reach the new file.
    ASSERT_TRUE(save_read(rdram_, 0x80200000, 80, 8));
    copy_from_guest(rdram_, sign_extend_address(0x80200000), buffer, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), std::string(8, '\0'));

    // A name without a file starts as zeros.
    ASSERT_TRUE(change_save_file("", "fresh"));
    ASSERT_TRUE(save_read(rdram_, 0x80200000, 80, 8));
    copy_from_guest(rdram_, sign_extend_address(0x80200000), buffer, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), std::string(8, '\0'));
    EXPECT_FALSE(fs::exists(side_path("modded/slot", ".bak"))) << "the unchanged slot was never rewritten";
}

TEST_F(Saves, NamesFromModsMustBePlainFileNames) {
    start(SaveType::Eeprom4K);
    const std::pair<const char*, const char*> refused[] = {
        {"", ""},        {"", ".."},   {"..", "x"},         {"a/b", "x"},
        {"", "../x"},    {"", "a\\b"}, {"", "line\nbreak"}, {"", "tab\t"},
        {"mod", "/abs"}, {".", "x"},   {"", "c:"},
    };
    for (const auto& [folder, name] : refused) {
        EXPECT_FALSE(change_save_file(folder, name)) << folder << " / " << name;
        EXPECT_EQ(get_save_file_path(), save_path("savetest"));
    }
    EXPECT_TRUE(is_valid_save_name("slot 1.v2"));
    EXPECT_TRUE(is_valid_save_name("\xC3\xA9t\xC3\xA9"));
}

TEST_F(Saves, AShortOrUnreadableMainFileIsReadFromTheBak) {
    const struct {
        const char* what;
        void (*damage)(const fs::path& main);
    } cases[] = {
        {"cut short by a crash", [](const fs::path& main) { write_text(main, std::string(100, 'n')); }},
        {"a folder in its place", [](const fs::path& main) { fs::create_directories(main); }},
    };
    set_save_type(SaveType::Eeprom4K);
    for (const auto& test : cases) {
        fs::remove_all(folder_ / "saves");
        test.damage(save_path("savetest"));
        write_text(side_path("savetest", ".bak"), std::string(511, 'b') + 'e'); // the previous complete save
        init_saves(rdram_);
        uint8_t last = 0;
        ASSERT_TRUE(save_read(rdram_, 0x80200000, 511, 1));
        copy_from_guest(rdram_, sign_extend_address(0x80200000), &last, 1);
        EXPECT_EQ(last, 'e') << test.what;
    }
}

// The game writes on after the quit until its threads stop; the writer ends only then, and what was
// written reaches the file.
TEST_F(Saves, QuitDuringABurstLosesNothingWritten) {
    start(SaveType::Eeprom4K);
    for (uint32_t i = 0; i < 8; ++i) {
        store_u8(rdram_, sign_extend_address(0x80100000 + i), 0x5A);
        store_u8(rdram_, sign_extend_address(0x80100008 + i), 0xA5);
    }
    for (uint32_t block = 0; block < 32; ++block) {
        ASSERT_EQ(eeprom_write(block, 0x80100000), 0);
    }
    quit();
    std::this_thread::sleep_for(30ms); // several of the writer's rounds
    for (uint32_t block = 32; block < 64; ++block) {
        ASSERT_EQ(eeprom_write(block, 0x80100008), 0);
    }
    join_save_writer();
    EXPECT_EQ(read_text(save_path("savetest")), std::string(256, '\x5A') + std::string(256, '\xA5'));
}

// A fatal end of the process has the writer put a pending change on disk before the process ends.
TEST_F(Saves, AFatalEndWritesThePendingSaveFirst) {
    start(SaveType::Eeprom4K);
    for (uint32_t i = 0; i < 8; ++i) {
        store_u8(rdram_, sign_extend_address(0x80100000 + i), 0x33);
    }
    ASSERT_EQ(eeprom_write(7, 0x80100000), 0);
    {
        kavrin::testing::CatchProcessEnd catcher;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(KAVRIN_QUICK_EXIT(1), kavrin::testing::ProcessEnded);
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(read_text(save_path("savetest")).substr(56, 8), std::string(8, '\x33'));
}

std::atomic<int> message_boxes{0};

// A save that keeps failing is retried at every write, but the user is told once per kind of failure,
// and again only after a write succeeded in between.
TEST_F(Saves, AFailedWriteKeepsTheBufferForTheNextTryAndIsShownOnce) {
    start(SaveType::Eeprom4K);
    message_boxes = 0;
    kavrin::error_handling::set_callbacks({[](const char*) { message_boxes++; }});
    ::testing::internal::CaptureStderr();
    fs::create_directories(side_path("savetest", ".temp")); // the ".temp" file cannot be created
    uint64_t writes = save_file_write_count();
    for (uint32_t block = 0; block < 3; ++block) {
        EXPECT_EQ(eeprom_write(block, 0x80100000), 0);
        settle(++writes);
    }
    EXPECT_FALSE(fs::is_regular_file(save_path("savetest")));
    EXPECT_EQ(message_boxes, 1) << "three failed tries, one message";
    fs::remove(side_path("savetest", ".temp"));
    EXPECT_EQ(eeprom_write(3, 0x80100000), 0);
    settle(++writes);
    EXPECT_TRUE(fs::is_regular_file(save_path("savetest")));
    fs::create_directories(side_path("savetest", ".temp"));
    EXPECT_EQ(eeprom_write(4, 0x80100000), 0);
    settle(++writes);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message_boxes, 2) << "failing again after a success is news";
    EXPECT_NE(said.find("[ERROR] Could not create the temporary file for the save file"), std::string::npos);
    fs::remove(side_path("savetest", ".temp"));
    kavrin::error_handling::set_callbacks({});
}

// A switch with the current file's changes unwritten would lose them: after one more try the switch is
// refused with a message, and the game stays on its file.
TEST_F(Saves, ASwitchWhoseOldFileCannotBeWrittenIsRefused) {
    start(SaveType::Eeprom4K);
    message_boxes = 0;
    kavrin::error_handling::set_callbacks({[](const char*) { message_boxes++; }});
    ::testing::internal::CaptureStderr();
    fs::create_directories(side_path("savetest", ".temp"));
    ASSERT_EQ(eeprom_write(2, 0x80100000), 0);
    EXPECT_FALSE(change_save_file("", "other"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_save_file_path(), save_path("savetest"));
    EXPECT_NE(said.find("could not be written, so it stays in use"), std::string::npos) << said;
    EXPECT_EQ(message_boxes, 2) << "the failed write, then the refused switch";
    // Once the file can be written again, the switch goes ahead with the changes written first.
    fs::remove(side_path("savetest", ".temp"));
    EXPECT_TRUE(change_save_file("", "other"));
    EXPECT_EQ(get_save_file_path(), save_path("other"));
    EXPECT_TRUE(fs::is_regular_file(save_path("savetest")));
    kavrin::error_handling::set_callbacks({});
}

// A writer killed at any moment of the scheme leaves a complete old or new version to read.
TEST(SaveFiles, AWriterKilledAtAnyStepLeavesACompleteVersion) {
    const fs::path folder = fs::temp_directory_path() / ("zorvek_save_kill_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path path = folder / "game.bin";
    constexpr size_t save_size = 131072;
    ASSERT_TRUE(write_file_with_backup(path, std::string(save_size, 'A')));
    const auto complete = [](const std::string& bytes) {
        return bytes.size() == save_size && bytes.find_first_not_of(bytes[0]) == std::string::npos;
    };
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (char generation = 'B';;
                 generation = generation == 'Z' ? 'B' : static_cast<char>(generation + 1)) {
                write_file_with_backup(path, std::string(save_size, generation));
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 397 * round % 5000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::optional<std::string> found = read_file_with_backup(path, complete);
        ASSERT_TRUE(found.has_value()) << "round " << round;
        // The main file is always complete: it only ever changes by a rename.
        EXPECT_TRUE(complete(read_text(path))) << "round " << round;
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace zorvek
