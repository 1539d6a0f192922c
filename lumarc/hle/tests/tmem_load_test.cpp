// TMEM loads: the recorded list, the replay's byte positions worked out by hand from the console's
// TMEM format (odd-row swap, split 32-bit halves, palette entries four times, the skipped rows),
// the word-at-a-time replay against a byte-wise reference on random loads, image hashes against
// xxhsum, and the malformed loads that used to loop or read outside guest memory.
#include "support/hle_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <unistd.h>

namespace Lumarc {
namespace {

using namespace testing;

constexpr uint32_t image_address = 0x300000;

// The console's TMEM load arithmetic one byte at a time, written from the format's description
// and sharing nothing with the renderer's replay.
class ReferenceTMEM {
public:
    explicit ReferenceTMEM(const uint8_t* rdram) : rdram_(rdram) {}

    void replay(const LoadOperation& load) {
        const TileDescriptor& t = load.tile;
        const TextureImage& image = load.texture;
        const int64_t siz = image.siz & 3, tileSiz = t.siz & 3;
        const int64_t rowBytes = (int64_t{image.width} << siz) >> 1;
        const bool split = t.fmt == 0 && t.siz == 3;
        const int64_t half = split ? 2048 : 4096;
        const int64_t lineBytes = int64_t{t.line} * 8;
        if (load.type == LoadOperationType::Block) {
            const int64_t start = image.address + ((int64_t{t.uls} << siz) >> 1) + rowBytes * t.ult;
            const int64_t words = ((int64_t{t.lrs} - t.uls) >> (4 - tileSiz)) + 1;
            int64_t p = (t.tmem * 8) & (half - 8), x = 0, acc = 0;
            for (int64_t w = 0; w < words; w++) {
                word(p, x, start + 8 * w, split);
                acc += t.lrt;
                while (acc >= 2048) {
                    p += lineBytes;
                    acc -= 2048;
                    x ^= 4;
                }
                p = (p + (split ? 4 : 8)) & (half - 1);
            }
            return;
        }
        const int64_t uls = t.uls >> 2, ult = t.ult >> 2, lrs = t.lrs >> 2, lrt = t.lrt >> 2;
        const int64_t start = image.address + ((uls << siz) >> 1) + rowBytes * ult;
        int64_t rows = lrt - ult + 1;
        const bool palette = load.type == LoadOperationType::TLUT;
        const int64_t count = palette ? lrs - uls + 1 : ((lrs - uls) >> (4 - tileSiz)) + 1;
        const int64_t stride = palette ? int64_t{t.line} * 32 : lineBytes;
        int64_t skip = 0;
        if (stride != 0 && count * (split ? 4 : 8) <= stride) {
            const int64_t fit = (stride + half - 1) / stride;
            skip = fit < rows ? rows - fit : 0;
        }
        for (int64_t row = skip; row < rows; row++) {
            int64_t p = (t.tmem * 8 + row * stride) & (half - 8);
            const int64_t x = (row & 1) * 4;
            for (int64_t i = 0; i < count; i++) {
                const int64_t src = start + row * rowBytes;
                if (palette) {
                    const uint8_t e0 = guest(src + 2 * i), e1 = guest(src + 2 * i + 1);
                    for (int64_t k = 0; k < (split ? 4 : 8); k++) {
                        put((p + k) ^ x, k % 2 == 0 ? e0 : e1, split);
                    }
                    p = (p + (split ? 4 : 8)) & (half - 1);
                } else {
                    word(p, x, src + 8 * i, split);
                    p = (p + (split ? 4 : 8)) & (half - 1);
                }
            }
        }
    }

    uint8_t tmem[4096] = {};

private:
    uint8_t guest(int64_t address) const { return rdram_[address ^ 3]; }
    // Palette entries of split tiles go to both halves.
    void put(int64_t address, uint8_t value, bool both) {
        tmem[address] = value;
        if (both) {
            tmem[address | 0x800] = value;
        }
    }
    void word(int64_t p, int64_t x, int64_t src, bool split) {
        if (!split) {
            for (int64_t k = 0; k < 8; k++) {
                tmem[(p + k) ^ x] = guest(src + k);
            }
            return;
        }
        static constexpr int low[] = {0, 1, 4, 5}, high[] = {2, 3, 6, 7};
        for (int64_t k = 0; k < 4; k++) {
            tmem[(p + k) ^ x] = guest(src + low[k]);
            tmem[((p + k) ^ x) | 0x800] = guest(src + high[k]);
        }
    }

    const uint8_t* rdram_;
};

class TMEMLoads : public ::testing::Test {
protected:
    TMEMLoads() : harness_(std::make_unique<Harness>()) {
        workload.begin(0);
        state().workload = &workload;
        std::vector<uint8_t> bytes(0x10000);
        for (size_t i = 0; i < bytes.size(); i++) {
            bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        harness_->writeBytes(image_address, bytes);
    }

    State& state() { return harness_->state; }
    RDP& rdp() { return *harness_->state.rdp; }
    uint8_t guest(uint32_t address) { return harness_->rdram()[address ^ 3]; }
    void image(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address = image_address) {
        rdp().setTextureImage(fmt, siz, width, address);
    }
    void tile(uint8_t index, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem) {
        rdp().setTile(index, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }
    // Replays every recorded load, as the frame's texture processing does.
    void replay() {
        for (const LoadOperation& load : workload.loadOperations) {
            rdp().replayLoad(load);
        }
    }

    Workload workload;
    std::unique_ptr<Harness> harness_;
};

TEST_F(TMEMLoads, TileRowsAlternateTheirHalves) {
    image(0, 2, 16);
    tile(7, 0, 2, 4, 0);
    rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
    ASSERT_EQ(workload.loadOperations.size(), 1u);
    const LoadOperation& load = workload.loadOperations[0];
    EXPECT_EQ(load.type, LoadOperationType::Tile);
    EXPECT_EQ(load.tileIndex, 7);
    EXPECT_EQ(load.tile.lrs, 60);
    EXPECT_EQ(load.texture.address, image_address);
    replay();
    for (uint32_t row = 0; row < 16; row++) {
        const uint32_t swap = (row & 1) * 4;
        for (uint32_t byte = 0; byte < 32; byte++) {
            ASSERT_EQ(rdp().tmem[32 * row + (byte ^ swap)], guest(image_address + 32 * row + byte))
                << "row " << row << " byte " << byte;
        }
    }
    EXPECT_EQ(rdp().loadsByTMEM[0].tileIndex, 7);
}

TEST_F(TMEMLoads, BlockStepsSwapAndAdvanceByTheirRowStep) {
    // {dxt, line}: TMEM byte offset of each of four words, and whether its halves are swapped.
    struct Case {
        uint16_t dxt;
        uint16_t line;
        uint32_t offsets[4];
        bool swapped[4];
    };
    const Case cases[] = {
        {0x800, 2, {0, 24, 48, 72}, {false, true, false, true}},
        {0x800, 0, {0, 8, 16, 24}, {false, true, false, true}},
        {0x400, 2, {0, 8, 32, 40}, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(rdp().tmem), std::end(rdp().tmem), 0);
        workload.begin(0);
        image(0, 2, 64);
        tile(7, 0, 2, c.line, 0);
        rdp().loadBlock(7, 0, 0, 15, c.dxt); // 16 texels of 16 bits: four words
        replay();
        for (uint32_t w = 0; w < 4; w++) {
            for (uint32_t byte = 0; byte < 8; byte++) {
                const uint32_t at = c.offsets[w] + (byte ^ (c.swapped[w] ? 4 : 0));
                EXPECT_EQ(rdp().tmem[at], guest(image_address + 8 * w + byte))
                    << "dxt " << c.dxt << " line " << c.line << " word " << w << " byte " << byte;
            }
        }
    }
}

TEST_F(TMEMLoads, SplitTexelsPalettesAndSkippedRows) {
    // One 32-bit RGBA word {R0, G0, B0, A0, R1, G1, B1, A1}.
    image(0, 3, 2);
    tile(7, 0, 3, 1, 0);
    rdp().loadTile(7, 0, 0, 1 << 2, 0);
    replay();
    const auto g = [this](uint32_t i) { return guest(image_address + i); };
    EXPECT_EQ((std::vector<uint8_t>(rdp().tmem, rdp().tmem + 4)),
              (std::vector<uint8_t>{g(0), g(1), g(4), g(5)}));
    EXPECT_EQ((std::vector<uint8_t>(rdp().tmem + 2048, rdp().tmem + 2052)),
              (std::vector<uint8_t>{g(2), g(3), g(6), g(7)}));

    // Sixteen palette entries at TMEM word 256, each entry four times.
    workload.begin(0);
    image(0, 2, 16, image_address + 0x1000);
    tile(7, 0, 0, 0, 256);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    replay();
    for (uint32_t entry = 0; entry < 16; entry++) {
        for (uint32_t copy = 0; copy < 4; copy++) {
            EXPECT_EQ(rdp().tmem[2048 + 8 * entry + 2 * copy], guest(image_address + 0x1000 + 2 * entry));
            EXPECT_EQ(rdp().tmem[2048 + 8 * entry + 2 * copy + 1],
                      guest(image_address + 0x1000 + 2 * entry + 1));
        }
    }
    EXPECT_EQ(rdp().tmem[2176], 0); // nothing past the sixteenth entry

    // 64 rows of 128 bytes at 128 bytes a line: TMEM holds 32, so the first 32 are never copied and
    // row 32 lands at the tile's own address unswapped.
    workload.begin(0);
    std::fill(std::begin(rdp().tmem), std::end(rdp().tmem), 0);
    image(0, 2, 64);
    tile(7, 0, 2, 16, 0);
    rdp().loadTile(7, 0, 0, 63 << 2, 63 << 2);
    replay();
    for (uint32_t row = 32; row < 64; row++) {
        const uint32_t swap = (row & 1) * 4;
        for (uint32_t byte = 0; byte < 128; byte += 9) {
            ASSERT_EQ(rdp().tmem[128 * (row - 32) + (byte ^ swap)], guest(image_address + 128 * row + byte))
                << "row " << row << " byte " << byte;
        }
    }
}

// Every TMEM word keeps the replayed load that last wrote it, so a tile or palette that starts
// inside a load finds it: a 4-bit palette 3 (word 304) inside a 256-entry palette, a tile inside a
// block. A later load replaces the record only where it writes (both halves for a split tile), and
// one that writes nothing replaces none.
TEST_F(TMEMLoads, EveryWordKeepsTheLoadThatLastWroteIt) {
    const auto recorded = [this](uint32_t word) {
        const LoadOperation& load = rdp().loadsByTMEM[word];
        return std::make_pair(load.type, load.texture.address);
    };
    constexpr uint32_t all = image_address, some = image_address + 0x1000, block = image_address + 0x2000;
    image(0, 2, 256, all);
    tile(7, 2, 0, 0, 256);
    rdp().loadTLUT(7, 0, 0, 255 << 2, 0);
    image(0, 2, 16, some);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    image(0, 2, 1024, block);
    tile(7, 2, 2, 0, 0);
    rdp().loadBlock(7, 0, 0, 1023, 0); // 256 words from word 0
    image(0, 2, 64);
    rdp().loadTile(7, 0, 8 << 2, 15 << 2, 2 << 2); // no rows: writes nothing
    replay();
    EXPECT_EQ(recorded(256), std::make_pair(LoadOperationType::TLUT, some));
    EXPECT_EQ(recorded(271), std::make_pair(LoadOperationType::TLUT, some));
    EXPECT_EQ(recorded(272), std::make_pair(LoadOperationType::TLUT, all));
    EXPECT_EQ(recorded(304), std::make_pair(LoadOperationType::TLUT, all));
    EXPECT_EQ(recorded(511), std::make_pair(LoadOperationType::TLUT, all));
    EXPECT_EQ(recorded(0), std::make_pair(LoadOperationType::Block, block));
    EXPECT_EQ(recorded(100), std::make_pair(LoadOperationType::Block, block));
    EXPECT_EQ(recorded(255), std::make_pair(LoadOperationType::Block, block));

    // A split tile's two texels: the first word of each half.
    workload.loadOperations.clear();
    image(0, 3, 2, image_address + 0x3000);
    tile(7, 0, 3, 1, 0);
    rdp().loadTile(7, 0, 0, 1 << 2, 0);
    replay();
    EXPECT_EQ(recorded(0), std::make_pair(LoadOperationType::Tile, image_address + 0x3000));
    EXPECT_EQ(recorded(256), std::make_pair(LoadOperationType::Tile, image_address + 0x3000));
    EXPECT_EQ(recorded(1), std::make_pair(LoadOperationType::Block, block));
    EXPECT_EQ(recorded(257), std::make_pair(LoadOperationType::TLUT, some));
}

TEST_F(TMEMLoads, RefusedCoordinatesAreStoredAndNothingIsRecorded) {
    image(0, 2, 64);
    tile(3, 0, 2, 4, 0);
    state().updateDrawCall();
    rdp().loadTile(3, 8, 4, 4, 12); // uls > lrs
    EXPECT_EQ(rdp().tiles[3].uls, 8);
    EXPECT_EQ(rdp().tiles[3].lrt, 12);
    EXPECT_FALSE(state().drawStatus.isChanged(DrawAttribute::Texture));
    rdp().loadBlock(3, 0, 0, 2048, 0x800);
    EXPECT_EQ(rdp().tiles[3].lrs, 2048);
    EXPECT_EQ(rdp().tiles[3].lrt, 0x800);
    EXPECT_TRUE(workload.loadOperations.empty());
    EXPECT_FALSE(state().drawStatus.isChanged(DrawAttribute::Texture));
    rdp().loadBlock(3, 0, 0, 2047, 0x800);
    EXPECT_EQ(workload.loadOperations.size(), 1u);
    EXPECT_TRUE(state().drawStatus.isChanged(DrawAttribute::Texture));
}

// Random loads of every kind, size and alignment, replayed in sequence into one TMEM image: the
// replay must leave exactly the bytes the byte-wise reference leaves. The second set has rows
// longer than TMEM and rows that all start at one place (line 0), of which the replay writes only
// what stays.
TEST_F(TMEMLoads, ReplayMatchesTheBytewiseReference) {
    std::mt19937 random(25);
    const auto pick = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    ReferenceTMEM reference(harness_->rdram());
    const auto loads = [&](int count, uint32_t lineMax, uint32_t spanMin, uint32_t spanMax) {
        size_t written = 0;
        for (int i = 0; i < count; i++) {
            const auto type = static_cast<LoadOperationType>(pick(0, 2));
            const auto fmt = static_cast<uint8_t>(pick(0, 1) == 0 ? 0 : pick(1, 4));
            const auto siz = static_cast<uint8_t>(pick(0, 3));
            const auto width = static_cast<uint16_t>(pick(1, 200));
            image(fmt, type == LoadOperationType::TLUT ? 2 : siz, width, image_address + pick(0, 64));
            tile(7, fmt, siz, static_cast<uint16_t>(pick(0, lineMax)), static_cast<uint16_t>(pick(0, 511)));
            const auto uls = static_cast<uint16_t>(pick(0, 60)), ult = static_cast<uint16_t>(pick(0, 60));
            const auto lrs = static_cast<uint16_t>(uls + pick(spanMin, spanMax)),
                       lrt = static_cast<uint16_t>(ult + pick(0, 100));
            switch (type) {
            case LoadOperationType::Tile:
                rdp().loadTile(7, uls, ult, lrs, lrt);
                break;
            case LoadOperationType::Block:
                rdp().loadBlock(7, uls, static_cast<uint16_t>(ult >> 2), std::min<uint16_t>(lrs, 2047),
                                static_cast<uint16_t>(pick(0, 0xFFF)));
                break;
            case LoadOperationType::TLUT:
                rdp().loadTLUT(7, uls, ult, lrs, static_cast<uint16_t>(ult + pick(0, 8)));
                break;
            }
            ASSERT_EQ(workload.loadOperations.size(), 1u);
            const LoadOperation load = workload.loadOperations[0];
            workload.loadOperations.clear();
            rdp().replayLoad(load);
            reference.replay(load);
            written += std::count_if(std::begin(reference.tmem), std::end(reference.tmem),
                                     [](uint8_t b) { return b != 0; });
            ASSERT_EQ(std::vector<uint8_t>(rdp().tmem, rdp().tmem + 4096),
                      std::vector<uint8_t>(reference.tmem, reference.tmem + 4096))
                << "load " << i << " type " << static_cast<int>(load.type) << " siz " << int{siz} << " fmt "
                << int{fmt} << " line " << load.tile.line << " lrs " << lrs;
        }
        EXPECT_GT(written, size_t(count) * 1000);
    };
    loads(400, 40, 0, 300);
    loads(100, 2, 2000, 4000);
}

// Rows or entries counted from lower-right edges above or left of the upper-left ones used to make
// the replay loop about 2^32 times; sources past guest memory (extended addresses) were read.
TEST_F(TMEMLoads, MalformedLoadsCopyNothing) {
    image(0, 2, 64);
    tile(7, 0, 2, 4, 0);
    rdp().loadTile(7, 0, 8 << 2, 15 << 2, 2 << 2); // rows = -5
    rdp().loadTLUT(7, 0, 8 << 2, 15 << 2, 2 << 2); // rows = -5
    rdp().loadTLUT(7, 15 << 2, 0, 0, 0);           // entries = -14
    rdp().loadTLUT(7, 0, 4, 0, 0);                 // one entry, rows = 0 (lrt' below ult')
    EXPECT_EQ(workload.loadOperations.size(), 4u); // recorded as they came, empty
    replay();
    EXPECT_EQ(std::vector<uint8_t>(rdp().tmem, rdp().tmem + 4096), std::vector<uint8_t>(4096, 0));

    state().setExtendedRDRAM(true);
    image(0, 2, 64, 0xFFFFFF00);
    workload.loadOperations.clear();
    const std::string report = captureOutput(2, [this] {
        rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
        rdp().loadBlock(7, 0, 0, 2047, 0);
        rdp().loadTLUT(7, 0, 0, 255 << 2, 0);
    });
    EXPECT_NE(report.find("a tile load reads"), std::string::npos) << report;
    EXPECT_TRUE(workload.loadOperations.empty());
    // A record made elsewhere with such a source replays as nothing.
    LoadOperation outside{LoadOperationType::Tile, rdp().tiles[7], rdp().textureImage, 7, 0, 0, 60, 60};
    outside.tile.lrs = outside.tile.lrt = 60;
    rdp().replayLoad(outside);
    outside.type = LoadOperationType::Block;
    rdp().replayLoad(outside);
    EXPECT_EQ(std::vector<uint8_t>(rdp().tmem, rdp().tmem + 4096), std::vector<uint8_t>(4096, 0));
}

TEST_F(TMEMLoads, DeveloperModeWarnsAboutPixelSizes) {
    UserConfiguration developer;
    developer.developerMode = true;
    state().userConfig = &developer;
    image(0, 2, 64);
    tile(7, 2, 1, 4, 0);
    rdp().loadTile(7, 0, 0, 4, 4);
    rdp().loadBlock(7, 0, 0, 15, 0);
    image(0, 1, 64);
    rdp().loadTLUT(7, 0, 0, 4, 0);
    ASSERT_EQ(workload.warnings.size(), 4u);
    EXPECT_EQ(
        workload.warnings[0].message,
        "Load Operation #0: RDP::loadTile called with texture image siz 2 and tile descriptor #7 with siz 1. "
        "Pixel size mismatch might not work correctly.");
    EXPECT_EQ(workload.warnings[1].message.substr(0, 38), "Load Operation #1: RDP::loadBlock call");
    EXPECT_EQ(
        workload.warnings[2].message,
        "Load Operation #2: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that "
        "don't use 16-bit formats might not work correctly.");
    EXPECT_EQ(workload.warnings[3].message,
              "Load Operation #2: RDP::loadTLUT called with incorrect tile descriptor #7 with siz 1. Loading "
              "TLUTs that don't use 4-bit formats as their tile size might not work correctly.");
    EXPECT_EQ(workload.warnings[3].kind, 0u);
    EXPECT_EQ(workload.warnings[3].indices[0], 2u);
    EXPECT_EQ(workload.loadOperations.size(), 3u); // warnings never stop a load
}

// A load that reads rows the current pair drew (its drawn area covers rows 2-9 of a 320-pixel
// 16-bit image) ends the pair, so that what samples them belongs to a later pair.
TEST_F(TMEMLoads, LoadsOfWhatThePairDrewEndThePair) {
    constexpr uint32_t color = 0x100000, depth = 0x200000, row = 640;
    const struct {
        uint32_t source;
        bool depthWrite;
        FlushReason reason;
    } cases[] = {
        {color + 10 * row, false, FlushReason::None}, // the row below the drawn area
        {color + 9 * row + 632, false, FlushReason::SamplesColorImage},
        {depth + 2 * row, false, FlushReason::None}, // depth drawn but not written
        {depth + 2 * row, true, FlushReason::SamplesDepthImage},
    };
    for (const auto& c : cases) {
        workload.begin(0);
        workload.addFramebufferPair(color, 0, 2, 320, depth);
        FramebufferPair& pair = workload.fbPairs[0];
        pair.drawColorRect = pair.drawDepthRect = {0, 2 << 2, 320 << 2, 10 << 2};
        pair.depthWrite = c.depthWrite ? 1 : 0;
        rdp().colorImageChanged = rdp().depthImageChanged = false;
        image(0, 2, 320, c.source);
        tile(7, 0, 2, 0, 0);
        rdp().loadTile(7, 0, 0, 3 << 2, 0);
        EXPECT_EQ(workload.closedPairCount, c.reason == FlushReason::None ? 0u : 1u) << std::hex << c.source;
        EXPECT_EQ(pair.flushReason, c.reason) << std::hex << c.source;
        EXPECT_EQ(rdp().colorImageChanged, c.reason != FlushReason::None);
    }
}

// A load from a framebuffer the game drew is recorded like any other; with GPU copies on, its TMEM
// words are marked as framebuffer pixels and the framebuffer's area gets a tile copy, once.
TEST_F(TMEMLoads, LoadsFromFramebuffersAskForOneTileCopy) {
    FramebufferManager& manager = state().framebufferManager;
    manager.get(0x100000, 2, 320, 240);
    image(0, 2, 320, 0x100000);
    tile(7, 0, 2, 4, 0);
    EmulatorConfiguration noCopies;
    noCopies.copyWithGPU = false;
    state().emulatorConfig = &noCopies;
    rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
    EXPECT_EQ(workload.loadOperations.size(), 1u);
    EXPECT_TRUE(manager.regions.empty());
    EXPECT_TRUE(state().pendingOperations.empty());
    EXPECT_FALSE(rdp().checkImageCopy(7, 0, 0, 15 << 2, 15 << 2));

    EmulatorConfiguration copies;
    state().emulatorConfig = &copies;
    rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
    rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
    ASSERT_EQ(state().pendingOperations.size(), 1u);
    const FramebufferOperation& copy = state().pendingOperations[0];
    EXPECT_EQ(copy.kind, FramebufferOperationKind::CreateTileCopy);
    EXPECT_EQ((std::vector<uint32_t>{copy.createTileCopy.tile.left, copy.createTileCopy.tile.top,
                                     copy.createTileCopy.tile.right, copy.createTileCopy.tile.bottom}),
              (std::vector<uint32_t>{0, 0, 16, 16}));
    const RegionMatch match = manager.findRegion(0, 16, 2, 0);
    EXPECT_EQ(match.tileCopyId, copy.createTileCopy.tileCopyId);
    EXPECT_TRUE(rdp().checkImageCopy(7, 0, 0, 15 << 2, 15 << 2));
    // An area whose bottom lies above its top, or whose right edge lies left of its left one, is
    // no image.
    EXPECT_FALSE(rdp().checkImageCopy(7, 0, 15 << 2, 15 << 2, 0));
    EXPECT_FALSE(rdp().checkImageCopy(7, 15 << 2, 0, 0, 15 << 2));
    // The next closed pair runs the copy before it draws.
    workload.addFramebufferPair(0x200000, 0, 2, 320, 0);
    state().submitFramebufferPair(FlushReason::FullSync);
    EXPECT_EQ(workload.fbPairs[0].startOperations.size(), 1u);
    EXPECT_TRUE(state().pendingOperations.empty());
}

// A palette entry fills a whole TMEM word (4 bytes of each half for split tiles), so a palette load
// from a framebuffer marks, and a palette load from elsewhere clears, every word the replay writes:
// the entries times 8 bytes, rows a line of 32 bytes apart.
TEST_F(TMEMLoads, PaletteLoadsTrackEveryWordTheyWrite) {
    EmulatorConfiguration copies;
    state().emulatorConfig = &copies;
    FramebufferManager& manager = state().framebufferManager;
    manager.get(0x100000, 2, 320, 240);
    const struct {
        const char* name;
        uint8_t fmt, siz;
        uint16_t line, lrs, lrt;
        std::vector<std::pair<uint32_t, uint32_t>> regions;
    } cases[] = {
        {"16 entries", 2, 0, 0, 15 << 2, 0, {{256, 272}}},
        {"256 entries", 2, 0, 0, 255 << 2, 0, {{256, 512}}},
        {"split, 16 entries", 0, 3, 0, 15 << 2, 0, {{0, 8}, {256, 264}}},
        {"two rows of 4 entries", 2, 0, 1, 3 << 2, 1 << 2, {{256, 264}}},
    };
    for (const auto& c : cases) {
        manager.regions.clear();
        image(0, 2, 320, 0x100000);
        tile(7, c.fmt, c.siz, c.line, 256);
        rdp().loadTLUT(7, 0, 0, c.lrs, c.lrt);
        std::vector<std::pair<uint32_t, uint32_t>> regions;
        for (const TmemRegion& region : manager.regions) {
            regions.emplace_back(region.start, region.end);
        }
        EXPECT_EQ(regions, c.regions) << c.name;
    }

    // 16 rows of 4 words from the framebuffer at word 256, then 64 entries from elsewhere over them.
    manager.regions.clear();
    tile(7, 0, 2, 4, 256);
    rdp().loadTile(7, 0, 0, 15 << 2, 15 << 2);
    ASSERT_EQ(manager.regions.size(), 1u);
    ASSERT_EQ(manager.regions[0].end, 320u);
    image(0, 2, 64);
    tile(7, 2, 0, 0, 256);
    rdp().loadTLUT(7, 0, 0, 63 << 2, 0);
    EXPECT_TRUE(manager.regions.empty());
}

// xxhsum over a file of the same bytes: the image area as host memory holds it, then a, b, and c
// and d as little-endian halves.
uint64_t xxhsumOf(const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / ("lumarc_image_" + std::to_string(getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FILE* pipe = popen(("xxhsum -H3 " + path.string()).c_str(), "r");
    char line[256] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    std::filesystem::remove(path);
    const std::string text(line);
    const size_t equals = text.find("= ");
    return read && equals != std::string::npos ? std::stoull(text.substr(equals + 2), nullptr, 16) : 0;
}

TEST_F(TMEMLoads, ImageHashesMatchXxhsum) {
    // 20 x 6 texels of 16 bits from (3, 2) of a 40-texel-wide image: the area starts 2 bytes into
    // a word and ends 8 bytes past the last row's first texel word.
    image(0, 2, 40);
    tile(7, 0, 2, 0, 0);
    const uint32_t start = image_address + 3 * 2 + 80 * 2;
    const uint32_t length = 80 * 5 + ((19 >> 2) * 8) + 8;
    std::vector<uint8_t> bytes(harness_->rdram() + start, harness_->rdram() + start + length);
    for (uint8_t parameter : {2, 0, 0x34, 0x12, 0x07, 0x00}) {
        bytes.push_back(parameter);
    }
    state().hasReplacementHash = [](uint64_t) { return false; }; // a pack that does not know it
    uint64_t hash = 0;
    EXPECT_FALSE(rdp().checkImageReplacement(7, 3 << 2, 2 << 2, 22 << 2, 7 << 2, 2, 0, 0x1234, 7, hash));
    EXPECT_EQ(hash, xxhsumOf(bytes));
    EXPECT_NE(hash, 0u);

    uint64_t again = 0, otherPalette = 0;
    rdp().checkImageReplacement(7, 3 << 2, 2 << 2, 22 << 2, 7 << 2, 2, 0, 0x1234, 7, again);
    rdp().checkImageReplacement(7, 3 << 2, 2 << 2, 22 << 2, 7 << 2, 2, 0, 0x1234, 8, otherPalette);
    EXPECT_EQ(again, hash);
    EXPECT_NE(otherPalette, hash);

    state().hasReplacementHash = [hash](uint64_t asked) { return asked == hash; };
    uint64_t replaced = 0;
    EXPECT_TRUE(rdp().checkImageReplacement(7, 3 << 2, 2 << 2, 22 << 2, 7 << 2, 2, 0, 0x1234, 7, replaced));

    // Empty areas (right of left, or the bottom above the top) and areas past guest memory leave
    // the hash unwritten.
    uint64_t untouched = 42;
    EXPECT_FALSE(rdp().checkImageReplacement(7, 8, 0, 4, 8, 0, 0, 0, 0, untouched));
    EXPECT_FALSE(rdp().checkImageReplacement(7, 0, 8, 4, 4, 0, 0, 0, 0, untouched));
    state().setExtendedRDRAM(true);
    image(0, 2, 0x1000, 0xFFFF0000);
    captureOutput(2,
                  [&] { EXPECT_FALSE(rdp().checkImageReplacement(7, 0, 0, 4, 400, 0, 0, 0, 0, untouched)); });
    EXPECT_EQ(untouched, 42u);
    EXPECT_FALSE(rdp().checkImageCopy(7, 0, 8, 4, 4));
    // Without a loaded pack nothing could match: the image is not hashed at all.
    state().hasReplacementHash = nullptr;
    image(0, 2, 40);
    EXPECT_FALSE(rdp().checkImageReplacement(7, 3 << 2, 2 << 2, 22 << 2, 7 << 2, 2, 0, 0x1234, 7, untouched));
    EXPECT_EQ(untouched, 42u);
}

TEST(TMEMPalettes, FourBitPalettesStopAtTheEndOfTMEM) {
    const std::tuple<uint8_t, uint8_t, uint32_t, uint32_t> cases[] = {
        {0, 0, 2048, 256}, {0, 14, 3840, 256}, {0, 15, 3968, 128}, {1, 15, 2048, 2048}, {2, 0, 2048, 2048}};
    for (const auto& [siz, palette, offset, size] : cases) {
        const RDP::TMEMRange range = RDP::paletteRange(siz, palette);
        EXPECT_EQ(range.offset, offset) << int{siz} << " " << int{palette};
        EXPECT_EQ(range.size, size) << int{siz} << " " << int{palette};
        EXPECT_LE(range.offset + range.size, 4096u);
    }
}

} // namespace
} // namespace Lumarc
