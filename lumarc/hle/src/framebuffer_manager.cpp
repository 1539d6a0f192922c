/*
 * Tracks which guest memory ranges are framebuffers and which parts of texture memory were loaded
 * from them, so that a texture read can use a GPU tile copy. A drawn image is registered by get
 * and recordDraw; a texture load goes through recordTextureLoad, which finds the image, describes
 * the loaded part as a tile and attaches a copy id to the texture memory region; findRegion later
 * turns a texture address back into that copy. Work for the GPU is queued as operations. Hashes of
 * guest memory reveal what the CPU wrote into an image, and uploadRAM passes those changes on.
 */
#include "lumarc/framebuffer_manager.hpp"

#include "lumarc/guest_range.hpp"

#include <algorithm>
#include <xxhash.h>

namespace Lumarc {
namespace {

constexpr uint32_t tmem_upper_half = 256; // in 64-bit words

// Texture sizes go up to the next multiple of 32: 33 becomes 64 and 64 stays, so nearby tile sizes
// can share one texture.
uint32_t roundUp32(uint32_t value) {
    return static_cast<uint32_t>((uint64_t{value} + 31) & ~uint64_t{31});
}

uint32_t saturatingAdd(uint32_t a, uint64_t b) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, UINT32_MAX));
}

// The end of a guest range starting inside the block, kept inside it.
uint32_t guestEnd(uint32_t start, uint64_t length) {
    return static_cast<uint32_t>(start + guestLengthInside(start, length));
}

} // namespace

void Framebuffer::addDrawStats(const uint32_t counts[4]) {
    for (int i = 0; i < 4; i++) {
        ditherCounts[i] += counts[i];
    }
}

// A tie goes to the lowest mode, and with no draws counted the result is 0, because max_element
// returns the first of equal values.
uint32_t Framebuffer::dominantDitherMode() const {
    return static_cast<uint32_t>(std::max_element(std::begin(ditherCounts), std::end(ditherCounts)) -
                                 std::begin(ditherCounts));
}

// Finds or creates the entry for an address and gives it the requested shape. The comparisons come
// first because the old width and siz are overwritten below. The two change flags are only set
// here, never cleared.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    Framebuffer& framebuffer = framebuffers[address];
    const bool widthChanged = width != framebuffer.width;
    const bool sizChanged = siz != framebuffer.siz;
    framebuffer.widthChanged |= widthChanged;
    framebuffer.sizChanged |= sizChanged;
    // The tallest request since resetTracking, as long as the shape stays: 240 then 100 keeps 240.
    // With a new width or siz the old rows mean nothing, so it restarts at 100.
    framebuffer.heightThisSync =
        widthChanged || sizChanged ? height : std::max(framebuffer.heightThisSync, height);
    framebuffer.height = height;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.addressStart = address;
    framebuffer.addressEnd = guestEnd(address, uint64_t{framebuffer.imageRowBytes(width)} * height);
    return framebuffer;
}

Framebuffer* FramebufferManager::find(uint32_t address) {
    auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

// Any overlap is enough, even a partial one. Among several candidates the highest drawId wins, as
// its pixels were written last.
Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    Framebuffer* found = nullptr;
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.overlaps(start, end) && (found == nullptr || framebuffer.drawId >= found->drawId)) {
            found = &framebuffer;
        }
    }
    return found;
}

// The drawn image is told apart by its address in the map, so it must be a reference to the stored
// entry; a copy would be marked as overlapping itself.
void FramebufferManager::markOverlapping(const Framebuffer& drawn, uint32_t start, uint32_t end) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (&framebuffer != &drawn && framebuffer.overlaps(start, end)) {
            framebuffer.overlapped = 1;
        }
    }
}

// Pointers to the erased entries, such as those collected by findChangedInRAM, must not be used
// afterwards. An address without an entry is skipped.
void FramebufferManager::destroyFramebuffers(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

// Starts a new sync period. The tracked size and memory hash stay, since findChangedInRAM still
// needs them to notice later CPU writes.
void FramebufferManager::resetTracking() {
    for (auto& [address, framebuffer] : framebuffers) {
        framebuffer.heightThisSync = 0;
        std::fill(std::begin(framebuffer.ditherCounts), std::end(framebuffer.ditherCounts), 0);
    }
}

void FramebufferManager::resetRegions() {
    if (gpu != nullptr) {
        gpu->releaseStorage();
    }
    reinterpretations.clear();
    // A new generation frees the existing tile copies for reuse in acquireTileCopyId and outdates
    // the tileCopyIds cache of each framebuffer, without visiting either.
    tileCopyGeneration_++;
}

void FramebufferManager::recordDraw(Framebuffer& framebuffer, uint8_t fmt, uint32_t pixels, uint32_t rows,
                                    uint64_t drawId) {
    const uint64_t drawn =
        guestLengthInside(framebuffer.addressStart, uint64_t{framebuffer.imageRowBytes(pixels)} * rows);
    // The tracked range only grows, so a small draw after a full-screen one does not shrink what
    // is hashed and compared.
    framebuffer.trackedBytes = std::max<uint32_t>(framebuffer.trackedBytes, static_cast<uint32_t>(drawn));
    // Drawing replaces bytes the CPU had changed. The subtraction stops at 0: 1000 changed bytes
    // less 1500 drawn leaves none.
    framebuffer.changedBytes -= static_cast<uint32_t>(std::min<uint64_t>(framebuffer.changedBytes, drawn));
    framebuffer.fmt = fmt;
    framebuffer.drawId = drawId;
    markOverlapping(framebuffer, framebuffer.addressStart,
                    static_cast<uint32_t>(framebuffer.addressStart + drawn));
}

// Turns a loaded byte range into a rectangle of texels within the framebuffer. A lineTexels or
// rows of 0 means unknown, and the value is then derived from the range. On failure the tile is
// left untouched.
bool FramebufferManager::makeFramebufferTile(const Framebuffer& framebuffer, uint32_t start, uint32_t end,
                                             uint32_t lineTexels, uint32_t rows,
                                             FramebufferTile& tile) const {
    const uint64_t rowBytes = framebuffer.imageRowBytes(framebuffer.width);
    const uint64_t texelBytes = framebuffer.bytesPerTexel();
    // 4-bit images and images without rows have no texels to copy.
    if (rowBytes == 0 || texelBytes == 0) {
        return false;
    }
    // A load that begins before the framebuffer skips whole rows.
    uint64_t a = start;
    if (a < framebuffer.addressStart) {
        // Whole rows keep the column: with 640-byte rows and a start 1000 bytes early, two rows
        // (1280 bytes) are skipped and the load begins 280 bytes into the image.
        a += (framebuffer.addressStart - a + rowBytes - 1) / rowBytes * rowBytes;
    }
    if (end <= a || a >= framebuffer.addressEnd) {
        return false;
    }
    const uint64_t offset = a - framebuffer.addressStart;
    const uint64_t clampedEnd = std::min<uint64_t>(end, framebuffer.addressEnd);
    // Rounded up, so a row touched only in part still counts.
    const uint64_t rowsCovered = (clampedEnd - framebuffer.addressStart + rowBytes - 1) / rowBytes;
    // A start in the middle of a texel cannot be expressed as a column.
    if (offset % texelBytes != 0) {
        return false;
    }
    const uint64_t row = offset / rowBytes;
    const uint64_t remainder = offset % rowBytes;
    const uint64_t left = remainder / texelBytes;
    // Without a line width the tile runs to the end of the row: at byte 100 of a 640-byte row with
    // 2-byte texels, left is 50 and right is 270 + 50 = 320.
    uint64_t right = lineTexels != 0 ? left + lineTexels : (rowBytes - remainder) / texelBytes + left;
    uint64_t bottom;
    if (rows != 0) {
        bottom = row + rows;
    } else {
        const uint64_t loaded = end - a;
        // Less than a row counts as one; beyond that only full rows count, so 1500 bytes over
        // 640-byte rows give 2.
        const uint64_t loadedRows = loaded < rowBytes ? 1 : loaded / rowBytes;
        // A load of several rows that does not start at a row start needs its line width.
        if (remainder != 0 && loadedRows > 1) {
            return false;
        }
        bottom = row + loadedRows;
    }
    right = std::min<uint64_t>(right, framebuffer.width);
    // Kept inside the image and inside the rows the load reaches, as the caller's row count may
    // ask for more than the range holds.
    bottom = std::min({bottom, uint64_t{framebuffer.height}, rowsCovered});
    if (row >= bottom || left >= right) {
        return false;
    }
    tile = FramebufferTile{};
    tile.address = framebuffer.addressStart;
    tile.siz = framebuffer.siz;
    tile.fmt = framebuffer.fmt;
    tile.left = static_cast<uint32_t>(left);
    tile.top = static_cast<uint32_t>(row);
    tile.right = static_cast<uint32_t>(right);
    tile.bottom = static_cast<uint32_t>(bottom);
    // Keeps the load's own line width even when right was cut: a line of 400 on a 320-wide image
    // gives right 320 and lineWidth 400. findRegion compares this value with the line of the
    // sampling tile.
    tile.lineWidth = lineTexels != 0 ? lineTexels : static_cast<uint32_t>(right - left);
    tile.ditherMode = framebuffer.dominantDitherMode();
    return true;
}

// Records that a stretch of texture memory came from a framebuffer. It does not clear what was
// recorded there before; removeRegions does that. The copy id and the tile's rectangle are filled
// in later by recordTextureLoad.
void FramebufferManager::addRegion(uint32_t framebufferAddress, uint32_t tmemAddress, uint32_t lengthWords,
                                   uint32_t mask, bool split, bool overlapsDrawnArea,
                                   std::vector<size_t>* added) {
    if (added != nullptr) {
        added->clear();
    }
    if (lengthWords == 0) {
        return;
    }
    const uint32_t start = tmemAddress & mask;
    const auto append = [&](uint32_t regionStart) {
        TmemRegion region;
        region.start = regionStart;
        region.end = regionStart + lengthWords;
        region.tile.address = framebufferAddress;
        region.overlapsDrawnArea = overlapsDrawnArea;
        regions.push_back(region);
        // Indices are handed out because a second push can move the regions; they hold until
        // regions are removed.
        if (added != nullptr) {
            added->push_back(regions.size() - 1);
        }
    };
    append(start);
    // 32-bit texels spread over both halves of texture memory.
    if (split) {
        append(start + tmem_upper_half);
    }
}

// The mask must be a power of two less one, as it also gives the size. With mask 511, start 500
// and 20 words, 500 to 512 and then 0 to 8 are cleared, ends excluded.
void FramebufferManager::removeRegions(uint32_t tmemAddress, uint32_t lengthWords, uint32_t mask) {
    const uint64_t size = uint64_t{mask} + 1;
    const uint32_t s = tmemAddress & mask;
    const uint64_t e = uint64_t{s} + lengthWords;
    if (e <= size) {
        removeRange(s, static_cast<uint32_t>(e));
        return;
    }
    // The write wraps: the rest starts again at 0, never past the first start.
    removeRange(s, static_cast<uint32_t>(size));
    removeRange(0, static_cast<uint32_t>(std::min<uint64_t>(lengthWords - (size - s), s)));
}

void FramebufferManager::removeRange(uint32_t s, uint32_t e) {
    // Marks regions first and compacts at the end, so indices stay valid while pieces are being
    // appended.
    std::vector<bool> removed(regions.size(), false);
    // Taken before the loop: pieces split off below start at e, outside the cleared range, and
    // need no visit.
    const size_t count = regions.size();
    for (size_t i = 0; i < count; i++) {
        TmemRegion& region = regions[i];
        if (!(region.start < e && s < region.end)) {
            continue;
        }
        if (s <= region.start && region.end <= e) {
            removed[i] = true;
        } else if (s < region.start) {
            // The write covers the front, so the region now starts at its end. A partial overwrite
            // resets the tile here and in the cases below, while the rest keeps its range and
            // overlapsDrawnArea.
            region.tile = FramebufferTile{};
            region.start = e;
        } else if (e <= region.end) {
            // The write lies within the region: clearing 20 to 30 of 0 to 100 leaves 0 to 20 and
            // 30 to 100. If it reaches the region's end there is no second piece.
            region.tile = FramebufferTile{};
            if (e != region.end) {
                TmemRegion rest = region;
                rest.start = e;
                regions.push_back(rest);
                // Grows with regions, so that the compaction below can index both alike.
                removed.push_back(false);
            }
            TmemRegion& kept = regions[i]; // the push may have moved it
            kept.end = s;
            // A write that begins at the region's start leaves nothing in front of it, so the
            // front piece goes.
            removed[i] = s == kept.start;
        } else {
            region.tile = FramebufferTile{};
            // The write begins inside and runs past the end, so only the front remains.
            region.end = s;
        }
    }
    // Moves the kept regions forward in their old order, which matters because findRegion stops at
    // the first match with a tile.
    size_t next = 0;
    for (size_t i = 0; i < regions.size(); i++) {
        if (!removed[i]) {
            regions[next++] = regions[i];
        }
    }
    regions.resize(next);
}

// Looks for a tile copy that a texture read at this address could use. Every early return still
// carries overlapsDrawnArea and whatever was worked out so far, but no copy id, so the caller must
// check the id before using the other fields.
RegionMatch FramebufferManager::findRegion(uint32_t tmemAddress, uint32_t lineWidth, uint8_t siz,
                                           uint8_t fmt) const {
    const bool rgba32 = siz == 3 && fmt == 0;
    // A 32-bit texture is looked up by its lower-half address, so 0x1A0 becomes 0xA0; the matching
    // upper half is checked further down.
    const uint32_t t = rgba32 ? tmemAddress & 0xFF : tmemAddress;
    RegionMatch match;
    const TmemRegion* found = nullptr;
    for (const TmemRegion& region : regions) {
        if (region.start <= t && t < region.end) {
            // Collected from the regions passed on the way, including those without a tile, up to
            // the one that is chosen.
            match.overlapsDrawnArea |= region.overlapsDrawnArea;
            if (region.hasTile()) {
                found = &region;
                break;
            }
        }
    }
    if (found == nullptr) {
        return match;
    }
    const FramebufferTile& tile = found->tile;
    if (siz == 2 && tile.siz == 2) {
        // Between 16-bit images, the depth format and format 0 can stand in for one another
        // without reinterpretation.
        const bool depthAndColor =
            (tile.fmt == depth_image_fmt && fmt == 0) || (tile.fmt == 0 && fmt == depth_image_fmt);
        match.needsReinterpretation = !depthAndColor && tile.fmt != fmt;
    } else {
        match.needsReinterpretation = tile.siz == 1 || tile.fmt != fmt;
    }
    uint32_t width = tile.right - tile.left;
    match.lineWidth = tile.lineWidth;
    if (lineWidth != tile.lineWidth || siz != tile.siz) {
        if (tile.siz > siz && lineWidth > tile.lineWidth) {
            const uint32_t shift = tile.siz - siz;
            if ((uint64_t{tile.lineWidth} << shift) != lineWidth) {
                return match;
            }
            width <<= shift;
        } else if (siz > tile.siz && tile.lineWidth > lineWidth) {
            const uint32_t shift = siz - tile.siz;
            if ((uint64_t{lineWidth} << shift) != tile.lineWidth) {
                return match;
            }
            width >>= shift;
            match.lineWidth = tile.lineWidth >> shift;
        } else {
            // Also reached when siz agrees but the lines differ, since the rows would then not
            // line up.
            return match;
        }
        match.needsReinterpretation = 1;
    }
    if (rgba32) {
        // A 32-bit texel lies half in each part of texture memory, so the region 256 words higher
        // must still be there with the same copy id and extent. If a later load overwrote either
        // part, the copy no longer matches.
        const bool twin = std::any_of(regions.begin(), regions.end(), [&](const TmemRegion& other) {
            return other.tileCopyId == found->tileCopyId && other.start == found->start + tmem_upper_half &&
                   other.end == found->end + tmem_upper_half;
        });
        if (!twin) {
            return match;
        }
    }
    match.tileCopyId = found->tileCopyId;
    match.width = width;
    match.height = tile.bottom - tile.top;
    match.siz = tile.siz;
    match.fmt = tile.fmt;
    return match;
}

// Takes over a copy left from an earlier generation if its texture has the right rounded size:
// 50x20 and 60x30 both fit a 64x32 texture. Marking it with the current generation stops a second
// tile from taking it until resetRegions.
uint64_t FramebufferManager::acquireTileCopyId(uint32_t width, uint32_t height) {
    uint64_t largest = 0;
    for (auto& [id, copy] : tileCopies) {
        largest = std::max(largest, id);
        if (copy.lastGeneration != tileCopyGeneration_ && copy.textureWidth == roundUp32(width) &&
            copy.textureHeight == roundUp32(height)) {
            copy.width = width;
            copy.height = height;
            copy.lastGeneration = tileCopyGeneration_;
            return id;
        }
    }
    // Reached only after the loop has seen the whole map, so largest is final and the new id is
    // unused; ids start at 1.
    TileCopy& copy = tileCopies[largest + 1];
    copy.id = largest + 1;
    copy.width = width;
    copy.height = height;
    copy.lastGeneration = tileCopyGeneration_;
    return copy.id;
}

FramebufferOperation FramebufferManager::makeTileCopyOperation(uint64_t id, const FramebufferTile& tile) {
    FramebufferOperation operation{};
    operation.kind = FramebufferOperationKind::CreateTileCopy;
    operation.createTileCopy.address = tile.address;
    operation.createTileCopy.tileCopyId = id;
    operation.createTileCopy.tile = tile;
    return operation;
}

FramebufferOperation FramebufferManager::makeReinterpretTileOperation(
    uint64_t sourceTileCopyId, uint8_t sourceSiz, uint8_t sourceFmt, uint64_t destinationTileCopyId,
    uint8_t destinationSiz, uint8_t destinationFmt, uint8_t reinterpretFlag, uint64_t tileParameter0,
    uint64_t tileParameter1, uint64_t tlutHash, uint32_t palette) {
    FramebufferOperation operation{};
    operation.kind = FramebufferOperationKind::ReinterpretTile;
    auto& r = operation.reinterpretTile;
    r.sourceTileCopyId = sourceTileCopyId;
    r.sourceSiz = sourceSiz;
    r.sourceFmt = sourceFmt;
    r.destinationTileCopyId = destinationTileCopyId;
    r.destinationSiz = destinationSiz;
    r.destinationFmt = destinationFmt;
    r.reinterpretFlag = reinterpretFlag;
    r.always1 = 1;
    r.tileParameters[0] = tileParameter0;
    r.tileParameters[1] = tileParameter1;
    r.tlutHash = tlutHash;
    r.palette = palette;
    return operation;
}

// Returns whether the load reads from a known framebuffer, even if no tile could be made. New copy
// operations go to pairOperations, so the copy is made on the GPU when those run and not here.
bool FramebufferManager::recordTextureLoad(uint32_t start, uint32_t end, uint32_t tmemAddress,
                                           uint32_t lengthWords, uint32_t mask, bool split,
                                           bool mayUseTileCopy, uint32_t lineTexels, uint32_t rows,
                                           std::vector<FramebufferOperation>& pairOperations) {
    Framebuffer* framebuffer = findMostRecentContaining(start, end);
    if (framebuffer == nullptr) {
        return false;
    }
    FramebufferTile tile{};
    const bool tiled =
        mayUseTileCopy && makeFramebufferTile(*framebuffer, start, end, lineTexels, rows, tile);
    // Measured with the height used since resetTracking, not the full height, so the flag tells
    // whether the load touches rows of the current sync.
    const uint64_t drawnEnd =
        uint64_t{framebuffer->addressStart} +
        uint64_t{framebuffer->imageRowBytes(framebuffer->width)} * framebuffer->heightThisSync;
    const bool overlapsDrawnArea = start < drawnEnd && framebuffer->addressStart < end;
    std::vector<size_t> added;
    // Capped at 512 words, the whole of texture memory. The indices are only wanted when there is
    // a tile to attach.
    addRegion(framebuffer->addressStart, tmemAddress, std::min<uint32_t>(lengthWords, 512), mask, split,
              overlapsDrawnArea, tiled ? &added : nullptr);
    if (!tiled) {
        return true;
    }
    // Known copies hold the pixels as of one draw in one generation; after a newer draw the same
    // tile needs a fresh copy, so the cache starts over.
    if (framebuffer->tileCopyIdsGeneration != tileCopyGeneration_ ||
        framebuffer->tileCopyIdsDrawId != framebuffer->drawId) {
        framebuffer->tileCopyIds.clear();
        framebuffer->tileCopyIdsGeneration = tileCopyGeneration_;
        framebuffer->tileCopyIdsDrawId = framebuffer->drawId;
    }
    const uint64_t hash = tile.hash();
    auto known = framebuffer->tileCopyIds.find(hash);
    uint64_t id;
    // Loading the same tile again without a draw in between shares the first copy and queues no
    // second operation.
    if (known != framebuffer->tileCopyIds.end()) {
        id = known->second;
    } else {
        id = acquireTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        pairOperations.push_back(makeTileCopyOperation(id, tile));
        framebuffer->tileCopyIds.emplace(hash, id);
    }
    // A split load has two regions here, and both get the same id, which the pairing test in
    // findRegion relies on.
    for (size_t index : added) {
        regions[index].tile = tile;
        regions[index].tileCopyId = id;
    }
    return true;
}

// Hashes the guest words covering the tracked bytes, so a change to a neighbouring byte in the
// same word shows up as well.
uint64_t FramebufferManager::hashTracked(const Framebuffer& framebuffer, const uint8_t* rdram) {
    const GuestWords words = guestWordsCovering(framebuffer.addressStart, framebuffer.trackedBytes);
    return XXH3_64bits(rdram + words.address, words.size);
}

// Saves the framebuffers' memory under their own start address, which is the key
// RDRAMCopyBuffer::find looks for, although the bytes begin at the covering word's address.
void FramebufferManager::captureRAM(RDRAMCopyBuffer& copies, const uint8_t* rdram, uint32_t fenceId) const {
    for (const auto& [address, framebuffer] : framebuffers) {
        const GuestWords words = guestWordsCovering(framebuffer.addressStart, framebuffer.trackedBytes);
        copies.add(fenceId, framebuffer.addressStart, rdram + words.address, words.size);
    }
}

// Without store the old hash stays and the same change is reported again by the next call; with
// store it is reported once. The pointers lead into the map and last until their entries are
// destroyed.
void FramebufferManager::findChangedInRAM(const uint8_t* rdram, std::vector<Framebuffer*>& changed,
                                          bool store) {
    changed.clear();
    for (auto& [address, framebuffer] : framebuffers) {
        // Nothing was drawn into it (an image only read as depth): no bytes the CPU could change.
        if (framebuffer.trackedBytes == 0) {
            continue;
        }
        const uint64_t hash = hashTracked(framebuffer, rdram);
        if (hash != framebuffer.ramHash) {
            changed.push_back(&framebuffer);
            if (store) {
                framebuffer.ramHash = hash;
            }
        }
    }
}

// Sets the reference that findChangedInRAM compares against. Only images used in this sync are
// rehashed, so it has to run before resetTracking zeroes heightThisSync; the others keep their
// hash and any CPU change to them is still noticed.
void FramebufferManager::hashTrackedRAM(const uint8_t* rdram) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.heightThisSync != 0 && framebuffer.trackedBytes != 0) {
            framebuffer.ramHash = hashTracked(framebuffer, rdram);
        }
    }
}

void FramebufferManager::uploadRAM(const std::vector<Framebuffer*>& list, const uint8_t* rdram,
                                   bool checkReload, std::vector<FramebufferOperation>& operations,
                                   std::vector<uint32_t>& reload) {
    if (gpu == nullptr) {
        return;
    }
    for (Framebuffer* framebuffer : list) {
        uint64_t storageId = 0;
        const uint32_t changed = gpu->uploadChanges(*framebuffer, rdram, storageId);
        // Turns a texel count into bytes: 100 texels are 50 bytes at siz 0, 200 at siz 2 and 400
        // at siz 3. The sum carries over between calls until recordDraw lowers it.
        framebuffer->changedBytes =
            saturatingAdd(framebuffer->changedBytes, (uint64_t{changed} << framebuffer->siz) >> 1);
        // From a quarter of the tracked bytes on, the address goes on the reload list instead of
        // queueing a write: 153600 tracked bytes give a limit of 38400.
        if (checkReload && framebuffer->changedBytes >= framebuffer->trackedBytes >> 2) {
            reload.push_back(framebuffer->addressStart);
            continue;
        }
        FramebufferOperation operation{};
        operation.kind = FramebufferOperationKind::WriteChanges;
        operation.writeChanges.address = framebuffer->addressStart;
        operation.writeChanges.storageId = storageId;
        operations.push_back(operation);
    }
}

} // namespace Lumarc
