/*
 * Holds the drawing state of the console's display processor: image addresses, tiles, colours,
 * combiner, scissor and mode bits. Setters store a converted value and mark the matching
 * DrawAttribute on the shared State, which does the drawing work. A changed colour or depth image
 * instead raises a flag, and startFramebufferPair later closes the pair in progress, opens the
 * next and lowers both flags. Values that can be pushed live in arrays sharing one `depths`
 * counter per stack; a setter writes the top entry, a push duplicates it and a pop exposes the one
 * below.
 */
#include "lumarc/rdp.hpp"

#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace Lumarc {
namespace {

// Each channel value over 255, divided once here: colour commands come thousands of times a frame
// and four divisions cost more than the rest of the setter.
constexpr std::array<float, 256> channel_fractions = [] {
    std::array<float, 256> fractions{};
    for (uint32_t i = 0; i < 256; i++) {
        fractions[i] = static_cast<float>(i) / 255.0f;
    }
    return fractions;
}();

// Unpacks red from the top byte down to alpha in the lowest: 0xFF800040 gives 1.0, 128/255 (about
// 0.502), 0.0 and 64/255 (about 0.251).
void colorOf(uint32_t rgba, float out[4]) {
    for (int i = 0; i < 4; i++) {
        out[i] = channel_fractions[(rgba >> (24 - 8 * i)) & 0xFF];
    }
}

// The upper bound wins when the bounds cross.
int32_t clampEdge(int64_t value, int32_t low, int32_t high) {
    // Applying max before min is what decides crossed bounds: 50 with low 100 and high 20 becomes
    // 100, then 20. std::clamp is undefined for such bounds. The 64-bit input lets callers add
    // offsets to 32-bit coordinates without overflow.
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, low), high));
}

// Which draw attribute each push/pop stack marks when popped.
constexpr DrawAttribute stackAttribute[] = {
    DrawAttribute::Combine,    DrawAttribute::EnvColor, DrawAttribute::PrimColor, DrawAttribute::PrimDepth,
    DrawAttribute::BlendColor, DrawAttribute::FogColor, DrawAttribute::FillColor, DrawAttribute::Scissor,
};
// Catches a stack added without an attribute, but not a wrong order: pop() indexes this table by
// StackIndex, so entries must follow that enumeration.
static_assert(std::size(stackAttribute) == RDP::StackCount);

} // namespace

RDP::RDP(State* state) : state(state) {
    for (ScissorEntry& entry : scissorStack) {
        entry = {FixedPointRect{}, 0};
    }
    // One length for each possible command byte, so a lookup needs no range check. Triangle
    // lengths depend on the id, 0x24 and 0x25 take two units, and the rest take one.
    for (uint32_t id = 0; id < 256; id++) {
        uint8_t length = 1;
        if (id >= 0x08 && id <= 0x0F) {
            length = static_cast<uint8_t>(rdpTriangleLength(static_cast<uint8_t>(id)));
        } else if (id == 0x24 || id == 0x25) {
            length = 2;
        }
        commandLengths[id] = length;
    }
    // A depth counts entries, so the top is at depth - 1. Starting at 1 gives every setter an
    // entry to write before any push.
    std::fill(std::begin(depths), std::end(depths), 1);
}

// Clears just the bottom entry of each stack. Entries above it may keep old values, because a push
// overwrites the new top before it can be read.
void RDP::reset() {
    std::fill(std::begin(depths), std::end(depths), 1);
    otherModeL = otherModeH = 0;
    combineStack[0][0] = combineStack[0][1] = 0;
    for (float* entry : {envColorStack[0], primColorStack[0], blendColorStack[0], fogColorStack[0]}) {
        std::fill(entry, entry + 4, 0.0f);
    }
    primLODStack[0][0] = primLODStack[0][1] = 0.0f;
    primDepthStack[0][0] = primDepthStack[0][1] = 0.0f;
    fillColorStack[0] = 0;
    scissorStack[0] = {{0, 0, 0x2000, 0x2000}, 0};
    std::fill(std::begin(convertK), std::end(convertK), 0);
    std::fill(std::begin(keyCenter), std::end(keyCenter), 0.0f);
    std::fill(std::begin(keyScale), std::end(keyScale), 0.0f);
    pendingCommandBytes = pendingCommandMissing = 0;
    resetExtended();
}

void RDP::resetExtended() {
    rectAlign = ExtendedAlignment{};
    scissorAlign = ExtendedAlignment{};
    // 0x800 is the lowest value that setScissor and applyOrigin treat as no origin; anything
    // smaller is scaled by the colour image's width.
    scissorLeftOrigin = scissorRightOrigin = 0x800;
    extendedFlags = 0;
}

// Keeps 31 address bits when the top bit is set and extended memory is on, otherwise 24. For
// example, 0x81234567 becomes 0x01234567 in the first case and 0x00234567 in the second.
uint32_t RDP::maskAddress(uint32_t address) const {
    if ((address & 0x80000000u) != 0 && state->rdramExtended) {
        return address & 0x7FFFFFFF;
    }
    return address & 0x00FFFFFF;
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const ColorImage image{maskAddress(address), fmt, siz, width};
    // The masked address is compared, so naming the same image through a different alias does not
    // split the framebuffer pair.
    if (image.address == colorImage.address && image.fmt == colorImage.fmt && image.siz == colorImage.siz &&
        image.width == colorImage.width) {
        return;
    }
    colorImage = image;
    colorImageChanged = true;
    state->triangleStateChanged();
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = maskAddress(address);
    if (masked != depthImageAddress) {
        depthImageAddress = masked;
        depthImageChanged = true;
        state->triangleStateChanged();
    }
}

// Marks the texture dirty without comparing. Loads copy this descriptor into their record, so a
// later change does not alter loads already recorded.
void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    textureImage = {maskAddress(address), fmt, siz, width};
    state->setDirty(DrawAttribute::Texture);
}

// The order matters: the pending draw call is flushed while the old pair is still current, the
// pair is submitted, and only then is a new one added. The flags are cleared last because the
// flush reason is read from them; if both are set, the colour image is the reason given.
void RDP::startFramebufferPair() {
    state->flushDrawCall();
    state->submitFramebufferPair(colorImageChanged ? FlushReason::ColorImageChanged
                                                   : FlushReason::DepthImageChanged);
    if (state->workload != nullptr) {
        state->workload->addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz,
                                            colorImage.width, depthImageAddress);
    }
    colorImageChanged = depthImageChanged = false;
    state->setDirty(DrawAttribute::FramebufferPairStart);
}

// Returns false, with `extents` untouched, for a missing workload, an index out of range or a pair
// that drew nothing. Otherwise it fills every field and looks up the framebuffers the pair used.
bool RDP::framebufferPairExtents(uint32_t pairIndex, FramebufferPairExtents& extents) {
    if (state->workload == nullptr || pairIndex >= state->workload->fbPairs.size()) {
        return false;
    }
    // Must come before the drawn rectangle is read, since triangles still pending may not be
    // counted in it yet.
    state->rsp->boundPendingTriangles();
    const FramebufferPair& pair = state->workload->fbPairs[pairIndex];
    const FixedPointRect& drawn = pair.drawColorRect;
    if (drawn.isEmpty()) {
        return false;
    }
    // A pair that drew a single row is as wide as what it drew.
    const auto widthOf = [&pair](const FixedPointRect& area) {
        const auto rows = area.bottom(true);
        return rows <= 1 ? static_cast<uint32_t>(std::clamp<int32_t>(area.right(true), 0, pair.colorWidth))
                         : uint32_t{pair.colorWidth};
    };
    FramebufferManager& manager = state->framebufferManager;
    // Counted from the image's first row rather than from where drawing began, because the
    // framebuffer starts at the image address. A negative bottom edge becomes 0.
    extents.height = static_cast<uint32_t>(std::max(0, drawn.bottom(true)));
    extents.width = widthOf(drawn);
    extents.depthWidth = 0;
    extents.color = &manager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, extents.height);
    extents.depth = nullptr;
    if (pair.depthRead != 0 || pair.depthWrite != 0) {
        if (!pair.drawDepthRect.isEmpty()) {
            extents.depthWidth = widthOf(pair.drawDepthRect);
        }
        // Depth has no size or width of its own: it is looked up as 16-bit texels (siz 2) with the
        // colour image's width. A pair that merely reads depth gets this framebuffer too, with
        // depthWidth left at 0.
        extents.depth = &manager.get(pair.depthAddress, 2, pair.colorWidth, extents.height);
        extents.depth->usedAsDepth = 1;
    }
    extents.top = drawn.top(false);
    extents.bottom = drawn.bottom(true);
    const bool depthDrawn = extents.depthWidth != 0;
    extents.depthTop = depthDrawn ? pair.drawDepthRect.top(false) : 0;
    extents.depthBottom = depthDrawn ? pair.drawDepthRect.bottom(true) : 0;
    return true;
}

void RDP::extendTileBounds(const FixedPointRect& texels) {
    if (state->workload != nullptr) {
        widenTileBounds(state->workload->drawData.drawCallTiles, state->drawCall, texels);
    }
}

// Leaves the tile's coordinates alone; those come from setTileSize or a load. The index wraps to
// the eight tiles, so 9 addresses tile 1.
void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    TileDescriptor& descriptor = tiles[tile & 7];
    // The register's fields are 3 and 2 bits wide, whatever a background record holds.
    descriptor.fmt = fmt & 7;
    descriptor.siz = siz & 3;
    descriptor.line = line;
    descriptor.tmem = tmem;
    descriptor.palette = palette;
    descriptor.cmt = cmt;
    descriptor.cms = cms;
    descriptor.maskt = maskt;
    descriptor.masks = masks;
    descriptor.shiftt = shiftt;
    descriptor.shifts = shifts;
    state->setDirty(DrawAttribute::Texture);
}

// Writes the same coordinates a load would, but records no load, so TMEM contents stay as they
// are.
void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileCoordinates(tile, uls, ult, lrs, lrt);
    state->setDirty(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(uint8_t tile, uint64_t hash) {
    tileReplacementHashes[tile & 7] = hash;
    state->setDirty(DrawAttribute::Texture);
}

void RDP::clearTileReplacementHash(uint8_t tile) {
    setTileReplacementHash(tile, 0);
}

// Skips the dirty mark when both words are unchanged, so repeating a mode does not disturb the
// draw call.
void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (otherModeH != high || otherModeL != low) {
        otherModeH = high;
        otherModeL = low;
        state->setDirty(DrawAttribute::OtherMode);
    }
}

void RDP::setCombine(uint64_t bits) {
    uint32_t* entry = combineStack[depths[Combine] - 1];
    // The low half goes first: 0x1111111122222222 is stored as 0x22222222, then 0x11111111.
    const auto first = static_cast<uint32_t>(bits);
    const auto second = static_cast<uint32_t>(bits >> 32);
    if (entry[0] != first || entry[1] != second) {
        entry[0] = first;
        entry[1] = second;
        state->setDirty(DrawAttribute::Combine);
    }
}

void RDP::setEnvColor(uint32_t rgba) {
    colorOf(rgba, envColorStack[depths[Env] - 1]);
    state->setDirty(DrawAttribute::EnvColor);
}

void RDP::setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba) {
    colorOf(rgba, primColorStack[depths[Prim] - 1]);
    // The factors are 1/256 and 1/32: a lodFrac of 128 gives 0.5 and 255 gives just under 1, while
    // a minLevel of 16 gives 0.5. Both sit at the colour's depth, so they are pushed and popped
    // with it.
    primLODStack[depths[Prim] - 1][0] = lodFrac * 0.00390625f;
    primLODStack[depths[Prim] - 1][1] = minLevel * 0.03125f;
    state->setDirty(DrawAttribute::PrimColor);
}

void RDP::setBlendColor(uint32_t rgba) {
    colorOf(rgba, blendColorStack[depths[Blend] - 1]);
    state->setDirty(DrawAttribute::BlendColor);
}

void RDP::setFogColor(uint32_t rgba) {
    colorOf(rgba, fogColorStack[depths[Fog] - 1]);
    state->setDirty(DrawAttribute::FogColor);
}

void RDP::setFillColor(uint32_t value) {
    // Kept as raw bits, unlike the other colours, which are split into four fractions.
    fillColorStack[depths[Fill] - 1] = value;
    state->setDirty(DrawAttribute::FillColor);
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    // Drops the top bit of z, so 0x7FFF maps to 1.0 and 0x8000 to 0.0. dz uses all 16 bits.
    primDepthStack[0][0] = static_cast<float>(z & 0x7FFF) * (1.0f / 32767.0f);
    primDepthStack[0][1] = static_cast<float>(dz) * (1.0f / 65535.0f);
    state->setDirty(DrawAttribute::PrimDepth);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    const int32_t values[] = {k0, k1, k2, k3, k4, k5};
    std::copy(std::begin(values), std::end(values), convertK);
    state->setDirty(DrawAttribute::ConvertK);
}

void RDP::setKeyR(uint32_t centerR, uint32_t scaleR, uint32_t) {
    // Red takes slot 0 and setKeyGB fills slots 1 and 2, so each command leaves the other's
    // channels intact.
    keyCenter[0] = static_cast<float>(centerR) / 255.0f;
    keyScale[0] = static_cast<float>(scaleR) / 255.0f;
    state->setDirty(DrawAttribute::KeyColor);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB, uint32_t) {
    keyCenter[1] = static_cast<float>(centerG) / 255.0f;
    keyCenter[2] = static_cast<float>(centerB) / 255.0f;
    keyScale[1] = static_cast<float>(scaleG) / 255.0f;
    keyScale[2] = static_cast<float>(scaleB) / 255.0f;
    state->setDirty(DrawAttribute::KeyColor);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    setScissor(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                     const ExtendedAlignment& align) {
    const auto originOffset = [this](uint16_t origin) -> int64_t {
        // Scales the origin by the image width in 1/256 steps: width 320 and origin 0x200 give
        // 163840 >> 8 = 640, which is column 160 in quarter pixels. The width is the one in force
        // now, so a later colour image does not move a stored scissor.
        return origin < 0x800 ? static_cast<uint32_t>(colorImage.width * uint32_t{origin}) >> 8 : 0;
    };
    FixedPointRect rect;
    rect.ulx =
        clampEdge(int64_t{ulx} + align.offsetLeft + originOffset(align.leftOrigin), align.minX, align.maxX);
    rect.uly = clampEdge(int64_t{uly} + align.offsetTop, align.minY, align.maxY);
    rect.lrx =
        clampEdge(int64_t{lrx} + align.offsetRight + originOffset(align.rightOrigin), align.minX, align.maxX);
    rect.lry = clampEdge(int64_t{lry} + align.offsetBottom, align.minY, align.maxY);
    scissorStack[depths[Scissor] - 1] = {rect, mode};
    scissorLeftOrigin = align.leftOrigin;
    scissorRightOrigin = align.rightOrigin;
    state->setDirty(DrawAttribute::Scissor);
}

void RDP::forceUpscale2D(uint8_t on) {
    extendedFlags = (extendedFlags & ~1u) | (on & 1u);
    state->setDirty(DrawAttribute::ExtendedFlags);
}

void RDP::forceTrueBilerp(uint8_t mode) {
    // The mode occupies bits 1 and 2, so mode 2 adds 4. Adding works like OR because those bits
    // were just cleared.
    extendedFlags = (extendedFlags & ~6u) + ((mode & 3u) << 1);
    state->setDirty(DrawAttribute::ExtendedFlags);
}

void RDP::forceScaleLOD(uint8_t on) {
    extendedFlags = (extendedFlags & ~8u) + (on & 1u) * 8;
    state->setDirty(DrawAttribute::ExtendedFlags);
}

// Raises the depth without filling the new top entry, so the caller must copy into it when this
// returns true. A full stack is left unchanged. Nothing is marked dirty, as the copied value
// equals the one in force.
bool RDP::push(StackIndex stack) {
    if (depths[stack] >= stack_size) {
        return false;
    }
    depths[stack]++;
    return true;
}

bool RDP::pop(StackIndex stack) {
    // The bottom entry can't be popped, which keeps `depth - 1` a valid index. A refused pop marks
    // nothing dirty.
    if (depths[stack] < 2) {
        return false;
    }
    depths[stack]--;
    state->setDirty(stackAttribute[stack]);
    return true;
}

namespace {

// Copies the entry in force one level up, after a push raised the depth.
template <typename Entry>
void copyUp(Entry* entries, int32_t depth) {
    // `depth` is the count after the push: at 2, entry 0 is copied to entry 1. Entry may itself be
    // an array, such as float[4], and sizeof then covers the whole row.
    std::memcpy(&entries[depth - 1], &entries[depth - 2], sizeof(Entry));
}

} // namespace

void RDP::pushCombine() {
    if (push(Combine)) {
        copyUp(combineStack, depths[Combine]);
    }
}
void RDP::popCombine() {
    pop(Combine);
}
void RDP::pushEnvColor() {
    if (push(Env)) {
        copyUp(envColorStack, depths[Env]);
    }
}
void RDP::popEnvColor() {
    pop(Env);
}
void RDP::pushPrimColor() {
    if (push(Prim)) {
        // Colour and LOD values share the Prim depth, so both must be copied; otherwise the new
        // top would pair the current colour with stale LOD values.
        copyUp(primColorStack, depths[Prim]);
        copyUp(primLODStack, depths[Prim]);
    }
}
void RDP::popPrimColor() {
    pop(Prim);
}
void RDP::pushBlendColor() {
    if (push(Blend)) {
        copyUp(blendColorStack, depths[Blend]);
    }
}
void RDP::popBlendColor() {
    pop(Blend);
}
void RDP::pushFogColor() {
    if (push(Fog)) {
        copyUp(fogColorStack, depths[Fog]);
    }
}
void RDP::popFogColor() {
    pop(Fog);
}
void RDP::pushFillColor() {
    if (push(Fill)) {
        copyUp(fillColorStack, depths[Fill]);
    }
}
void RDP::popFillColor() {
    pop(Fill);
}
void RDP::pushScissor() {
    if (push(Scissor)) {
        copyUp(scissorStack, depths[Scissor]);
    }
}
void RDP::popScissor() {
    pop(Scissor);
}

// Uses the same scaling as setScissor: with width 320 and origin 0x400, an x of -40 becomes -40 +
// 1280 = 1240. Origins above 0x7FF leave x unchanged.
int32_t RDP::applyOrigin(int32_t x, uint16_t origin) const {
    if (origin > 0x7FF) {
        return x;
    }
    return x + static_cast<int32_t>(static_cast<uint32_t>(colorImage.width * uint32_t{origin}) >> 8);
}

} // namespace Lumarc
