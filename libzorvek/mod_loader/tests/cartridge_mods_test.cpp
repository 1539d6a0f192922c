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
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unistd.h>
#include <utility>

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
    std::vector<std::string> strings; // the guest strings the log names with tag 'P'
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
                                      const std::function<void(const fs::path&)>& more = {},
                                      const fs::path& data_folder = {}) {
    guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        std::lock_guard lock{observed().mutex};
        uint8_t* rdram = observed().rdram;
        const uint32_t count = load_u32(rdram, sign_extend_address(mod_log_address));
        for (uint32_t i = 0; i < count; i++) {
            const Pair pair{load_u32(rdram, sign_extend_address(mod_log_address + 4 + 8 * i)),
                            load_u32(rdram, sign_extend_address(mod_log_address + 8 + 8 * i))};
            observed().log.push_back(pair);
            if (pair.tag == 'P') {
                std::string text;
                for (uint32_t at = pair.value; load_u8(rdram, sign_extend_address(at)) != 0; at++) {
                    text += static_cast<char>(load_u8(rdram, sign_extend_address(at)));
                }
                observed().strings.push_back(text);
            }
        }
    });
    const auto prepare = [&](const fs::path& folder) {
        fs::create_directories(folder / "mods");
        for (const std::string& package : packages) {
            fs::copy_file(fs::path(ZORVEK_TEST_MODS) / (package + ".nzm"),
                          folder / "mods" / (package + ".nzm"), fs::copy_options::overwrite_existing);
        }
        std::ofstream(folder / "mods.json")
            << nlohmann::json{{"enabled_mods", packages}, {"mod_order", mod_order}};
        if (more) {
            more(folder);
        }
    };
    return guest_cartridge::boot(guest_cartridge_program, configuration(), prepare, data_folder);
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

void write_manifest(const fs::path& folder, const std::string& id, nlohmann::json extra,
                    const std::vector<std::string>& more_files = {}) {
    fs::create_directories(folder / "mods" / id);
    for (const std::string& file : more_files) {
        std::ofstream(folder / "mods" / id / file) << "content";
    }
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

std::string message(const std::vector<std::tuple<std::string, mods::ModLoadError, std::string>>& lines) {
    std::string text = "Error loading mods:\n\n";
    for (const auto& [name, error, detail] : lines) {
        text += name + ": " + mods::load_error_to_string(error) +
                (detail.empty() ? "" : " (" + detail + ")") + "\n";
    }
    return text;
}

std::string code_failure(mods::CodeModLoadError error, const std::string& detail) {
    return mods::code_load_error_to_string(error) + ":" + detail;
}

// Mods that keep the game from starting, and the message: one of `messages`, where which of two
// mods is the later depends on the order the folder lists them in.
struct Refused {
    const char* name;
    std::vector<std::string> packages;
    std::vector<std::tuple<std::string, nlohmann::json, std::vector<std::string>>> folder_mods;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> renamed_packages = {}; // package, file name in "mods"
};

void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.name;
}

class RefusedMods : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedMods, KeepTheGameFromStartingWithTheExactMessage) {
    const Refused& refused = GetParam();
    const guest_cartridge::BootResult run = boot_with(refused.packages, {}, [&](const fs::path& folder) {
        for (const auto& [id, extra, files] : refused.folder_mods) {
            write_manifest(folder, id, extra, files);
        }
        for (const auto& [package, file_name] : refused.renamed_packages) {
            fs::copy_file(fs::path(ZORVEK_TEST_MODS) / (package + ".nzm"), folder / "mods" / file_name);
        }
    });
    ASSERT_TRUE(run.booted);
    ASSERT_EQ(observed().message_boxes.size(), 1u);
    EXPECT_NE(std::find(refused.messages.begin(), refused.messages.end(), observed().message_boxes[0]),
              refused.messages.end())
        << observed().message_boxes[0];
    EXPECT_TRUE(run.report.empty()) << "the game did not start";
}

using mods::CodeModLoadError;
using mods::ModLoadError;
INSTANTIATE_TEST_SUITE_P(
    CartridgeMods, RefusedMods,
    ::testing::Values(
        Refused{"MissingDependency",
                {},
                {{"needs_b", {{"dependencies", {"b"}}}, {}}},
                {message({{"needs_b name", ModLoadError::MissingDependency, "b"}})}},
        Refused{"NewerProgram",
                {},
                {{"newer", {{"minimum_zorvek_version", "1.1.0"}}, {}}},
                {message({{"newer name", ModLoadError::RequiresNewerVersion, "1.1.0"}})}},
        Refused{"TwoRomPatches",
                {},
                {{"patch_a", nlohmann::json::object(), {"patch.bps"}},
                 {"patch_b", nlohmann::json::object(), {"patch.bps"}}},
                {message({{"patch_b name", ModLoadError::RomPatchConflict, "conflicts with patch_a name"}}),
                 message({{"patch_a name", ModLoadError::RomPatchConflict, "conflicts with patch_b name"}})}},
        Refused{"TwoReplacementsOfOneFunction",
                {"replace_work", "replace_work_again"},
                {},
                {message({{"Replaced work again", ModLoadError::FailedToLoadCode,
                           code_failure(CodeModLoadError::ModConflict, "replace_work")}}),
                 message({{"Replaced work", ModLoadError::FailedToLoadCode,
                           code_failure(CodeModLoadError::ModConflict, "replace_work_again")}})}},
        // Code built ahead of time cannot run the hooks of a function it replaces.
        Refused{"HookOfAnOfflineReplacement",
                {"hook_a"},
                {},
                {message({{"Replaced work", ModLoadError::FailedToLoadCode,
                           mods::code_load_error_to_string(CodeModLoadError::OfflineModHooked)}})},
                {{"replace_work", "replace_work.offline.nzm"}}}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The earlier process is the mod menu's: it sets a value, which the saver writes to the data folder.
TEST(CartridgeMods, AModReadsItsConfigurationAsAnEarlierProcessSetItAndWhatTheProgramKeepsForIt) {
    const fs::path folder = fs::temp_directory_path() / ("zorvek_config_mod_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "mods");
    fs::copy_file(fs::path(ZORVEK_TEST_MODS) / "config_mod.nzm", folder / "mods" / "config_mod.nzm");
    EXPECT_EXIT(
        {
            set_data_folder_path(folder);
            mods::register_mod_game(guest_cartridge::mod_game_id);
            mods::prepare_mod_folders();
            mods::scan_mods();
            mods::set_mod_config_value("config_mod", "mode", uint32_t{2});
            mods::flush_mod_config_saves();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(fs::is_regular_file(folder / "mod_config" / "config_mod.json"));

    const guest_cartridge::BootResult run = boot_with({"config_mod"}, {}, {}, folder);
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    const uint32_t path_address = observed().log.empty() ? 0 : observed().log.back().value;
    const std::vector<Pair> expected = {{'M', 2},
                                        {'S', 2},
                                        {'V', 0x010203},
                                        {'D', static_cast<uint32_t>(mods::DependencyStatus::NotLoaded)},
                                        {'d', static_cast<uint32_t>(mods::DependencyStatus::NotADependency)},
                                        {'P', path_address}};
    EXPECT_EQ(observed().log, expected);
    EXPECT_EQ(observed().strings,
              std::vector<std::string>{(folder / "saves" / "config_mod" / "second.bin").string()});
    fs::remove_all(folder);
}

} // namespace
} // namespace zorvek
