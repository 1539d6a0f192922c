// The sprite microcodes' own commands. Backgrounds come as records in guest memory; they are
// rebuilt into the texture loads and texture rectangles the console's microcode issues (one load
// and one rectangle per band of image lines that fits in TMEM), so that the RDP sees ordinary
// tiles, loads and rectangles. With the framebuffer fast path a whole background becomes one load
// and one rectangle when a texture pack replaces it or a framebuffer holds it.
#include "guest_access.hpp"
#include "lumarc/gbi_handlers.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cstring>

namespace Lumarc {
namespace {

uint32_t w0(const uint8_t* command) {
    return commandWord(command, 0);
}
uint32_t w1(const uint8_t* command) {
    return commandWord(command, 1);
}

int64_t s16(int64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

uint16_t u16(int64_t value) {
    return static_cast<uint16_t>(value);
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The first 28 bytes shared by both background records, the scaled one's further fields, and the
// copy's band height.
struct Background {
    uint16_t imageX, imageW;
    int16_t frameX;
    uint16_t frameW;
    uint16_t imageY, imageH;
    int16_t frameY;
    uint16_t frameH;
    uint32_t imageAddress;
    uint16_t imageLoad;
    uint8_t imageFmt, imageSiz;
    uint16_t imagePal, imageFlip;
    uint16_t scaleW, scaleH; // scaled background
    int32_t imageYorig;      // scaled background
    uint16_t bandHeight;     // background copy: offset 30
};

constexpr uint32_t scaled_background_bytes = 40;
constexpr uint32_t background_copy_bytes = 32;

// The record at the list's segmented address; false (reported) when it leaves guest memory.
bool readBackground(State& state, uint32_t segmented, uint32_t size, Background& bg) {
    const uint32_t address = state.rsp->fromSegmented(segmented);
    if (!state.rangeInRDRAM(address, size, "a background record")) {
        return false;
    }
    const uint8_t* rdram = state.rdram;
    const auto half = [&](uint32_t offset) { return guestHalf(rdram, address + offset); };
    const auto byte = [&](uint32_t offset) { return guestByte(rdram, address + offset); };
    bg.imageX = half(0);
    bg.imageW = half(2);
    bg.frameX = static_cast<int16_t>(half(4));
    bg.frameW = half(6);
    bg.imageY = half(8);
    bg.imageH = half(10);
    bg.frameY = static_cast<int16_t>(half(12));
    bg.frameH = half(14);
    bg.imageAddress = guestWord(rdram, address + 16);
    bg.imageLoad = half(20);
    bg.imageFmt = byte(22);
    bg.imageSiz = byte(23);
    bg.imagePal = half(24);
    bg.imageFlip = half(26);
    bg.scaleW = half(28);
    bg.bandHeight = bg.scaleH = half(30);
    bg.imageYorig =
        size >= scaled_background_bytes ? static_cast<int32_t>(guestWord(rdram, address + 32)) : 0;
    return true;
}

// Texture loads move 16-bit units, or 32-bit ones for 32-bit images.
uint8_t loadSizeOf(const Background& bg) {
    return bg.imageSiz == 3 ? 3 : 2;
}

// A tile's bounds in the image, as the tile-size and load commands take them.
struct ImageArea {
    uint16_t uls, ult, lrs, lrt;
};

// Tries the whole background as one rectangle: the image hash (which the replacement scope keeps
// also when nothing replaces it) stands for the tile's TMEM contents, hashed over the image area
// that the rectangle shows (`hashed`). Leaves the scope open when neither a texture pack nor a
// framebuffer serves the image; true when the rectangle was drawn.
template <typename Draw>
bool drawWholeImage(State& state, const Background& bg, const ImageArea& area, const ImageArea& hashed,
                    Draw draw) {
    RDP& rdp = *state.rdp;
    uint64_t hash = 0;
    const bool replaced =
        rdp.checkImageReplacement(7, hashed.uls, hashed.ult, hashed.lrs, hashed.lrt, bg.imageSiz, bg.imageFmt,
                                  bg.imageLoad, bg.imagePal, hash);
    const bool copied = !replaced && rdp.checkImageCopy(7, area.uls, area.ult, area.lrs, area.lrt);
    state.beginTileReplacement(hash);
    if (!replaced && !copied) {
        return false;
    }
    rdp.setTileReplacementHash(0, hash);
    draw();
    rdp.clearTileReplacementHash(0);
    state.endTileReplacement();
    return true;
}

// The banded drawing of a scaled background: its loads per band and the bookkeeping of where the
// next band's image lines start (bands that run past the image's bottom continue at its top).
class ScaledBackground {
public:
    ScaledBackground(State& state, const Background& bg) : state_(state), rdp_(*state.rdp), bg_(bg) {}

    void draw();

private:
    void setLoadTile(int64_t tmem) {
        rdp_.setTile(7, 0, loadSiz_, u16(lineWords_), u16(tmem), 0, 0, 0, 0, 0, 0, 0);
    }
    void load(int64_t address, int64_t lrs, int64_t lrt) {
        rdp_.setTextureImage(0, loadSiz_, u16(stride_ >> 1), static_cast<uint32_t>(address));
        rdp_.loadTile(7, 0, 0, u16(lrs), u16(bg_.imageSiz == 3 ? 0 : lrt));
    }
    // Moves past `lines` image lines that no rectangle shows.
    void skipLines(int64_t lines) {
        remaining_ -= lines;
        if (remaining_ < 1) {
            address_ = lineStart_ - remaining_ * stride_;
            remaining_ += imageLines_;
        } else {
            address_ += lines * stride_;
        }
    }
    void rectStrip(int64_t lines);

    State& state_;
    RDP& rdp_;
    const Background& bg_;
    uint8_t loadSiz_ = 2;
    int64_t lineWords_ = 0, stride_ = 0, xoff_ = 0, base_ = 0, lineStart_ = 0, address_ = 0;
    int64_t remaining_ = 0, imageLines_ = 0, bilerp_ = 0, wrap_ = 0;
};

void ScaledBackground::draw() {
    const Background& bg = bg_;
    const int64_t sw = bg.scaleW == 0 ? 1 : bg.scaleW, sh = bg.scaleH == 0 ? 1 : bg.scaleH;
    const bool flip = (bg.imageFlip & 1) != 0;
    const int64_t coverW = ((int64_t{bg.imageW} << 10) / sw - 1) & ~int64_t{3};
    const int64_t coverH = ((int64_t{bg.imageH} << 10) / sh - 1) & ~int64_t{3};
    const int64_t excessW = std::max<int64_t>(0, bg.frameW - coverW);
    const int64_t usedH = bg.frameH - std::max<int64_t>(0, bg.frameH - coverH);
    const int64_t x0 = s16(bg.frameX + (flip ? excessW : 0));

    const FixedPointRect& scissor = rdp_.scissor();
    const int64_t clipL = std::max<int64_t>(0, scissor.ulx - x0);
    const int64_t clipT = std::max<int64_t>(0, scissor.uly - bg.frameY);
    const int64_t clipR = std::max<int64_t>(0, s16(bg.frameW - excessW) + x0 - scissor.lrx);
    const int64_t clipB = std::max<int64_t>(0, s16(usedH) + bg.frameY - scissor.lry);
    const int64_t drawW = bg.frameW - excessW - clipL - clipR;
    const int64_t drawH = usedH - clipB - clipT;
    if (s16(drawW) < 1 || s16(drawH) < 1) {
        return;
    }

    const int64_t imgW5 = int64_t{bg.imageW} << 3, imgH5 = int64_t{bg.imageH} << 3;
    if ((state_.rsp->objRenderMode & 8) != 0) {
        const bool bilinearFilter = ((rdp_.otherModeH >> 12) & 3) == 2;
        bilerp_ = bilinearFilter || !state_.enhancementConfig->s2dexFixBilerpMismatch ? 1 : 0;
    }
    int64_t sx = bg.imageX + s16((s16(flip ? clipR : clipL) * sw) >> 7);
    int64_t sy = bg.imageY + s16((s16(clipT) * sh) >> 7);
    int64_t yorig = bg.imageYorig;
    // Unsigned 16-bit image coordinates wrap at the image's size.
    if (u16(imgW5) != 0) {
        while (u16(sx) >= u16(imgW5)) {
            sx -= imgW5;
            sy += 32;
            yorig += 32;
        }
    }
    if (u16(imgH5) != 0) {
        while (u16(sy) >= u16(imgH5)) {
            sy -= imgH5;
            yorig -= imgH5;
        }
    }
    const int64_t screenX0 = x0 + clipL, screenY0 = bg.frameY + clipT, screenX1 = screenX0 + drawW;
    const int64_t spanS = ((drawW * sw) & 0x7FFFFF) >> 7;
    const auto shifted = static_cast<uint32_t>(((static_cast<uint32_t>(drawW * sw) << 9) & 0xFFFF0000u) +
                                               static_cast<uint32_t>(bilerp_ << 21));
    wrap_ = imgW5 <= (static_cast<int32_t>(shifted) >> 16) + sx ? 1 : 0;

    const int64_t unit = 512 >> (bg.imageSiz & 3);
    int64_t lineWidth = 0x2800, tmemWords = 480;
    if (bg.imageSiz != 3) {
        lineWidth = std::min(imgW5, ((bg.frameW * sw) >> 7) + 32 * bilerp_);
        tmemWords = bg.imageFmt == 2 ? 256 : 512;
    }
    lineWords_ = (lineWidth + unit - 1) / unit + 1;
    const int64_t linesPerLoad = tmemWords / lineWords_ - bilerp_;
    const int64_t rowsPerLoad = (linesPerLoad << 20) / sh;
    // Wide and colour-indexed images can leave no whole line per load.
    if (rowsPerLoad < 1) {
        return;
    }
    const int64_t startRow = floorDiv((s16(sy) - yorig) * 32, sh) * 1024;
    const int64_t band = floorDiv(startRow, rowsPerLoad);
    const int64_t bandStart = band * rowsPerLoad;
    const int64_t within = startRow - (bandStart & ~int64_t{0x3FF});
    const int64_t imgRows = (within >> 10) * sh;
    const int64_t tFrac = (imgRows >> 5) & 31;
    const int64_t linesIn = s16(imgRows >> 10);

    imageLines_ = bg.imageH >> 2;
    int64_t line = s16(yorig >> 5) + s16(band) * s16(linesPerLoad) + linesIn;
    if (line < 0) {
        line += imageLines_;
    }
    if (line >= imageLines_) {
        line -= imageLines_;
    }
    base_ = state_.rsp->fromSegmentedUnmasked(bg.imageAddress);
    stride_ = (imgW5 / unit) << 3;
    xoff_ = (s16(sx) / unit) << 3;
    lineStart_ = base_ + u16(xoff_);
    address_ = line * stride_ + lineStart_;
    const int64_t sub = sx & (unit - 1);
    const int64_t s = flip ? -(spanS + sub) : sub;

    loadSiz_ = loadSizeOf(bg);
    setLoadTile(0);
    rdp_.setTile(0, bg.imageFmt, bg.imageSiz, u16(lineWords_), 0, static_cast<uint8_t>(bg.imagePal), 1, 1, 15,
                 15, 0, 0);
    const auto rectangle = [&](int64_t top, int64_t bottom, int64_t t) {
        rdp_.texRect(static_cast<int32_t>(screenX0), static_cast<int32_t>(top),
                     static_cast<int32_t>(screenX1), static_cast<int32_t>(bottom), 0, u16(s), u16(t), u16(sw),
                     u16(sh), false);
    };
    if (state_.enhancementConfig->s2dexFramebufferFastPath) {
        rdp_.setTextureImage(0, loadSiz_, u16(stride_ >> 1), static_cast<uint32_t>(address_));
        const uint16_t uls = u16(s), ult = u16(tFrac), lrs = u16(bg.imageW + s), lrt = u16(bg.imageH + tFrac);
        rdp_.setTileSize(0, uls, ult, lrs, lrt);
        const ImageArea area{uls, ult, lrs, lrt};
        const bool drawn = drawWholeImage(state_, bg, area, area, [&] {
            rdp_.loadTile(7, uls, ult, lrs, lrt);
            const int64_t top = screenY0 & ~int64_t{3};
            rectangle(top, top + drawH, tFrac);
        });
        if (drawn) {
            return;
        }
    }

    rdp_.setTileSize(0, 0, 0, 0, 0);
    remaining_ = imageLines_ - line;
    if (s16(drawH) > 3) {
        int64_t y = screenY0 >> 2;
        int64_t rowsLeft = drawH >> 2;
        int64_t accumulator = (bandStart & 0x3FF) + rowsPerLoad - within;
        bool first = true;
        // A band shorter than a row draws nothing and the next one begins lower; at most 1024 such
        // bands follow each other, unless the 16-bit row count never reaches 1 (a scale whose
        // rows per load are a multiple of 2^26), which ends the background.
        int64_t emptyBands = 0;
        while ((first || rowsLeft > 0) && emptyBands <= 1024 && state_.workLimitPassed() == nullptr) {
            const int64_t linesLeft = first ? linesPerLoad - linesIn : linesPerLoad;
            if (!first) {
                accumulator += rowsPerLoad;
            }
            int64_t rows = s16(accumulator >> 10);
            if (rows < 1) {
                skipLines(linesLeft);
                emptyBands++;
            } else {
                emptyBands = 0;
                const int64_t left = rowsLeft - rows;
                int64_t lines = linesLeft;
                if (left < 0) {
                    lines = std::min(linesPerLoad, floorDiv(left * sh, 1024) + linesLeft + 1);
                    rows = rowsLeft;
                }
                accumulator &= 0x3FF;
                rectStrip(lines);
                rectangle(y << 2, (y + rows) << 2, first ? tFrac : 0);
                y += rows;
                rowsLeft = left;
            }
            first = false;
        }
    }
}

void ScaledBackground::rectStrip(int64_t lines) {
    const int64_t need = lines + bilerp_, rem = remaining_, diff = rem - wrap_;
    const int64_t lrs = lineWords_ * 16 - 16;
    if (diff >= need) {
        load(address_, lrs, need * 4 - 1);
        address_ += lines * stride_;
        remaining_ -= lines;
        return;
    }
    // The band crosses the image's bottom: the lines from the image's top go behind its last ones.
    const auto segmentBase = [this](int64_t address) { return (address & 0xFFFFFF) | (base_ & 0xFF000000); };
    int64_t extra = need - rem;
    if (extra > 0) {
        int64_t top = base_ + xoff_, kept = rem;
        if (rem & 1) {
            top = segmentBase(top - stride_);
            extra += 1;
            kept = rem - 1;
        }
        setLoadTile(kept * lineWords_);
        load(top, lrs, extra * 4 - 1);
    }
    if (wrap_ == 1) {
        // The band's rows also cross the image's right edge: the part past it comes from the
        // start of the same lines.
        int64_t current = address_ + diff * stride_, start = base_, evenDiff = diff;
        if (diff & 1) {
            current -= stride_;
            start = segmentBase(base_ - stride_);
            evenDiff = diff - 1;
        }
        const int64_t columns = (stride_ - xoff_) >> 3;
        const int64_t lrt = (diff & 1) * 4 + 3;
        setLoadTile(lineWords_ * evenDiff + columns);
        load(start, (lineWords_ - columns) * 16 - 16, lrt);
        setLoadTile(lineWords_ * evenDiff);
        load(current, columns * 16 - 16, lrt);
    }
    setLoadTile(0);
    if (diff >= 1) {
        load(address_, lrs, diff * 4 - 1);
    }
    remaining_ -= lines;
    if (remaining_ < 1) {
        remaining_ = imageLines_ - (lines - rem);
        address_ = base_ + xoff_ + stride_ * s16(lines - rem);
    } else {
        address_ += lines * stride_;
    }
}

// The object record copied into the RSP's buffer: halves at XOR 2 as guest memory keeps them.
uint32_t objectWord(const uint8_t* record, uint32_t offset) {
    return guestWord(record, offset);
}
uint16_t objectHalf(const uint8_t* record, uint32_t offset) {
    return guestHalf(record, offset);
}

void loadObjectTexture(State& state, const uint8_t* record) {
    const uint32_t type = objectWord(record, 0), image = objectWord(record, 4);
    const uint16_t tmem = objectHalf(record, 8), tsize = objectHalf(record, 10),
                   tline = objectHalf(record, 12);
    const uint16_t sid = objectHalf(record, 14);
    const uint32_t flag = objectWord(record, 16), mask = objectWord(record, 20);
    RSP& rsp = *state.rsp;
    // Four status words exist (sid 0, 4, 8 and 12); a record naming another is ignored.
    const uint32_t slot = (sid >> 2) & 0x3F;
    if (slot >= std::size(rsp.objectTextureStatus)) {
        return;
    }
    uint32_t& status = rsp.objectTextureStatus[slot];
    if ((status & mask) == flag) {
        return; // already loaded
    }
    status = (flag & mask) | (status & ~mask);
    RDP& rdp = *state.rdp;
    rdp.setTextureImage(0, 2, static_cast<uint16_t>(tsize + 1), rsp.fromSegmentedUnmasked(image));
    const uint32_t f = (((tsize + 1u) & ((type >> 16) & 0xFF)) << 7) | tmem;
    const uint32_t e = ((type << 8) & 0xFF0000) | f;
    rdp.setTile(7, static_cast<uint8_t>(e >> 21), static_cast<uint8_t>((e >> 19) & 3),
                static_cast<uint16_t>((e >> 9) & 0x1FF), static_cast<uint16_t>(f & 0x1FF), 0, 0, 0, 0, 0, 0,
                0);
    const auto lrs = static_cast<uint16_t>(((tsize * 4u) & 0xFFF) | (tline >> 12));
    switch (type & 0x3F) {
    case 0x30:
        rdp.loadTLUT(7, 0, 0, lrs, 0);
        break;
    case 0x33:
        rdp.loadBlock(7, 0, 0, lrs, static_cast<uint16_t>(tline & 0xFFF));
        break;
    case 0x34:
        rdp.loadTile(7, 0, 0, lrs, static_cast<uint16_t>(tline & 0xFFF));
        break;
    default:
        break;
    }
}

// The sprite builds' texture rectangle needs its half commands behind it.
void texRectWithHalves(State& state, const uint8_t*& command, uint8_t halfOpcode) {
    if (state.commandsInRDRAM(command, 2) && (commandWord(command, 2) >> 24) == halfOpcode) {
        RDPCommands::texRect(state, command);
    }
}

// The bands of a background copy whose rectangles the scissor can show (a few more at its edges,
// for the rows a copy-mode rectangle adds); all of them under a scissor that was never set.
struct BandRange {
    uint32_t first, end;
};
BandRange visibleBands(const FixedPointRect& scissor, const Background& bg, int32_t right, uint32_t height,
                       uint32_t bands) {
    if (scissor.isNull()) {
        return {0, bands};
    }
    if (bg.frameX >= scissor.lrx || int64_t{right} + 4 <= scissor.ulx) {
        return {0, 0};
    }
    // Band i covers rows [frameY + h i, frameY + h i + h - 4], each a row of four quarter rows.
    const int64_t h = height;
    const int64_t first = std::max<int64_t>(0, floorDiv(int64_t{scissor.uly} - bg.frameY, h));
    const int64_t end = std::min<int64_t>(bands, floorDiv(int64_t{scissor.lry} - bg.frameY + h - 1, h));
    return first < end ? BandRange{static_cast<uint32_t>(first), static_cast<uint32_t>(end)}
                       : BandRange{0, 0};
}

} // namespace

namespace S2DEX {

void bg1Cycle(State& state, const uint8_t*& command) {
    Background bg;
    if (readBackground(state, w1(command), scaled_background_bytes, bg)) {
        ScaledBackground(state, bg).draw();
        state.endTileReplacement();
    }
}

void bgCopy(State& state, const uint8_t*& command) {
    Background bg;
    if (!readBackground(state, w1(command), background_copy_bytes, bg)) {
        return;
    }
    RSP& rsp = *state.rsp;
    RDP& rdp = *state.rdp;
    rsp.setTextureImage(bg.imageFmt, bg.imageSiz, static_cast<uint16_t>(bg.imageW >> 2),
                        rsp.fromSegmentedUnmasked(bg.imageAddress));
    static constexpr int lineShift[] = {2, 3, 4, 4};
    const auto line = static_cast<uint16_t>(bg.imageW >> lineShift[bg.imageSiz & 3]);
    const auto palette = static_cast<uint8_t>(bg.imagePal);
    for (uint8_t tile : {7, 0}) {
        rdp.setTile(tile, bg.imageFmt, bg.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    }
    const auto lrs = static_cast<uint16_t>(bg.imageW - 4);
    const int32_t right = bg.frameX + bg.frameW - 4;
    if (state.enhancementConfig->s2dexFramebufferFastPath) {
        const auto lrt = static_cast<uint16_t>(bg.imageH - 4);
        // The rectangle shows the image one texel a pixel from its top left corner: no more of it
        // than the frame holds.
        const ImageArea shown{0, 0, static_cast<uint16_t>(std::min(bg.imageW, bg.frameW) - 4),
                              static_cast<uint16_t>(std::min(bg.imageH, bg.frameH) - 4)};
        const bool drawn = drawWholeImage(state, bg, {0, 0, lrs, lrt}, shown, [&] {
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.texRect(bg.frameX, bg.frameY, right, bg.frameY + bg.frameH - 4, 0, 0, 0, 4096, 1024, false);
        });
        if (drawn) {
            return;
        }
    }
    // Whole bands only: image lines below the last whole band are not drawn. A band of no lines
    // (a height of 0, or 1 halved for a colour-indexed image) draws nothing.
    const uint32_t height = bg.imageFmt == 2 ? bg.bandHeight / 2u : bg.bandHeight;
    if (height != 0) {
        rdp.setTileSize(0, 0, 0, lrs, static_cast<uint16_t>(height - 4));
        const BandRange range = visibleBands(rdp.scissor(), bg, right, height, bg.imageH / height);
        for (uint32_t band = range.first; band < range.end && state.workLimitPassed() == nullptr; band++) {
            const uint32_t t0 = height * band;
            rdp.loadTile(7, 0, static_cast<uint16_t>(t0), lrs, static_cast<uint16_t>(t0 + height - 4));
            rdp.texRect(bg.frameX, static_cast<int32_t>(bg.frameY + t0), right,
                        static_cast<int32_t>(bg.frameY + t0 + height - 4), 0, 0, 0, 4096, 1024, false);
        }
    }
    state.endTileReplacement();
}

void objLoadTxtr(State& state, const uint8_t*& command) {
    const uint32_t length = (w0(command) & 0xFF) + 1;
    const uint32_t address = state.rsp->fromSegmented(w1(command)) & 0xFFFFF8;
    if (!state.rangeInRDRAM(address, length, "an object texture record")) {
        return;
    }
    uint8_t* buffer = state.rsp->objectScratch;
    std::memcpy(buffer, state.fromRDRAM(address), length);
    loadObjectTexture(state, buffer);
}

void objRenderMode(State& state, const uint8_t*& command) {
    state.rsp->setObjRenderMode(w1(command));
}

void moveWord(State& state, const uint8_t*& command) {
    if ((w0(command) & 0xFF) != 8) { // the sprite builds keep no fog
        F3D::moveWord(state, command);
    }
}

void texRect(State& state, const uint8_t*& command) {
    texRectWithHalves(state, command, 0xB4);
}

void reset(State& state) {
    state.rsp->setObjRenderMode(0);
}

} // namespace S2DEX

namespace S2DEX2 {

void moveWord(State& state, const uint8_t*& command) {
    if (((w0(command) >> 16) & 0xFF) != 8) {
        F3DEX2::moveWord(state, command);
    }
}

void texRect(State& state, const uint8_t*& command) {
    texRectWithHalves(state, command, 0xE1);
}

void reset(State& state) {
    RSP& rsp = *state.rsp;
    rsp.setObjRenderMode(0);
    std::fill(std::begin(rsp.objectScratch), std::end(rsp.objectScratch), 0);
    std::fill(std::begin(rsp.objectTextureStatus), std::end(rsp.objectTextureStatus), 0);
}

} // namespace S2DEX2

} // namespace Lumarc
