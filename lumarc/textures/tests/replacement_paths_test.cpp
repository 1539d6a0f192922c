/*
 * Checks how the entries of a replacement database are matched to the files of a pack. Each test
 * parses JSON into a database, runs resolvePaths over a file system and compares the resulting
 * map, which holds one path for each hash. Most tests use an in-memory list, because the order in
 * which files are seen can decide the winner and the list fixes that order. The last test uses a
 * real folder, where letter case, links and paths leading outside come into play.
 */
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <set>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using Op = ReplacementOperation;
using Shift = ReplacementShift;

// Files listed in the given order; paths are held exactly as listed.
class ListedFiles final : public FileSystem {
public:
    // files_ is declared before end_, so it is already filled when the end iterator takes the size
    // from it. The list must not change afterwards, or that stored end position would be wrong.
    explicit ListedFiles(std::vector<std::string> files)
        : files_(std::make_shared<std::vector<std::string>>(std::move(files))),
          end_(std::make_shared<Iterator>(files_, files_->size())) {}

    // Each call makes a new iterator because advance() changes the object behind the shared
    // pointer. The end iterator is one shared object, so it must not be advanced.
    FileSystemIterator begin() const override { return std::make_shared<Iterator>(files_, 0); }
    FileSystemIterator end() const override { return end_; }
    // Nothing can be read from this file system, so the tests built on it require that paths
    // resolve from names alone.
    bool load(std::string_view, uint8_t*, uint64_t) const override { return false; }
    uint64_t getSize(std::string_view) const override { return 0; }
    // The comparison is exact, so a path with another letter case or another slash is not found.
    bool exists(std::string_view path) const override {
        return std::find(files_->begin(), files_->end(), path) != files_->end();
    }
    // Returns the path untouched, so a slash that differs between the list and a result was
    // changed by the database code.
    std::string makeCanonical(std::string_view path) const override { return std::string(path); }

private:
    // Shares ownership of the list, so an iterator stays usable even after the file system that
    // made it is gone.
    struct Iterator final : FileSystemIteratorImplementation {
        Iterator(std::shared_ptr<std::vector<std::string>> files, size_t index)
            : files(std::move(files)), index(index) {}
        const std::string& current() override { return (*files)[index]; }
        void advance() override { index++; }
        // Compares positions only, and the cast is valid only for iterators of this class.
        // Iterators over two different lists at the same position count as equal.
        bool equals(const FileSystemIteratorImplementation& other) const override {
            return index == static_cast<const Iterator&>(other).index;
        }
        std::shared_ptr<std::vector<std::string>> files;
        size_t index;
    };
    std::shared_ptr<std::vector<std::string>> files_;
    FileSystemIterator end_;
};

ReplacementDatabase database(const char* json) {
    ReplacementDatabase result;
    std::string error;
    // EXPECT rather than ASSERT, because an ASSERT can only return from a function without a
    // result. After a parse error the test goes on with whatever result holds.
    EXPECT_TRUE(ReplacementDatabase::fromText(json, result, error)) << error;
    return result;
}

// hash -> relative path of everything that resolved.
std::map<uint64_t, std::string> resolvedFiles(const ReplacementDatabase& db, const FileSystem& fileSystem) {
    ReplacementResolvedPathMap resolved;
    // The 7 is an arbitrary directory index, checked below to arrive unchanged in each resolved
    // path. The null pointer means that no preload set is collected.
    db.resolvePaths(fileSystem, 7, resolved, nullptr);
    std::map<uint64_t, std::string> files;
    for (const auto& [hash, path] : resolved) {
        EXPECT_EQ(path.hash, hash);
        EXPECT_EQ(path.directoryIndex, 7u);
        files[hash] = path.relativePath;
    }
    return files;
}

TEST(ReplacementPaths, LumarcSchemeKeysFileNamesInLowerCase) {
    const ReplacementDatabase db = database(R"({"textures": [
        {"hashes": {"lumarc": "0123456789abcdef"}},
        {"hashes": {"lumarc": "00000000000000AA"}},
        {"hashes": {"lumarc": "00000000000000bb"}},
        {"hashes": {"lumarc": ""}},
        {"hashes": {"lumarc": "00000000000000cc"}}
    ]})");
    // Both files give one key: the one listed last wins.
    const ListedFiles files({"textures\\0123456789ABCDEF.png", "other/0123456789abcdef.dds",
                             "00000000000000aa.png", "00000000000000bb.extra.PNG", ".dds",
                             "00000000000000cc.jpg"});
    // Hash aa is missing because only the file name is lowered: the database keeps its upper-case
    // AA, which never equals the key aa. For bb the key ends at the first dot, while the type
    // comes from the last extension in either case. A .jpg file gives no match for cc.
    EXPECT_EQ(resolvedFiles(db, files), (std::map<uint64_t, std::string>{
                                            {0x0123456789abcdef, "other/0123456789abcdef.dds"},
                                            {0xbb, "00000000000000bb.extra.PNG"},
                                        }));
    // With the order turned round the PNG wins over the DDS, so automatic matching has no
    // preference between the two types. The backslash in the listed path comes out as a forward
    // slash.
    const ListedFiles reversed({"other/0123456789abcdef.dds", "textures\\0123456789ABCDEF.png"});
    EXPECT_EQ(resolvedFiles(db, reversed),
              (std::map<uint64_t, std::string>{{0x0123456789abcdef, "textures/0123456789ABCDEF.png"}}));
}

TEST(ReplacementPaths, RiceSchemeKeysTheTextBetweenTheFirstHashAndTheLastUnderscore) {
    const ReplacementDatabase db = database(R"({"configuration": {"autoPath": "rice"}, "textures": [
        {"hashes": {"lumarc": "0000000000000001", "rice": "1234abcd#3#1"}},
        {"hashes": {"lumarc": "0000000000000002", "rice": "1234"}},
        {"hashes": {"lumarc": "0000000000000003", "rice": "1234ABCD#3#1"}},
        {"hashes": {"lumarc": "0000000000000004", "rice": "a_b"}},
        {"hashes": {"lumarc": "0000000000000005", "rice": "aa"}}
    ]})");
    const ListedFiles files({"X#1234ABCD#3#1_y.png", "X_1234.png", "X#1234.png", "n#a_b_c.dds", "b_#aa.png"});
    // The first file gives the key 1234abcd#3#1, which matches entry 1 but not the upper-case text
    // of entry 3. "n#a_b_c.dds" gives a_b, since only the last underscore ends the key. The other
    // files give none: one has no hash sign, one has no underscore, and in "b_#aa.png" the
    // underscore comes before the hash sign.
    EXPECT_EQ(resolvedFiles(db, files), (std::map<uint64_t, std::string>{
                                            {1, "X#1234ABCD#3#1_y.png"},
                                            {4, "n#a_b_c.dds"},
                                        }));
}

TEST(ReplacementPaths, ExplicitPathsPreferTheDdsImageWhateverTheDatabaseWrote) {
    const ReplacementDatabase db = database(R"({"textures": [
        {"path": "tex/a.png", "hashes": {"lumarc": "0000000000000001"}},
        {"path": "tex\\b", "hashes": {"lumarc": "0000000000000002"}},
        {"path": "tex/a.jpg", "hashes": {"lumarc": "0000000000000003"}},
        {"path": "tex/c.DDS", "hashes": {"lumarc": "0000000000000004"}},
        {"path": "missing", "hashes": {"lumarc": "0000000000000005"}}
    ]})");
    const ListedFiles files(
        {"tex/a.png", "tex/a.dds", "tex/b.png", "tex/a.jpg", "tex/a.jpg.png", "tex/c.png"});
    // A .png or .dds ending is dropped in either case, then .dds is tried before .png. So
    // tex/a.png finds tex/a.dds, and tex/c.DDS falls back to tex/c.png. The ending .jpg is kept as
    // part of the name: entry 3 finds tex/a.jpg.png and not the listed tex/a.jpg.
    EXPECT_EQ(resolvedFiles(db, files), (std::map<uint64_t, std::string>{
                                            {1, "tex/a.dds"},
                                            {2, "tex/b.png"},
                                            {3, "tex/a.jpg.png"},
                                            {4, "tex/c.png"},
                                        }));
}

TEST(ReplacementPaths, FirstEntryOfAHashWinsWithItsOperationAndPreloadsAreCollected) {
    const ReplacementDatabase db = database(R"({
        "configuration": {"defaultOperation": "preload", "defaultShift": "none", "configurationVersion": 3},
        "textures": [
            {"path": "missing", "hashes": {"lumarc": "0000000000000001"}, "operation": "stall"},
            {"path": "first", "hashes": {"lumarc": "0000000000000001"}, "shift": "half"},
            {"path": "second", "hashes": {"lumarc": "0000000000000001"}, "operation": "stream"},
            {"path": "ui/x", "hashes": {"lumarc": "0000000000000002"}},
            {"path": "own", "hashes": {"lumarc": "0000000000000003"}, "operation": "stream"}
        ],
        "operationFilters": [{"wildcard": "ui/*", "operation": "stall"}]
    })");
    const ListedFiles files({"first.png", "second.png", "ui/x.dds", "own.png"});
    ReplacementResolvedPathMap resolved;
    std::unordered_set<std::string> preload;
    db.resolvePaths(files, 2, resolved, &preload);
    // Five entries give three hashes. The first entry of hash 1 has no file and is passed over
    // together with its stall operation, so "first" wins and "second" comes too late.
    ASSERT_EQ(resolved.size(), 3u);
    // Operation and shift each come as a pair: the value in effect, then what the entry itself
    // states. This entry names no operation, so Auto stands beside the default Preload, while its
    // own half shift fills both places.
    EXPECT_EQ(resolved.at(1),
              (ReplacementResolvedPath{2, 1, "first.png", Op::Preload, Op::Auto, Shift::Half, Shift::Half}));
    EXPECT_EQ(resolved.at(2),
              (ReplacementResolvedPath{2, 2, "ui/x.dds", Op::Stall, Op::Auto, Shift::None, Shift::Auto}));
    EXPECT_EQ(resolved.at(3).operation, Op::Stream);
    EXPECT_EQ(preload, (std::unordered_set<std::string>{"first.png"}));
}

TEST(ReplacementPaths, FolderPacksResolveIgnoringCaseAndNeverLeaveTheFolder) {
    zorvek::mods::testing::TempDir dir;
    fs::create_directories(dir / "pack/Tex");
    zorvek::mods::testing::write_file(dir / "pack/Tex/A.dds", "a");
    // The files outside the pack really exist, so an entry pointing at them can only stay
    // unresolved because of where they are, not because they are missing.
    zorvek::mods::testing::write_file(dir / "x.png", "outside");
    zorvek::mods::testing::write_file(dir / "abs.png", "outside");
    // A link whose own name lies inside the pack but whose target lies outside: checking the path
    // text alone would let it through.
    fs::create_symlink("/etc/passwd", dir / "pack/etc.png");
    // The text is joined at run time because one entry needs the absolute path of the temporary
    // folder. The other bad entries climb out with either kind of slash, or go down into tex first
    // and then up twice.
    const ReplacementDatabase db = database((R"({
        "textures": [
            {"path": "TEX/A.DDS", "hashes": {"lumarc": "0000000000000001"}},
            {"path": "../x.png", "hashes": {"lumarc": "0000000000000002"}},
            {"path": "..\\x.dds", "hashes": {"lumarc": "0000000000000003"}},
            {"path": ")" + (dir / "abs.png").string() +
                                             R"(", "hashes": {"lumarc": "0000000000000004"}},
            {"path": "etc.png", "hashes": {"lumarc": "0000000000000005"}},
            {"path": "tex/../../x.png", "hashes": {"lumarc": "0000000000000006"}}
        ],
        "shiftFilters": [{"wildcard": "Tex/*", "shift": "none"}]
    })")
                                                .c_str());
    const FileSystemDirectory folder(dir / "pack");
    ReplacementResolvedPathMap resolved;
    db.resolvePaths(folder, 0, resolved, nullptr);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved.at(1).relativePath, "Tex/A.dds");
    // Filters see the letter case on disk.
    EXPECT_EQ(resolved.at(1).shift, Shift::None);
}

} // namespace
} // namespace Lumarc
