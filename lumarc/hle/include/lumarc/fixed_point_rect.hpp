// The RDP's screen rectangles in 10.2 fixed point, as draw calls, framebuffer pairs and scissors
// keep them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Lumarc {

// A finite value truncated toward zero and saturated to 32 bits: the value of
// int32_t(trunc(clamp(value, INT32_MIN, INT32_MAX))) without the rounding calls.
inline int32_t saturatedTrunc(double value) {
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// ceil(value) for a value below 2^23 in magnitude, without the rounding call.
inline int32_t smallCeil(float value) {
    const auto whole = static_cast<int32_t>(value);
    return whole + (static_cast<float>(whole) < value ? 1 : 0);
}

// saturatedTrunc(ceil(value) x scale) for a finite value and a scale of 1 or 4 (whole units or
// quarter units).
inline int32_t saturatedCeil(float value, int32_t scale) {
    // From 2^23 on every float is whole; below it the whole part and the scaled result fit.
    if (!(std::fabs(value) < 8388608.0f)) {
        return saturatedTrunc(static_cast<double>(value) * scale);
    }
    return smallCeil(value) * scale;
}

// A rectangle in the RDP's 10.2 fixed point (quarter pixels); lower-right exclusive.
struct FixedPointRect {
    int32_t ulx = INT32_MAX;
    int32_t uly = INT32_MAX;
    int32_t lrx = INT32_MIN;
    int32_t lry = INT32_MIN;

    bool operator==(const FixedPointRect&) const = default;

    void reset() { *this = FixedPointRect{}; }
    FixedPointRect resetEmpty() {
        reset();
        return *this;
    }
    bool isEmpty() const { return lrx <= ulx || lry <= uly; }
    bool isNull() const { return ulx > lrx || uly > lry; }
    void merge(const FixedPointRect& other) {
        ulx = std::min(ulx, other.ulx);
        uly = std::min(uly, other.uly);
        lrx = std::max(lrx, other.lrx);
        lry = std::max(lry, other.lry);
    }
    // The edges both rectangles bound, without the checks of `intersection`: empty whenever the
    // intersection is, though not always the reset value.
    FixedPointRect overlap(const FixedPointRect& other) const {
        return {std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                std::min(lry, other.lry)};
    }
    FixedPointRect intersection(const FixedPointRect& other) const {
        if (isNull() || other.isNull()) {
            return FixedPointRect{};
        }
        return overlap(other);
    }
    bool contains(const FixedPointRect& other) const;
    bool containsPoint(int32_t x, int32_t y) const;
    // Edges in whole pixels: (v + 3) >> 2 rounding up, v >> 2 otherwise.
    int32_t left(bool ceil) const { return pixels(ulx, ceil); }
    int32_t top(bool ceil) const { return pixels(uly, ceil); }
    int32_t right(bool ceil) const { return pixels(lrx, ceil); }
    int32_t bottom(bool ceil) const { return pixels(lry, ceil); }
    int32_t width(bool ceilLeft, bool ceilRight) const { return right(ceilRight) - left(ceilLeft); }
    int32_t height(bool ceilTop, bool ceilBottom) const { return bottom(ceilBottom) - top(ceilTop); }
    // Scaled to whole output pixels that cover the rectangle; a null rectangle stays null (the reset
    // value) and edges beyond the int32 range saturate.
    FixedPointRect scaled(float sx, float sy) const;

private:
    static int32_t pixels(int32_t value, bool ceil) {
        return ceil ? static_cast<int32_t>((static_cast<int64_t>(value) + 3) >> 2) : value >> 2;
    }
};
static_assert(sizeof(FixedPointRect) == 16);

// The bounds the point (x, y) gives in units of 1/scale (1: whole units, 4: quarter units): each
// coordinate truncated below and rounded up above, saturated to 32 bits; the reset value when
// either coordinate is not finite.
FixedPointRect saturatedPointBounds(float x, float y, int32_t scale);
// The same, with plain conversions within 2^22, where the scaled values stay exact and none
// saturates.
inline FixedPointRect pointBounds(float x, float y, int32_t scale) {
    constexpr float plain = 4194304.0f;
    if (std::fabs(x) < plain && std::fabs(y) < plain) [[likely]] {
        const auto factor = static_cast<float>(scale);
        return {static_cast<int32_t>(x * factor), static_cast<int32_t>(y * factor), smallCeil(x) * scale,
                smallCeil(y) * scale};
    }
    return saturatedPointBounds(x, y, scale);
}

// A point pair made ready for the bounds of many points at once: screen x and y, then texel s and
// t (lumarc/hle's triangle_bounds.hpp works them out). A pair whose two coordinates are finite is kept
// as it is in both `low` and `high`; one with a coordinate that is not keeps +inf in `low` and -inf
// in `high`, which widen nothing, as pointBounds gives such a point the reset value.
struct alignas(16) PointSpan {
    float low[4];
    float high[4];
};
static_assert(sizeof(PointSpan) == 32);

// What triangles drawn under one scissor add to their draw call's tiles and their framebuffer
// pair's areas, gathered until it is merged (lumarc/hle's triangle_bounds.hpp gathers and merges
// it): their lowest and highest texel coordinates, the union of the parts of their screen bounds
// within the scissor of those facing the viewer, and whether any faced it. The rectangles are kept
// as their edges with the lower-right ones flipped.
struct alignas(16) BoundsUnion {
    int32_t clip[4];     // the scissor
    int32_t clipKept[4]; // every lane set when the scissor is not null
    float clipEdges[4];  // the scissor's edges as floats
    float texelSpan[4];  // lowest s, lowest t, minus the highest s, minus the highest t
    int32_t drawn[4];
    int32_t clipEdgesExact; // whether each of clipEdges converts back to its edge
    int32_t anyDrawn;
};

} // namespace Lumarc
