// TMEM loads: recording while a list is interpreted, and the console's arithmetic that replays a
// record into the TMEM image. Bytes keep the console's order in TMEM (byte i is the i-th byte the
// console addresses); every other row of a tile or palette load lands with its two 4-byte halves
// swapped, and 32-bit RGBA tiles keep red and green in the low 2048 bytes and blue and alpha at the
// same place in the high 2048 bytes. TMEM addresses wrap, so no load writes outside the image.
#include "guest_access.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace Lumarc {
namespace {

uint32_t rowBytesOf(const TextureImage& image) {
    return (uint32_t{image.width} << (image.siz & 3)) >> 1;
}

bool isSplit(const TileDescriptor& tile) {
    return tile.fmt == 0 && tile.siz == 3;
}

// TMEM texels per line of a tile, as the framebuffer bookkeeping counts them.
uint32_t lineTexelsOf(const TileDescriptor& tile) {
    return isSplit(tile) ? uint32_t{tile.line} << 2 : uint32_t{tile.line} << (4 - (tile.siz & 3));
}

// What a load reads: `rows` rows of `count` units (8-byte words, or palette entries of 2 bytes)
// from `start`, each row `rowBytes` after the previous one. Empty when either count is below 1.
struct LoadShape {
    uint64_t start;
    uint64_t rowBytes;
    int64_t rows;
    int64_t count;
    uint64_t unitBytes;

    bool empty() const { return rows < 1 || count < 1; }
    // One past the last guest byte read.
    uint64_t end() const { return start + rowBytes * static_cast<uint64_t>(rows - 1) + count * unitBytes; }
    bool inGuestMemory() const { return empty() || guestRangeInside(start, end() - start); }
};

LoadShape shapeOf(LoadOperationType type, const TileDescriptor& tile, const TextureImage& image) {
    const uint32_t siz = image.siz & 3;
    const uint32_t tileSiz = tile.siz & 3;
    LoadShape shape{};
    shape.rowBytes = rowBytesOf(image);
    if (type == LoadOperationType::Block) {
        shape.start = image.address + ((uint64_t{tile.uls} << siz) >> 1) + shape.rowBytes * tile.ult;
        shape.rows = 1;
        shape.count = ((int64_t{tile.lrs} - tile.uls) >> (4 - tileSiz)) + 1;
        shape.unitBytes = 8;
        return shape;
    }
    const uint32_t uls = tile.uls >> 2, ult = tile.ult >> 2, lrs = tile.lrs >> 2, lrt = tile.lrt >> 2;
    shape.start = image.address + ((uint64_t{uls} << siz) >> 1) + shape.rowBytes * ult;
    shape.rows = int64_t{lrt} - ult + 1;
    if (type == LoadOperationType::Tile) {
        shape.count = lrs < uls ? 0 : ((lrs - uls) >> (4 - tileSiz)) + 1;
        shape.unitBytes = 8;
    } else {
        shape.count = int64_t{lrs} - uls + 1;
        shape.unitBytes = 2;
    }
    return shape;
}

// The first rows of a load that TMEM would overwrite before the load ends are not copied. With
// rows of `rowTMEMBytes` at `stride` apart in a TMEM half of `size` bytes: how many to skip.
int64_t overwrittenRows(int64_t rows, uint64_t rowTMEMBytes, uint32_t stride, uint32_t size) {
    if (stride == 0) {
        // Every row writes where the last two do (rows alternate their word halves).
        return rows > 2 ? rows - 2 : 0;
    }
    if (rowTMEMBytes > stride) {
        return 0;
    }
    const int64_t fit = (stride + size - 1) / stride;
    return fit < rows ? rows - fit : 0;
}

// The 8 guest bytes at `src` in the console's order, a word at a time where the source is aligned.
void readGuestWord(const uint8_t* rdram, uint32_t src, uint8_t out[8]) {
    if ((src & 3) == 0) {
        const uint32_t high = __builtin_bswap32(guestWord(rdram, src));
        const uint32_t low = __builtin_bswap32(guestWord(rdram, src + 4));
        std::memcpy(out, &high, 4);
        std::memcpy(out + 4, &low, 4);
        return;
    }
    for (uint32_t i = 0; i < 8; i++) {
        out[i] = guestByte(rdram, src + i);
    }
}

// Bytes b0-b7 to TMEM bytes (p + 0 .. p + 7) XOR x; p is 8-aligned, x is 0 or 4.
void storeWord(uint8_t* tmem, uint32_t p, uint32_t x, const uint8_t bytes[8]) {
    std::memcpy(tmem + p + x, bytes, 4);
    std::memcpy(tmem + p + (x ^ 4), bytes + 4, 4);
}

// A 32-bit RGBA word of two texels: b0, b1, b4, b5 (red and green) to (p .. p + 3) XOR x, and b2,
// b3, b6, b7 (blue and alpha) to the same bytes of the high half; p is 4-aligned.
void storeSplitWord(uint8_t* tmem, uint32_t p, uint32_t x, const uint8_t bytes[8]) {
    uint8_t* low = tmem + (p ^ x);
    uint8_t* high = tmem + ((p ^ x) | 0x800);
    low[0] = bytes[0];
    low[1] = bytes[1];
    low[2] = bytes[4];
    low[3] = bytes[5];
    high[0] = bytes[2];
    high[1] = bytes[3];
    high[2] = bytes[6];
    high[3] = bytes[7];
}

// One load unit (8 TMEM bytes, or 4 in each half for split tiles) at p; p is 4-aligned.
void storeUnit(uint8_t* tmem, bool split, uint32_t p, uint32_t x, const uint8_t bytes[8]) {
    if (split) {
        storeSplitWord(tmem, p, x, bytes);
    } else {
        storeWord(tmem, p, x, bytes);
    }
}

// Notes, at every TMEM word a replay writes, the load that wrote it (the dumps look a texture's
// loads up by the words its tile and palette start at); notes nothing outside a replay.
struct WrittenWords {
    LoadOperation* byWord; // 512 records
    const LoadOperation* load;
    bool split;

    // The unit at TMEM byte p (p below 2048 for split tiles, which write the same word of each half).
    void note(uint32_t p) const {
        if (load == nullptr) {
            return;
        }
        byWord[p >> 3] = *load;
        if (split) {
            byWord[(p >> 3) | 256] = *load;
        }
    }
};

// The rows of a tile or palette load into TMEM, `stride` bytes apart with every other row's halves
// swapped, leaving out the first rows that later ones would overwrite. `readUnit` (source address,
// out 8 bytes) gives each unit of a row; units are `shape.unitBytes` apart in guest memory.
template <typename ReadUnit>
void copyRows(uint8_t* tmem, const TileDescriptor& tile, const LoadShape& shape, uint32_t stride,
              const WrittenWords& written, ReadUnit readUnit) {
    const bool split = isSplit(tile);
    const uint32_t half = split ? 2048 : 4096, unitTMEMBytes = split ? 4 : 8;
    const auto units = static_cast<uint32_t>(shape.count);
    const int64_t skip = overwrittenRows(shape.rows, uint64_t{units} * unitTMEMBytes, stride, half);
    // A row longer than the TMEM it wraps in writes its first units again: only its last ones stay.
    const uint32_t overwrittenUnits = units > half / unitTMEMBytes ? units - half / unitTMEMBytes : 0;
    uint32_t rowStart = static_cast<uint32_t>(uint32_t{tile.tmem} * 8 + skip * stride) & (half - 8);
    rowStart = (rowStart + overwrittenUnits * unitTMEMBytes) & (half - 1);
    auto source = static_cast<uint32_t>(shape.start + static_cast<uint64_t>(skip) * shape.rowBytes +
                                        uint64_t{overwrittenUnits} * shape.unitBytes);
    uint32_t x = (skip & 1) * 4;
    uint8_t bytes[8];
    for (int64_t row = skip; row < shape.rows; row++) {
        uint32_t p = rowStart;
        uint32_t src = source;
        for (uint32_t unit = overwrittenUnits; unit < units; unit++) {
            readUnit(src, bytes);
            storeUnit(tmem, split, p, x, bytes);
            written.note(p);
            p = (p + unitTMEMBytes) & (half - 1);
            src += static_cast<uint32_t>(shape.unitBytes);
        }
        rowStart = (rowStart + stride) & (half - 1);
        source += static_cast<uint32_t>(shape.rowBytes);
        x ^= 4;
    }
}

} // namespace

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileCoordinates(tile, uls, ult, lrs, lrt);
    if (uls > lrs) {
        return;
    }
    recordLoad(LoadOperationType::Tile, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    setTileCoordinates(tile, uls, ult, lrs, dxt);
    if (lrs < uls || lrs >= 2048) {
        return;
    }
    recordLoad(LoadOperationType::Block, tile, uls, ult, lrs, dxt);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileCoordinates(tile, uls, ult, lrs, lrt);
    recordLoad(LoadOperationType::TLUT, tile, uls, ult, lrs, lrt);
}

void RDP::setTileCoordinates(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile & 7];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
}

void RDP::recordLoad(LoadOperationType type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs,
                     uint16_t lrt) {
    const TileDescriptor& descriptor = tiles[tile & 7];
    const LoadShape shape = shapeOf(type, descriptor, textureImage);
    static constexpr const char* names[] = {"a tile load", "a block load", "a palette load"};
    if (!shape.inGuestMemory()) {
        state->rangeInRDRAM(static_cast<uint32_t>(std::min<uint64_t>(shape.start, UINT32_MAX)),
                            shape.end() - shape.start, names[static_cast<uint32_t>(type)]);
        return;
    }
    if (state->userConfig->developerMode && state->workload != nullptr) {
        warnAboutLoad(type, tile & 7);
    }
    switch (type) {
    case LoadOperationType::Tile:
        loadTileOperation(descriptor, textureImage, true);
        break;
    case LoadOperationType::Block:
        loadBlockOperation(descriptor, textureImage, true);
        break;
    case LoadOperationType::TLUT:
        loadTLUTOperation(descriptor, textureImage, true);
        break;
    }
    if (state->workload != nullptr) {
        state->workload->loadOperations.push_back(
            {type, descriptor, textureImage, static_cast<uint8_t>(tile & 7), uls, ult, lrs, lrt});
    }
    state->setDirty(DrawAttribute::Texture);
}

void RDP::warnAboutLoad(LoadOperationType type, uint8_t tile) {
    Workload& workload = *state->workload;
    const auto index = static_cast<uint32_t>(workload.loadOperations.size());
    const TileDescriptor& descriptor = tiles[tile];
    const auto warn = [&](std::string message) {
        workload.warnings.push_back({0, std::move(message), {index, 0, 0}});
    };
    if (type != LoadOperationType::TLUT) {
        if (descriptor.siz != textureImage.siz) {
            warn(formatString(
                "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor "
                "#%u with siz %u. Pixel size mismatch might not work correctly.",
                index, type == LoadOperationType::Tile ? "loadTile" : "loadBlock", textureImage.siz, tile,
                descriptor.siz));
        }
        return;
    }
    if (textureImage.siz != 2) {
        warn(formatString(
            "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading "
            "TLUTs that don't use 16-bit formats might not work correctly.",
            index, textureImage.siz));
    }
    if (descriptor.siz != 0) {
        warn(formatString(
            "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz "
            "%u. Loading TLUTs that don't use 4-bit formats as their tile size might not work "
            "correctly.",
            index, tile, descriptor.siz));
    }
}

void RDP::loadTileOperation(const TileDescriptor& tile, const TextureImage& image, bool track) {
    const LoadShape shape = shapeOf(LoadOperationType::Tile, tile, image);
    if (shape.empty() || !shape.inGuestMemory()) {
        return;
    }
    const bool split = isSplit(tile);
    const uint32_t lineBytes = uint32_t{tile.line} * 8;
    const auto start = static_cast<uint32_t>(shape.start);
    const auto words = static_cast<uint32_t>(shape.count);
    if (track) {
        const auto tmemWords = static_cast<uint32_t>(
            (uint64_t{lineBytes} * (shape.rows - 1) + uint64_t{words} * (split ? 4 : 8)) >> 3);
        trackLoad({tile.tmem, tmemWords, split ? 255u : 511u, start, static_cast<uint32_t>(shape.end()),
                   lineTexelsOf(tile), static_cast<uint32_t>(shape.rows), split, true});
        return;
    }
    const uint8_t* rdram = state->rdram;
    copyRows(tmem, tile, shape, lineBytes, {loadsByTMEM, replaying, split},
             [rdram](uint32_t src, uint8_t bytes[8]) { readGuestWord(rdram, src, bytes); });
}

void RDP::loadBlockOperation(const TileDescriptor& tile, const TextureImage& image, bool track) {
    const LoadShape shape = shapeOf(LoadOperationType::Block, tile, image);
    if (shape.empty() || !shape.inGuestMemory()) {
        return;
    }
    const bool split = isSplit(tile);
    const auto start = static_cast<uint32_t>(shape.start);
    const auto words = static_cast<uint32_t>(shape.count);
    if (track) {
        trackLoad({tile.tmem, (words * (split ? 4 : 8)) >> 3, split ? 255u : 511u, start, start + words * 8,
                   0, 0, split, true});
        return;
    }
    const uint32_t lineBytes = uint32_t{tile.line} * 8;
    const uint32_t half = split ? 2048 : 4096;
    uint32_t p = (uint32_t{tile.tmem} * 8) & (half - 8);
    uint32_t x = 0;
    uint32_t src = start;
    uint32_t accumulator = 0;
    uint8_t bytes[8];
    const WrittenWords written{loadsByTMEM, replaying, split};
    for (uint32_t word = 0; word < words; word++) {
        readGuestWord(state->rdram, src, bytes);
        storeUnit(tmem, split, p, x, bytes);
        written.note(p);
        // dxt is the row step in 1.11: each whole row passed moves to the next TMEM line.
        accumulator += tile.lrt;
        while (accumulator >= 2048) {
            p += lineBytes;
            accumulator -= 2048;
            x ^= 4;
        }
        p = (p + (split ? 4 : 8)) & (half - 1);
        src += 8;
    }
}

void RDP::loadTLUTOperation(const TileDescriptor& tile, const TextureImage& image, bool track) {
    const LoadShape shape = shapeOf(LoadOperationType::TLUT, tile, image);
    if (shape.empty() || !shape.inGuestMemory()) {
        return;
    }
    const bool split = isSplit(tile);
    const uint32_t stride = uint32_t{tile.line} * 32;
    const auto start = static_cast<uint32_t>(shape.start);
    const auto entries = static_cast<uint32_t>(shape.count);
    if (track) {
        // Entries occupy 8 TMEM bytes each (4 in each half for split tiles), so the framebuffer
        // bookkeeping counts 8 bytes of source per entry as well, and the TMEM words the replay
        // writes: one per entry.
        const auto end =
            static_cast<uint32_t>(shape.start + shape.rowBytes * (shape.rows - 1) + entries * 8ull);
        const auto tmemWords = static_cast<uint32_t>(
            (uint64_t{stride} * (shape.rows - 1) + uint64_t{entries} * (split ? 4 : 8)) >> 3);
        trackLoad({tile.tmem, tmemWords, split ? 255u : 511u, start, end, 0, 0, split, false});
        return;
    }
    // A palette entry fills a whole unit, four times over.
    const uint8_t* rdram = state->rdram;
    copyRows(tmem, tile, shape, stride, {loadsByTMEM, replaying, split},
             [rdram](uint32_t src, uint8_t bytes[8]) {
                 for (int i = 0; i < 8; i++) {
                     bytes[i] = guestByte(rdram, src + (i & 1));
                 }
             });
}

void RDP::replayLoad(const LoadOperation& load) {
    replaying = &load;
    switch (load.type) {
    case LoadOperationType::Tile:
        loadTileOperation(load.tile, load.texture, false);
        break;
    case LoadOperationType::Block:
        loadBlockOperation(load.tile, load.texture, false);
        break;
    case LoadOperationType::TLUT:
        loadTLUTOperation(load.tile, load.texture, false);
        break;
    }
    replaying = nullptr;
}

void RDP::trackLoad(const FramebufferLoad& load) {
    checkFramebufferSampling(load.start, load.end);
    state->framebufferManager.removeRegions(load.tmemWord, load.tmemWords, load.mask);
    trackFramebufferLoad(load);
}

void RDP::checkFramebufferSampling(uint32_t start, uint32_t end) {
    if (state->workload == nullptr) {
        return;
    }
    state->rsp->boundPendingTriangles();
    const FramebufferPair& pair = state->workload->fbPairs[state->workload->currentFramebufferPairIndex()];
    const FixedPointRect& drawn = pair.drawColorRect;
    if (drawn.isEmpty()) {
        return;
    }
    const auto meets = [start, end](uint32_t address, uint64_t rowBytes, const FixedPointRect& area) {
        const uint64_t first = address + rowBytes * static_cast<uint32_t>(std::max(0, area.top(false)));
        const uint64_t last = first + rowBytes * static_cast<uint32_t>(std::max(0, area.height(false, true)));
        return first < end && last > start;
    };
    if (meets(pair.colorAddress, (uint64_t{pair.colorWidth} << pair.colorSiz) >> 1, drawn)) {
        colorImageChanged = true;
        state->triangleStateChanged();
        state->flushDrawCall();
        state->submitFramebufferPair(FlushReason::SamplesColorImage);
        return;
    }
    if (pair.depthWrite != 0 && !pair.drawDepthRect.isEmpty() &&
        meets(pair.depthAddress, uint64_t{pair.colorWidth} * 2, pair.drawDepthRect)) {
        const FlushReason reason =
            colorImageChanged ? FlushReason::SamplesColorImage : FlushReason::SamplesDepthImage;
        depthImageChanged = true;
        state->triangleStateChanged();
        state->flushDrawCall();
        state->submitFramebufferPair(reason);
    }
}

void RDP::trackFramebufferLoad(const FramebufferLoad& load) {
    if (!state->emulatorConfig->copyWithGPU) {
        return;
    }
    state->framebufferManager.recordTextureLoad(load.start, load.end, load.tmemWord, load.tmemWords,
                                                load.mask, load.split, load.makeTile, load.lineTexels,
                                                load.rows, state->pendingOperations);
}

std::optional<FramebufferLoad> RDP::imageArea(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs,
                                              uint16_t lrt) const {
    if (lrs < uls || lrt < ult) {
        return std::nullopt;
    }
    const TileDescriptor& descriptor = tiles[tile & 7];
    const uint64_t rowBytes = rowBytesOf(textureImage);
    const uint32_t rows = (lrt >> 2) - (ult >> 2) + 1;
    const uint64_t start = textureImage.address +
                           ((static_cast<uint64_t>(uls >> 2) << (textureImage.siz & 3)) >> 1) +
                           rowBytes * (ult >> 2);
    const uint64_t end = start + rowBytes * (rows - 1) +
                         ((((lrs >> 2) - (uls >> 2)) >> (4 - (descriptor.siz & 3))) * 8ull) + 8;
    if (end > UINT32_MAX) {
        return std::nullopt;
    }
    const bool split = isSplit(descriptor);
    return FramebufferLoad{descriptor.tmem,
                           0,
                           split ? 255u : 511u,
                           static_cast<uint32_t>(start),
                           static_cast<uint32_t>(end),
                           lineTexelsOf(descriptor),
                           rows,
                           split,
                           true};
}

bool RDP::checkImageCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (!state->emulatorConfig->copyWithGPU) {
        return false;
    }
    const std::optional<FramebufferLoad> area = imageArea(tile, uls, ult, lrs, lrt);
    if (!area) {
        return false;
    }
    checkFramebufferSampling(area->start, area->end);
    FramebufferManager& manager = state->framebufferManager;
    const Framebuffer* framebuffer = manager.findMostRecentContaining(area->start, area->end);
    FramebufferTile framebufferTile{};
    return framebuffer != nullptr &&
           manager.makeFramebufferTile(*framebuffer, area->start, area->end, area->lineTexels, area->rows,
                                       framebufferTile);
}

bool RDP::checkImageReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                                uint8_t a, uint8_t b, uint16_t c, uint16_t d, uint64_t& hash) {
    // Without a loaded pack nothing can match: the image, which can be hundreds of megabytes, is
    // not read.
    if (!state->hasReplacementHash) {
        return false;
    }
    const std::optional<FramebufferLoad> area = imageArea(tile, uls, ult, lrs, lrt);
    if (!area || !state->rangeInRDRAM(area->start, area->end - area->start, "an image hash") ||
        !state->hashImageBytes(area->end - area->start)) {
        return false;
    }
    // The image's bytes as they lie in host memory, then the four parameters in little-endian order.
    const uint8_t parameters[6] = {a,
                                   b,
                                   static_cast<uint8_t>(c),
                                   static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(d),
                                   static_cast<uint8_t>(d >> 8)};
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    XXH3_64bits_update(stream, state->fromRDRAM(area->start), area->end - area->start);
    XXH3_64bits_update(stream, parameters, sizeof(parameters));
    hash = XXH3_64bits_digest(stream);
    XXH3_freeState(stream);
    return state->hasReplacementHash(hash);
}

RDP::TMEMRange RDP::paletteRange(uint8_t siz, uint8_t palette) {
    if (siz != 0) {
        return {2048, 2048};
    }
    // The sixteen palettes of 4-bit textures are 128 bytes apart; a 4-bit texture's hash takes in
    // 256 bytes from its palette, which for the last palettes would run past TMEM's end.
    const uint32_t offset = 2048 + uint32_t{palette & 15u} * 128;
    return {offset, std::min<uint32_t>(256, 4096 - offset)};
}

} // namespace Lumarc
