// The sprite microcodes' commands on S2DEX and S2DEX2 lists: scaled backgrounds in bands of TMEM
// loads and rectangles (the first band at the image's line, the band that crosses the image's
// bottom, flipped images, scissoring, the bilinear line), background copies in whole bands, the
// whole-image fast path, object texture loads with their status words, and the malformed records
// whose counts used to divide by zero or index past the status words.
#include "support/hle_harness.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace Lumarc {
namespace {

using namespace testing;

constexpr TestMicrocode spriteBuild{21, 0x17E0, 0x800};
constexpr TestMicrocode sprite2Build{22, 0x1390, 0x420};
constexpr uint32_t record_address = 0x540000;
constexpr uint32_t image_address = 0x300000;

// A background record in the console's byte order.
struct BackgroundFields {
    uint16_t imageX = 0, imageW = 64 << 2;
    int16_t frameX = 0;
    uint16_t frameW = 64 << 2;
    uint16_t imageY = 0, imageH = 32 << 2;
    int16_t frameY = 0;
    uint16_t frameH = 32 << 2;
    uint32_t imageAddress = image_address;
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0, imageSiz = 2;
    uint16_t imagePal = 0, imageFlip = 0;
    uint16_t scaleW = 1024, scaleH = 1024; // a background copy's band height at offset 30
    int32_t imageYorig = 0;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        const auto half = [&out](uint32_t v) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        };
        const auto word = [&half](uint32_t v) {
            half(v >> 16);
            half(v & 0xFFFF);
        };
        half(imageX), half(imageW), half(static_cast<uint16_t>(frameX)), half(frameW);
        half(imageY), half(imageH), half(static_cast<uint16_t>(frameY)), half(frameH);
        word(imageAddress), half(imageLoad), out.push_back(imageFmt), out.push_back(imageSiz);
        half(imagePal), half(imageFlip), half(scaleW), half(scaleH), word(static_cast<uint32_t>(imageYorig));
        word(0);
        return out;
    }
};

class Sprites {
public:
    explicit Sprites(bool second = false)
        : harness_(std::make_unique<Harness>(
              databaseFor(second ? sprite2Build : spriteBuild, second ? "S2DEX2.fifo 2.08" : "S2DEX 1.07"))),
          list_(second ? GBIFamily::S2DEX2 : GBIFamily::S2DEX) {
        harness_->placeMicrocode(second ? sprite2Build : spriteBuild);
        workload.begin(0);
        state().workload = &workload;
        fastPathOff.s2dexFramebufferFastPath = false;
        state().enhancementConfig = &fastPathOff;
        (*this)("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x100000}});
        rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
    }

    Sprites& operator()(std::string_view name, FieldValues fields = {}) {
        list_.command(name, fields);
        return *this;
    }
    Sprites& background(const BackgroundFields& fields, bool copy = false) {
        harness_->writeBytes(record_address, fields.bytes());
        return (*this)(copy ? "G_BG_COPY" : "G_BG_1CYC", {{"address", record_address}});
    }
    void run() {
        list_.command("G_ENDDL");
        harness_->runTask(list_.words());
        state().flushDrawCall();
    }

    Harness& harness() { return *harness_; }
    State& state() { return harness_->state; }
    RDP& rdp() { return *harness_->state.rdp; }
    std::vector<FixedPointRect> rectangles() const {
        std::vector<FixedPointRect> out;
        const FramebufferPair& pair = workload.fbPairs[workload.currentFramebufferPairIndex()];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            for (uint32_t d = 0; d < pair.projections[p].drawCallCount; d++) {
                out.push_back(pair.projections[p].drawCalls[d].rect);
            }
        }
        return out;
    }
    // Each load as {texture address, tmem, lrs, lrt}.
    std::vector<std::vector<uint32_t>> loads() const {
        std::vector<std::vector<uint32_t>> out;
        for (const LoadOperation& load : workload.loadOperations) {
            out.push_back({load.texture.address, load.tile.tmem, load.lrs, load.lrt});
        }
        return out;
    }

    Workload workload;
    EnhancementConfiguration fastPathOff;

private:
    std::unique_ptr<Harness> harness_;
    DisplayListAssembler list_;
};

// A 64 x 32 16-bit image shown 1:1 (the covered width ends 4 quarter pixels short) from its line 4:
// 17 words a line, 30 lines a load. The first band holds lines 4-29; the second needs six, crosses
// the bottom after two and takes the rest from the image's top behind them.
TEST(ScaledBackgrounds, BandsOfWholeLoadsFromTheImagesLine) {
    Sprites sprites;
    BackgroundFields fields;
    fields.imageY = 4 << 5;
    sprites.background(fields).run();
    EXPECT_EQ(sprites.rectangles(), (std::vector<FixedPointRect>{{0, 0, 252, 104}, {0, 104, 252, 124}}));
    EXPECT_EQ(sprites.loads(), (std::vector<std::vector<uint32_t>>{{image_address + 4 * 128, 0, 256, 103},
                                                                   {image_address, 34, 256, 15},
                                                                   {image_address + 30 * 128, 0, 256, 7}}));
    const TileDescriptor& tile = sprites.rdp().tiles[0];
    EXPECT_EQ((std::vector<int>{tile.fmt, tile.siz, tile.line, tile.cms, tile.cmt, tile.masks, tile.maskt}),
              (std::vector<int>{0, 2, 17, 1, 1, 15, 15}));
}

TEST(ScaledBackgrounds, FlippedImagesStartRightOfTheExcess) {
    Sprites sprites;
    BackgroundFields fields;
    fields.imageFlip = 1;
    sprites.background(fields).run();
    const std::vector<FixedPointRect> rects = sprites.rectangles();
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].ulx, 4);
    EXPECT_EQ(rects[0].lrx, 256);
    // s starts at -(spanS + sub) = -2016 (-63 texels).
    EXPECT_EQ(sprites.workload.drawData.rectTexcoords[0], -63.0f);
}

TEST(ScaledBackgrounds, NothingVisibleDrawsNothing) {
    Sprites sprites;
    BackgroundFields fields;
    fields.frameX = 500 << 2;
    const TileDescriptor before = sprites.rdp().tiles[7];
    sprites.background(fields).run();
    EXPECT_TRUE(sprites.rectangles().empty());
    EXPECT_TRUE(sprites.loads().empty());
    EXPECT_EQ(sprites.rdp().tiles[7].line, before.line);
}

// The render mode's bilinear bit loads one line more per band, unless the filter is point
// sampling and the mismatch fix is on.
TEST(ScaledBackgrounds, TheBilinearLineFollowsTheFilterAndTheFix) {
    const auto walk = [](uint32_t renderMode, uint32_t filter, bool fix) {
        Sprites sprites;
        sprites.fastPathOff.s2dexFixBilerpMismatch = fix;
        sprites("G_OBJ_RENDERMODE", {{"mode", renderMode}});
        sprites.rdp().setOtherMode(filter << 12, 0);
        sprites.background(BackgroundFields{}).run();
        return sprites.loads();
    };
    const auto plain = walk(0, 0, true);
    EXPECT_EQ(walk(8, 0, true), plain);
    EXPECT_NE(walk(8, 0, false), plain);
    EXPECT_NE(walk(8, 2, true), plain);
}

// Wide or colour-indexed images whose lines do not fit a load once: rows per load of 0 used to
// divide by zero.
TEST(ScaledBackgrounds, NoLineInALoadDrawsNothing) {
    Sprites sprites;
    BackgroundFields fields;
    fields.imageW = fields.frameW = 1024 << 2;
    fields.imageFmt = 2;
    sprites.background(fields).run();
    EXPECT_TRUE(sprites.rectangles().empty());
    EXPECT_TRUE(sprites.loads().empty());
}

// A record's format and size bytes go to the tiles as the RDP's 3- and 2-bit fields: a size of
// 0x32 used to shift texel widths by 50 bits when the frame's textures were hashed.
TEST(ScaledBackgrounds, RecordFieldsWiderThanTheTilesAreCut) {
    for (bool copy : {false, true}) {
        Sprites sprites;
        BackgroundFields fields;
        fields.imageFmt = 0xF8;
        fields.imageSiz = 0x32;
        sprites.background(fields, copy).run();
        for (uint8_t tile : {0, 7}) {
            EXPECT_EQ(sprites.rdp().tiles[tile].fmt, 0) << copy;
            EXPECT_EQ(sprites.rdp().tiles[tile].siz, 2) << copy;
        }
    }
}

// An extended record address past guest memory: the record is not read.
TEST(ScaledBackgrounds, RecordsOutsideGuestMemoryAreSkipped) {
    for (bool copy : {false, true}) {
        Sprites sprites;
        sprites.state().setExtendedRDRAM(true);
        sprites(copy ? "G_BG_COPY" : "G_BG_1CYC", {{"address", 0xFFFFFF00}});
        const std::string report = captureOutput(2, [&sprites] { sprites.run(); });
        EXPECT_NE(report.find("a background record reads"), std::string::npos) << report;
        EXPECT_TRUE(sprites.rectangles().empty());
    }
}

TEST(BackgroundCopies, WholeBandsOnly) {
    struct Case {
        uint8_t fmt;
        uint16_t bandHeight;
        size_t bands;
    };
    const Case cases[] = {
        {0, 16 << 2, 2}, // 40 lines in bands of 16: the last half band is not drawn
        {2, 32 << 2, 2}, // colour-indexed: halved
        {0, 0, 0},       // no band height
        {2, 1, 0},       // halved to 0
    };
    for (const Case& c : cases) {
        Sprites sprites;
        BackgroundFields fields;
        fields.imageH = fields.frameH = 40 << 2;
        fields.imageFmt = c.fmt;
        fields.scaleH = c.bandHeight;
        sprites.background(fields, true).run();
        const std::vector<FixedPointRect> rects = sprites.rectangles();
        ASSERT_EQ(rects.size(), c.bands) << c.bandHeight;
        ASSERT_EQ(sprites.loads().size(), c.bands);
        if (c.bands == 2) {
            EXPECT_EQ(rects[1], (FixedPointRect{0, 64, 252, 124}));
            EXPECT_EQ(sprites.loads()[1], (std::vector<uint32_t>{image_address, 0, 252, 124}));
            EXPECT_EQ(sprites.workload.loadOperations[1].ult, 64);
        }
    }
}

// With the fast path, an image that a texture pack replaces is one load and one rectangle whose
// tile carries the image's hash.
TEST(Backgrounds, TheFastPathDrawsAReplacedImageOnce) {
    for (bool copy : {false, true}) {
        Sprites sprites;
        EnhancementConfiguration fast;
        sprites.state().enhancementConfig = &fast;
        sprites.state().hasReplacementHash = [](uint64_t) { return true; };
        sprites.rdp().setOtherMode(1u << 16, 0); // texture LOD: one tile per level
        BackgroundFields fields;
        sprites.background(fields, copy).run();
        ASSERT_EQ(sprites.rectangles().size(), 1u) << copy;
        ASSERT_EQ(sprites.loads().size(), 1u);
        ASSERT_FALSE(sprites.workload.drawData.drawCallTiles.empty());
        EXPECT_NE(sprites.workload.drawData.drawCallTiles.back().hash, 0u);
        EXPECT_EQ(sprites.rdp().tileReplacementHashes[0], 0u); // cleared after the rectangle
        ASSERT_EQ(sprites.workload.tileReplacements.size(), 1u);
        EXPECT_EQ(sprites.workload.tileReplacements[0].drawCallCount, 1u);
        EXPECT_EQ(sprites.workload.tileReplacements[0].replacementHash,
                  sprites.workload.drawData.drawCallTiles.back().hash);
    }
    // Neither replaced by the loaded pack nor in a framebuffer: the bands are drawn inside the
    // image's replacement scope, which the inspector offers as one replaceable texture.
    Sprites sprites;
    EnhancementConfiguration fast;
    sprites.state().enhancementConfig = &fast;
    sprites.state().hasReplacementHash = [](uint64_t) { return false; };
    sprites.background(BackgroundFields{}).run();
    EXPECT_EQ(sprites.rectangles().size(), 2u);
    ASSERT_EQ(sprites.workload.tileReplacements.size(), 1u);
    EXPECT_EQ(sprites.workload.tileReplacements[0].drawCallCount, 2u);
    EXPECT_EQ(sprites.state().tileReplacement.replacementHash, 0u); // the scope is closed
}

// With no pack loaded nothing can replace a background: its image is not hashed, and its bands are
// drawn with their own TMEM textures.
TEST(Backgrounds, WithoutAPackNoImageIsHashed) {
    for (bool copy : {false, true}) {
        Sprites sprites;
        EnhancementConfiguration fast;
        sprites.state().enhancementConfig = &fast;
        BackgroundFields fields;
        if (copy) {
            fields.scaleH = 16 << 2; // the band height
        }
        sprites.background(fields, copy).run();
        EXPECT_EQ(sprites.loads().size(), 2u) << copy; // two bands
        EXPECT_TRUE(sprites.workload.tileReplacements.empty()) << copy;
        for (const DrawCallTile& tile : sprites.workload.drawData.drawCallTiles) {
            EXPECT_EQ(tile.hash, 0u) << copy;
        }
    }
}

// A background copy shows its image from the top left, one texel a pixel: what lies below or right
// of the frame is not drawn, and does not change the hash a pack knows the image by.
TEST(BackgroundCopies, TheImageHashCoversWhatTheFrameShows) {
    const auto hashOf = [](const std::vector<std::pair<uint32_t, uint8_t>>& writes) {
        Sprites sprites;
        EnhancementConfiguration fast;
        sprites.state().enhancementConfig = &fast;
        uint64_t asked = 0;
        sprites.state().hasReplacementHash = [&asked](uint64_t hash) {
            asked = hash;
            return false;
        };
        for (const auto& [offset, value] : writes) {
            sprites.harness().writeBytes(image_address + offset, {value});
        }
        BackgroundFields fields; // 64 x 32 texels of 16 bits, 128 bytes a line
        fields.imageH = 48 << 2;
        fields.frameW = 40 << 2;
        fields.frameH = 16 << 2;
        sprites.background(fields, true).run();
        return asked;
    };
    const uint64_t plain = hashOf({});
    EXPECT_NE(plain, 0u);
    EXPECT_EQ(hashOf({{20 * 128, 1}, {47 * 128 + 127, 1}}), plain); // lines below the frame
    EXPECT_EQ(hashOf({{15 * 128 + 100, 1}}), plain);                // the last line, right of it
    EXPECT_NE(hashOf({{15 * 128 + 60, 1}}), plain);
    EXPECT_NE(hashOf({{3 * 128 + 120, 1}}), plain); // lines above the last are hashed whole
}

// With a pack loaded, a looping copy of a background of 256 MiB hashes no more than the task's
// share of images: past it, the copies are drawn in bands without a replacement.
TEST(BackgroundCopies, ATasksImageHashesAreBounded) {
    Sprites sprites;
    EnhancementConfiguration fast;
    sprites.state().enhancementConfig = &fast;
    uint64_t hashes = 0;
    sprites.state().hasReplacementHash = [&hashes](uint64_t) {
        hashes++;
        return false;
    };
    BackgroundFields fields;
    fields.imageSiz = 3;
    fields.imageW = fields.frameW = 4096 << 2;
    fields.imageH = fields.frameH = 16383 << 2;
    fields.scaleH = 16 << 2;
    for (int copy = 0; copy < 4; copy++) {
        sprites.background(fields, true);
    }
    const std::string report = captureOutput(2, [&sprites] { sprites.run(); });
    EXPECT_EQ(hashes, 1u);
    EXPECT_NE(report.find("more than 256 MiB of images"), std::string::npos) << report;
}

// Bands the scissor cannot show are neither loaded nor drawn: a copy of 16,000 one-line bands under
// a 240-line scissor costs the 240 bands on screen.
TEST(BackgroundCopies, OnlyTheBandsTheScissorShowsAreDrawn) {
    struct Case {
        const char* name;
        int16_t frameX, frameY;
        uint32_t firstBand, bands;
    };
    const Case cases[] = {
        {"from the top", 0, 0, 0, 240},
        {"frame above the scissor's top", 0, -100 << 2, 100, 240},
        {"frame half a line down", 0, 2, 0, 240},
        {"frame right of the scissor", 320 << 2, 0, 0, 0},
        {"frame left of the scissor", -(64 << 2), 0, 0, 0},
    };
    for (const Case& c : cases) {
        Sprites sprites;
        BackgroundFields fields;
        fields.imageH = fields.frameH = 16000 << 2;
        fields.frameX = c.frameX;
        fields.frameY = c.frameY;
        fields.scaleH = 1 << 2; // one line a band
        sprites.background(fields, true).run();
        const std::vector<std::vector<uint32_t>> loads = sprites.loads();
        ASSERT_EQ(loads.size(), c.bands) << c.name;
        ASSERT_EQ(sprites.workload.loadOperations.size(), c.bands) << c.name;
        if (c.bands != 0) {
            EXPECT_EQ(sprites.workload.loadOperations[0].ult, c.firstBand << 2) << c.name;
            EXPECT_EQ(sprites.workload.loadOperations.back().ult, (c.firstBand + c.bands - 1) << 2) << c.name;
        }
    }
    // A scissor taller than any screen shows every band: the bands stop once the task's work is at its
    // limit,
    // within the command that fills it.
    Sprites sprites;
    sprites.rdp().setScissor(0, 0, 0, 320 << 2, 1 << 20);
    sprites.rdp().setOtherMode(2u << 20, 0); // copy mode: a one-line band is one row
    BackgroundFields fields;
    fields.imageH = fields.frameH = 16000 << 2;
    fields.scaleH = 1 << 2;
    for (int copy = 0; copy < 20; copy++) {
        sprites.background(fields, true);
    }
    const std::string report = captureOutput(2, [&sprites] { sprites.run(); });
    EXPECT_NE(report.find("task's draw calls"), std::string::npos) << report;
    EXPECT_LE(sprites.loads().size(), max_draw_calls_per_task + 2);
}

// Object texture records: 24 bytes {type, image, tmem, tsize, tline, sid, flag, mask}.
std::vector<uint8_t> objectRecord(uint32_t type, uint16_t sid, uint32_t flag, uint32_t mask) {
    const uint32_t words[6] = {type, image_address, uint32_t{0x10} << 16 | 15, uint32_t{0x800} << 16 | sid,
                               flag, mask};
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return out;
}

TEST(ObjectTextures, StatusWordsSpareRepeatedLoads) {
    Sprites sprites(true);
    sprites.harness().writeBytes(record_address, objectRecord(0x34, 4, 0x12, 0xFF));
    sprites.harness().writeBytes(record_address + 0x40, objectRecord(0x33, 16, 0x12, 0xFF)); // slot 4
    const FieldValues load = {{"length", 24}, {"address", record_address}};
    sprites("G_OBJ_LOADTXTR", load)("G_OBJ_LDTX_RECT", load)(
        "G_OBJ_LOADTXTR", {{"length", 24}, {"address", record_address + 0x40}});
    sprites.run();
    ASSERT_EQ(sprites.loads().size(), 1u);
    const LoadOperation& first = sprites.workload.loadOperations[0];
    EXPECT_EQ(first.type, LoadOperationType::Tile);
    EXPECT_EQ(first.texture.width, 16);
    EXPECT_EQ(first.tile.tmem, 0x10);
    EXPECT_EQ(first.lrs, 15 * 4 | 0);
    EXPECT_EQ(first.lrt, 0x800 & 0xFFF);
    EXPECT_EQ(sprites.state().rsp->objectTextureStatus[1], 0x12u);
    // The second build's reset clears the status words, so the next task loads again.
    sprites.harness().runTask({0x05000017, record_address, 0xDF000000, 0});
    EXPECT_EQ(sprites.loads().size(), 2u);
}

TEST(SpriteCommands, HalfCommandsAndMoveWords) {
    for (bool second : {false, true}) {
        Sprites sprites(second);
        const uint32_t half = second ? 0xE1000000 : 0xB4000000;
        const uint32_t texRect = 0xE4000000 | (16 << 12) | 16;
        const uint32_t fog = second ? 0xDB080000 : 0xBC000008, segment = second ? 0xDB060004 : 0xBC000406;
        sprites.harness().runTask({texRect, 0, half, 0, half, 0x04000400,             // drawn
                                   texRect, 0, 0xE7000000, 0, 0xE7000000, 0x04000400, // skipped alone
                                   fog, 0x01000200, segment, 0x00123400,              // fog ignored
                                   second ? 0xDF000000u : 0xB8000000u, 0});
        sprites.state().flushDrawCall();
        EXPECT_EQ(sprites.rectangles().size(), 1u) << second;
        EXPECT_EQ(sprites.state().rsp->fog.mul, 0.0f) << second;
        EXPECT_EQ(sprites.state().rsp->segments[1], 0x123400u) << second;
    }
}

} // namespace
} // namespace Lumarc
