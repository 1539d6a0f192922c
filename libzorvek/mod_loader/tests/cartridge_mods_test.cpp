// The test cartridge booted through the program's start with mods in its data folder: the start
// loads them through the mod loader, and the cartridge's worker runs its work with the mods'
// replacement, hooks and events in place. Answers and logged results are those of the same C under
// qemu-mips; hooks run in the mod order at the start and in the reverse order before the return.
// Mods that cannot load keep the game from starting, with the message the user reads.
#include "file_io.hpp"
#include "guest_cartridge.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/mods/mod_errors.hpp"
#include "zorvek/runtime_state.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using guest_cartridge::word_at;
using guest_cartridge::work_count;

constexpr uint32_t mod_log_address = 0x807F0000; // cartridge_mods/mod_log.h

struct Pair {
    uint32_t tag, value;
    bool operator==(const Pair&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pair& pair) {
    return out << "(" << std::hex << pair.tag << ", " << pair.value << std::dec << ")";
}

// What the run left: guest memory is given back once the program ends, so the log is read when the
// cartridge reports, while its worker is done and the game still runs.
struct Observed {
    std::mutex mutex;
    uint8_t* rdram = nullptr;
    std::vector<Pair> log;
    std::vector<std::string> message_boxes;
};
Observed& observed() {
    static Observed instance;
    return instance;
}

std::vector<mods::ModLoadFailure> loading_and_keeping_memory(const GameEntry& entry, uint8_t* rdram,
                                                             uint32_t load_address, uint32_t& ram_used) {
    observed().rdram = rdram;
    return mods::load_game_mods(entry, rdram, load_address, ram_used);
}

Configuration configuration() {
    Configuration configuration = test_cartridge::fake_shell_configuration();
    configuration.project_version = {1, 0, 3, ""};
    configuration.load_mods = loading_and_keeping_memory;
    configuration.error_handling_callbacks.message_box = [](const char* text) {
        {
            std::lock_guard lock{observed().mutex};
            observed().message_boxes.emplace_back(text);
        }
        quit(); // the game did not start: the user closes the program
    };
    return configuration;
}

// Boots the cartridge with the named packages of the build in its mods folder and the given mod
// order ("mods.json").
guest_cartridge::BootResult boot_with(const std::vector<std::string>& packages,
                                      const std::vector<std::string>& mod_order,
                                      const std::function<void(const fs::path&)>& more = {}) {
    guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        std::lock_guard lock{observed().mutex};
        uint8_t* rdram = observed().rdram;
        const uint32_t count = load_u32(rdram, sign_extend_address(mod_log_address));
        for (uint32_t i = 0; i < count; i++) {
            observed().log.push_back({load_u32(rdram, sign_extend_address(mod_log_address + 4 + 8 * i)),
                                      load_u32(rdram, sign_extend_address(mod_log_address + 8 + 8 * i))});
        }
    });
    return guest_cartridge::boot(guest_cartridge_program, configuration(), [&](const fs::path& folder) {
        fs::create_directories(folder / "mods");
        for (const std::string& package : packages) {
            fs::copy_file(fs::path(ZORVEK_TEST_MODS) / (package + ".nzm"),
                          folder / "mods" / (package + ".nzm"));
        }
        std::ofstream(folder / "mods.json")
            << nlohmann::json{{"enabled_mods", packages}, {"mod_order", mod_order}};
        if (more) {
            more(folder);
        }
    });
}

std::vector<uint8_t> read_reference(const char* path, size_t words) {
    auto bytes = N64Zorvek::tools::read_file(path);
    EXPECT_TRUE(bytes && bytes->size() == 4 * words) << path;
    return bytes ? *bytes : std::vector<uint8_t>(4 * words);
}

// For each job: the entry hooks' tags in `order` with the job, then the return hooks' in reverse
// with the answer.
std::vector<Pair> hook_log(const std::vector<uint32_t>& order, const std::vector<uint32_t>& answers) {
    std::vector<Pair> log;
    for (size_t i = 0; i < work_count; i++) {
        for (uint32_t tag : order) {
            log.push_back({tag, work_inputs[i]});
        }
        for (auto tag = order.rbegin(); tag != order.rend(); ++tag) {
            log.push_back({*tag + 0x20, answers[i]});
        }
    }
    return log;
}

std::vector<uint32_t> reported_answers(const std::vector<uint8_t>& report) {
    std::vector<uint32_t> answers;
    for (size_t i = 0; i < work_count && 4 * (i + 1) <= report.size(); i++) {
        answers.push_back(word_at(report, i));
    }
    return answers;
}

// cart_work under qemu (word 2i) and the replacing mod's work (word 2i + 1).
std::vector<uint32_t> reference_column(size_t column) {
    const std::vector<uint8_t> reference = read_reference(ZORVEK_CARTRIDGE_MODS_REFERENCE, 2 * work_count);
    std::vector<uint32_t> answers;
    for (size_t i = 0; i < work_count; i++) {
        answers.push_back(word_at(reference, 2 * i + column));
    }
    return answers;
}

TEST(CartridgeMods, HooksRunInTheModOrderAroundTheGamesOwnWork) {
    const guest_cartridge::BootResult run =
        boot_with({"hook_a", "hook_b", "hook_c"}, {"hook_c", "hook_a", "hook_b"});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    const std::vector<uint32_t> cart_work = reference_column(0);
    EXPECT_EQ(reported_answers(run.report), cart_work) << "the hooks change no answer";
    EXPECT_EQ(observed().log, hook_log({'C', 'A', 'B'}, cart_work));
}

// The replacement's own code runs the hooks of the function it replaces.
TEST(CartridgeMods, HooksOfAReplacedFunctionRunAroundTheReplacement) {
    const guest_cartridge::BootResult run = boot_with({"replace_work", "hook_a", "hook_b", "hook_c"},
                                                      {"hook_b", "replace_work", "hook_c", "hook_a"});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    const std::vector<uint32_t> replaced = reference_column(1);
    EXPECT_EQ(reported_answers(run.report), replaced);
    EXPECT_EQ(observed().log, hook_log({'B', 'C', 'A'}, replaced));
}

TEST(CartridgeMods, AModsEventReachesItsListenerWhichFiresItsOwn) {
    const guest_cartridge::BootResult run = boot_with({"event_source", "event_listener"}, {});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    EXPECT_EQ(reported_answers(run.report), reference_column(0));
    std::vector<Pair> expected;
    for (uint32_t job : work_inputs) {
        expected.push_back({'E', job});
        expected.push_back({'F', ~job});
    }
    EXPECT_EQ(observed().log, expected);
}

void write_manifest(const fs::path& folder, const std::string& id, nlohmann::json extra) {
    fs::create_directories(folder / "mods" / id);
    nlohmann::json manifest = {{"game_id", guest_cartridge::mod_game_id},
                               {"id", id},
                               {"display_name", id + " name"},
                               {"version", "1.0.0"},
                               {"authors", {"Tester"}},
                               {"minimum_zorvek_version", "1.0.0"}};
    manifest.update(extra);
    std::ofstream(folder / "mods" / id / "mod.json") << manifest;
}

TEST(CartridgeMods, ADependencyOfTooLowAVersionKeepsTheGameFromStarting) {
    const guest_cartridge::BootResult run = boot_with({}, {}, [](const fs::path& folder) {
        write_manifest(folder, "a", {{"version", "1.9.9"}});
        write_manifest(folder, "needs_a", {{"dependencies", {"a:2.0.0"}}});
    });
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(
        observed().message_boxes,
        std::vector<std::string>{"Error loading mods:\n\nneeds_a name: " +
                                 mods::load_error_to_string(mods::ModLoadError::WrongDependencyVersion) +
                                 " (requires mod \"a\" 2.0.0, got 1.9.9)\n"});
    EXPECT_TRUE(run.report.empty()) << "the game did not start";
}

} // namespace
} // namespace zorvek
