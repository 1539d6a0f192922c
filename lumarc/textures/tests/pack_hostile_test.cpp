// Hostile packs read the way the pack loader reads them, by a separate program run under strace:
// whatever the pack names, the program opens nothing outside it, and what is sound still reads.
#include "test_files.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zorvek::mods::testing::make_zip;
using zorvek::mods::testing::read_file;
using zorvek::mods::testing::run;
using zorvek::mods::testing::TempDir;
using zorvek::mods::testing::write_file;

struct Traced {
    std::string output;
    std::vector<std::string> openedPaths; // after the program started reading the pack
};

// The C library reads the time zone when libzip converts an archive's timestamps: not pack content.
bool isTimeZoneData(const std::string& path) {
    return path == "/etc/localtime" || path.rfind("/usr/share/zoneinfo/", 0) == 0;
}

// The program's output, and the path of every openat it made once it began reading (a name relative
// to a folder's descriptor, or to the working folder, joined to it: strace -y shows both).
Traced readUnderStrace(const TempDir& dir, const fs::path& pack) {
    const fs::path log = dir / "strace.log";
    // LeakSanitizer cannot run under ptrace: a sanitized reader checks everything else but leaks there.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string readerOptions =
        "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
        ":detect_leaks=0";
    Traced traced;
    EXPECT_EQ(run({"strace", "-f", "-qq", "-y", "-e", "trace=openat,write", "-e", "signal=none", "-E",
                   readerOptions, "-o", log.string(), LUMARC_PACK_READ_TOOL, pack.string()},
                  &traced.output),
              0);
    std::istringstream lines(read_file(log));
    bool reading = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("write(1<") != std::string::npos &&
            line.find("\"reading the pack") != std::string::npos) {
            reading = true;
        }
        const size_t call = line.find("openat(");
        if (!reading || call == std::string::npos) {
            continue;
        }
        const size_t folderOpen = line.find('<', call);
        const std::string folder = line.substr(folderOpen + 1, line.find('>', folderOpen) - folderOpen - 1);
        const size_t open = line.find('"', call);
        const std::string name = line.substr(open + 1, line.find('"', open + 1) - open - 1);
        const std::string path = name.front() == '/' ? name : folder + "/" + name;
        if (!isTimeZoneData(path)) {
            traced.openedPaths.push_back(path);
        }
    }
    return traced;
}

void expectOnlyInside(const Traced& traced, const fs::path& inside) {
    const std::string root = fs::canonical(inside).string();
    for (const std::string& path : traced.openedPaths) {
        EXPECT_EQ(path.rfind(root, 0), 0u) << path << " is outside " << root;
    }
}

TEST(HostilePack, FolderPackOpensNothingOutsideItself) {
    TempDir dir;
    const fs::path pack = dir / "pack";
    fs::create_directories(pack / "sub");
    fs::create_directories(pack / "auto");
    fs::create_directories(dir / "outside");
    for (const char* name : {"x.png", "x.dds", "abs.png", "outside/secret.png"}) {
        write_file(dir / name, "outside");
    }
    write_file(pack / "ok.png", "inside");
    write_file(pack / "sub/ok2.dds", "inside too");
    fs::create_symlink("/etc/passwd", pack / "etc.png");
    fs::create_symlink("loop_b.png", pack / "loop_a.png");
    fs::create_symlink("loop_a.png", pack / "loop_b.png");
    fs::create_directory_symlink(dir / "outside", pack / "dir_out");
    fs::create_symlink(dir / "x.png", pack / "auto/00000000000000aa.png");
    const json textures = {
        {{"path", "ok"}, {"hashes", {{"lumarc", "0000000000000001"}}}},
        {{"path", "../../x.png"}, {"hashes", {{"lumarc", "0000000000000002"}}}},
        {{"path", "/abs.png"}, {"hashes", {{"lumarc", "0000000000000003"}}}},
        {{"path", (dir / "abs.png").string()}, {"hashes", {{"lumarc", "0000000000000004"}}}},
        {{"path", "..\\x.dds"}, {"hashes", {{"lumarc", "0000000000000005"}}}},
        {{"path", "etc"}, {"hashes", {{"lumarc", "0000000000000006"}}}},
        {{"path", "loop_a"}, {"hashes", {{"lumarc", "0000000000000007"}}}},
        {{"path", "dir_out/secret"}, {"hashes", {{"lumarc", "0000000000000008"}}}},
        {{"path", ""}, {"hashes", {{"lumarc", "00000000000000aa"}}}},
        {{"path", "SUB/OK2.DDS"}, {"hashes", {{"lumarc", "0000000000000009"}}}},
    };
    write_file(pack / "lumarc.json", json{{"textures", textures}}.dump());

    const Traced traced = readUnderStrace(dir, pack);
    EXPECT_EQ(traced.output, "reading the pack\n"
                             "lumarc.json: read\n"
                             "lumarc-low-mip-cache.bin: missing\n"
                             "0000000000000001 ok.png: read\n"
                             "0000000000000009 sub/ok2.dds: read\n");
    EXPECT_FALSE(traced.openedPaths.empty());
    expectOnlyInside(traced, pack);
}

TEST(HostilePack, ArchivePackReadsOnlyItsOwnEntriesAndRefusesWhatIsTooLarge) {
    TempDir dir;
    write_file(dir / "x.png", "outside");
    const fs::path pack = dir / "pack.lmz";
    const json textures = {
        {{"path", "../../x.png"}, {"hashes", {{"lumarc", "0000000000000001"}}}},
        {{"path", "/abs.png"}, {"hashes", {{"lumarc", "0000000000000002"}}}},
        {{"path", "..\\x.dds"}, {"hashes", {{"lumarc", "0000000000000003"}}}},
        {{"path", "bomb"}, {"hashes", {{"lumarc", "0000000000000004"}}}},
        {{"path", "missing"}, {"hashes", {{"lumarc", "0000000000000005"}}}},
    };
    // "bomb.png" claims 300 MiB: refused before anything is allocated for it.
    make_zip(pack, json{{"entries",
                         {{{"name", "bomb.png"}, {"zeros", 1000}, {"method", "deflate"}},
                          {{"name", "lumarc.json"}, {"text", json{{"textures", textures}}.dump()}},
                          {{"name", "../../x.png"}, {"text", "an entry"}},
                          {{"name", "/abs.png"}, {"text", "an entry"}},
                          {{"name", "../x.dds"}, {"text", "an entry"}}}},
                        {"lie_size", {{"index", 0}, {"size", 300 << 20}}}});

    const Traced traced = readUnderStrace(dir, pack);
    EXPECT_EQ(traced.output, "reading the pack\n"
                             "lumarc.json: read\n"
                             "lumarc-low-mip-cache.bin: missing\n"
                             "0000000000000001 ../../x.png: read\n"
                             "0000000000000002 /abs.png: read\n"
                             "0000000000000003 ../x.dds: read\n"
                             "0000000000000004 bomb.png: too large\n");
    ASSERT_FALSE(traced.openedPaths.empty());
    for (const std::string& path : traced.openedPaths) {
        EXPECT_EQ(path, pack.string());
    }
}

TEST(HostilePack, DeeplyNestedDatabaseIsRefusedWithItsMessage) {
    TempDir dir;
    fs::create_directories(dir / "pack");
    write_file(dir / "pack/lumarc.json", std::string(100000, '['));
    const Traced traced = readUnderStrace(dir, dir / "pack");
    EXPECT_EQ(traced.output, "reading the pack\n"
                             "lumarc.json: read\n"
                             "JSON parsing error: nesting deeper than 64 levels\n"
                             "lumarc-low-mip-cache.bin: missing\n");
    expectOnlyInside(traced, dir / "pack");
}

// What an archive records of its entries is only a claim, and its central directory may name one
// local entry many times: neither may make the reader hold (or inflate) more than the archive's bytes
// give. Each archive is read with memory to spare of no more than 16 MiB over a sound pack's read.
TEST(HostilePack, ArchivesThatLieOrRepeatAnEntryAreReadInLittleMemory) {
    TempDir dir;
    const auto database = [](const std::vector<std::string>& paths) {
        json textures = json::array();
        for (size_t i = 0; i < paths.size(); i++) {
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016zx", i + 1);
            textures.push_back({{"path", paths[i]}, {"hashes", {{"lumarc", hash}}}});
        }
        return json{{"textures", textures}}.dump();
    };
    // The database and the low-mip cache claim 60 MiB and 500 MiB in an archive of a few hundred
    // bytes (the database stored, so that its two sizes disagree); an image claims 200 MiB.
    make_zip(dir / "claims.lmz",
             json{{"entries",
                   {{{"name", "lumarc.json"}, {"text", database({"a"})}},
                    {{"name", "lumarc-low-mip-cache.bin"}, {"zeros", 100}, {"method", "deflate"}}}},
                  {"lie_size", {{{"index", 0}, {"size", 60 << 20}}, {{"index", 1}, {"size", 500 << 20}}}}});
    make_zip(dir / "image_claim.lmz", json{{"entries",
                                            {{{"name", "lumarc.json"}, {"text", database({"a"})}},
                                             {{"name", "a.png"}, {"zeros", 100}, {"method", "deflate"}}}},
                                           {"lie_size", {{{"index", 1}, {"size", 200 << 20}}}}});
    // 50 more names for one local entry of 64 MiB of zeros (64 KiB deflated): 3.2 GiB to inflate.
    std::vector<std::string> aliases;
    for (int i = 0; i < 50; i++) {
        aliases.push_back("e" + std::to_string(i) + ".png");
    }
    make_zip(dir / "aliases.lmz",
             json{{"entries",
                   {{{"name", "lumarc.json"}, {"text", database(aliases)}},
                    {{"name", "kernel.png"}, {"zeros", 64 << 20}, {"method", "deflate"}}}},
                  {"alias", {{"index", 1}, {"names", aliases}}}});
    std::string aliasLines;
    for (size_t i = 0; i < aliases.size(); i++) {
        char line[64];
        std::snprintf(line, sizeof line, "%016zx %s: failed\n", i + 1, aliases[i].c_str());
        aliasLines += line;
    }
    make_zip(dir / "sound.lmz", json{{"entries",
                                      {{{"name", "lumarc.json"}, {"text", database({"a"})}},
                                       {{"name", "a.png"}, {"zeros", 100}, {"method", "deflate"}}}}});

    std::string output;
    long soundPeakKiB = 0;
    ASSERT_EQ(run({LUMARC_PACK_READ_TOOL, (dir / "sound.lmz").string()}, &output, &soundPeakKiB), 0);
    ASSERT_EQ(output, "reading the pack\nlumarc.json: read\nlumarc-low-mip-cache.bin: missing\n"
                      "0000000000000001 a.png: read\n");
    struct Case {
        const char* archive;
        std::string output;
    };
    const Case cases[] = {
        {"claims.lmz", "lumarc.json: failed\nlumarc-low-mip-cache.bin: failed\n"},
        {"image_claim.lmz",
         "lumarc.json: read\nlumarc-low-mip-cache.bin: missing\n0000000000000001 a.png: failed\n"},
        {"aliases.lmz", "lumarc.json: read\nlumarc-low-mip-cache.bin: missing\n" + aliasLines},
    };
    for (const Case& c : cases) {
        long peakKiB = 0;
        EXPECT_EQ(run({LUMARC_PACK_READ_TOOL, (dir / c.archive).string()}, &output, &peakKiB), 0)
            << c.archive;
        EXPECT_EQ(output, "reading the pack\n" + c.output) << c.archive;
        EXPECT_LT(peakKiB, soundPeakKiB + 16 * 1024) << c.archive;
    }
}

} // namespace
