// The durable write of a pack folder's "lumarc.json": at every step, and whatever step fails,
// "lumarc.json" holds a whole version, old or new.
#include "lumarc/textures/database_file.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using zorvek::mods::testing::read_file;
using zorvek::mods::testing::TempDir;
using zorvek::mods::testing::write_file;

struct Seen {
    DatabaseFileStep step;
    std::string current; // "lumarc.json" at that step; "(missing)" when it was not there
    std::string old;
};

class DatabaseFileTest : public ::testing::Test {
protected:
    std::string contents(const fs::path& path) const {
        return fs::exists(path) ? read_file(path) : "(missing)";
    }
    // Writes `text`, recording the files after each step and running `inject` there.
    DatabaseFileResult save(
        const std::string& text,
        const std::function<void(DatabaseFileStep)>& inject = [](DatabaseFileStep) {}) {
        seen.clear();
        return writeDatabaseFile(folder.path(), text, message, [&](DatabaseFileStep step) {
            seen.push_back({step, contents(folder / "lumarc.json"), contents(folder / "lumarc.json.old")});
            inject(step);
        });
    }

    TempDir folder;
    std::string message;
    std::vector<Seen> seen;
};

TEST_F(DatabaseFileTest, TheDatabaseIsNeverMissing) {
    ASSERT_EQ(save("first\n"), DatabaseFileResult::Saved);
    // Nothing to keep the first time.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].current, "(missing)");
    EXPECT_EQ(seen[1].step, DatabaseFileStep::Replaced);
    EXPECT_EQ(seen[1].current, "first\n");
    EXPECT_FALSE(fs::exists(folder / "lumarc.json.old"));

    ASSERT_EQ(save("second\n"), DatabaseFileResult::Saved);
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<std::tuple<DatabaseFileStep, std::string, std::string>> expected = {
        {DatabaseFileStep::NewWritten, "first\n", "(missing)"},
        {DatabaseFileStep::OldKept, "first\n", "first\n"},
        {DatabaseFileStep::Replaced, "second\n", "first\n"},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(std::tuple(seen[i].step, seen[i].current, seen[i].old), expected[i]) << i;
    }
    EXPECT_FALSE(fs::exists(folder / "lumarc.json.new"));

    ASSERT_EQ(save("third\n"), DatabaseFileResult::Saved);
    EXPECT_EQ(read_file(folder / "lumarc.json"), "third\n");
    EXPECT_EQ(read_file(folder / "lumarc.json.old"), "second\n");
}

// Failures made to happen between the steps leave the old database in place, with the system's
// message for the failed step.
TEST_F(DatabaseFileTest, AFailureBetweenStepsLeavesTheOldDatabase) {
    const std::vector<std::pair<const char*, std::function<void(DatabaseFileStep)>>> failures = {
        // The old backup cannot be removed: a folder holding a file stands in its place.
        {"backup",
         [&](DatabaseFileStep step) {
             if (step == DatabaseFileStep::NewWritten) {
                 fs::create_directory(folder / "lumarc.json.old");
                 write_file(folder / "lumarc.json.old" / "x", "x");
             }
         }},
        // The new file is gone before it is renamed.
        {"rename",
         [&](DatabaseFileStep step) {
             if (step == DatabaseFileStep::OldKept) {
                 fs::remove(folder / "lumarc.json.new");
             }
         }},
    };
    for (const auto& [name, inject] : failures) {
        SCOPED_TRACE(name);
        write_file(folder / "lumarc.json", "old\n");
        message.clear();
        EXPECT_EQ(save("new\n", inject), DatabaseFileResult::FileSystemError);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(read_file(folder / "lumarc.json"), "old\n");
        fs::remove_all(folder / "lumarc.json.old");
    }

    // "lumarc.json.new" cannot be created: nothing else happens.
    fs::create_directory(folder / "lumarc.json.new");
    EXPECT_EQ(save("new\n"), DatabaseFileResult::WriteFailed);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(read_file(folder / "lumarc.json"), "old\n");
    fs::remove(folder / "lumarc.json.new");

    // Nor through a link planted under that name.
    write_file(folder / "elsewhere", "kept\n");
    fs::create_symlink(folder / "elsewhere", folder / "lumarc.json.new");
    EXPECT_EQ(save("new\n"), DatabaseFileResult::WriteFailed);
    EXPECT_EQ(read_file(folder / "elsewhere"), "kept\n");
}

} // namespace
} // namespace Lumarc
