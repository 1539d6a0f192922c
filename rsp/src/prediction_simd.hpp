// The prediction of eight samples from the two outputs before them and eight inputs (ADPCM
// residuals, pole-filter input), on SSE4.1 registers.
//
// The microcode forms S[i] = first[i] × P1 + second[i] × P2 + Σ_j columns[j][i] × x[j] with VMUDH
// and VMADH into the accumulator, reads S back modulo 2^32 (the high and middle slices) and
// writes clamp16((S × scale) >> 16) with VMUDN and VMADH. Here the ten weight vectors are
// interleaved in pairs once per predictor, so that each pair of terms is one pairwise
// multiply-add against a broadcast pair of inputs (P1 and P2 are elements 6 and 7, or 2 and 3,
// of a vector; x[2p] and x[2p + 1] are its 32-bit word p). The 32-bit lanes wrap exactly as S
// does.
#pragma once

#include "vector_unit_simd.hpp"

#include <cstdint>
#include <smmintrin.h>

namespace rsp::simd {

struct PairedPrediction {
    // Pair 0: first and second rows (against P1, P2); pair p = 1..4: columns 2p - 2 and 2p - 1.
    // `low` for output lanes 0..3, `high` for 4..7.
    __m128i low[5], high[5];
};

// From the two rows and the taps: column j holds `taps` from lane j + 1 on (taps[0] first),
// `diagonal` in lane j and zero below it.
RSP_SIMD_INLINE PairedPrediction pair_prediction(__m128i first, __m128i second, __m128i taps,
                                                 int16_t diagonal) {
    const __m128i d = _mm_set1_epi16(diagonal);
    const __m128i columns[8] = {
        _mm_blend_epi16(_mm_slli_si128(taps, 2), d, 0x01),
        _mm_blend_epi16(_mm_slli_si128(taps, 4), d, 0x02),
        _mm_blend_epi16(_mm_slli_si128(taps, 6), d, 0x04),
        _mm_blend_epi16(_mm_slli_si128(taps, 8), d, 0x08),
        _mm_blend_epi16(_mm_slli_si128(taps, 10), d, 0x10),
        _mm_blend_epi16(_mm_slli_si128(taps, 12), d, 0x20),
        _mm_blend_epi16(_mm_slli_si128(taps, 14), d, 0x40),
        _mm_blend_epi16(_mm_setzero_si128(), d, 0x80),
    };
    PairedPrediction paired;
    paired.low[0] = _mm_unpacklo_epi16(first, second);
    paired.high[0] = _mm_unpackhi_epi16(first, second);
    for (int p = 1; p < 5; ++p) {
        paired.low[p] = _mm_unpacklo_epi16(columns[2 * p - 2], columns[2 * p - 1]);
        paired.high[p] = _mm_unpackhi_epi16(columns[2 * p - 2], columns[2 * p - 1]);
    }
    return paired;
}

// P1 and P2 as elements 6 and 7 (`last_pair`) or 2 and 3 of a vector, in every 32-bit lane.
RSP_SIMD_INLINE __m128i last_pair(__m128i x) {
    return _mm_shuffle_epi32(x, 0xFF);
}
RSP_SIMD_INLINE __m128i middle_pair(__m128i x) {
    return _mm_shuffle_epi32(x, 0x55);
}

// clamp16((S × scale) >> 16) of the eight lanes; `scale` sign-extended in every 32-bit lane.
RSP_SIMD_INLINE __m128i predict(const PairedPrediction& m, __m128i previous_pair, __m128i inputs,
                                __m128i scale) {
    // The inputs' terms first: only the last addition waits for the previous outputs, which
    // the block before computes.
    const __m128i x01 = _mm_shuffle_epi32(inputs, 0x00), x23 = _mm_shuffle_epi32(inputs, 0x55);
    const __m128i x45 = _mm_shuffle_epi32(inputs, 0xAA), x67 = _mm_shuffle_epi32(inputs, 0xFF);
    __m128i low = _mm_add_epi32(_mm_madd_epi16(m.low[1], x01), _mm_madd_epi16(m.low[2], x23));
    __m128i high = _mm_add_epi32(_mm_madd_epi16(m.high[1], x01), _mm_madd_epi16(m.high[2], x23));
    low = _mm_add_epi32(low, _mm_add_epi32(_mm_madd_epi16(m.low[3], x45), _mm_madd_epi16(m.low[4], x67)));
    high = _mm_add_epi32(high, _mm_add_epi32(_mm_madd_epi16(m.high[3], x45), _mm_madd_epi16(m.high[4], x67)));
    low = _mm_add_epi32(low, _mm_madd_epi16(m.low[0], previous_pair));
    high = _mm_add_epi32(high, _mm_madd_epi16(m.high[0], previous_pair));
    // (S × scale) >> 16: bits 16..47 of the exact 64-bit products of the even and of the odd
    // lanes (|S × scale| < 2^46), which the two multiplies of signed 32-bit lanes give sooner than
    // 32-bit multiplies of the halves would.
    const auto scaled = [scale](__m128i s) {
        const __m128i even = _mm_srli_epi64(_mm_mul_epi32(s, scale), 16);
        const __m128i odd = _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(s, 32), scale), 16);
        return _mm_blend_epi16(even, odd, 0xCC);
    };
    return _mm_packs_epi32(scaled(low), scaled(high));
}

} // namespace rsp::simd
