/*
 * Drives a FramebufferManager through the life of an N64 framebuffer image and checks its
 * bookkeeping after every stage. Colour images are registered by guest address, draws recorded on
 * them advance a counter and mark the bytes to watch, and texture loads that read from a drawn
 * image become regions of texture memory pointing at numbered tile copies. Lookups then go from a
 * texture memory word back to a copy, while writes to that memory cut the regions. The last tests
 * take the opposite direction, from changes in guest memory to either a write-changes operation or
 * a full reload. Order matters throughout: draws come before loads and memory checks, and a region
 * reset is what frees tile copies for reuse.
 */
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/guest_range.hpp"
#include "support/guest_block.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace Lumarc {
namespace {

using testing::GuestBlock;

constexpr uint32_t fb_address = 0x100000;
constexpr uint32_t row_bytes = 640; // 320 16-bit pixels

// The reference from the first get is read again after later gets of the same address, so get has
// to update the existing entry in place and not replace or move it.
TEST(FramebufferManager, GetTracksSizeChangesAndHeights) {
    FramebufferManager manager;
    Framebuffer& first = manager.get(fb_address, 2, 320, 200);
    EXPECT_TRUE(first.widthChanged && first.sizChanged) << "a new framebuffer differs from nothing";
    // The end is exclusive: 200 rows of 640 bytes put it 128000 bytes past the start.
    EXPECT_EQ(first.addressEnd, fb_address + row_bytes * 200);
    EXPECT_EQ(first.heightThisSync, 200u);
    // Drops the flags left by the creation, so the width check below speaks for the second get
    // alone. The height of the sync survives this call: it is still 200 after the get of 120 rows.
    first.clearRAMFlags();
    manager.get(fb_address, 2, 320, 120);
    EXPECT_EQ(first.heightThisSync, 200u) << "the largest height of the sync";
    EXPECT_EQ(first.height, 120u);
    EXPECT_FALSE(first.widthChanged);
    // Size 3 has four bytes a pixel, so the same 320 pixels now take 1280 bytes a row. The earlier
    // 200 was counted in rows of the old size, which is why the height restarts at 100 and does
    // not keep the maximum.
    manager.get(fb_address, 3, 320, 100);
    EXPECT_TRUE(first.sizChanged);
    EXPECT_EQ(first.heightThisSync, 100u) << "a size change starts the height again";
    EXPECT_EQ(first.imageRowBytes(320), 1280u);
    EXPECT_EQ(manager.find(fb_address), &first);
    // find matches the start address exactly; an address inside the image finds nothing. Searching
    // by contained range is findMostRecentContaining's part.
    EXPECT_EQ(manager.find(fb_address + 4), nullptr);

    // An image reaching past the guest block ends with it.
    Framebuffer& last = manager.get(zorvek::rdram_size - 100, 3, 640, 480);
    // 640 x 480 pixels of four bytes would need 1228800 bytes, but 100 are left before the end of
    // the block.
    EXPECT_EQ(last.addressEnd, zorvek::rdram_size);
    EXPECT_EQ(Framebuffer{}.dominantDitherMode(), 0u);
    Framebuffer tie;
    const uint32_t counts[4] = {1, 3, 3, 0};
    tie.addDrawStats(counts);
    // Modes 1 and 2 tie at three draws and the lower index wins, so the choice does not depend on
    // the order of drawing.
    EXPECT_EQ(tie.dominantDitherMode(), 1u);
}

// Images may share memory, and the one drawn last owns the shared rows. b starts 100 rows into a,
// so a's rows 100 to 239 are b's rows 0 to 139, and row 150 of a lies in both.
TEST(FramebufferManager, MostRecentContainingAndOverlaps) {
    FramebufferManager manager;
    Framebuffer& a = manager.get(fb_address, 2, 320, 240);
    Framebuffer& b = manager.get(fb_address + row_bytes * 100, 2, 320, 240);
    manager.recordDraw(a, 0, 240);
    EXPECT_EQ(manager.findMostRecentContaining(fb_address + row_bytes * 150, fb_address + row_bytes * 151),
              &a);
    EXPECT_TRUE(b.overlapped) << "a was drawn over b's upper rows";
    // Cleared so that the check after b's own draw shows that a draw flags the other image and not
    // the one drawn to.
    b.clearRAMFlags();
    manager.recordDraw(b, 0, 240);
    EXPECT_TRUE(a.overlapped) << "b was drawn over a's lower rows";
    EXPECT_FALSE(b.overlapped);
    EXPECT_EQ(manager.findMostRecentContaining(fb_address + row_bytes * 150, fb_address + row_bytes * 151),
              &b);
    // b is the newer image but starts 100 rows later, so recency does not count where the range is
    // outside it.
    EXPECT_EQ(manager.findMostRecentContaining(fb_address, fb_address + 4), &a);
    // The range ends exactly where a begins; with exclusive ends that is no containment.
    EXPECT_EQ(manager.findMostRecentContaining(0, fb_address), nullptr);
    EXPECT_EQ(b.drawId, manager.drawCounter());
    // An address with no framebuffer is skipped without harm. Reference a must not be used from
    // here on, since its entry is gone.
    manager.destroyFramebuffers({fb_address, 0x12345678});
    EXPECT_EQ(manager.framebuffers.size(), 1u);
}

// A draw replaces what the CPU wrote, so the bytes it covers are taken off the change count. One
// row gives 1000 - 640 = 360; the full 240 rows cover 153600 bytes, more than is left, and the
// unsigned count has to stop at 0 instead of wrapping.
TEST(FramebufferManager, DrawsCountAgainstCPUChanges) {
    FramebufferManager manager;
    Framebuffer& fb = manager.get(fb_address, 2, 320, 240);
    fb.changedBytes = 1000;
    manager.recordDraw(fb, 0, 1);
    EXPECT_EQ(fb.changedBytes, 360u);
    EXPECT_EQ(fb.trackedBytes, row_bytes);
    manager.recordDraw(fb, 0, 240);
    EXPECT_EQ(fb.changedBytes, 0u) << "never below 0";
    EXPECT_EQ(fb.trackedBytes, row_bytes * 240);
    manager.recordDraw(fb, 0, 10);
    EXPECT_EQ(fb.trackedBytes, row_bytes * 240) << "tracking only grows";
}

struct TileCase {
    const char* name;
    // Signed, as a load may begin before the image: 1.5 rows before is -960.
    int64_t startOffset; // relative to the framebuffer start
    int64_t endOffset;
    uint32_t lineTexels;
    uint32_t rows;
    bool made;
    // After the three fields taken from the framebuffer come left, top, right, bottom and line
    // width, in texels and rows with exclusive right and bottom. Ignored when no tile is made.
    FramebufferTile expected; // address, siz and fmt come from the framebuffer
};

TEST(FramebufferManager, FramebufferTilesFromLoads) {
    FramebufferManager manager;
    Framebuffer& fb = manager.get(fb_address, 2, 320, 240);
    fb.fmt = 0;
    // A signed copy of the row size: negating the unsigned constant would wrap to a huge positive
    // offset.
    const int64_t r = row_bytes;
    const TileCase cases[] = {
        {"one whole row", 0, r, 0, 0, true, {0, 0, 0, 0, 0, 320, 1, 320, 0}},
        {"1.5 rows before: the first row, half a row in",
         -r - r / 2,
         r,
         0,
         0,
         true,
         {0, 0, 0, 160, 0, 320, 1, 160, 0}},
        {"rows with a line width", 4 * r + 64, 8 * r, 16, 4, true, {0, 0, 0, 32, 4, 48, 8, 16, 0}},
        {"several rows not at a row start without a line width", 64, 3 * r, 0, 0, false, {}},
        {"several whole rows", 2 * r, 5 * r, 0, 0, true, {0, 0, 0, 0, 2, 320, 5, 320, 0}},
        {"rows cut at the image's height", 238 * r, 245 * r, 0, 0, true, {0, 0, 0, 0, 238, 320, 240, 320, 0}},
        {"line width cut at the image's width",
         300 * 2,
         301 * 2,
         64,
         1,
         true,
         {0, 0, 0, 300, 0, 320, 1, 64, 0}},
        {"odd byte offset of a 16-bit image", 1, r, 0, 0, false, {}},
        {"entirely past the end", 240 * r, 241 * r, 0, 0, false, {}},
        {"ends where it starts", 10, 10, 0, 0, false, {}},
    };
    for (const TileCase& c : cases) {
        FramebufferTile tile{};
        // The sum is made in 64 bits, so negative offsets give an address below the image before
        // the cast narrows it.
        const bool made = manager.makeFramebufferTile(fb, static_cast<uint32_t>(fb_address + c.startOffset),
                                                      static_cast<uint32_t>(fb_address + c.endOffset),
                                                      c.lineTexels, c.rows, tile);
        ASSERT_EQ(made, c.made) << c.name;
        if (made) {
            FramebufferTile expected = c.expected;
            expected.address = fb_address;
            expected.siz = 2;
            // The hashes are compared, which cannot tell which field differs, hence the edges in
            // the message.
            EXPECT_EQ(tile.hash(), expected.hash())
                << c.name << ": " << tile.left << "," << tile.top << " " << tile.right << "," << tile.bottom
                << " line " << tile.lineWidth;
        }
    }
    // 4-bit images and images of no width make no tile (the Part leaves their texel size at 0).
    for (auto [siz, width] : {std::pair<uint8_t, uint32_t>{0, 320}, {2, 0}}) {
        // Both rounds use the same address, so the second get turns the 4-bit image into a 16-bit
        // one of width 0. Its rows have no bytes, so this case must be refused before any division
        // by the row size.
        Framebuffer& odd = manager.get(0x200000, siz, width, 16);
        FramebufferTile tile{};
        EXPECT_FALSE(manager.makeFramebufferTile(odd, 0x200000 - 100, 0x200000 + 100, 0, 0, tile))
            << int(siz);
    }
}

TEST(FramebufferManager, TextureLoadRoadRecordsRegionsAndOneCopyPerTile) {
    FramebufferManager manager;
    Framebuffer& fb = manager.get(fb_address, 2, 320, 240);
    manager.recordDraw(fb, 0, 240);
    std::vector<FramebufferOperation> operations;
    // Two rows are 1280 bytes, or 160 words of eight bytes, the unit of texture memory positions.
    // 0x1FF wraps positions at 512 words.
    ASSERT_TRUE(manager.recordTextureLoad(fb_address, fb_address + row_bytes * 2, 0, 160, 0x1FF, false, true,
                                          0, 0, operations));
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].kind, FramebufferOperationKind::CreateTileCopy);
    EXPECT_EQ(operations[0].createTileCopy.address, fb_address);
    const uint64_t id = operations[0].createTileCopy.tileCopyId;
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(manager.regions.size(), 1u);
    EXPECT_EQ(manager.regions[0].tileCopyId, id);
    EXPECT_TRUE(manager.regions[0].overlapsDrawnArea);

    // The same tile again: the same copy, no second operation.
    ASSERT_TRUE(manager.recordTextureLoad(fb_address, fb_address + row_bytes * 2, 256, 160, 0x1FF, false,
                                          true, 0, 0, operations));
    // Operations are appended and the list is not cleared between the calls, so the counts in this
    // test add up.
    EXPECT_EQ(operations.size(), 1u);
    EXPECT_EQ(manager.regions[1].tileCopyId, id);
    // Word 300 lies in the second load's words 256 to 415 and not in the first one's 0 to 159.
    const RegionMatch match = manager.findRegion(300, 320, 2, 0);
    EXPECT_EQ(match.tileCopyId, id);
    EXPECT_EQ(match.width, 320u);
    EXPECT_EQ(match.height, 2u);
    EXPECT_FALSE(match.needsReinterpretation);

    // After a new draw into the framebuffer the tile needs a new copy.
    manager.recordDraw(fb, 0, 240);
    manager.recordTextureLoad(fb_address, fb_address + row_bytes * 2, 0, 160, 0x1FF, false, true, 0, 0,
                              operations);
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[1].createTileCopy.tileCopyId, 2u) << "copy 1 is still handed out in this generation";

    // A load that may not use a copy, or cannot make a tile, still records its region without a tile.
    const size_t regionCount = manager.regions.size();
    // Starts 64 bytes into a row and spans several rows without a line width, so no rectangle
    // describes it.
    manager.recordTextureLoad(fb_address + 64, fb_address + row_bytes * 3, 100, 20, 0x1FF, false, true, 0, 0,
                              operations);
    manager.recordTextureLoad(fb_address, fb_address + row_bytes, 120, 20, 0x1FF, false, false, 0, 0,
                              operations);
    // One region more for each load, though words 100 to 139 lie inside the region already
    // recorded at 0 to 159. Recording a load cuts nothing; removing what was overwritten is a
    // separate step, done by removeRegions.
    EXPECT_EQ(manager.regions.size(), regionCount + 2);
    EXPECT_FALSE(manager.regions.back().hasTile());
    EXPECT_EQ(operations.size(), 2u);
    // The image ends at 0x125800, so this source address belongs to no framebuffer and the caller
    // is told so.
    EXPECT_FALSE(manager.recordTextureLoad(0x300000, 0x300100, 0, 4, 0x1FF, false, true, 0, 0, operations));
}

TEST(FramebufferManager, TileCopyIds) {
    FramebufferManager manager;
    EXPECT_EQ(manager.acquireTileCopyId(64, 64), 1u);
    manager.tileCopies[5].id = 5;
    // Marks copy 5 as handed out in the current generation. New ids follow the highest one
    // present, so the next is 6 and the gap from 2 to 4 stays unfilled.
    manager.tileCopies[5].lastGeneration = manager.tileCopyGeneration();
    EXPECT_EQ(manager.acquireTileCopyId(64, 64), 6u);
    // Copies with textures of the rounded size come back in a later generation, once each.
    for (auto& [id, copy] : manager.tileCopies) {
        // Texture sizes are set by hand because nothing here creates textures. Copy 7 is acquired
        // after this loop and gets none, which keeps it out of the reuse below.
        copy.textureWidth = 64;
        copy.textureHeight = 32;
    }
    EXPECT_EQ(manager.acquireTileCopyId(50, 20), 7u) << "same generation: nothing to reuse";
    manager.resetRegions();
    // A set, so the order of reuse is left open, while an id handed out twice would leave fewer
    // than four entries.
    std::set<uint64_t> reused;
    for (int i = 0; i < 4; i++) {
        reused.insert(manager.acquireTileCopyId(40, 17));
    }
    EXPECT_EQ(reused, (std::set<uint64_t>{1, 5, 6, 8})) << "three reused, then a new one";
    // The copy takes the requested width, 40, although its texture is 64 wide.
    EXPECT_EQ(manager.tileCopies[5].width, 40u);
    EXPECT_EQ(manager.acquireTileCopyId(64, 64), 9u) << "another texture size";
    manager.destroyTileCopies();
    EXPECT_EQ(manager.acquireTileCopyId(1, 1), 1u);
}

FramebufferTile someTile() {
    FramebufferTile tile{};
    tile.address = fb_address;
    tile.siz = 2;
    tile.left = 0;
    tile.right = 32;
    tile.top = 0;
    tile.bottom = 8;
    tile.lineWidth = 32;
    return tile;
}

// Builds a region over the words from start up to, but not including, end.
TmemRegion tiled(uint32_t start, uint32_t end, uint64_t id, FramebufferTile tile = someTile()) {
    TmemRegion region;
    region.start = start;
    region.end = end;
    region.tile = tile;
    region.tileCopyId = id;
    return region;
}

TEST(FramebufferManager, OverwritingTextureMemoryCutsRegions) {
    FramebufferManager manager;
    manager.regions = {tiled(0, 100, 1), tiled(100, 200, 2), tiled(300, 400, 3)};
    // Cuts [40, 60) out of [0, 100). The left piece stays in its slot and the right piece is
    // appended, so indices of other regions do not move.
    manager.removeRegions(40, 20, 0x1FF); // the middle of region 1
    ASSERT_EQ(manager.regions.size(), 4u);
    EXPECT_EQ(manager.regions[0].start, 0u);
    EXPECT_EQ(manager.regions[0].end, 40u);
    EXPECT_EQ(manager.regions[3].start, 60u);
    EXPECT_EQ(manager.regions[3].end, 100u);
    // The piece keeps its copy id but loses its tile, because the tile's edges described the whole
    // load. A lookup must therefore go by hasTile and not by the id alone, as the check at word 80
    // shows.
    EXPECT_EQ(manager.regions[3].tileCopyId, 1u);
    EXPECT_FALSE(manager.regions[0].hasTile() || manager.regions[3].hasTile());
    EXPECT_EQ(manager.findRegion(20, 32, 2, 0).tileCopyId, 0u);
    EXPECT_EQ(manager.findRegion(80, 32, 2, 0).tileCopyId, 0u);
    EXPECT_EQ(manager.findRegion(150, 32, 2, 0).tileCopyId, 2u);

    // Over the end of one region and the start of the next.
    manager.regions = {tiled(0, 100, 1), tiled(100, 200, 2), tiled(300, 400, 3)};
    manager.removeRegions(90, 20, 0x1FF);
    ASSERT_EQ(manager.regions.size(), 3u);
    EXPECT_EQ(manager.regions[0].end, 90u);
    EXPECT_EQ(manager.regions[1].start, 110u);
    EXPECT_EQ(manager.regions[2].tileCopyId, 3u);
    EXPECT_TRUE(manager.regions[2].hasTile());

    // Covering whole regions, and a write that wraps round texture memory.
    manager.regions = {tiled(0, 100, 1), tiled(100, 200, 2), tiled(300, 400, 3), tiled(500, 512, 4)};
    // 480 + 132 = 612, which is 100 past the 512 words. Region 2 starts at word 100, just where
    // the wrapped part ends, and is left alone.
    manager.removeRegions(480, 132, 0x1FF); // [480, 512) and then [0, 100)
    ASSERT_EQ(manager.regions.size(), 2u);
    EXPECT_EQ(manager.regions[0].tileCopyId, 2u);
    EXPECT_EQ(manager.regions[1].tileCopyId, 3u);
    manager.removeRegions(100, 0, 0x1FF);
    EXPECT_EQ(manager.regions.size(), 2u) << "an empty write removes nothing";
    manager.removeRegions(100, 100, 0x1FF); // exactly region 2
    EXPECT_EQ(manager.regions.size(), 1u);
}

TEST(FramebufferManager, RegionMatchesAndReinterpretation) {
    struct Case {
        uint8_t tileSiz;
        uint8_t tileFmt;
        uint32_t tileLine;
        uint32_t lineWidth;
        uint8_t siz;
        uint8_t fmt;
        uint64_t id; // 0: no match
        uint32_t width;
        uint32_t matchLine;
        bool reinterpret;
    };
    // Lines match when they hold the same number of bytes. The tile's 32 texels of 16 bits are 64
    // bytes: 64 texels of 8 bits fit, 48 do not. Sixteen texels of 32 bits fit as well, but fail
    // for want of the second region.
    const Case cases[] = {
        {2, 0, 32, 32, 2, 0, 7, 32, 32, false}, // the same image
        {2, 5, 32, 32, 2, 0, 7, 32, 32, false}, // depth read as 16-bit colour
        {2, 0, 32, 32, 2, 3, 7, 32, 32, true},  // another format
        {1, 4, 32, 32, 1, 4, 7, 32, 32, true},  // 8-bit images always
        {2, 0, 32, 64, 1, 4, 7, 64, 32, true},  // 16-bit read as 8-bit: twice the texels
        {2, 0, 32, 16, 3, 0, 0, 0, 0, false},   // 32-bit read needs its twin (below)
        {1, 4, 32, 16, 2, 0, 7, 16, 16, true},  // 8-bit read as 16-bit: half the texels
        {2, 0, 32, 48, 1, 4, 0, 0, 0, false},   // line widths that do not convert
        {2, 0, 32, 16, 2, 0, 0, 0, 0, false},   // a narrower line of the same size
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        FramebufferTile tile = someTile();
        tile.siz = c.tileSiz;
        tile.fmt = c.tileFmt;
        tile.lineWidth = c.tileLine;
        manager.regions = {tiled(10, 20, 7, tile)};
        const RegionMatch match = manager.findRegion(12, c.lineWidth, c.siz, c.fmt);
        EXPECT_EQ(match.tileCopyId, c.id)
            << int(c.tileSiz) << int(c.tileFmt) << " as " << int(c.siz) << int(c.fmt);
        if (c.id != 0) {
            EXPECT_EQ(match.width, c.width);
            EXPECT_EQ(match.lineWidth, c.matchLine);
            EXPECT_EQ(match.needsReinterpretation, c.reinterpret);
            // Converting between texel sizes changes the width alone; the rows stay as they were.
            EXPECT_EQ(match.height, 8u);
        }
    }

    // 32-bit colour lies in both halves of texture memory and needs both regions.
    FramebufferManager manager;
    FramebufferTile tile = someTile();
    tile.siz = 3;
    manager.regions = {tiled(10, 20, 9, tile)};
    // Word 268 is word 12 in the upper half, 256 words on. The twin has to carry the same copy id
    // to complete the pair.
    EXPECT_EQ(manager.findRegion(256 + 12, 32, 3, 0).tileCopyId, 0u);
    manager.regions.push_back(tiled(266, 276, 9, tile));
    EXPECT_EQ(manager.findRegion(256 + 12, 32, 3, 0).tileCopyId, 9u);

    // A region without a tile passed on the way still says the drawn area was loaded.
    TmemRegion drawn = tiled(0, 40, 0, FramebufferTile{});
    drawn.overlapsDrawnArea = 1;
    manager.regions = {drawn};
    const RegionMatch none = manager.findRegion(12, 32, 2, 0);
    EXPECT_EQ(none.tileCopyId, 0u);
    EXPECT_TRUE(none.overlapsDrawnArea);
}

TEST(FramebufferManager, AddRegionSplitsThirtyTwoBitLoads) {
    FramebufferManager manager;
    // The stale 99 shows that addRegion clears the list before filling it, also when it adds
    // nothing, as in the call with no words.
    std::vector<size_t> added{99};
    manager.addRegion(fb_address, 0x1F0 | 0x200, 8, 0x1FF, true, false, &added);
    ASSERT_EQ(manager.regions.size(), 2u);
    EXPECT_EQ(added, (std::vector<size_t>{0, 1}));
    // The start 0x3F0 is masked to 0x1F0, or 496. The second half lies 256 words further, at 752,
    // without being masked again.
    EXPECT_EQ(manager.regions[0].start, 0x1F0u);
    EXPECT_EQ(manager.regions[1].start, 0x1F0u + 256);
    EXPECT_EQ(manager.regions[0].tile.address, fb_address);
    manager.addRegion(fb_address, 0, 0, 0x1FF, false, false, &added);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(manager.regions.size(), 2u);
}

TEST(FramebufferManager, ChangesInGuestMemoryAreFoundByAbsoluteAddress) {
    GuestBlock block;
    FramebufferManager manager;
    // An image that starts inside a word: its first byte sits in a host byte before its start.
    constexpr uint32_t odd = 0x100002;
    Framebuffer& fb = manager.get(odd, 1, 10, 1);
    // Only drawn rows are watched, so without this draw the write below would go unnoticed.
    manager.recordDraw(fb, 4, 1);
    // Stores the state to compare with; the first search then finds nothing.
    manager.hashTrackedRAM(block.rdram());
    std::vector<Framebuffer*> changed;
    manager.findChangedInRAM(block.rdram(), changed, true);
    EXPECT_TRUE(changed.empty());
    block.writeByte(odd, 0x5A);
    // With false the new state is not stored, so the next call reports the same change again. The
    // call with true stores it, and the one after that comes back empty, which also shows that the
    // list is cleared on entry.
    manager.findChangedInRAM(block.rdram(), changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&fb});
    manager.findChangedInRAM(block.rdram(), changed, true);
    manager.findChangedInRAM(block.rdram(), changed, true);
    EXPECT_TRUE(changed.empty()) << "stored";

    // The copy holds the words of the range, and every byte of it reads back by its address.
    RDRAMCopyBuffer copies;
    manager.captureRAM(copies, block.rdram(), 3);
    const std::optional<RDRAMCopy> copy = copies.find(3, odd);
    ASSERT_TRUE(copy.has_value());
    // The ten bytes from 0x100002 to 0x10000B touch three whole words, from 0x100000 to 0x10000B.
    EXPECT_EQ(copy->length, 12u);
    uint8_t bytes[10];
    // The range is given its word-aligned start, 0x100000, since the copy begins there and not at
    // the image's first byte.
    readGuestBytes({copies.data(*copy), odd & ~3u, copy->length}, odd, bytes, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x5A);
}

TEST(FramebufferManager, GuestMemoryReadsStopAtTheEndOfTheBlock) {
    GuestBlock block;
    FramebufferManager manager;
    // 240 rows are drawn but 64 bytes remain in the block, so tracking, hashing and copying have
    // to stop there.
    Framebuffer& fb = manager.get(zorvek::rdram_size - 64, 2, 320, 240);
    manager.recordDraw(fb, 0, 240);
    EXPECT_EQ(fb.trackedBytes, 64u);
    Framebuffer& outside = manager.get(zorvek::rdram_size + 0x1000, 2, 320, 240);
    manager.recordDraw(outside, 0, 240);
    EXPECT_EQ(outside.trackedBytes, 0u);
    block.writeByte(zorvek::rdram_size - 1, 1);
    std::vector<Framebuffer*> changed;
    manager.findChangedInRAM(block.rdram(), changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&fb}) << "nothing of the image outside can change";
    RDRAMCopyBuffer copies;
    manager.captureRAM(copies, block.rdram(), 0);
    // The image beyond the block adds nothing to the copy.
    EXPECT_EQ(copies.usedBytes, 64u);
}

// Counts what it is told to; the real change count is the GPU's.
struct FakeGpu : FramebufferGpu {
    uint32_t changedPixels = 0;
    int releases = 0;
    // Hands back a fixed id through the reference, so the test can follow it into the operation.
    // The count is in pixels, not bytes.
    uint32_t uploadChanges(Framebuffer&, const uint8_t*, uint64_t& storageId) override {
        storageId = 42;
        return changedPixels;
    }
    void releaseStorage() override { releases++; }
};

TEST(FramebufferManager, AQuarterOfTheTrackedBytesChangedReloads) {
    GuestBlock block;
    FramebufferManager manager;
    FakeGpu gpu;
    Framebuffer& fb = manager.get(fb_address, 2, 320, 240);
    manager.recordDraw(fb, 0, 240);
    std::vector<Framebuffer*> list{&fb};
    std::vector<FramebufferOperation> operations;
    std::vector<uint32_t> reload;
    manager.uploadRAM(list, block.rdram(), true, operations, reload);
    EXPECT_TRUE(operations.empty() && reload.empty()) << "no GPU side: nothing uploaded";

    manager.setGpu(&gpu);
    const uint32_t quarter = fb.trackedBytes / 4;
    // 153600 tracked bytes make a quarter of 38400. The count is 19199 pixels, or 38398 bytes, two
    // short of it.
    gpu.changedPixels = quarter / 2 - 1; // 16-bit pixels: one pixel short of a quarter
    manager.uploadRAM(list, block.rdram(), true, operations, reload);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].kind, FramebufferOperationKind::WriteChanges);
    EXPECT_EQ(operations[0].writeChanges.address, fb_address);
    EXPECT_EQ(operations[0].writeChanges.storageId, 42u);
    EXPECT_TRUE(reload.empty());
    EXPECT_EQ(fb.changedBytes, quarter - 2);

    // Set directly, with no new changed pixels, to probe the limit by single bytes: 38399 still
    // writes the changes, 38400 reloads.
    fb.changedBytes = quarter - 1;
    gpu.changedPixels = 0;
    manager.uploadRAM(list, block.rdram(), true, operations, reload);
    EXPECT_TRUE(reload.empty()) << "one byte less than a quarter";
    fb.changedBytes = quarter;
    manager.uploadRAM(list, block.rdram(), true, operations, reload);
    // A reload takes the place of the write: this call adds no operation, which is why the total
    // after the next one is 3 and not 4.
    EXPECT_EQ(reload, std::vector<uint32_t>{fb_address});
    manager.uploadRAM(list, block.rdram(), false, operations, reload);
    EXPECT_EQ(operations.size(), 3u) << "without the reload check it writes the changes";

    // Resetting the regions also releases the GPU side's storage and starts the next generation of
    // tile copies.
    manager.resetRegions();
    EXPECT_EQ(gpu.releases, 1);
    EXPECT_EQ(manager.tileCopyGeneration(), 1u);
}

} // namespace
} // namespace Lumarc
