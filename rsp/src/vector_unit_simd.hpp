// The vector unit's arithmetic on 128-bit SSE4.1 registers, one instruction for all eight lanes
// and no branch per lane.
//
// The accumulator stays in its three 16-bit slices; a 48-bit addition propagates the carries
// between slices with the majority rule on bit 15 (carry out of a + b = top bit of
// (a & b) | ((a | b) & ~sum)). Products come from the 16-bit high and low multiplies; a signed by
// unsigned product corrects the signed high half by the signed operand where the unsigned one
// has its top bit set. Element selectors are byte shuffles with masks built once.
#pragma once

#include "vector_state.hpp"

#include <array>
#include <smmintrin.h>

namespace rsp {

namespace simd_detail {

struct SelectorMasks {
    alignas(16) uint8_t bytes[16][16];
};

constexpr SelectorMasks make_selector_masks() {
    SelectorMasks masks{};
    for (int e = 0; e < 16; ++e) {
        for (int lane = 0; lane < vector_lanes; ++lane) {
            const int element = selected_element(e, lane);
            masks.bytes[e][2 * lane] = static_cast<uint8_t>(2 * element);
            masks.bytes[e][2 * lane + 1] = static_cast<uint8_t>(2 * element + 1);
        }
    }
    return masks;
}
inline constexpr SelectorMasks selector_masks = make_selector_masks();

// Shuffles that turn two pair-swapped host loads (the 32 bytes from a 16-byte boundary) into the
// 8 big-endian halfwords that start `offset` bytes (even) into them: first from the lower load,
// then from the upper one; 0x80 selects zero.
struct WindowMasks {
    alignas(16) uint8_t lower[8][16];
    alignas(16) uint8_t upper[8][16];
};

constexpr WindowMasks make_window_masks() {
    WindowMasks masks{};
    for (int half_offset = 0; half_offset < 8; ++half_offset) {
        for (int lane = 0; lane < vector_lanes; ++lane) {
            const int halfword = half_offset + lane; // big-endian halfword index in the 32 bytes
            const int host_halfword = halfword ^ 1;  // where the host keeps it
            const int in_register = host_halfword & 7;
            const bool from_upper = host_halfword >= 8;
            for (int b = 0; b < 2; ++b) {
                const uint8_t source = static_cast<uint8_t>(2 * in_register + b);
                masks.lower[half_offset][2 * lane + b] = from_upper ? 0x80 : source;
                masks.upper[half_offset][2 * lane + b] = from_upper ? source : 0x80;
            }
        }
    }
    return masks;
}
inline constexpr WindowMasks window_masks = make_window_masks();

inline __m128i load_mask(const uint8_t (&mask)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}
// Host word order to element order within each 32-bit word.
inline __m128i swap_halfword_pairs(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
}
// The top bit of each lane as a lane mask.
inline __m128i top_bit_mask(__m128i x) {
    return _mm_srai_epi16(x, 15);
}
inline __m128i carry_mask(__m128i a, __m128i b, __m128i sum) {
    return top_bit_mask(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(sum, _mm_or_si128(a, b))));
}
inline __m128i clamp_pairs(__m128i low16, __m128i high16) {
    return _mm_packs_epi32(_mm_unpacklo_epi16(low16, high16), _mm_unpackhi_epi16(low16, high16));
}

} // namespace simd_detail

class SimdVectorUnit : public VectorTransfers {
public:
    void vmulf(int vd, int vs, int vt, int e) {
        // 2 s t + 0x8000: the rounding bit carries into the middle slice where the doubled low
        // slice has its top bit set, and on into the high slice where the middle one was 0xFFFF.
        const Product p = doubled(signed_product(reg(vs), selected(vt, e)));
        const __m128i low_carry = simd_detail::top_bit_mask(p.low);
        const __m128i middle = _mm_sub_epi16(p.middle, low_carry);
        const __m128i middle_carry = _mm_and_si128(low_carry, _mm_cmpeq_epi16(p.middle, _mm_set1_epi16(-1)));
        finish_high(vd, Accumulator{_mm_sub_epi16(p.high, middle_carry), middle,
                                    _mm_xor_si128(p.low, _mm_set1_epi16(-0x8000))});
    }
    void vmacf(int vd, int vs, int vt, int e) {
        finish_high(vd, add(accumulator(), doubled(signed_product(reg(vs), selected(vt, e)))));
    }
    void vmudh(int vd, int vs, int vt, int e) {
        const Product p = shifted_up(signed_product(reg(vs), selected(vt, e)));
        finish_high(vd, Accumulator{p.high, p.middle, p.low});
    }
    void vmadh(int vd, int vs, int vt, int e) {
        finish_high(vd, add(accumulator(), shifted_up(signed_product(reg(vs), selected(vt, e)))));
    }
    void vmudm(int vd, int vs, int vt, int e) {
        const Product p = mixed_product(reg(vs), selected(vt, e));
        finish_high(vd, Accumulator{p.high, p.middle, p.low});
    }
    void vmadm(int vd, int vs, int vt, int e) {
        finish_high(vd, add(accumulator(), mixed_product(reg(vs), selected(vt, e))));
    }
    void vmudn(int vd, int vs, int vt, int e) {
        const Product p = mixed_product(selected(vt, e), reg(vs));
        finish_low(vd, Accumulator{p.high, p.middle, p.low});
    }
    void vmadn(int vd, int vs, int vt, int e) {
        finish_low(vd, add(accumulator(), mixed_product(selected(vt, e), reg(vs))));
    }
    void vmudl(int vd, int vs, int vt, int e) {
        const __m128i zero = _mm_setzero_si128();
        finish_low(vd, Accumulator{zero, zero, _mm_mulhi_epu16(reg(vs), selected(vt, e))});
    }

    // The chain's accumulator is (sum of s t) << 16 with a zero low slice: the sum is kept in
    // 32-bit lanes (wrapping as the 48-bit accumulator's upper 32 bits do), two terms at a time
    // with the pairwise multiply-add.
    void vmudh_chain(int vd, const ProductTerm* terms, int count) {
        __m128i sum_low = _mm_setzero_si128(), sum_high = _mm_setzero_si128();
        int k = 0;
        for (; k + 1 < count; k += 2) {
            const __m128i s0 = reg(terms[k].vs), t0 = selected(terms[k].vt, terms[k].e);
            const __m128i s1 = reg(terms[k + 1].vs), t1 = selected(terms[k + 1].vt, terms[k + 1].e);
            sum_low = _mm_add_epi32(sum_low,
                                    _mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), _mm_unpacklo_epi16(t0, t1)));
            sum_high = _mm_add_epi32(sum_high,
                                     _mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), _mm_unpackhi_epi16(t0, t1)));
        }
        if (k < count) {
            const __m128i s0 = reg(terms[k].vs), t0 = selected(terms[k].vt, terms[k].e);
            const __m128i zero = _mm_setzero_si128();
            sum_low = _mm_add_epi32(
                sum_low, _mm_madd_epi16(_mm_unpacklo_epi16(s0, zero), _mm_unpacklo_epi16(t0, zero)));
            sum_high = _mm_add_epi32(
                sum_high, _mm_madd_epi16(_mm_unpackhi_epi16(s0, zero), _mm_unpackhi_epi16(t0, zero)));
        }
        // Split the 32-bit sums into the high and middle slices.
        const __m128i middle = _mm_packus_epi32(_mm_and_si128(sum_low, _mm_set1_epi32(0xFFFF)),
                                                _mm_and_si128(sum_high, _mm_set1_epi32(0xFFFF)));
        const __m128i high = _mm_packs_epi32(_mm_srai_epi32(sum_low, 16), _mm_srai_epi32(sum_high, 16));
        keep(Accumulator{high, middle, _mm_setzero_si128()});
        store(v[vd], _mm_packs_epi32(sum_low, sum_high));
    }

    void vadd(int vd, int vs, int vt, int e) {
        if (no_carry()) {
            const __m128i s = reg(vs), t = selected(vt, e);
            store(acc_low, _mm_add_epi16(s, t));
            store(vco_not_equal, _mm_setzero_si128());
            store(v[vd], _mm_adds_epi16(s, t));
            return;
        }
        add_with_carry(vd, vs, vt, e, false);
    }
    void vsub(int vd, int vs, int vt, int e) { add_with_carry(vd, vs, vt, e, true); }
    void vaddc(int vd, int vs, int vt, int e) {
        const __m128i s = reg(vs);
        const __m128i t = selected(vt, e);
        const __m128i sum = _mm_add_epi16(s, t);
        store(vco_carry, simd_detail::carry_mask(s, t, sum));
        store(vco_not_equal, _mm_setzero_si128());
        store(acc_low, sum);
        store(v[vd], sum);
    }
    void vand(int vd, int vs, int vt, int e) {
        const __m128i result = _mm_and_si128(reg(vs), selected(vt, e));
        store(acc_low, result);
        store(v[vd], result);
    }
    void vxor(int vd, int vs, int vt, int e) {
        const __m128i result = _mm_xor_si128(reg(vs), selected(vt, e));
        store(acc_low, result);
        store(v[vd], result);
    }
    void vsar(int vd, AccumulatorSlice slice) {
        const uint16_t* source = slice == AccumulatorSlice::High     ? acc_high
                                 : slice == AccumulatorSlice::Middle ? acc_middle
                                                                     : acc_low;
        store(v[vd], load(source));
    }

    void interleave_low(int vd, int vs, int vt) { store(v[vd], _mm_unpacklo_epi16(reg(vs), reg(vt))); }
    void interleave_high(int vd, int vs, int vt) { store(v[vd], _mm_unpackhi_epi16(reg(vs), reg(vt))); }
    void even_elements(int vd, int vs, int vt) {
        const __m128i even = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        store(v[vd], _mm_unpacklo_epi64(_mm_shuffle_epi8(reg(vs), even), _mm_shuffle_epi8(reg(vt), even)));
    }

    // Transfers: whole-register moves where the bytes lie inside data memory, the element-wise
    // forms of VectorTransfers elsewhere.
    void load_quad(int vt, uint32_t address) {
        address &= dmem_mask;
        if ((address & 1) == 0 && (address & ~15u) + 32 <= dmem_size) {
            store(v[vt], window(address));
        } else {
            VectorTransfers::load_quad(vt, address);
        }
    }
    void store_quad(int vt, uint32_t address) {
        address &= dmem_mask;
        if ((address & 3) == 0 && address + 16 <= dmem_size) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem_bytes() + address),
                             simd_detail::swap_halfword_pairs(reg(vt)));
        } else {
            VectorTransfers::store_quad(vt, address);
        }
    }
    void load_double(int vt, int element, uint32_t address) {
        address &= dmem_mask;
        if ((address & 1) == 0 && (address & ~15u) + 32 <= dmem_size) {
            const __m128i loaded = window(address);
            const __m128i old = reg(vt);
            store(v[vt], element == 0 ? _mm_blend_epi16(old, loaded, 0x0F)
                                      : _mm_blend_epi16(old, _mm_slli_si128(loaded, 8), 0xF0));
        } else {
            VectorTransfers::load_double(vt, element, address);
        }
    }

private:
    struct Product {
        __m128i high, middle, low;
    };
    using Accumulator = Product;

    static __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, __m128i x) { _mm_store_si128(static_cast<__m128i*>(p), x); }
    __m128i reg(int r) const { return load(v[r]); }
    __m128i selected(int vt, int e) const {
        if (e < 2) { // the whole vector: one test per operation, not per lane
            return reg(vt);
        }
        return _mm_shuffle_epi8(reg(vt), simd_detail::load_mask(simd_detail::selector_masks.bytes[e]));
    }
    // The 8 big-endian halfwords at an even address whose 32-byte window lies inside data memory.
    static __m128i window(uint32_t address) {
        const uint8_t* base = dmem_bytes() + (address & ~15u);
        const int half_offset = static_cast<int>(address & 15) >> 1;
        const __m128i lower = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
        const __m128i upper = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16));
        return _mm_or_si128(
            _mm_shuffle_epi8(lower, simd_detail::load_mask(simd_detail::window_masks.lower[half_offset])),
            _mm_shuffle_epi8(upper, simd_detail::load_mask(simd_detail::window_masks.upper[half_offset])));
    }
    // Whether no lane holds a carry: then additions need not widen (one test per operation).
    bool no_carry() const {
        const __m128i carry = load(vco_carry);
        return _mm_testz_si128(carry, carry) != 0;
    }
    Accumulator accumulator() const { return Accumulator{load(acc_high), load(acc_middle), load(acc_low)}; }

    // s × t, both signed: a 32-bit product, sign-extended into the high slice.
    static Product signed_product(__m128i s, __m128i t) {
        const __m128i high = _mm_mulhi_epi16(s, t);
        return Product{simd_detail::top_bit_mask(high), high, _mm_mullo_epi16(s, t)};
    }
    // s signed × u unsigned.
    static Product mixed_product(__m128i s, __m128i u) {
        const __m128i high =
            _mm_add_epi16(_mm_mulhi_epi16(s, u), _mm_and_si128(s, simd_detail::top_bit_mask(u)));
        return Product{simd_detail::top_bit_mask(high), high, _mm_mullo_epi16(s, u)};
    }
    // 2 × a signed product (33 bits: the high slice stays the product's sign).
    static Product doubled(Product p) {
        return Product{p.high, _mm_or_si128(_mm_slli_epi16(p.middle, 1), _mm_srli_epi16(p.low, 15)),
                       _mm_slli_epi16(p.low, 1)};
    }
    // A signed product << 16.
    static Product shifted_up(Product p) { return Product{p.middle, p.low, _mm_setzero_si128()}; }

    static Accumulator add(Accumulator a, Product p) {
        const __m128i low = _mm_add_epi16(a.low, p.low);
        const __m128i low_carry = simd_detail::carry_mask(a.low, p.low, low);
        const __m128i middle = _mm_sub_epi16(_mm_add_epi16(a.middle, p.middle), low_carry);
        const __m128i middle_carry = simd_detail::carry_mask(a.middle, p.middle, middle);
        const __m128i high = _mm_sub_epi16(_mm_add_epi16(a.high, p.high), middle_carry);
        return Accumulator{high, middle, low};
    }
    void keep(Accumulator acc) {
        store(acc_high, acc.high);
        store(acc_middle, acc.middle);
        store(acc_low, acc.low);
    }
    // clamp16(acc >> 16).
    void finish_high(int vd, Accumulator acc) {
        keep(acc);
        store(v[vd], simd_detail::clamp_pairs(acc.middle, acc.high));
    }
    // The low slice when acc >> 16 fits in 16 bits, else 0 for a negative and 0xFFFF for a
    // positive accumulator.
    void finish_low(int vd, Accumulator acc) {
        keep(acc);
        const __m128i fits = _mm_cmpeq_epi16(acc.high, simd_detail::top_bit_mask(acc.middle));
        const __m128i overflow_value = _mm_xor_si128(simd_detail::top_bit_mask(acc.high), _mm_set1_epi16(-1));
        store(v[vd], _mm_blendv_epi8(overflow_value, acc.low, fits));
    }
    void add_with_carry(int vd, int vs, int vt, int e, bool subtract) {
        const __m128i s = reg(vs);
        const __m128i t = selected(vt, e);
        const __m128i carry = _mm_srli_epi16(load(vco_carry), 15);
        __m128i sums[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i s32 = _mm_cvtepi16_epi32(half ? _mm_srli_si128(s, 8) : s);
            const __m128i t32 = _mm_add_epi32(_mm_cvtepi16_epi32(half ? _mm_srli_si128(t, 8) : t),
                                              _mm_cvtepu16_epi32(half ? _mm_srli_si128(carry, 8) : carry));
            sums[half] = subtract ? _mm_sub_epi32(s32, t32) : _mm_add_epi32(s32, t32);
        }
        const __m128i wrapped =
            subtract ? _mm_sub_epi16(_mm_sub_epi16(s, t), carry) : _mm_add_epi16(_mm_add_epi16(s, t), carry);
        store(acc_low, wrapped);
        store(vco_carry, _mm_setzero_si128());
        store(vco_not_equal, _mm_setzero_si128());
        store(v[vd], _mm_packs_epi32(sums[0], sums[1]));
    }
};

} // namespace rsp
