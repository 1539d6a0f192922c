/*
 * Checks that a mod can be read the same way from a zip archive and from a plain folder. The tests
 * build both forms in a temporary directory, open them through the two handle classes and then
 * read through the common base. Failure travels by out-parameters: the constructors report into a
 * ModOpenError, and reads report through a bool beside the returned bytes. That bool matters
 * because an empty file and a missing one both give no bytes.
 */
#include "test_files.hpp"
#include "zorvek/mods/mod_file_handle.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;

// Turns the bytes into a string so results compare directly with literals, and passes the caller's
// flag through unchanged.
std::string read(ModFileHandle& handle, const std::string& name, bool& exists) {
    const std::vector<uint8_t> bytes = handle.read_file(name, exists);
    return {bytes.begin(), bytes.end()};
}

TEST(ModFileHandle, ZipAndFolderReadAlike) {
    TempDir dir;
    make_stored_zip(dir / "mod.nzm", {{"mod.json", "{}"}, {"sub/file.txt", "inner"}, {"empty", ""}});
    std::filesystem::create_directories(dir / "folder" / "sub");
    // This directory exists only in the folder form and serves the checks after the loop.
    std::filesystem::create_directories(dir / "folder" / "a_dir");
    write_file(dir / "folder" / "mod.json", "{}");
    write_file(dir / "folder" / "sub" / "file.txt", "inner");
    write_file(dir / "folder" / "empty", "");

    ModOpenError zip_error;
    ModOpenError folder_error;
    ZipModFileHandle zip(dir / "mod.nzm", zip_error);
    LooseModFileHandle folder(dir / "folder", folder_error);
    ASSERT_EQ(zip_error, ModOpenError::Good);
    ASSERT_EQ(folder_error, ModOpenError::Good);
    for (ModFileHandle* handle : std::initializer_list<ModFileHandle*>{&zip, &folder}) {
        // One flag serves the whole sequence. The expected values switch from true to false, so a
        // read that left the flag alone on a missing file would be caught.
        bool exists = false;
        EXPECT_EQ(read(*handle, "mod.json", exists), "{}");
        EXPECT_TRUE(exists);
        EXPECT_EQ(read(*handle, "sub/file.txt", exists), "inner");
        EXPECT_TRUE(exists);
        EXPECT_EQ(read(*handle, "empty", exists), "");
        EXPECT_TRUE(exists);
        EXPECT_TRUE(handle->file_exists("empty"));
        // The file lies under "sub", so its bare name must not match: lookups use the full path
        // within the mod.
        EXPECT_EQ(read(*handle, "file.txt", exists), "");
        EXPECT_FALSE(exists);
        // Names are case-sensitive in both forms, which keeps a mod from working as a folder and
        // failing once zipped.
        EXPECT_EQ(read(*handle, "MOD.JSON", exists), "");
        EXPECT_FALSE(exists);
        EXPECT_FALSE(handle->file_exists("MOD.JSON"));
    }
    // Starts as true, so the read has to write false itself. A directory must not count as a file,
    // although its path exists.
    bool exists = true;
    read(folder, "a_dir", exists);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(folder.file_exists("a_dir"));
}

TEST(ModFileHandle, OpeningErrors) {
    TempDir dir;
    write_file(dir / "text.nzm", "plain text, no archive");
    write_file(dir / "file", "x");
    ModOpenError error;
    ZipModFileHandle not_zip(dir / "text.nzm", error);
    EXPECT_EQ(error, ModOpenError::InvalidZipFile);
    ZipModFileHandle missing(dir / "missing.nzm", error);
    EXPECT_EQ(error, ModOpenError::FileReadError);
    // A handle whose opening failed may still be asked for files; it answers with no bytes and
    // clears the flag.
    bool exists = true;
    EXPECT_TRUE(missing.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    LooseModFileHandle file(dir / "file", error);
    EXPECT_EQ(error, ModOpenError::NotAFileOrFolder);
    LooseModFileHandle gone(dir / "gone", error);
    EXPECT_EQ(error, ModOpenError::FileReadError);
}

TEST(ModFileHandle, FilesAboveTheirKindsCapReadAsMissing) {
    TempDir dir;
    // One byte above the cap for "mod.json", the smallest size that must be refused.
    const std::string big(mod_file_size_cap("mod.json") + 1, ' ');
    make_stored_zip(dir / "mod.nzm", {{"mod.json", big}, {"other.json", big}});
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "folder" / "mod.json", big);
    ModOpenError error;
    ZipModFileHandle zip(dir / "mod.nzm", error);
    LooseModFileHandle folder(dir / "folder", error);
    bool exists = true;
    EXPECT_TRUE(zip.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    // The same bytes under another name are read in full, so the cap is chosen by file name and
    // not applied to the archive as a whole.
    EXPECT_EQ(zip.read_file("other.json", exists).size(), big.size());
    EXPECT_TRUE(exists);
    EXPECT_TRUE(folder.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    // The existence check does not look at size: a file can exist and nevertheless read as
    // missing.
    EXPECT_TRUE(zip.file_exists("mod.json"));
}

} // namespace
