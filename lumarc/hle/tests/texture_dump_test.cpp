/*
 * Dumps textures to a temporary folder and compares the files with byte ranges worked out by hand.
 * The fixture fills guest memory and TMEM with known patterns, tests put load records into the
 * shared `loads` array, and `dump` passes all three to the code under test. `loads` must be filled
 * before `dump`, since the records decide which guest bytes belong to a texture. The JSON text is
 * also parsed by Python, so its validity doesn't rest on the library that wrote it. Span sizes are
 * checked directly too, including ones too large for guest memory.
 */
#include "lumarc/texture_dump.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

class TextureDumpTest : public ::testing::Test {
protected:
    // Guest memory is 64 KiB here. `i * 7` alone repeats every 256 bytes; adding `i >> 8` shifts
    // each 256-byte stretch by one, so a dump taken from a wrong multiple of 256 doesn't match.
    TextureDumpTest() : rdram(1 << 16), loads{} {
        for (size_t i = 0; i < rdram.size(); i++) {
            rdram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        for (size_t i = 0; i < tmem.size(); i++) {
            tmem[i] = static_cast<uint8_t>(255 - i);
        }
        // mkdtemp replaces the X's in place, so it needs a writable string. The unique name keeps
        // tests that run at the same time out of each other's files.
        std::string pattern = (fs::temp_directory_path() / "lumarc-dump-XXXXXX").string();
        folder = mkdtemp(pattern.data());
    }
    // Removes whatever `folder` names at that moment, so a test that changes it must set it back.
    ~TextureDumpTest() override { fs::remove_all(folder); }

    void dump(uint64_t hash, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut) {
        dumpTexture(folder, hash, TextureDumpSource{tmem, loads, rdram}, tile, width, height, tlut);
    }
    // A file that can't be opened reads as an empty string, just like an empty file. Tests that
    // care about the difference ask fs::exists.
    std::string read(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string rdramBytes(uint32_t start, uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(rdram.data()) + start, size);
    }
    // Each JSON file as Python's json module reads it, written back compactly with sorted keys, one
    // line each.
    std::string throughPython(const std::vector<std::string>& names) const {
        // The Python code uses single quotes only, because the shell receives it inside double
        // quotes. It prints in argument order, so the output lines follow `names`.
        std::string command = "python3 -c \"import json, sys; [print(json.dumps(json.load(open(name)), "
                              "sort_keys=True, separators=(',', ':'))) for name in sys.argv[1:]]\"";
        for (const std::string& name : names) {
            command += " " + (folder / name).string();
        }
        std::FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        // Python exits with a nonzero status when a file is missing or isn't valid JSON, so both
        // fail here and not just in the caller's text comparison.
        EXPECT_EQ(pclose(pipe), 0) << command;
        return output;
    }

    std::vector<uint8_t> rdram;
    std::array<uint8_t, TMEMBytes> tmem{};
    // One record per TMEM word, looked up by the word where a texture or palette starts, such as
    // 16 or 304 in the tests below.
    std::array<TMEMLoad, TMEMWords> loads;
    fs::path folder;
};

TileDescriptor tileAt(uint16_t tmemWord, uint8_t siz, uint16_t line) {
    TileDescriptor tile{};
    tile.siz = siz;
    tile.tmem = tmemWord;
    tile.line = line;
    return tile;
}

// The records as unsigned integers at both ends of their fields' ranges, beside keys already set.
TEST(TextureDumpRecords, TilesAndImagesAreWrittenAsTheirUnsignedFields) {
    const char* tileKeys[] = {"fmt",   "siz",    "line",   "tmem", "palette", "cms", "cmt", "masks",
                              "maskt", "shifts", "shiftt", "uls",  "ult",     "lrs", "lrt"};
    nlohmann::json zero;
    writeTileJson(zero, TileDescriptor{});
    ASSERT_EQ(zero.size(), std::size(tileKeys));
    for (const char* key : tileKeys) {
        // The type is checked apart from the value because the JSON library also treats a signed 0
        // as equal to 0u. A missing key would be inserted as null and fail the type check.
        EXPECT_TRUE(zero[key].is_number_unsigned() && zero[key] == 0u) << key;
    }

    TileDescriptor largest;
    // Sets each field to its largest value, which would show up as -1 or as a character if the
    // writer picked the wrong type.
    std::memset(&largest, 0xFF, sizeof largest);
    // The key set beforehand must survive, since the writer adds to an object its caller may
    // already have started.
    nlohmann::json tile = {{"kept", true}};
    writeTileJson(tile, largest);
    // The library keeps object keys sorted, so the expected text is alphabetical and not in field
    // order.
    EXPECT_EQ(tile.dump(), "{\"cms\":255,\"cmt\":255,\"fmt\":255,\"kept\":true,\"line\":65535,\"lrs\":65535,"
                           "\"lrt\":65535,\"masks\":255,\"maskt\":255,\"palette\":255,\"shifts\":255,"
                           "\"shiftt\":255,\"siz\":255,\"tmem\":65535,\"uls\":65535,\"ult\":65535}");
    nlohmann::json image;
    writeTextureImageJson(image, TextureImage{0xFFFFFFFF, 255, 255, 65535});
    EXPECT_EQ(image.dump(), "{\"address\":4294967295,\"fmt\":255,\"siz\":255,\"width\":65535}");
    nlohmann::json zeroImage;
    writeTextureImageJson(zeroImage, TextureImage{});
    EXPECT_EQ(zeroImage.dump(), "{\"address\":0,\"fmt\":0,\"siz\":0,\"width\":0}");
}

TEST_F(TextureDumpTest, TextureWithoutPaletteWritesItsTmemTexelsAndDescriptions) {
    // A 16-bit 32 x 8 tile loaded from rows 2 to 9 of a 64-texel-wide image, from column 4.
    TMEMLoad load;
    load.type = TMEMLoadType::Tile;
    load.tile = tileAt(0, 2, 8);
    // Tile coordinates carry two fraction bits, hence the shifts. Column 4 becomes 16, row 2
    // becomes 8 and row 9 becomes 36, the values expected in the JSON below.
    load.tile.uls = 4 << 2;
    load.tile.ult = 2 << 2;
    load.tile.lrt = 9 << 2;
    load.image = {0x1000, 0, 2, 64};
    // The record is found through the drawn tile's TMEM word, 16, although the load's own tile
    // says 0. The JSON below keeps the two apart.
    loads[16] = load;
    const TileDescriptor drawn = tileAt(16, 2, 8);
    dump(0xAB, drawn, 32, 8, 0);

    EXPECT_EQ(read("00000000000000ab.v5.tmem"),
              std::string(reinterpret_cast<const char*>(tmem.data()), 4096));
    // Start 0x1000 + 2 rows of 128 bytes + 8 bytes; 8 rows of 128 bytes.
    EXPECT_EQ(read("00000000000000ab.v5.rice.rdram"), rdramBytes(0x1000 + 256 + 8, 1024));
    EXPECT_EQ(
        throughPython({"00000000000000ab.v5.rice.json", "00000000000000ab.v5.tile.json"}),
        R"({"texture":{"address":4096,"fmt":0,"siz":2,"width":64},"tile":{"cms":0,"cmt":0,"fmt":0,)"
        R"("line":8,"lrs":0,"lrt":36,"masks":0,"maskt":0,"palette":0,"shifts":0,"shiftt":0,"siz":2,)"
        R"("tmem":0,"uls":16,"ult":8},"type":"Tile"})"
        "\n"
        R"({"height":8,"tile":{"cms":0,"cmt":0,"fmt":0,"line":8,"lrs":0,"lrt":0,"masks":0,"maskt":0,)"
        R"("palette":0,"shifts":0,"shiftt":0,"siz":2,"tmem":16,"uls":0,"ult":0},"tlut":"None","width":32})"
        "\n");
    // With a tlut of 0 no palette files are written.
    EXPECT_FALSE(fs::exists(folder / "00000000000000ab.v5.rice.palette.rdram"));
    EXPECT_FALSE(fs::exists(folder / "00000000000000ab.v5.rice.palette.json"));
    // Files end with a line break and are indented by four.
    EXPECT_EQ(read("00000000000000ab.v5.tile.json").substr(0, 16), "{\n    \"height\": ");
}

TEST_F(TextureDumpTest, PaletteComesFromItsPlaceInTheUpperHalf) {
    TMEMLoad palette;
    palette.type = TMEMLoadType::TLUT;
    palette.tile.lrs = 15 << 2; // 16 entries
    palette.image = {0x2000, 0, 2, 16};
    loads[304] = palette; // 256 + palette 3 x 16
    TileDescriptor fourBit = tileAt(0, 0, 2);
    fourBit.palette = 3;
    // A 4-bit texture picks one of 16 palettes of 16 entries, each entry filling one word, so
    // palette 3 starts at 256 + 3 x 16 = 304. An 8-bit texture uses the whole upper half and
    // starts at 256.
    EXPECT_EQ(paletteLoadWord(fourBit), 304u);
    EXPECT_EQ(paletteLoadWord(tileAt(0, 1, 2)), 256u);

    // 0x4000 is described as "None", yet its palette files are still expected: being nonzero is
    // enough to write them, and the name is chosen separately.
    const std::pair<uint32_t, const char*> tluts[] = {{0x8000, "RGBA16"}, {0xC000, "IA16"}, {0x4000, "None"}};
    for (const auto& [tlut, name] : tluts) {
        // The tlut value doubles as the hash, so each pass writes files of its own.
        dump(tlut, fourBit, 16, 16, tlut);
        char base[32];
        std::snprintf(base, sizeof base, "%016x.v5", tlut);
        // 16 entries take 8 bytes each in TMEM: 128 bytes.
        EXPECT_EQ(read(std::string(base) + ".rice.palette.rdram"), rdramBytes(0x2000, 128)) << name;
        EXPECT_NE(read(std::string(base) + ".rice.palette.json").find("\"type\": \"TLUT\""),
                  std::string::npos);
        EXPECT_NE(read(std::string(base) + ".tile.json").find(std::string("\"tlut\": \"") + name + "\""),
                  std::string::npos);
    }
}

TEST_F(TextureDumpTest, SpansFollowTheLoadRecords) {
    TMEMLoad block;
    block.type = TMEMLoadType::Block;
    block.tile = tileAt(0, 2, 0);
    // A block load's `lrs` counts whole texels, without the fraction bits of the other loads, so
    // 1023 is not shifted.
    block.tile.lrs = 1023;
    block.image = {0x100, 0, 2, 1};
    // 1024 16-bit texels: 2048 bytes, more than the drawn tile's rows need.
    EXPECT_EQ(texelDumpSpan(block, tileAt(0, 2, 4), 8, 8).size, 2048u);
    EXPECT_EQ(texelDumpSpan(block, tileAt(0, 2, 4), 8, 8).start, 0x100u);

    TMEMLoad palette = block;
    palette.type = TMEMLoadType::TLUT;
    palette.tile.lrs = 255 << 2;
    // A palette load record as the texel load: no span of its own, the tile's rows still count.
    EXPECT_EQ(texelDumpSpan(palette, tileAt(0, 2, 4), 8, 4).size, 64u);
    // Entries 0 to 255 at 8 bytes each make 2048.
    EXPECT_EQ(paletteDumpSpan(palette).size, 2048u);
}

TEST_F(TextureDumpTest, SpansThatLeaveGuestMemoryAreCut) {
    // lrt < ult wraps the row count to about 4 GiB; the dump writes only what lies in the block.
    TMEMLoad load;
    load.type = TMEMLoadType::Tile;
    load.tile = tileAt(0, 2, 8);
    load.tile.ult = 8 << 2;
    load.tile.lrt = 2 << 2;
    load.image = {0xF000, 0, 2, 64};
    loads[0] = load;
    const TextureDumpSpan span = texelDumpSpan(load, tileAt(0, 2, 8), 32, 8);
    // 2 - 8 + 1 gives -5 rows, which unsigned arithmetic turns into a huge size. The span itself
    // stays uncut; cutting happens when the files are written.
    EXPECT_GT(span.size, 1u << 31);
    dump(1, tileAt(0, 2, 8), 32, 8, 0);
    // 0xF000 + 1024 = 0xF400, which leaves 0xC00 (3072) bytes before the end of the 64 KiB.
    const uint32_t start = 0xF000 + 8 * 128;
    EXPECT_EQ(read("0000000000000001.v5.rice.rdram"),
              rdramBytes(start, static_cast<uint32_t>(rdram.size()) - start));

    loads[0].image.address = 0x7FFF0000; // starts past the block
    dump(2, tileAt(0, 2, 8), 32, 8, 0);
    EXPECT_EQ(read("0000000000000002.v5.rice.rdram"), "");
}

TEST_F(TextureDumpTest, AFolderThatCannotBeWrittenPrintsOneLinePerFile) {
    loads[0].image = {0, 0, 2, 8};
    // This folder is never created, so opening any file in it fails.
    folder /= "missing";
    testing::internal::CaptureStderr();
    dump(3, tileAt(0, 2, 8), 8, 8, 0x8000);
    const std::string printed = testing::internal::GetCapturedStderr();
    // Set back before the checks, so that the destructor removes the real temporary folder.
    folder = folder.parent_path();
    std::istringstream lines(printed);
    std::vector<std::string> failed;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("Texture dump: cannot write ", 0), 0u) << line;
        failed.push_back(line);
    }
    // A nonzero tlut asks for the full set: the TMEM, the tile description, and the guest bytes
    // and description of both the texels and the palette.
    EXPECT_EQ(failed.size(), 6u) << printed;
}

} // namespace
} // namespace Lumarc
