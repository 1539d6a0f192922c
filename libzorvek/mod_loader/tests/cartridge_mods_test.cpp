// The test cartridge booted through the program's start with mods in its data folder: the start
// loads them through the mod loader, and the cartridge's worker runs its work with the mods'
// replacement, hooks and events in place. Answers and logged results are those of the same C under
// qemu-mips; hooks run in the mod order at the start and in the reverse order before the return.
// Mods that cannot load keep the game from starting, with the message the user reads.
#include "cartridge_boot.hpp"
#include "file_io.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>
#include <utility>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using namespace cartridge_boot;
using guest_cartridge::word_at;
using guest_cartridge::work_count;
using mods::CodeModLoadError;
using mods::ModLoadError;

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

// "x.offline.nzm" runs the library "x.offline.so" beside it, the mod's code translated ahead of time.
TEST(CartridgeMods, AnOfflineModRunsItsLibrarysReplacement) {
    const guest_cartridge::BootResult run = boot_with({}, {}, [](const fs::path& folder) {
        fs::copy_file(fs::path(ZORVEK_TEST_MODS) / "replace_work.nzm",
                      folder / "mods" / "replace_work.offline.nzm");
        fs::copy_file(ZORVEK_OFFLINE_WORK_LIBRARY, folder / "mods" / "replace_work.offline.so");
    });
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    EXPECT_EQ(reported_answers(run.report), reference_column(1));
}

TEST(CartridgeMods, AnOfflineModWithoutItsLibraryKeepsTheGameFromStarting) {
    const fs::path folder = fs::temp_directory_path() / ("zorvek_offline_mod_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const guest_cartridge::BootResult run = boot_with(
        {}, {},
        [](const fs::path& data) {
            fs::copy_file(fs::path(ZORVEK_TEST_MODS) / "replace_work.nzm",
                          data / "mods" / "replace_work.offline.nzm");
        },
        folder);
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes,
              std::vector<std::string>{
                  message({{"Replaced work", ModLoadError::FailedToLoadCode,
                            code_failure(CodeModLoadError::OfflineLibraryLoadFailed,
                                         (folder / "mods" / "replace_work.offline.so").string())}})});
    EXPECT_TRUE(run.report.empty()) << "the game did not start";
    fs::remove_all(folder);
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
