// A test cartridge whose game code is C compiled here for the console CPU and translated to C++ at
// build time (game.c and its neighbours). It boots through zorvek::start like a real cartridge:
// its image carries the program at the boot segment, the boot copy loads it, and its threads,
// message queues, retrace events, timer, controller reads and graphics task run as guest code on the OS
// layer's natives, which the program imports by name. Its worker's computation is checked against the same C
// code run under the user-mode emulator.
#include "guest_cartridge.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/guest_memory.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using guest_cartridge::resolve_import;
using guest_cartridge::word_at;
using guest_cartridge::work_count;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's record is shared by the process: each test binds the imports it needs. (Every
// test case runs in a process of its own.)
TEST(GuestCartridge, AnImportTheHostCannotProvideIsNamedAndTheProgramIsNotLoaded) {
    std::string unresolved;
    EXPECT_FALSE(N64Zorvek::bind_translated_imports(
        guest_cartridge_program,
        [](std::string_view dependency, std::string_view name) {
            return name == "cart_quit" ? nullptr : resolve_import(dependency, name);
        },
        unresolved));
    EXPECT_EQ(unresolved, "host:cart_quit");
    GuestMemory memory;
    EXPECT_EXIT(N64Zorvek::load_translated_program(memory.rdram(), guest_cartridge_program),
                ::testing::ExitedWithCode(1), "Import cart_quit of host is not bound");
}

TEST(GuestCartridge, BootsRunsItsThreadsAndReportsBeforeItQuits) {
    guest_cartridge::BootResult run =
        guest_cartridge::boot(guest_cartridge_program, test_cartridge::fake_shell_configuration());
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.status, 0);
    const std::vector<uint8_t>& bytes = run.report;
    ASSERT_GE(bytes.size(), 4 * (work_count + 1)) << "the cartridge reported nothing";

    // The worker's answers, computed on its own thread, are the emulator's.
    const std::vector<uint8_t> reference = read_file(N64ZORVEK_CARTRIDGE_REFERENCE);
    ASSERT_EQ(reference.size(), 4 * work_count);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), bytes.begin()));

    // The order in which the threads ran: each started thread that outranks its starter runs at
    // once, the worker takes every job before the send returns, and the low thread runs only while
    // the main thread waits for it.
    std::vector<uint32_t> log;
    const size_t log_count = word_at(bytes, work_count);
    for (size_t i = 0; i < log_count; i++) {
        log.push_back(word_at(bytes, work_count + 1 + i));
    }
    std::vector<uint32_t> expected_log = {1, 2, 3, 4};
    for (uint32_t job = 0; job < work_count; job++) {
        expected_log.push_back(0x100 + job);
        expected_log.push_back(0x200 + job);
    }
    expected_log.insert(expected_log.end(), {5, 6, 7});
    EXPECT_EQ(log, expected_log);

    const size_t tail = work_count + 1 + log_count;
    ASSERT_EQ(bytes.size(), 4 * (tail + 8));
    EXPECT_EQ(word_at(bytes, tail), 2u) << "retrace messages taken";
    EXPECT_EQ(word_at(bytes, tail + 1), 0x22u) << "timer message";
    EXPECT_EQ(word_at(bytes, tail + 2), 1u) << "the timer fired after its countdown";
    EXPECT_EQ(word_at(bytes, tail + 3), 0x33u) << "SI event message";
    EXPECT_EQ(word_at(bytes, tail + 4), 1u) << "controllers present";
    EXPECT_EQ(word_at(bytes, tail + 5), 0x8000u) << "buttons of port 0";
    EXPECT_EQ(word_at(bytes, tail + 6), 0x44u) << "SP event of the graphics task";
    EXPECT_EQ(word_at(bytes, tail + 7), 0x66u) << "DP event of the graphics task";
}

} // namespace
} // namespace zorvek
