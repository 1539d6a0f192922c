// The RDP's own primitives: fill and texture rectangles, which become two triangles stretched
// over a rectangle of the draw call, and raw triangles given in screen space. Every rectangle is a
// draw call of its own; both widen the areas the current framebuffer pair has drawn.
#include "lumarc/rdp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {
namespace {

// Bit 21 is the upper bit of the two-bit cycle type, so it is set for type 2 (copy) and type 3
// (fill) and clear for the one-cycle and two-cycle types.
bool copyOrFill(uint32_t otherModeH) {
    return (otherModeH & (1u << 21)) != 0;
}

bool copyMode(uint32_t otherModeH) {
    return ((otherModeH >> 20) & 3) == 2;
}

bool depthUpdate(uint32_t otherModeL) {
    return (otherModeL & 0x20) != 0;
}

// The two's-complement result of 32-bit arithmetic done in 64 bits.
int32_t wrap32(int64_t value) {
    // Going through uint32_t keeps the low 32 bits, so a sum of 0x80000000 comes out as INT32_MIN
    // instead of overflowing a signed addition.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The rectangle's corners moved by the alignment's offsets and anchored at its origins on an image
// `width` pixels wide.
FixedPointRect anchoredRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                            const ExtendedAlignment& align, int64_t width) {
    // An origin code is a fraction of the image width in 1/1024 steps, and the result is in
    // quarter pixels. On an image 320 wide, 0x400 gives 320 * 1024 >> 8 = 1280, the right edge,
    // and 0x200 gives 640, the middle. Codes from 0x800 up add nothing, which leaves the edge
    // where the command put it.
    const auto origin = [width](uint16_t code) -> int64_t { return code < 0x800 ? (width * code) >> 8 : 0; };
    return {wrap32(int64_t{ulx} + align.offsetLeft + origin(align.leftOrigin)),
            wrap32(int64_t{uly} + align.offsetTop),
            wrap32(int64_t{lrx} + align.offsetRight + origin(align.rightOrigin)),
            wrap32(int64_t{lry} + align.offsetBottom)};
}

// A rectangle's texture coordinate at n pixels from its start, in texels: s10.5 start, s5.10 step.
int32_t rectCoordinate(int32_t pixels, int16_t step, int16_t start) {
    // The result is in 1/32 texel, which callers scale by 0.03125. Three pixels at a step of 512
    // (half a texel) from 0 give 3 * 2048 >> 7 = 48, or 1.5 texels.
    return wrap32((int64_t{pixels} * (int64_t{step} * 4) + int64_t{start} * 128) >> 7);
}

// Screen coordinates in 10.2, saturated to 32 bits.
int32_t quarterPixels(double pixels) {
    // Fractions are cut towards zero, so 1.3 gives 5 and -1.3 gives -5. The input must not be NaN,
    // which passes through the clamp and has no integer value; drawTris skips such vertices first.
    return static_cast<int32_t>(std::clamp(std::trunc(pixels * 4.0), double{INT32_MIN}, double{INT32_MAX}));
}

} // namespace

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    fillRect(ulx, uly, lrx, lry, rectAlign);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& align) {
    // Crossed corners draw nothing; anchored, since an edge anchored at the right side of the image
    // carries a negative x.
    const FixedPointRect anchored = anchoredRect(ulx, uly, lrx, lry, align, colorImage.width);
    // This test has to come before the rounding below and in drawRect. An x range of 38 to 37 is
    // crossed, but would turn into 36 to 39 and be drawn.
    if (anchored.lrx < anchored.ulx || anchored.lry < anchored.uly) {
        return;
    }
    // Copy and fill cover whole pixels, so the lower right corner moves to the last quarter of its
    // pixel: 36 becomes 39. drawRect rounds the upper left corner down to match.
    if (copyOrFill(otherModeH)) {
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, align);
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, uint16_t s, uint16_t t,
                  uint16_t dsdx, uint16_t dtdy, bool flip) {
    texRect(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, uint16_t s, uint16_t t,
                  uint16_t dsdx, uint16_t dtdy, bool flip, const ExtendedAlignment& align) {
    selectTexture(tile, 1);
    if (copyMode(otherModeH)) {
        // Copy mode steps four texels per pixel in hardware; the draw call samples one.
        lrx |= 3;
        lry |= 3;
        // The step is signed, so the shift is done on int16_t: 4096 (four texels) becomes 1024
        // (one texel), and 0xF000, which is -4096, becomes -1024. The vertical step is left as it
        // is.
        dsdx = static_cast<uint16_t>(static_cast<int16_t>(dsdx) >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, align);
}

void RDP::selectTexture(uint8_t tile, uint8_t levels) {
    DrawCall& drawCall = state->drawCall;
    // An unchanged selection returns before the dirty mark, so a run of primitives with the same
    // tile and levels does not report a texture change.
    if (drawCall.textureOn == 1 && drawCall.textureTile == tile && drawCall.textureLevels == levels) {
        return;
    }
    drawCall.textureOn = 1;
    drawCall.textureTile = tile;
    drawCall.textureLevels = levels;
    state->setDirty(DrawAttribute::Texture);
}

// Gives the framebuffer pair to draw into, with a projection of this kind at its end, or null when
// there is no workload. Screen-space primitives use view-projection index 0. Pass ownDrawCall to
// flush even when the projection is already open.
FramebufferPair* RDP::primitivePair(ProjectionKind kind, bool ownDrawCall) {
    checkFramebufferPair();
    if (state->workload == nullptr) {
        return nullptr;
    }
    FramebufferPair& pair = state->workload->fbPairs[state->workload->currentFramebufferPairIndex()];
    const bool opensProjection = !pair.findLastProjection(0, kind);
    if (ownDrawCall || opensProjection) {
        state->flushDrawCall();
    }
    // The flush comes before the new projection is added, so triangles gathered so far stay under
    // the earlier one. The RSP must then check its triangle state again, because its own
    // projection is no longer the pair's last.
    if (opensProjection) {
        pair.addProjection(0, kind);
        state->triangleStateChanged();
    }
    return &pair;
}

void RDP::widenDrawnAreas(FramebufferPair& pair, const FixedPointRect& scissor,
                          const FixedPointRect& area) const {
    // Only the part inside the scissor counts as drawn, and the depth area grows only when the
    // mode writes depth.
    const FixedPointRect drawn = scissor.intersection(area);
    if (drawn.isNull()) {
        return;
    }
    pair.drawColorRect.merge(drawn);
    if (depthUpdate(otherModeL)) {
        pair.drawDepthRect.merge(drawn);
    }
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint16_t s, uint16_t t, uint16_t dsdx,
                   uint16_t dtdy, bool flip, const ExtendedAlignment& align) {
    if (copyOrFill(otherModeH)) {
        ulx &= ~3;
        uly &= ~3;
    }
    // Rounding comes before anchoring, so the offsets and the origin are added to whole-pixel
    // corners at full quarter-pixel precision.
    const FixedPointRect r = anchoredRect(ulx, uly, lrx, lry, align, colorImage.width);
    if (r.isEmpty()) {
        return;
    }
    // Every rectangle is a draw call of its own.
    FramebufferPair* pair = primitivePair(ProjectionKind::Rectangle, true);
    if (pair == nullptr) {
        return;
    }
    // A null scissor widens neither the pair's scissor area nor its drawn areas, but the rectangle
    // is still recorded below.
    const FixedPointRect& c = scissor();
    if (!c.isNull()) {
        pair->scissorRect.merge(c);
        widenDrawnAreas(*pair, c, r);
    }

    DrawCall& drawCall = state->drawCall;
    // The rectangle's fields are written between the check, which may flush the previous draw
    // call, and updateDrawCall, so they land in the new call and not the old one.
    const bool flushed = state->checkDrawCallFlush();
    drawCall.minModelMatrix = drawCall.maxModelMatrix = 0;
    drawCall.rect = r;
    drawCall.rectDsdx = static_cast<int16_t>(dsdx);
    drawCall.rectDtdy = static_cast<int16_t>(dtdy);
    drawCall.rectLeftOrigin = align.leftOrigin;
    drawCall.rectRightOrigin = align.rightOrigin;
    if (flushed) {
        state->updateDrawCall();
    }

    const auto s16 = static_cast<int16_t>(s), t16 = static_cast<int16_t>(t);
    const auto dsdx16 = static_cast<int16_t>(dsdx), dtdy16 = static_cast<int16_t>(dtdy);
    const int32_t widthPixels = r.width(true, true), heightPixels = r.height(true, true);
    // A flipped rectangle runs S down the screen and T across it, so each coordinate takes its
    // span from the other axis.
    const int32_t spanS = flip ? heightPixels : widthPixels, spanT = flip ? widthPixels : heightPixels;
    // A rectangle starting inside a pixel row samples its first row a step further down.
    const float bias = (r.uly & 3) != 0 ? static_cast<float>(dtdy16 >> 5) * 0.03125f : 0.0f;
    const auto sAt = [&](int32_t pixels) {
        return static_cast<float>(rectCoordinate(pixels, dsdx16, s16)) * 0.03125f;
    };
    const auto tAt = [&](int32_t pixels) {
        return static_cast<float>(rectCoordinate(pixels, dtdy16, t16)) * 0.03125f + bias;
    };
    const float s0 = static_cast<float>(s16) * 0.03125f, t0 = static_cast<float>(t16) * 0.03125f + bias;
    const float s1 = sAt(spanS), t1 = tAt(spanT);

    DrawData& data = state->workload->drawData;
    static constexpr float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    // The second row serves flipped rectangles: the upper right corner gets s0 and t1, since only
    // T changes along the top edge. The order matches the corner list above, two triangles of
    // three vertices.
    const float texcoords[2][6][2] = {
        {{s0, t0}, {s1, t0}, {s0, t1}, {s1, t1}, {s1, t0}, {s0, t1}},
        {{s0, t0}, {s0, t1}, {s1, t0}, {s1, t1}, {s0, t1}, {s1, t0}},
    };
    for (int v = 0; v < 6; v++) {
        data.rectPositions.insert(data.rectPositions.end(), {corners[v][0], corners[v][1], 0.0f, 1.0f});
        data.rectTexcoords.insert(data.rectTexcoords.end(), {texcoords[flip][v][0], texcoords[flip][v][1]});
        data.rectColors.insert(data.rectColors.end(), 4, 0.0f);
    }
    drawCall.triangleCount += 2;

    if (drawCall.tileCount == 0) {
        return;
    }
    // With the rectangle fully visible, the two end coordinates already bound what is sampled.
    if (c.isNull() || c.contains(r)) {
        extendTileBounds(s0, t0);
        extendTileBounds(s1, t1);
        return;
    }
    // Only the part inside the scissor is sampled.
    const FixedPointRect visible = c.intersection(r);
    if (visible.isNull()) {
        return;
    }
    // Offsets of the visible part are counted in pixels from the rectangle's own upper left
    // corner, where s and t start, and not from the scissor.
    const int32_t dl = visible.left(true) - r.left(true), dt = visible.top(true) - r.top(true);
    const int32_t dr = visible.right(true) - r.left(true), db = visible.bottom(true) - r.top(true);
    if (flip) {
        extendTileBounds(sAt(dt), tAt(dl));
        extendTileBounds(sAt(db), tAt(dr));
    } else {
        extendTileBounds(sAt(dl), tAt(dt));
        extendTileBounds(sAt(dr), tAt(db));
    }
}

void RDP::drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                   uint8_t tile, uint8_t levels) {
    // The command gives the highest level, so 0 means one level.
    selectTexture(tile, static_cast<uint8_t>(levels + 1));
    FramebufferPair* pair = primitivePair(ProjectionKind::Triangle, false);
    if (pair == nullptr) {
        return;
    }
    DrawCall& drawCall = state->drawCall;
    const bool flushed = state->checkDrawCallFlush();
    drawCall.minModelMatrix = drawCall.maxModelMatrix = 0;
    if (flushed) {
        state->updateDrawCall();
    }
    DrawData& data = state->workload->drawData;
    // The arrays must hold three vertices per triangle, with four position floats (x, y, z, w),
    // two texture coordinates and four colour floats each. The three columns grow together, so a
    // vertex has the same index in all of them.
    const size_t vertices = size_t{count} * 3;
    data.rectPositions.insert(data.rectPositions.end(), positions, positions + 4 * vertices);
    data.rectTexcoords.insert(data.rectTexcoords.end(), texcoords, texcoords + 2 * vertices);
    data.rectColors.insert(data.rectColors.end(), colors, colors + 4 * vertices);
    drawCall.triangleCount += count;

    const FixedPointRect& c = scissor();
    if (c.isNull()) {
        return;
    }
    pair->scissorRect.merge(c);
    FixedPointRect bounds;
    for (size_t v = 0; v < vertices; v++) {
        const double x = positions[4 * v], y = positions[4 * v + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue; // no place on the screen
        }
        // Each vertex covers its position up to the next whole pixel: x = 10.3 spans 41 to 44 in
        // quarter pixels.
        bounds.merge(
            {quarterPixels(x), quarterPixels(y), quarterPixels(std::ceil(x)), quarterPixels(std::ceil(y))});
    }
    widenDrawnAreas(*pair, c, bounds);
}

} // namespace Lumarc
