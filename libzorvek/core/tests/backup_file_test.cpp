/*
 * Exercises the writers and readers that keep a backup copy, on real files in a scratch folder.
 * New content first goes to a `.temp` name beside the target; finalizing puts it in place and
 * leaves the previous content as `.bak`, which the readers use when the main file is missing or
 * refused. Flush failures are simulated by swapping the flush function through a test hook.
 */
#include "zorvek/backup_file.hpp"
#include "zorvek/testing/file_sync.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class BackupFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests running in parallel out of each other's
        // folders. The removal that follows clears what an interrupted run with the same id may
        // have left.
        dir_ = fs::temp_directory_path() / ("zorvek-backup-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string text_of(std::ifstream in) {
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string get(const fs::path& path) { return text_of(std::ifstream(path)); }
    fs::path dir_;
};

TEST_F(BackupFile, FinalizingKeepsThePreviousVersionAsBak) {
    const fs::path path = dir_ / "x.json";
    put(path, "old");
    {
        // The inner scope closes the stream before finalizing, so that "new" has left the stream's
        // buffer and is in the temp file.
        std::ofstream out = zorvek::open_output_file_with_backup(path);
        out << "new";
    }
    EXPECT_EQ(get(dir_ / "x.json.temp"), "new");
    ASSERT_TRUE(zorvek::finalize_output_file_with_backup(path));
    EXPECT_EQ(get(path), "new");
    EXPECT_EQ(get(dir_ / "x.json.bak"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "x.json.temp"));
    EXPECT_FALSE(fs::exists(dir_ / "x.json.bak.temp"));
}

TEST_F(BackupFile, AFirstWriteMakesNoBak) {
    const fs::path path = dir_ / "x.json";
    ASSERT_TRUE(zorvek::write_file_with_backup(path, "first"));
    EXPECT_EQ(get(path), "first");
    EXPECT_FALSE(fs::exists(dir_ / "x.json.bak"));
    // Only the second write has a previous version to keep, so "first" moves to the .bak file
    // here.
    ASSERT_TRUE(zorvek::write_file_with_backup(path, "second"));
    EXPECT_EQ(get(path), "second");
    EXPECT_EQ(get(dir_ / "x.json.bak"), "first");
}

TEST_F(BackupFile, FinalizingWithoutATempFileChangesNothing) {
    const fs::path path = dir_ / "x.json";
    put(path, "kept");
    EXPECT_FALSE(zorvek::finalize_output_file_with_backup(path));
    EXPECT_EQ(get(path), "kept");
    EXPECT_FALSE(fs::exists(dir_ / "x.json.bak"));
}

// The temp name already exists as a link to another file. The write has to fail rather than write
// through the link, and the unchanged victim shows that it did not.
TEST_F(BackupFile, WritingNeverFollowsASymlinkedTempName) {
    const fs::path path = dir_ / "x.json";
    put(dir_ / "victim", "untouched");
    fs::create_symlink(dir_ / "victim", dir_ / "x.json.temp");
    EXPECT_FALSE(zorvek::write_file_with_backup(path, "payload"));
    EXPECT_EQ(get(dir_ / "victim"), "untouched");
}

// Every step's failure is reported as that step's, the folder's flush included; a file system that
// cannot flush a folder at all (EINVAL) is no failure.
TEST_F(BackupFile, EachFailedStepIsReportedAsItself) {
    struct Case {
        const char* name;
        int (*sync)(int fd);
        zorvek::FileWriteFailure expected;
    };
    // Builds a flush function that fails with the given error on folders only or on files only,
    // told apart by fstat, and really flushes the other kind. This lets one step fail while the
    // steps around it succeed.
    static constexpr auto failing_on = [](bool folder, int error) {
        return [folder, error](int fd) {
            struct stat status {};
            ::fstat(fd, &status);
            if (S_ISDIR(status.st_mode) == folder) {
                errno = error;
                return -1;
            }
            return ::fsync(fd);
        };
    };
    // Case::sync is a plain function pointer, which a capturing lambda cannot convert to. Each
    // entry therefore wraps the call in a lambda without captures; failing_on is static, so it can
    // be named there without one.
    const Case cases[] = {
        {"file flush fails", [](int fd) { return failing_on(false, EIO)(fd); },
         zorvek::FileWriteFailure::sync},
        {"folder flush fails", [](int fd) { return failing_on(true, EIO)(fd); },
         zorvek::FileWriteFailure::sync_folder},
        {"folder flush unsupported", [](int fd) { return failing_on(true, EINVAL)(fd); },
         zorvek::FileWriteFailure::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "x.json";
        zorvek::testing::set_file_sync(c.sync);
        const zorvek::FileWriteResult written = zorvek::write_file_with_backup(path, "payload");
        // Reset right after the write, so that the failing flush cannot reach the next case or the
        // write after the loop.
        zorvek::testing::set_file_sync(nullptr);
        EXPECT_EQ(written.failure, c.expected);
        EXPECT_EQ(static_cast<bool>(written), c.expected == zorvek::FileWriteFailure::none);
        // Each case starts with an empty folder, whatever a failed write left in it.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // A folder that occupies the temp name makes the very first step fail, before there is
    // anything to flush.
    fs::create_directories(dir_ / "x.json.temp");
    EXPECT_EQ(zorvek::write_file_with_backup(dir_ / "x.json", "payload").failure,
              zorvek::FileWriteFailure::create);
}

TEST_F(BackupFile, ReadersFallBackToTheBakFile) {
    const fs::path path = dir_ / "x.json";
    put(dir_ / "x.json.bak", "from bak");
    EXPECT_EQ(text_of(zorvek::open_input_file_with_backup(path)), "from bak");
    const auto accept_all = [](const std::string&) { return true; };
    EXPECT_EQ(zorvek::read_file_with_backup(path, accept_all), "from bak");
    // A main file that is there but refused (it does not parse, say) also falls back.
    put(path, "garbage");
    EXPECT_EQ(zorvek::read_file_with_backup(path, [](const std::string& s) { return s != "garbage"; }),
              "from bak");
    EXPECT_EQ(zorvek::read_file_with_backup(path, accept_all), "garbage");
    // When the main file and the .bak are both refused, the result is empty rather than the last
    // text read.
    EXPECT_FALSE(zorvek::read_file_with_backup(path, [](const std::string&) { return false; }));
}

} // namespace
