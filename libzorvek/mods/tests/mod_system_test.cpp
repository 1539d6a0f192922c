// The process-wide registry behind the global mod mutex, over a data folder of the test's own.
#include "kavrin/testing/process_end.hpp"
#include "test_files.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// The steps build on each other. The data folder is set before the folders are prepared under it,
// and "good" is known to the lookups only once the scan has run.
TEST(ModSystem, StartUpPreparesTheFoldersAndScans) {
    TempDir data;
    zorvek::set_data_folder_path(data.path());
    register_mod_game("testgame");
    prepare_mod_folders();
    EXPECT_TRUE(std::filesystem::is_directory(data / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "mod_config"));
    EXPECT_EQ(get_mods_folder_path(), data / "mods");
    // By now the soft limit on open files has to equal the hard one.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);

    // One file for each outcome of a scan: a package that opens, a file with the package extension
    // that is no zip and must be reported, and a file of another extension that must be passed
    // over without a message.
    make_stored_zip(data / "mods" / "good.nzm", {{"mod.json", manifest_json("good").dump()}});
    write_file(data / "mods" / "broken.nzm", "not a zip");
    write_file(data / "mods" / "notes.txt", "text");
    ::testing::internal::CaptureStdout();
    scan_mods();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, HasSubstr("Error opening mod " + (data / "mods" / "broken.nzm").string() +
                                   ": Mod is an invalid zip file ()\n"));
    EXPECT_THAT(printed, Not(HasSubstr("Error opening mod " + (data / "mods" / "notes.txt").string())));
    EXPECT_TRUE(is_mod_enabled("good"));
    // "good" is the one mod that opened, so it takes position 0. An unknown id is an ordinary
    // answer, -1 here and an empty path below.
    EXPECT_EQ(get_mod_order_index("good"), 0);
    EXPECT_EQ(get_mod_order_index("unknown"), -1);
    EXPECT_EQ(get_mod_file_path("unknown"), std::filesystem::path());
    EXPECT_EQ(get_mod_id_from_filename("good.nzm"), "good");

    // Disabling takes the id out of "enabled_mods" but keeps its place in "mod_order". The flush
    // makes the pending save happen now, so the file can be read at once.
    enable_mod("good", false);
    flush_mod_config_saves();
    EXPECT_THAT(read_file(data / "mods.json"), HasSubstr("\"mod_order\": [\n        \"good\"\n    ]"));
    EXPECT_THAT(read_file(data / "mods.json"), HasSubstr("\"enabled_mods\": []"));

    // A change the saver would write after its pause reaches the file when the process ends through
    // the fatal path meanwhile.
    enable_mod("good", true);
    {
        // While the catcher is alive, the fatal exit throws ProcessEnded, so the test can go on
        // and look at the file.
        kavrin::testing::CatchProcessEnd catcher;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(KAVRIN_QUICK_EXIT(1), kavrin::testing::ProcessEnded);
        ::testing::internal::GetCapturedStderr();
    }
    // No flush comes before this read; the exit path itself has to have written the change.
    EXPECT_THAT(read_file(data / "mods.json"), HasSubstr("\"enabled_mods\": [\n        \"good\"\n    ]"));
    close_mods();
    // After closing, a mod that was known a moment ago is no longer found.
    EXPECT_FALSE(get_details_for_mod("good"));
}

} // namespace
