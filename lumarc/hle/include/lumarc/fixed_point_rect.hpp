// The RDP's screen rectangles in 10.2 fixed point, as draw calls, framebuffer pairs and scissors
// keep them.
#pragma once

#include <cstdint>

namespace Lumarc {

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
    void merge(const FixedPointRect& other);
    FixedPointRect intersection(const FixedPointRect& other) const;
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

} // namespace Lumarc
