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

// A BoundsUnion gathers what triangles drawn under one scissor add to their draw call's tiles and
// their framebuffer pair's areas; merging is a union, so merging the gathered union once is the
// same as merging each triangle's bounds in turn.
//
// The texel bounds are gathered as floats: the lowest s and t and the highest, negated so one
// minimum takes all four. Truncation, the ceiling and the saturation keep order, so converting
// the gathered values once gives the union of the converted ones. The part of the screen bounds
// within the scissor is taken before the conversion too, against the scissor's edges as floats,
// wherever those convert back to themselves (a scissor edge beyond 2^24 may not): the lowest of
// two values converted is then the conversion of the lowest, and likewise the highest.

// Nothing gathered yet, under the same scissor.
inline void clearBounds(BoundsUnion& batch) {
    _mm_store_ps(batch.texelSpan, _mm_set1_ps(INFINITY));
    point_span::storeRect(batch.drawn, _mm_set1_epi32(INT32_MAX));
    batch.anyDrawn = 0;
}

// Nothing gathered yet, under `scissor`.
inline void resetBounds(BoundsUnion& batch, const FixedPointRect& scissor) {
    using namespace point_span;
    const __m128i clip = loadRect(&scissor);
    // A null scissor has a lower-right edge above or left of its upper-left one.
    const __m128i null = eitherLow(_mm_cmpgt_epi32(clip, _mm_shuffle_epi32(clip, _MM_SHUFFLE(1, 0, 3, 2))));
    storeRect(batch.clip, flipped(clip));
    storeRect(batch.clipKept, _mm_andnot_si128(null, _mm_set1_epi32(-1)));
    const __m128 edges = _mm_cvtepi32_ps(clip);
    _mm_store_ps(batch.clipEdges, edges);
    batch.clipEdgesExact = _mm_movemask_epi8(_mm_cmpeq_epi32(saturatedTrunc(edges), clip)) == 0xFFFF ? 1 : 0;
    clearBounds(batch);
}

// One triangle, from its vertices' spans; `drawn` when it faces the viewer.
inline void addTriangleBounds(BoundsUnion& batch, const PointSpan& a, const PointSpan& b, const PointSpan& c,
                              bool drawn) {
    using namespace point_span;
    const __m128 low = _mm_min_ps(_mm_min_ps(_mm_load_ps(a.low), _mm_load_ps(b.low)), _mm_load_ps(c.low));
    const __m128 high = _mm_max_ps(_mm_max_ps(_mm_load_ps(a.high), _mm_load_ps(b.high)), _mm_load_ps(c.high));
    const __m128 texels =
        _mm_xor_ps(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 2, 3, 2)), _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f));
    _mm_store_ps(batch.texelSpan, _mm_min_ps(_mm_load_ps(batch.texelSpan), texels));
    // The screen bounds in quarter pixels, lowest x and y, highest x and y.
    const __m128 low4 = _mm_mul_ps(low, _mm_set1_ps(4.0f));
    const __m128 high4 = _mm_mul_ps(ceil(high), _mm_set1_ps(4.0f));
    __m128i inside;
    if (batch.clipEdgesExact != 0) [[likely]] {
        const __m128 clip = _mm_load_ps(batch.clipEdges);
        inside = saturatedTrunc(_mm_shuffle_ps(
            _mm_max_ps(low4, clip), _mm_min_ps(_mm_movelh_ps(high4, high4), clip), _MM_SHUFFLE(3, 2, 1, 0)));
    } else {
        const SpanBounds bounds = spanBounds(a, b, c);
        inside = flipped(highest(loadRect(batch.clip), flipped(loadRect(&bounds.screen))));
    }
    const __m128i across = _mm_shuffle_epi32(inside, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i covered =
        _mm_and_si128(_mm_and_si128(loadRect(batch.clipKept), _mm_set1_epi32(drawn ? -1 : 0)),
                      bothLow(_mm_cmpgt_epi32(across, inside)));
    storeRect(batch.drawn,
              lowest(loadRect(batch.drawn), select(covered, flipped(inside), _mm_set1_epi32(INT32_MAX))));
    batch.anyDrawn |= drawn ? 1 : 0;
}

// RDP::widenTileBounds with the union of the texel bounds, each tile's bounds (minS, minT, maxS,
// maxT, laid out as a rectangle's edges) merged as one vector.
inline void widenTileEdges(std::vector<DrawCallTile>& tiles, uint32_t firstTile, uint32_t tileCount,
                           const BoundsUnion& batch) {
    static_assert(offsetof(DrawCallTile, minT) == offsetof(DrawCallTile, minS) + 4 &&
                  offsetof(DrawCallTile, maxS) == offsetof(DrawCallTile, minS) + 8 &&
                  offsetof(DrawCallTile, maxT) == offsetof(DrawCallTile, minS) + 12);
    using namespace point_span;
    const __m128 span = _mm_load_ps(batch.texelSpan);
    // The lowest as they are, the highest turned back and up.
    const __m128 edges =
        _mm_shuffle_ps(span, ceil(_mm_xor_ps(span, _mm_set1_ps(-0.0f))), _MM_SHUFFLE(3, 2, 1, 0));
    const __m128i texels = flipped(saturatedTrunc(edges));
    const size_t end = std::min<size_t>(size_t{firstTile} + tileCount, tiles.size());
    for (size_t i = firstTile; i < end; i++) {
        merge(&tiles[i].minS, texels);
    }
}

// What the triangles add to a pair's areas: when any was drawn and the scissor is not null, the
// scissor joins `scissorRect`; the parts of their screen bounds within the scissor that are not
// empty, of those drawn, join `colorRect` and, with `depth`, `depthRect`.
inline void widenDrawnAreas(FixedPointRect& scissorRect, FixedPointRect& colorRect, FixedPointRect& depthRect,
                            const BoundsUnion& batch, bool depth) {
    using namespace point_span;
    const __m128i nothing = _mm_set1_epi32(INT32_MAX);
    const __m128i drawn = loadRect(batch.drawn);
    const __m128i kept =
        _mm_and_si128(loadRect(batch.clipKept), _mm_set1_epi32(batch.anyDrawn != 0 ? -1 : 0));
    merge(&scissorRect, select(kept, loadRect(batch.clip), nothing));
    merge(&colorRect, drawn);
    merge(&depthRect, select(_mm_set1_epi32(depth ? -1 : 0), drawn, nothing));
}

} // namespace Lumarc
