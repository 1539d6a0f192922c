// Low-mip cache files written by a generator from the record layout (make_low_mip_cache.py): the
// records read, and every way a record can lie about what the file holds refuses the file.
#include "low_mip_fixtures.hpp"
#include "lumarc/textures/low_mip_cache.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using nlohmann::json;
using testing::lowMipFile;

// Format numbers as a record stores them; the first test expects 71 to come back as BC1_UNORM.
constexpr uint32_t BC1 = 71;
constexpr uint32_t RGBA8 = 28;

// Nothing is checked here, so a test can pass sizes, formats and versions that the parser must
// refuse.
json record(uint32_t version, uint32_t width, uint32_t height, uint32_t format, const std::string& path,
            json levels) {
    return {{"version", version}, {"width", width}, {"height", height},
            {"format", format},   {"path", path},   {"levels", std::move(levels)}};
}

// Levels of an RGBA8 image with tight rows.
json rgba8Levels(uint32_t width, uint32_t height, uint32_t count) {
    json levels = json::array();
    for (uint32_t k = 0; k < count; k++) {
        // Sides halve and stop at 1: level 5 of a 64 by 16 image is 2 by 1, which is 8 bytes with
        // a pitch of 8.
        const uint32_t w = std::max(1u, width >> k);
        const uint32_t h = std::max(1u, height >> k);
        levels.push_back({{"size", w * h * 4}, {"pitch", w * 4}});
    }
    return levels;
}

TEST(LowMipCache, ReadsEveryVersionAndPlacesLevelsAt512ByteOffsets) {
    const std::vector<uint8_t> bytes = lowMipFile({
        record(0, 4, 4, BC1, "tex\\bc1.dds", json::array({{{"size", 8}, {"pitch", 8}}})),
        record(1, 64, 16, RGBA8, "big.png", rgba8Levels(64, 16, 7)),
        record(2, 8, 8, RGBA8, "v2.png", rgba8Levels(8, 8, 1)),
        record(3, 1, 1, RGBA8, "v3.png", rgba8Levels(1, 1, 1)),
    });
    std::vector<LowMipRecord> records;
    std::string error;
    ASSERT_TRUE(LowMipCache::parse(bytes, records, error)) << error;
    ASSERT_EQ(records.size(), 4u);

    const LowMipRecord& bc1 = records[0];
    EXPECT_EQ(bc1.path, "tex/bc1.dds");
    EXPECT_EQ(bc1.renderFormat, quarn::RenderFormat::BC1_UNORM);
    ASSERT_EQ(bc1.levels.size(), 1u);
    // 28 fixed bytes, 8 of level table, 11 of path: the level starts at 512.
    EXPECT_EQ(bc1.levels[0].offset, 512u);
    // In texels, not bytes: the 8-byte pitch holds one BC1 block, which is 4 texels wide.
    EXPECT_EQ(bc1.levels[0].rowWidth, 4u);
    EXPECT_EQ(bc1.memorySize, 8u);

    const LowMipRecord& big = records[1];
    ASSERT_EQ(big.levels.size(), 7u);
    EXPECT_EQ(big.levels[6].width, 1u);
    EXPECT_EQ(big.levels[6].height, 1u);
    EXPECT_EQ(big.levels[0].rowWidth, 64u);
    uint64_t total = 0;
    for (uint32_t k = 0; k < big.levels.size(); k++) {
        EXPECT_EQ(big.levels[k].offset % 512, 0u);
        EXPECT_EQ(bytes[big.levels[k].offset], 16 + k + 1); // the generator's fill of record 1, level k
        total += big.levels[k].size;
    }
    // The sum of the level sizes alone, 5468 bytes here; the gaps that bring levels to 512-byte
    // offsets aren't counted.
    EXPECT_EQ(big.memorySize, total);
    EXPECT_EQ(records[3].version, 3u);
}

TEST(LowMipCache, RefusesTheWholeFileForOneBadRecord) {
    const json good = record(1, 4, 4, RGBA8, "a.png", rgba8Levels(4, 4, 3));
    // The record in second follows a sound one in the file, options holds further generator keys,
    // and message is a part of the error the parser must give.
    struct Case {
        const char* what;
        json second;
        json options;
        const char* message;
    };
    json badMagic = good;
    badMagic["magic"] = "LOMD";
    json hugeCount = good;
    hugeCount["mip_count"] = 0xFFFFFFFFu;
    hugeCount["data"] = false;
    // A 4 by 4 image has levels with sides 4, 2 and 1, so a fourth level is one too many.
    json tooManyLevels = record(1, 4, 4, RGBA8, "a.png", rgba8Levels(4, 4, 4));
    json longPath = good;
    // In 32 bits, 28 fixed bytes + 24 of level table + this length would wrap to 51 and seem to
    // fit in the file.
    longPath["path_length"] = 0xFFFFFFFFu;
    // The pitch cases in numbers: a row of 4 RGBA8 texels needs 16 bytes, so 12 is short, while 18
    // is long enough but not a multiple of 4. A BC1 row of 8 texels is two blocks, 16 bytes, so 12
    // is one and a half. Four rows at pitch 16 need 64 bytes, so a level of 60 is refused.
    const Case cases[] = {
        {"version 4", record(4, 4, 4, RGBA8, "a.png", rgba8Levels(4, 4, 1)), {}, "version 4 is not known"},
        {"bad magic", badMagic, {}, "does not begin with LOMC"},
        {"huge n", hugeCount, {}, "4294967295 levels, of 1 to 3"},
        {"too many levels", tooManyLevels, {}, "4 levels, of 1 to 3"},
        {"no width", record(1, 0, 4, RGBA8, "a.png", rgba8Levels(1, 4, 1)), {}, "outside 1 to 16384"},
        {"too wide",
         record(1, 16385, 1, RGBA8, "a.png", json::array({{{"size", 65540}, {"pitch", 65540}}})),
         {},
         "outside 1 to 16384"},
        {"unmapped format",
         record(1, 4, 4, 0, "a.png", rgba8Levels(4, 4, 1)),
         {},
         "format 0 has no render format"},
        {"short pitch",
         record(1, 4, 4, RGBA8, "a.png", json::array({{{"size", 64}, {"pitch", 12}}})),
         {},
         "has pitch 12 for rows of 16 bytes"},
        {"pitch not whole texels",
         record(1, 4, 4, RGBA8, "a.png", json::array({{{"size", 72}, {"pitch", 18}}})),
         {},
         "has pitch 18"},
        {"BC1 pitch not whole blocks",
         record(1, 8, 4, BC1, "a.dds", json::array({{{"size", 12}, {"pitch", 12}}})),
         {},
         "has pitch 12 for rows of 16 bytes"},
        {"level short of its rows",
         record(1, 4, 4, RGBA8, "a.png", json::array({{{"size", 60}, {"pitch", 16}}})),
         {},
         "holds 60 bytes, less than its 4 rows"},
        {"overflowing path length", longPath, {}, "ends inside its level table or path"},
        {"level past the end", good, {{"truncate", 1}}, "runs past the end of the file"},
    };
    std::vector<json> specs;
    for (const Case& c : cases) {
        // Null for the cases that give {}; assigning by key on the next line turns null into an
        // object.
        json spec = c.options;
        spec["records"] = {good, c.second};
        specs.push_back(std::move(spec));
    }
    const std::vector<std::vector<uint8_t>> files = testing::lowMipFiles(specs);
    for (const Case& c : cases) {
        // c refers into cases, so the pointer difference is its index, and the files come back in
        // the order of specs.
        const std::vector<uint8_t>& bytes = files[&c - cases];
        // Starts with one record, so that a parser that cleared the list or appended to it before
        // failing is caught by the size check.
        std::vector<LowMipRecord> records{LowMipRecord{}};
        std::string error;
        EXPECT_FALSE(LowMipCache::parse(bytes, records, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(records.size(), 1u) << c.what; // left as it was
    }
}

} // namespace
} // namespace Lumarc
