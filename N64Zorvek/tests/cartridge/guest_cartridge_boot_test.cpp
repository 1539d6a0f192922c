// A test cartridge whose game code is C compiled here for the console CPU and translated to C++ at
// build time (game.c and its neighbours). It boots through zorvek::start like a real cartridge:
// its image carries the program at the boot segment, the boot copy loads it, and its threads,
// message queues, retrace events, timer and controller reads run as guest code on the OS layer's
// natives, which the program imports by name. Its worker's computation is checked against the same
// C code run under the user-mode emulator.
#include "kavrin/natives.hpp"
#include "n64zorvek/translated_program.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/context.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <vector>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek {
namespace {

namespace fs = std::filesystem;
namespace cart = test_cartridge;

constexpr const char* game_id = "guestcart";
constexpr const char* internal_name = "ZORVEK GUESTCART";
constexpr uint32_t entry_address = 0x80000400; // the program's link address
constexpr uint32_t boot_segment_rom = 0x1000;
constexpr size_t work_count = 6;

struct Report {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
};

Report& report() {
    static Report instance;
    return instance;
}

// The program's two host functions: a0 = result buffer, a1 = its size in bytes; and the quit.
void cart_report(uint8_t* rdram, zorvek_context* ctx) {
    std::vector<uint8_t> bytes(arg_u32(rdram, *ctx, 1));
    copy_from_guest(rdram, sign_extend_address(arg_u32(rdram, *ctx, 0)), bytes.data(), bytes.size());
    std::lock_guard lock{report().mutex};
    report().bytes = std::move(bytes);
}

void cart_quit(uint8_t*, zorvek_context*) {
    quit();
}

zorvek_func* resolve_import(std::string_view, std::string_view name) {
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        if (name == native.name) {
            return native.function;
        }
    }
    return name == "cart_report" ? cart_report : name == "cart_quit" ? cart_quit : nullptr;
}

// The image: header, then the program at the boot segment; zeros elsewhere, so the boot copy also
// clears the program's bss.
std::vector<uint8_t> make_image() {
    const N64Zorvek::TranslatedProgram& program = guest_cartridge_program;
    std::vector<uint8_t> image(boot_segment_rom + boot_copy_size);
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + 4, image.begin());
    const std::string name = internal_name;
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    std::copy(program.image, program.image + program.image_size, image.begin() + boot_segment_rom);
    return image;
}

// The program's functions as the boot segment's section, so the boot makes them callable.
void register_program() {
    const N64Zorvek::TranslatedProgram& program = guest_cartridge_program;
    static std::vector<FuncEntry> functions;
    for (size_t i = 0; i < program.num_functions; i++) {
        const N64Zorvek::TranslatedFunction& func = program.functions[i];
        functions.push_back({func.func, func.vram - program.vram, func.size});
    }
    static SectionTableEntry section{boot_segment_rom,
                                     program.vram,
                                     static_cast<uint32_t>(program.image_size),
                                     functions.data(),
                                     functions.size(),
                                     nullptr,
                                     0,
                                     0};
    overlays::register_overlays({&section, 1, 1}, nullptr, 0);
    overlays::register_patches(nullptr, 0, nullptr, 0);
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t index) {
    const size_t at = 4 * index;
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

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
    ASSERT_EQ(guest_cartridge_program.vram, entry_address);
    std::string unresolved;
    ASSERT_TRUE(N64Zorvek::bind_translated_imports(guest_cartridge_program, resolve_import, unresolved))
        << unresolved;

    const fs::path folder =
        fs::temp_directory_path() / ("zorvek_guest_cartridge_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    set_data_folder_path(folder);
    cart::write_file(folder / "image.z64", make_image());
    GameEntry entry;
    entry.game_id = game_id;
    entry.internal_name = internal_name;
    entry.rom_hash = cart::xxhsum_h3(folder / "image.z64");
    entry.entrypoint_address = entry_address;
    entry.entrypoint = N64Zorvek::find_translated_function(guest_cartridge_program, "cart_entry");
    ASSERT_NE(entry.entrypoint, nullptr);
    register_game(entry);
    register_program();
    ASSERT_EQ(select_rom(folder / "image.z64", game_id), RomCheckResult::Accepted);

    start_game(game_id);
    EXPECT_EQ(start(cart::fake_shell_configuration()), 0);
    fs::remove_all(folder);

    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock{report().mutex};
        bytes = report().bytes;
    }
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
    ASSERT_EQ(bytes.size(), 4 * (tail + 6));
    EXPECT_EQ(word_at(bytes, tail), 2u) << "retrace messages taken";
    EXPECT_EQ(word_at(bytes, tail + 1), 0x22u) << "timer message";
    EXPECT_EQ(word_at(bytes, tail + 2), 1u) << "the timer fired after its countdown";
    EXPECT_EQ(word_at(bytes, tail + 3), 0x33u) << "SI event message";
    EXPECT_EQ(word_at(bytes, tail + 4), 1u) << "controllers present";
    EXPECT_EQ(word_at(bytes, tail + 5), 0x8000u) << "buttons of port 0";
}

} // namespace
} // namespace zorvek
