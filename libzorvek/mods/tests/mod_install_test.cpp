/*
 * Exercises the two-step installation of dropped files into a mods folder. Preparing a batch
 * validates the inputs and writes accepted files beside their destinations under a ".new" name;
 * commit then renames them into place, while cancel deletes them. The fixture supplies separate
 * mods and drops folders and builds packages and archives as real zip files. Problems with inputs
 * are collected as texts in the batch, and problems with renaming go to the list given to commit.
 * Several tests therefore look at the disk as well as at the records.
 */
#include "test_files.hpp"
#include "zorvek/mods/mod_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>

namespace {

using namespace zorvek::mods::testing;
using namespace zorvekui;
using nlohmann::json;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Two hex digits per byte, so binary package contents can travel inside JSON. The width applies to
// one output only and is set again for each byte; the cast makes the stream print a number instead
// of a character. A newline byte, for example, becomes "0a".
std::string hex_of(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
    }
    return out.str();
}

class InstallTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mods());
        fs::create_directories(drops());
    }
    fs::path mods() const { return dir_ / "mods"; }
    fs::path drops() const { return dir_ / "drops"; }

    // A mod package's bytes.
    std::string package(const std::string& id, std::vector<std::pair<std::string, std::string>> files = {}) {
        // The manifest goes in front of the given files. The vector is a copy, so the caller's
        // list is not changed.
        files.insert(files.begin(), {"mod.json", manifest_json(id).dump()});
        // Built outside both the mods and drops folders, so it never shows up among staged files.
        const fs::path path = dir_ / "package.tmp";
        make_stored_zip(path, files);
        std::string bytes = read_file(path);
        fs::remove(path);
        return bytes;
    }
    fs::path drop(const std::string& name, const std::string& bytes) {
        write_file(drops() / name, bytes);
        return drops() / name;
    }
    // An archive of the given entries (name, bytes), deflated.
    fs::path drop_archive(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
        // A list keeps the order of the entries and permits equal names; tests below depend on
        // both.
        json list = json::array();
        for (const auto& [entry, bytes] : entries) {
            list.push_back({{"name", entry}, {"hex", hex_of(bytes)}, {"method", "deflate"}});
        }
        make_zip(drops() / name, json{{"entries", list}});
        return drops() / name;
    }
    // Only prepares: after this call the accepted files wait under their staging names until the
    // test commits or cancels the batch.
    ModInstallBatch install(const std::vector<fs::path>& paths, const ModInstallLimits& limits = {}) {
        ModInstallBatch batch;
        prepare_mod_install(paths, mods(), batch, limits);
        return batch;
    }
    std::vector<std::string> staged_files() const {
        std::vector<std::string> names;
        // Searches subfolders too, and reports paths relative to the mods folder, such as
        // "sub/second.nzm.new". Sorting is needed because directory iteration has no fixed order.
        for (const auto& entry : fs::recursive_directory_iterator(mods())) {
            if (entry.path().extension() == ".new") {
                names.push_back(fs::relative(entry.path(), mods()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
};

TEST_F(InstallTest, AModPackageIsStagedThenCommitted) {
    const fs::path dropped = drop("cool.nzm", package("cool"));
    ModInstallBatch batch = install({dropped});
    ASSERT_TRUE(batch.errors.empty()) << batch.errors[0];
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    const PendingModInstall& record = batch.pending_installs[0];
    EXPECT_EQ(record.mod_id, "cool");
    EXPECT_EQ(record.display_name, "cool name");
    EXPECT_EQ(record.version, (zorvek::Version{1, 0, 0, ""}));
    EXPECT_EQ(record.destination_path, mods() / "cool.nzm");
    EXPECT_FALSE(record.replaces_existing);
    // Nothing appears under the final name before commit.
    EXPECT_FALSE(fs::exists(mods() / "cool.nzm"));
    EXPECT_THAT(staged_files(), ElementsAre("cool.nzm.new"));

    // The old entry must be gone afterwards: commit clears the list it is given, so callers see
    // only the messages of this run.
    std::vector<std::string> messages{"stale"};
    batch.commit(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read_file(mods() / "cool.nzm"), read_file(dropped));
    EXPECT_TRUE(staged_files().empty());
    // Lets an independent tool test the installed archive; the unzip program has to be available
    // where the tests run.
    ASSERT_EQ(run({"unzip", "-tq", (mods() / "cool.nzm").string()}), 0);

    // Again, over the installed one: the old file goes, nothing is left beside it.
    write_file(dropped, package("cool", {{"extra.txt", "v2"}}));
    // The package now has different bytes, so the comparison after the commit proves that the new
    // file took the old one's place.
    batch = install({dropped});
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    EXPECT_TRUE(batch.pending_installs[0].replaces_existing);
    batch.commit(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read_file(mods() / "cool.nzm"), read_file(dropped));
    EXPECT_FALSE(fs::exists(mods() / "cool.nzm.old"));
}

TEST_F(InstallTest, InputsThatAreNoModsAreRefusedOneByOne) {
    fs::create_directory(drops() / "folder");
    const fs::path text = drop("readme.txt", "hello");
    const fs::path not_mod = drop("plain.nzm", "a text file named like a mod");
    // A valid zip without a mod.json, made outside the drops folder and copied in under a mod's
    // name. It passes the archive check and fails only at the manifest.
    const fs::path no_manifest = drop("nomanifest.nzm", read_file([&] {
                                          make_stored_zip(dir_ / "t.zip", {{"a.txt", "a"}});
                                          return dir_ / "t.zip";
                                      }()));
    // The extension is matched with its case. In capitals the package is not taken as a mod but
    // opened as an ordinary archive, in which no mod is found.
    const fs::path capitals = drop("Loud.NZM", package("loud"));
    ModInstallBatch batch = install({drops() / "folder", text, not_mod, no_manifest, capitals});
    // One error for each refused input, in the order of the inputs. The missing manifest is
    // reported with the full path, the other cases with the file name alone.
    EXPECT_THAT(batch.errors,
                ElementsAre("folder is not a valid zip or mod.", "readme.txt is not a valid zip or mod.",
                            "plain.nzm is not a valid zip or mod.", no_manifest.string() + " is not a mod.",
                            "No mods found in Loud.NZM."));
    EXPECT_TRUE(batch.pending_installs.empty());
    EXPECT_TRUE(staged_files().empty());
}

// Where the mods folder really lies cannot be found (here it is a link to itself): no destination
// could be checked to lie inside it, so the whole drop is refused with one message saying why.
TEST_F(InstallTest, AModsFolderWhosePlaceCannotBeFoundRefusesTheDrop) {
    const fs::path dropped = drop("good.nzm", package("good"));
    fs::remove_all(mods());
    // The link points to its own path, so resolving it never ends and the system gives the error
    // whose text is expected below.
    fs::create_symlink(mods(), mods());
    ModInstallBatch batch = install({dropped});
    EXPECT_THAT(batch.errors, ElementsAre("The mods folder \"" + mods().string() +
                                          "\" cannot be used: Too many levels of symbolic links."));
    EXPECT_TRUE(batch.pending_installs.empty());
    // Removes the link itself without following it.
    fs::remove(mods());
}

TEST_F(InstallTest, ALooseNativeLibraryRejectsTheWholeDrop) {
    // The package would be accepted alone, yet a library dropped beside it leaves no pending
    // install and no staged file. The refusal therefore covers the complete drop, whatever came
    // before the library.
    ModInstallBatch batch = install({drop("good.nzm", package("good")), drop("libextra.so", "ELF")});
    EXPECT_THAT(batch.errors,
                ElementsAre("The provided mod(s) must be installed without extracting the ZIP file(s). "
                            "Please install the mod ZIP file(s) directly."));
    EXPECT_TRUE(batch.pending_installs.empty());
    EXPECT_TRUE(staged_files().empty());
}

TEST_F(InstallTest, TheSamePackageTwiceIsStagedOnceButLeftoversOfACrashDoNotBlock) {
    const fs::path dropped = drop("twice.nzm", package("twice"));
    // A crashed earlier installation left both staging names behind.
    write_file(mods() / "twice.nzm.new", "half-written");
    write_file(mods() / "twice.nzm.old", "previous");
    // The first copy replaces the half-written leftover, because that file does not belong to this
    // batch. The second finds the name already taken by the batch and is refused, leaving the
    // first one's staged file intact.
    ModInstallBatch batch = install({dropped, dropped});
    EXPECT_THAT(batch.errors, ElementsAre("Unable to install twice.nzm to mod directory."));
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    EXPECT_EQ(read_file(mods() / "twice.nzm.new"), read_file(dropped));
    // The leftover ".old" file is removed during preparation, before any commit.
    EXPECT_FALSE(fs::exists(mods() / "twice.nzm.old"));
    batch.cancel();
    EXPECT_TRUE(staged_files().empty());
    // Cancelling twice must be harmless.
    batch.cancel(); // nothing left to delete
}

TEST_F(InstallTest, TexturePacksWithoutManifest) {
    // The entry name is in capitals on purpose, and the pack is accepted all the same.
    make_stored_zip(dir_ / "pack.lmz", {{"LUMARC.JSON", "{}"}});
    const std::string pack = read_file(dir_ / "pack.lmz");
    // Without a manifest the id comes from the dropped file's name without its extension:
    // "Shiny.lmz" gives "Shiny".
    ModInstallBatch direct = install({drop("Shiny.lmz", pack)});
    ASSERT_EQ(direct.pending_installs.size(), 1u);
    EXPECT_EQ(direct.pending_installs[0].mod_id, "Shiny");
    EXPECT_EQ(direct.pending_installs[0].version, (zorvek::Version{0, 0, 0, ""}));
    // Deletes the staged file, since the next batch uses the same staging name and the final check
    // should see only that batch's work.
    direct.cancel();
    ModInstallBatch archived =
        install({drop_archive("download.zip", {{"Shiny.lmz", pack}, {"libfx.so", "ELF"}})});
    ASSERT_TRUE(archived.errors.empty());
    ASSERT_EQ(archived.pending_installs.size(), 1u);
    // The same pack gets version -1.-1.-1 when it comes out of an archive and 0.0.0 when dropped
    // directly, so code that reads the version has to expect both.
    EXPECT_EQ(archived.pending_installs[0].version, (zorvek::Version{-1, -1, -1, ""}));
    EXPECT_TRUE(archived.pending_installs[0].extra_paths.empty()); // no ".nzm" to own the library
    EXPECT_THAT(staged_files(), ElementsAre("Shiny.lmz.new"));
}

TEST_F(InstallTest, ArchivesGiveTheirLibrariesToTheFirstMod) {
    fs::create_directory(mods() / "sub");
    // An installed library of the same name makes the first mod count as replacing something,
    // although no "first.nzm" is installed.
    write_file(mods() / "libone.so", "old library");
    // One library stands before the first mod and one after the second. Both must go to the first
    // mod, so ownership cannot be settled while the entries are merely read in order.
    const fs::path archive = drop_archive("bundle.zip", {{"libone.so", "ELF1"},
                                                         {"first.nzm", package("first")},
                                                         {"sub/second.nzm", package("second")},
                                                         {"bad.nzm", "not a zip"},
                                                         {"notes.txt", "ignored"},
                                                         {"libtwo.so", "ELF2"}});
    ModInstallBatch batch = install({archive});
    // The broken package costs one error and does not stop the entries around it; the text file is
    // passed over without a message.
    EXPECT_THAT(batch.errors, ElementsAre("Invalid mod (bad.nzm) in bundle.zip."));
    ASSERT_EQ(batch.pending_installs.size(), 2u);
    EXPECT_EQ(batch.pending_installs[0].mod_id, "first");
    EXPECT_THAT(batch.pending_installs[0].extra_paths,
                ElementsAre(mods() / "libone.so", mods() / "libtwo.so"));
    EXPECT_TRUE(batch.pending_installs[0].replaces_existing);
    // Folders inside the archive are kept below the mods folder.
    EXPECT_EQ(batch.pending_installs[1].destination_path, mods() / "sub" / "second.nzm");
    EXPECT_THAT(staged_files(),
                ElementsAre("first.nzm.new", "libone.so.new", "libtwo.so.new", "sub/second.nzm.new"));
    std::vector<std::string> messages;
    batch.commit(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read_file(mods() / "libone.so"), "ELF1");
    EXPECT_EQ(read_file(mods() / "libtwo.so"), "ELF2");
    EXPECT_TRUE(fs::exists(mods() / "sub" / "second.nzm"));

    // With no mod to own it, the library is not left staged either.
    ModInstallBatch only_libraries = install({drop_archive("libs.zip", {{"liba.so", "A"}})});
    EXPECT_THAT(only_libraries.errors, ElementsAre("No mods found in libs.zip."));
    EXPECT_TRUE(staged_files().empty());
}

TEST_F(InstallTest, HostileEntryNamesAreNeverWrittenOutsideTheModsFolder) {
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, mods() / "link");
    write_file(outside / "victim", "untouched");
    // The staging name of "planted.nzm" is already a link to a file outside. Opening it for
    // writing would change that file, so the link has to be replaced and not followed.
    fs::create_symlink(outside / "victim", mods() / "planted.nzm.new");
    std::string deep;
    // Adds two characters a round and ends at exactly 1100, which makes 550 nested folders.
    while (deep.size() < 1100) {
        deep += "d/";
    }
    const std::string mod = package("hostile");
    // The first four entries would land outside the mods folder: by parent steps, by an absolute
    // path, by backslashes used as separators, and through a linked folder. The fifth has an
    // overlong path. Only the last is an acceptable destination.
    const fs::path archive = drop_archive("hostile.zip", {{"../escape.nzm", mod},
                                                          {"/tmp/absolute.nzm", mod},
                                                          {"sub\\..\\..\\backslash.nzm", mod},
                                                          {"link/through_link.nzm", mod},
                                                          {deep + "long.nzm", mod},
                                                          {"planted.nzm", mod}});
    ModInstallBatch batch = install({archive});
    // Entries with such names are skipped without an error.
    EXPECT_TRUE(batch.errors.empty()) << batch.errors[0];
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    EXPECT_EQ(batch.pending_installs[0].destination_path, mods() / "planted.nzm");
    EXPECT_EQ(read_file(outside / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(mods() / "planted.nzm.new"));
    std::vector<std::string> outside_files;
    // Searches the complete temporary tree, which holds the outside folder too, for any trace of
    // the skipped names. The absolute path lies beyond that tree and is checked separately below.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find("escape") != std::string::npos || name.find("absolute") != std::string::npos ||
            name.find("backslash") != std::string::npos || name.find("through_link") != std::string::npos ||
            name.find("long") != std::string::npos) {
            outside_files.push_back(entry.path().string());
        }
    }
    EXPECT_TRUE(outside_files.empty()) << outside_files[0];
    EXPECT_FALSE(fs::exists("/tmp/absolute.nzm.new"));
}

TEST_F(InstallTest, ExtractionIsCappedAndCleansUp) {
    // 64 MiB of zeros inside a small archive, named as a mod.
    make_zip(drops() / "bomb.zip",
             json{{"entries", {{{"name", "bomb.nzm"}, {"zeros", 64 << 20}, {"method", "deflate"}}}}});
    // The first limit is 1 MiB and the second 1 GiB. The entry unpacks to 64 MiB, so it exceeds
    // only the first, which applies to a single entry.
    ModInstallBatch batch = install({drops() / "bomb.zip"}, ModInstallLimits{1 << 20, 1 << 30});
    EXPECT_THAT(batch.errors, ElementsAre("Failed to install bomb.zip to mod directory."));
    EXPECT_TRUE(staged_files().empty());

    const std::string mod = package("small", {{"pad.bin", std::string(4000, 'p')}});
    const fs::path two = drop_archive(
        "two.zip", {{"a.nzm", mod}, {"b.nzm", package("other", {{"pad.bin", std::string(4000, 'q')}})}});
    // Here the second limit decides, and it counts the entries together. Each package is well
    // below 1 MiB, and the first fits within its own size plus 100 bytes. The second carries 4000
    // bytes of padding and passes the total.
    batch = install({two}, ModInstallLimits{1 << 20, mod.size() + 100});
    EXPECT_EQ(batch.pending_installs.size(), 1u);
    EXPECT_THAT(batch.errors, ElementsAre("Failed to install two.zip to mod directory."));
    // What was staged before the limit was reached stays pending, while the entry that failed
    // leaves no partial file.
    EXPECT_THAT(staged_files(), ElementsAre("a.nzm.new"));
}

TEST_F(InstallTest, AFailedRenameKeepsTheInstalledFile) {
    const fs::path dropped = drop("keep.nzm", package("keep"));
    write_file(mods() / "keep.nzm", "installed");
    ModInstallBatch batch = install({dropped});
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    fs::remove(staged_path(mods() / "keep.nzm")); // the staged file vanished before the commit
    std::vector<std::string> messages;
    batch.commit(messages);
    EXPECT_THAT(messages, ElementsAre("Unable to rename keep.nzm."));
    // A failed commit has to leave the installed version under its own name, with no ".old" copy
    // beside it.
    EXPECT_EQ(read_file(mods() / "keep.nzm"), "installed");
    EXPECT_FALSE(fs::exists(mods() / "keep.nzm.old"));
}

} // namespace

namespace {

TEST_F(InstallTest, ADuplicateEntryNameIsStagedOnce) {
    // Both entries lead to the same destination. The first keeps it, and the second is reported as
    // a write failure instead of overwriting the staged file.
    const fs::path archive =
        drop_archive("dupes.zip", {{"same.nzm", package("first")}, {"same.nzm", package("second")}});
    ModInstallBatch batch = install({archive});
    EXPECT_THAT(batch.errors, ElementsAre("Unable to write to mod directory."));
    ASSERT_EQ(batch.pending_installs.size(), 1u);
    EXPECT_EQ(batch.pending_installs[0].mod_id, "first");
    EXPECT_THAT(staged_files(), ElementsAre("same.nzm.new"));
}

} // namespace
