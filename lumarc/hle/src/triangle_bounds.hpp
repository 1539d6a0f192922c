// Screen and texel bounds of triangles and the framebuffer areas they widen, with SSE2.
//
// A vertex keeps its screen and texel coordinates as floats (a PointSpan); a triangle takes the
// lowest and the highest of the three per coordinate and converts those once. Truncation, the
// ceiling and the saturation to 32 bits all keep order, so the bounds of the lowest and highest
// coordinates are the lowest and highest of the vertices' own bounds: the union of their
// pointBounds (screen in quarter units, texels in whole units), which the tests hold it to.
//
// Rectangles are merged and overlapped as vectors of their edges with the lower-right ones flipped
// (~v reverses order and cannot overflow): merging is then a per-lane minimum, overlapping a
// per-lane maximum, and the reset value (nothing) has every lane at INT32_MAX. What must not widen
// an area is swapped for that value, so nothing branches on the triangle's data.
#pragma once

#include "lumarc/draw_call.hpp"
#include "lumarc/fixed_point_rect.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <vector>

namespace Lumarc {

inline PointSpan pointSpan(float x, float y, float s, float t) {
    const __m128 v = _mm_setr_ps(x, y, s, t);
    // v - v is 0 for a finite value and NaN (unequal to everything) for infinities and NaN.
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps());
    const __m128 pairFinite = _mm_and_ps(finite, _mm_shuffle_ps(finite, finite, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 kept = _mm_and_ps(pairFinite, v);
    PointSpan span;
    _mm_store_ps(span.low, _mm_or_ps(kept, _mm_andnot_ps(pairFinite, _mm_set1_ps(INFINITY))));
    _mm_store_ps(span.high, _mm_or_ps(kept, _mm_andnot_ps(pairFinite, _mm_set1_ps(-INFINITY))));
    return span;
}

namespace point_span {

// Truncation to int32, saturated: the conversion gives INT32_MIN for every value out of range,
// which is right below the range; at 2^31 and above all its bits flip to INT32_MAX.
inline __m128i saturatedTrunc(__m128 v) {
    const __m128 over = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
    return _mm_xor_si128(_mm_cvttps_epi32(v), _mm_castps_si128(over));
}

// The ceiling of values that are not NaN: the truncation, one up where it fell below, below 2^23
// in magnitude; from 2^23 on (infinities too) every float is whole already.
inline __m128 ceil(__m128 v) {
    const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    const __m128 up = _mm_add_ps(whole, _mm_and_ps(_mm_cmplt_ps(whole, v), _mm_set1_ps(1.0f)));
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(8388608.0f));
    return _mm_or_ps(_mm_and_ps(small, up), _mm_andnot_ps(small, v));
}

// The edges of a rectangle, or of anything laid out as one (four int32: two lows, two highs).
inline __m128i loadRect(const void* rect) {
    return _mm_loadu_si128(static_cast<const __m128i*>(rect));
}

inline void storeRect(void* rect, __m128i edges) {
    _mm_storeu_si128(static_cast<__m128i*>(rect), edges);
}

inline __m128i flipped(__m128i edges) {
    return _mm_xor_si128(edges, _mm_setr_epi32(0, 0, -1, -1));
}

inline __m128i select(__m128i mask, __m128i chosen, __m128i other) {
    return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, other));
}

inline __m128i lowest(__m128i a, __m128i b) {
    return select(_mm_cmpgt_epi32(a, b), b, a);
}

inline __m128i highest(__m128i a, __m128i b) {
    return select(_mm_cmpgt_epi32(a, b), a, b);
}

// All lanes set where both lanes 0 and 1 of `mask` are, or where either is.
inline __m128i bothLow(__m128i mask) {
    return _mm_and_si128(_mm_shuffle_epi32(mask, _MM_SHUFFLE(0, 0, 0, 0)),
                         _mm_shuffle_epi32(mask, _MM_SHUFFLE(1, 1, 1, 1)));
}

inline __m128i eitherLow(__m128i mask) {
    return _mm_or_si128(_mm_shuffle_epi32(mask, _MM_SHUFFLE(0, 0, 0, 0)),
                        _mm_shuffle_epi32(mask, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Merges `extra` (flipped) into a rectangle in memory.
inline void merge(void* rect, __m128i extra) {
    storeRect(rect, flipped(lowest(flipped(loadRect(rect)), extra)));
}

} // namespace point_span

struct SpanBounds {
    FixedPointRect screen; // quarter units
    FixedPointRect texels; // whole units
};

inline SpanBounds spanBounds(const PointSpan& a, const PointSpan& b, const PointSpan& c) {
    const __m128 low = _mm_min_ps(_mm_min_ps(_mm_load_ps(a.low), _mm_load_ps(b.low)), _mm_load_ps(c.low));
    const __m128 high = _mm_max_ps(_mm_max_ps(_mm_load_ps(a.high), _mm_load_ps(b.high)), _mm_load_ps(c.high));
    const __m128 scale = _mm_setr_ps(4.0f, 4.0f, 1.0f, 1.0f);
    const __m128i lower = point_span::saturatedTrunc(_mm_mul_ps(low, scale));
    const __m128i upper = point_span::saturatedTrunc(_mm_mul_ps(point_span::ceil(high), scale));
    SpanBounds bounds;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&bounds.screen), _mm_unpacklo_epi64(lower, upper));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&bounds.texels), _mm_unpackhi_epi64(lower, upper));
    return bounds;
}

// RDP::widenTileBounds with each tile's bounds (minS, minT, maxS, maxT, laid out as a rectangle's
// edges) merged as one vector.
inline void widenTileEdges(std::vector<DrawCallTile>& tiles, const DrawCall& call,
                           const FixedPointRect& texels) {
    static_assert(offsetof(DrawCallTile, minT) == offsetof(DrawCallTile, minS) + 4 &&
                  offsetof(DrawCallTile, maxS) == offsetof(DrawCallTile, minS) + 8 &&
                  offsetof(DrawCallTile, maxT) == offsetof(DrawCallTile, minS) + 12);
    const __m128i extra = point_span::flipped(point_span::loadRect(&texels));
    const size_t end = std::min<size_t>(size_t{call.tileIndex} + call.tileCount, tiles.size());
    for (size_t i = call.tileIndex; i < end; i++) {
        point_span::merge(&tiles[i].minS, extra);
    }
}

// What a triangle adds to a framebuffer pair's areas: when `drawn` (it faces the viewer) and the
// scissor is not null, the scissor joins `scissorRect`, and the part of the screen bounds within
// the scissor, when not empty, joins `colorRect` and, with `depth`, `depthRect`.
inline void widenDrawnAreas(FixedPointRect& scissorRect, FixedPointRect& colorRect, FixedPointRect& depthRect,
                            const FixedPointRect& scissor, const FixedPointRect& screen, bool drawn,
                            bool depth) {
    using namespace point_span;
    const __m128i nothing = _mm_set1_epi32(INT32_MAX);
    const __m128i clip = loadRect(&scissor);
    // Lanes 0 and 1 of a rectangle's edges turned around: (lrx, lry) beside (ulx, uly).
    const auto across = [](__m128i edges) { return _mm_shuffle_epi32(edges, _MM_SHUFFLE(1, 0, 3, 2)); };
    const __m128i kept =
        _mm_andnot_si128(eitherLow(_mm_cmpgt_epi32(clip, across(clip))), _mm_set1_epi32(drawn ? -1 : 0));
    const __m128i inside = highest(flipped(clip), flipped(loadRect(&screen)));
    const __m128i edges = flipped(inside);
    const __m128i covered = _mm_and_si128(kept, bothLow(_mm_cmpgt_epi32(across(edges), edges)));
    merge(&scissorRect, select(kept, flipped(clip), nothing));
    const __m128i added = select(covered, inside, nothing);
    merge(&colorRect, added);
    merge(&depthRect, select(_mm_set1_epi32(depth ? -1 : 0), added, nothing));
}

} // namespace Lumarc
