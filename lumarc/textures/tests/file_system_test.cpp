/*
 * Checks the two sources a texture pack can be read from, a folder and a zip archive, through the
 * FileSystem interface they share. The folder tests build a small tree with links and try to leave
 * it by each path they know; the zip tests write archives, some of them damaged or with false
 * sizes, and read them back. The helpers listing and loaded reduce both sources to sorted names
 * and strings, so that results can be compared directly. Each test works in a temporary folder of
 * its own.
 */
#include "lumarc/textures/file_system.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zorvek::mods::testing::make_zip;
using zorvek::mods::testing::run;
using zorvek::mods::testing::TempDir;
using zorvek::mods::testing::write_file;
using zorvek::mods::testing::write_zip;
using zorvek::mods::testing::ZipEntry;

// Sorted because neither a folder nor an archive promises an order. Duplicates are kept, so a path
// that is reported twice makes a comparison fail.
std::vector<std::string> listing(const FileSystem& fileSystem) {
    std::vector<std::string> paths;
    forEachFile(fileSystem, [&](const std::string& path) { paths.push_back(path); });
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Asks for the size first and gives load exactly that much room. A missing file has size 0, so
// only the result of load tells it from an empty one: the first gives the marker text, the second
// an empty string.
std::string loaded(const FileSystem& fileSystem, const std::string& path) {
    const uint64_t size = fileSystem.getSize(path);
    std::string bytes(size, '\0');
    if (!fileSystem.load(path, reinterpret_cast<uint8_t*>(bytes.data()), size)) {
        return "<not loaded>";
    }
    return bytes;
}

// A pack folder beside files that lie outside it, with every kind of link between them.
class FolderPack : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a file that one test adds, such as the pipe, is not
    // there for the next.
    void SetUp() override {
        fs::create_directories(pack() / "sub/deeper");
        fs::create_directories(pack() / "Tex");
        fs::create_directories(pack() / "empty");
        fs::create_directories(dir / "outside");
        write_file(pack() / "top.dds", "top");
        write_file(pack() / "sub/file.dds", "file");
        write_file(pack() / "sub/deeper/x.png", "x");
        write_file(pack() / "Tex/A.dds", "A");
        write_file(dir / "outside/secret.png", "secret");
        // This file has to exist: "../x.dds" must be refused because it leaves the pack, not
        // because nothing is found there.
        write_file(dir / "x.dds", "outside x");
        // A relative target is resolved from the folder that holds the link, so this one leads to
        // pack/sub/file.dds. The links to outside files use absolute targets.
        fs::create_symlink("sub/file.dds", pack() / "link_in.dds");
        fs::create_symlink(dir / "outside/secret.png", pack() / "link_out.png");
        fs::create_symlink("/etc/passwd", pack() / "etc.png");
        fs::create_directory_symlink(dir / "outside", pack() / "dir_out");
        fs::create_directory_symlink("sub", pack() / "dir_in");
        // Two links that point at each other never reach a file. Resolving them has to end in a
        // refusal, not in an endless loop or an exception.
        fs::create_symlink("loop_b.png", pack() / "loop_a.png");
        fs::create_symlink("loop_a.png", pack() / "loop_b.png");
    }
    fs::path pack() const { return dir / "pack"; }

    TempDir dir;
};

TEST_F(FolderPack, ListsOrdinaryFilesAndLinksThatStayInside) {
    const FileSystemDirectory fileSystem(pack());
    // link_in.dds appears under its own name, but nothing below dir_in does: the listing does not
    // descend into linked folders, though files can be read through them. Capital letters sort
    // first, as the comparison is by byte.
    EXPECT_EQ(listing(fileSystem), (std::vector<std::string>{"Tex/A.dds", "link_in.dds", "sub/deeper/x.png",
                                                             "sub/file.dds", "top.dds"}));
    const FileSystemDirectory empty(pack() / "empty");
    EXPECT_TRUE(empty.begin()->equals(*empty.end()));
    // A folder that is not there cannot be listed.
    const FileSystemDirectory missing(dir / "missing");
    // The constructor accepts a folder that does not exist; the error appears only when the
    // listing begins.
    EXPECT_THROW(missing.begin(), fs::filesystem_error);
}

TEST_F(FolderPack, ReadsInsideAndRefusesEveryWayOut) {
    const FileSystemDirectory fileSystem(pack());
    EXPECT_EQ(loaded(fileSystem, "sub/file.dds"), "file");
    EXPECT_EQ(loaded(fileSystem, "sub\\deeper\\x.png"), "x");
    EXPECT_EQ(loaded(fileSystem, "link_in.dds"), "file");
    EXPECT_EQ(loaded(fileSystem, "dir_in/file.dds"), "file");
    // A ".." is allowed as long as the path stays inside the pack at the end.
    EXPECT_EQ(loaded(fileSystem, "sub/../top.dds"), "top");
    EXPECT_TRUE(fileSystem.exists("sub"));
    EXPECT_FALSE(fileSystem.exists(""));
    // The canonical name is that of the file reached, with links and "." resolved, so different
    // spellings of one file give one name.
    EXPECT_EQ(fileSystem.makeCanonical("dir_in/./file.dds"), "sub/file.dds");

    const fs::path absoluteInside = pack() / "top.dds";
    // The absolute path is refused although its file lies inside the pack. "sub/../../x.dds"
    // enters a folder before it climbs out, so looking only at the start of a path is not enough.
    // The last string holds a zero byte after "top.dds" and needs its length of 9 spelled out;
    // treated as a C string it would name a file that exists.
    for (const std::string& path : std::vector<std::string>{
             "../x.dds", "..\\x.dds", "sub/../../x.dds", "/etc/passwd", "../outside/secret.png",
             absoluteInside.string(), "link_out.png", "etc.png", "dir_out/secret.png", "loop_a.png",
             "missing.dds", std::string("top.dds\0x", 9)}) {
        EXPECT_FALSE(fileSystem.exists(path)) << path;
        EXPECT_EQ(fileSystem.getSize(path), 0u) << path;
        EXPECT_EQ(fileSystem.makeCanonical(path), "") << path;
        uint8_t byte = 0x5A;
        EXPECT_FALSE(fileSystem.load(path, &byte, 1)) << path;
        // The marker value shows that a refused load has not written to the caller's buffer.
        EXPECT_EQ(byte, 0x5A) << path;
    }
}

TEST_F(FolderPack, CanonicalPathsTakeTheLetterCaseOnDisk) {
    const FileSystemDirectory fileSystem(pack());
    // Each part of a path is matched without regard to case, link names included:
    // "Dir_In/FILE.dds" goes through dir_in and gives "sub/file.dds". An empty result means that
    // nothing was found or that the path is refused. "../PACK/top.dds" would come back into the
    // pack, yet it counts as leaving.
    const std::pair<const char*, const char*> cases[] = {
        {"Tex/A.dds", "Tex/A.dds"},
        {"TEX/a.DDS", "Tex/A.dds"},
        {"tex\\a.dds", "Tex/A.dds"},
        {"SUB/Deeper/X.PNG", "sub/deeper/x.png"},
        {"Dir_In/FILE.dds", "sub/file.dds"},
        {"tex/b.dds", ""},
        {"../PACK/top.dds", ""},
        {"DIR_OUT/secret.png", ""},
        {"LOOP_A.png", ""},
    };
    for (const auto& [path, canonical] : cases) {
        EXPECT_EQ(fileSystem.makeCanonical(path), canonical) << path;
    }
    // Only makeCanonical forgives the letter case.
    EXPECT_FALSE(fileSystem.exists("TEX/a.DDS"));
}

TEST_F(FolderPack, LoadCopiesWhatAShorterFileHasAndNeverWaitsOnAPipe) {
    const FileSystemDirectory fileSystem(pack());
    std::string bytes(8, '.');
    EXPECT_TRUE(fileSystem.load("top.dds", reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    // The file has 3 bytes and the room is 8: load succeeds and leaves the other 5 as they were. A
    // caller that needs the true length has to ask getSize.
    EXPECT_EQ(bytes, "top.....");
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so
    // a load that simply opened it would hang the test. The pipe also has size 0 and stays out of
    // the listing, which still has its five files.
    ASSERT_EQ(mkfifo((pack() / "pipe.dds").c_str(), 0600), 0);
    EXPECT_FALSE(fileSystem.load("pipe.dds", reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(fileSystem.getSize("pipe.dds"), 0u);
    EXPECT_EQ(listing(fileSystem).size(), 5u);
}

// The names `zipinfo -1` lists, turned into a pack listing: "\" read as "/", folders left out,
// only names below the base folder (without it), each name once.
std::vector<std::string> expectedListing(const fs::path& archive, const std::string& base,
                                         const std::vector<std::string>& unsupported) {
    // An independent program supplies the names, so the expectation does not repeat the code under
    // test.
    std::string names;
    EXPECT_EQ(run({"zipinfo", "-1", archive.string()}, &names), 0);
    std::vector<std::string> result;
    std::istringstream lines(names);
    for (std::string name; std::getline(lines, name);) {
        std::replace(name.begin(), name.end(), '\\', '/');
        // The unsupported names are compared while they still carry the base folder, so a caller
        // gives the full path whichever base it uses.
        if (name.back() == '/' || std::count(unsupported.begin(), unsupported.end(), name) != 0) {
            continue;
        }
        if (!base.empty()) {
            // The slash is part of the prefix; without it "texturesX/b.png" would count as lying
            // below "textures".
            if (name.rfind(base + "/", 0) != 0) {
                continue;
            }
            name.erase(0, base.size() + 1);
        }
        result.push_back(name);
    }
    std::sort(result.begin(), result.end());
    // unique removes only neighbours that are equal, so the sort has to come first.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

TEST(ZipPack, ListsAsZipinfoDoesBelowTheBaseFolder) {
    TempDir dir;
    const fs::path archive = dir / "pack.lmz";
    // The entries are chosen for their edge cases: explicit folders, a sibling whose name merely
    // begins with the base, backslashes, a compression method that cannot be read, a name that
    // occurs twice, and a folder that differs only in letter case.
    make_zip(archive, json{{"entries",
                            {{{"name", "textures/"}},
                             {{"name", "textures/a.png"}, {"text", "a"}, {"method", "deflate"}},
                             {{"name", "texturesX/b.png"}, {"text", "b"}},
                             {{"name", "other/c.png"}, {"text", "c"}},
                             {{"name", "textures\\win\\d.png"}, {"text", "d"}},
                             {{"name", "textures/sub/"}},
                             {{"name", "textures/bz.png"}, {"text", "bzip2"}, {"method", "bzip2"}},
                             {{"name", "textures/dup.png"}, {"text", "first"}},
                             {{"name", "textures/dup.png"}, {"text", "second"}, {"method", "deflate"}},
                             {{"name", "Textures/case.png"}, {"text", "e"}}}}});
    for (const std::string base : {"textures", ""}) {
        const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(archive, base);
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(listing(*fileSystem), expectedListing(archive, base, {"textures/bz.png"})) << base;
    }
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(archive, "textures");
    EXPECT_EQ(listing(*fileSystem), (std::vector<std::string>{"a.png", "dup.png", "win/d.png"}));
    EXPECT_EQ(loaded(*fileSystem, "a.png"), "a");
    EXPECT_EQ(loaded(*fileSystem, "win/d.png"), "d");
    // Of two entries with the same name the later one is read, while the listing shows the name
    // once.
    EXPECT_EQ(loaded(*fileSystem, "dup.png"), "second");
    EXPECT_FALSE(fileSystem->exists("bz.png"));
    // Backslashes are converted in the archive's names but not in the paths asked for, so only
    // "win/d.png" finds this entry. Folder packs accept both.
    EXPECT_FALSE(fileSystem->exists("win\\d.png"));
    EXPECT_EQ(fileSystem->getSize("missing.png"), 0u);
    // A zip pack returns the path unchanged even if no such entry exists, whereas a folder pack
    // returns an empty string. The result therefore does not tell whether a file is there.
    EXPECT_EQ(fileSystem->makeCanonical("Missing\\X.png"), "Missing\\X.png");
}

TEST(ZipPack, ReadsZstdEntriesAndRefusesShortRoomAndDamage) {
    TempDir dir;
    std::vector<uint8_t> image(100000);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    }
    write_zip(dir / "zstd.zip", {{"lumarc.json", {'{', '}'}, true}, {"img.dds", image, true}});
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(dir / "zstd.zip", "");
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(loaded(*fileSystem, "lumarc.json"), "{}");
    // Ten bytes more than the image, with a marker value that shows whether load writes up to the
    // end of the room instead of the end of the entry.
    std::vector<uint8_t> out(image.size() + 10, 0xEE);
    ASSERT_TRUE(fileSystem->load("img.dds", out.data(), out.size()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE);
    std::vector<uint8_t> small(image.size() - 1, 0xEE);
    // One byte too few is refused before anything is written, so the caller never gets part of an
    // image.
    EXPECT_FALSE(fileSystem->load("img.dds", small.data(), small.size()));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xEE; }));

    // A wrong CRC and a size that lies are refused at read time; the rest of the pack still reads.
    std::string bytes = zorvek::mods::testing::read_file(dir / "zstd.zip");
    // The central directory follows all the entry data and has one record for each entry, so the
    // last signature belongs to img.dds. The CRC stands 16 bytes into that record, and flipping
    // one of its bits is enough for a mismatch.
    const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    bytes[central + 16] ^= 1; // CRC of the second entry
    write_file(dir / "badcrc.zip", bytes);
    const std::unique_ptr<FileSystemZip> badCrc = FileSystemZip::create(dir / "badcrc.zip", "");
    ASSERT_TRUE(badCrc);
    EXPECT_FALSE(badCrc->load("img.dds", out.data(), out.size()));
    EXPECT_EQ(loaded(*badCrc, "lumarc.json"), "{}");

    make_zip(dir / "lies.zip", json{{"entries",
                                     {{{"name", "big.png"}, {"zeros", 1 << 20}, {"method", "deflate"}},
                                      {{"name", "ok.png"}, {"text", "ok"}}}},
                                    {"lie_size", {{"index", 0}, {"size", 100}}}});
    const std::unique_ptr<FileSystemZip> lies = FileSystemZip::create(dir / "lies.zip", "");
    ASSERT_TRUE(lies);
    EXPECT_EQ(lies->getSize("big.png"), 100u);
    std::vector<uint8_t> room(100);
    // The room matches the recorded 100 bytes, but a megabyte comes out of the stream. Load has to
    // fail rather than write past the room or pass off the first 100 bytes as the file.
    EXPECT_FALSE(lies->load("big.png", room.data(), room.size()));
    EXPECT_EQ(loaded(*lies, "ok.png"), "ok");
}

// What a pack file's entry records is only a claim: reading it claims memory for the bytes that come
// out, so a stream worker's buffer stays small after a lie, and a stored entry's sizes must agree.
TEST(ZipPack, ReadsClaimMemoryForTheBytesInflatedNotTheRecordedSize) {
    TempDir dir;
    // Makes two archives with the same entries. The false size of 200 MiB goes to the deflated
    // entry in the first and to the stored one in the second; both really hold 1000 bytes.
    for (const int index : {0, 1}) {
        make_zip(dir / ("lie" + std::to_string(index) + ".zip"),
                 json{{"entries",
                       {{{"name", "deflated.png"}, {"zeros", 1000}, {"method", "deflate"}},
                        {{"name", "stored.png"}, {"zeros", 1000}},
                        {{"name", "honest.png"}, {"zeros", 200000}, {"method", "deflate"}}}},
                      {"lie_size", {{"index", index}, {"size", 200 << 20}}}});
    }
    for (const auto& [archive, path] :
         {std::pair{"lie0.zip", "deflated.png"}, std::pair{"lie1.zip", "stored.png"}}) {
        const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(dir / archive, "");
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(fileSystem->getSize(path), uint64_t{200} << 20) << path;
        std::vector<uint8_t> buffer;
        EXPECT_FALSE(readPackImage(*fileSystem, path, buffer)) << path;
        // Capacity is checked, not size, because a vector keeps its memory after it is cleared. A
        // reader that trusted the recorded size would be left with 200 MiB here.
        EXPECT_LT(buffer.capacity(), size_t{1} << 20) << path;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(readPackFile(*fileSystem, path, MaxPackLowMipCacheSize, bytes), PackReadResult::Failed)
            << path;
        // Uses the same buffer again, to show that a failed read does not spoil it for the next
        // file.
        EXPECT_TRUE(readPackImage(*fileSystem, "honest.png", buffer));
        EXPECT_EQ(buffer, std::vector<uint8_t>(200000));
    }
}

TEST(ZipPack, ArchivesThatCannotBeListedGiveNothing) {
    TempDir dir;
    make_zip(dir / "cut.zip", json{{"entries", {{{"name", "a.png"}, {"text", "a"}}}}, {"truncate", 10}});
    write_file(dir / "text.zip", "not an archive");
    fs::create_directory(dir / "folder.zip");
    for (const char* name : {"cut.zip", "text.zip", "folder.zip", "missing.zip"}) {
        // The capture starts before create and ends in each round, because Google Test allows only
        // one capture of stderr at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(FileSystemZip::create(dir / name, "")) << name;
        const std::string printed = testing::internal::GetCapturedStderr();
        // The caller gets only a null pointer, so the printed message has to name the archive that
        // failed.
        EXPECT_NE(printed.find((dir / name).string()), std::string::npos) << printed;
    }
}

TEST(ZipPack, LoadsFromSeveralThreadsAtOnce) {
    TempDir dir;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 16; i++) {
        // Each entry has its own length and its own byte value, so data that is mixed up between
        // threads cannot pass for the right entry. The flag alternates, which puts both kinds of
        // stored entry in the archive.
        entries.push_back({std::to_string(i) + ".dds",
                           std::vector<uint8_t>(5000 + i, static_cast<uint8_t>(i)), i % 2 == 0});
    }
    write_zip(dir / "many.zip", entries);
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(dir / "many.zip", "");
    ASSERT_TRUE(fileSystem);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; t++) {
        // t is captured by value because the loop goes on changing its own while the threads run.
        // The file system is shared by reference: the test is about one object used by all six.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                // The threads start at entries 0, 5, 10, 15, 4 and 9 and move on by one each
                // round. Their 20 rounds take each of them through all 16 entries, with different
                // entries being read at the same time.
                const int i = (t * 5 + round) % 16;
                const std::string bytes = loaded(*fileSystem, std::to_string(i) + ".dds");
                if (bytes != std::string(5000 + i, static_cast<char>(i))) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before the count is read, and before the vector is
        // destroyed: destroying a thread that is still joinable ends the program.
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace Lumarc
