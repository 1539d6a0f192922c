// The vector unit's arithmetic on 128-bit SSE4.1 registers, one instruction for all eight lanes
// and no branch per lane.
//
// The operations exist twice over the same code: as pure functions on register values
// (namespace simd), which the microcode's hot loops compose so that vectors, accumulators and
// flags stay in host registers and unused accumulator slices are never computed, and as the
// members of SimdVectorUnit, which read and write the register file in memory.
//
// The accumulator stays in its three 16-bit slices; a 48-bit addition propagates the carries
// between slices with the majority rule on bit 15 (carry out of a + b = top bit of
// (a & b) | ((a | b) & ~sum)). Products come from the 16-bit high and low multiplies; a signed by
// unsigned product corrects the signed high half by the signed operand where the unsigned one
// has its top bit set. Element selectors are byte shuffles with masks built once.
#pragma once

#include "vector_state.hpp"

#include <smmintrin.h>

// The register-value operations are small and composed by the dozen in the hot loops: they are
// always inlined, so that their values stay in registers.
#define RSP_SIMD_INLINE [[gnu::always_inline]] inline

namespace rsp {

namespace simd {

namespace detail {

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

// Shuffles that gather big-endian halfwords from 16 host bytes loaded at a word boundary: for a
// start `a` bytes (0..3) past the boundary, halfword i of the result is the one at a + 2i. The
// four-element forms fill lanes 0..3 (`low`) or 4..7 (`high`) and zero the rest (0x80).
struct GatherMasks {
    alignas(16) uint8_t low[4][16];
    alignas(16) uint8_t high[4][16];
};

constexpr GatherMasks make_gather_masks() {
    GatherMasks masks{};
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < 16; ++i) {
            masks.low[a][i] = 0x80;
            masks.high[a][i] = 0x80;
        }
        for (int lane = 0; lane < 4; ++lane) {
            // The low host byte of a halfword is its second big-endian byte.
            const int first = a + 2 * lane;
            for (int b = 0; b < 2; ++b) {
                const uint8_t host = static_cast<uint8_t>((first + 1 - b) ^ 3);
                masks.low[a][2 * lane + b] = host;
                masks.high[a][8 + 2 * lane + b] = host;
            }
        }
    }
    return masks;
}
inline constexpr GatherMasks gather_masks = make_gather_masks();

RSP_SIMD_INLINE __m128i load_mask(const uint8_t (&mask)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}
// The top bit of each lane as a lane mask.
RSP_SIMD_INLINE __m128i top_bit_mask(__m128i x) {
    return _mm_srai_epi16(x, 15);
}
RSP_SIMD_INLINE __m128i carry_mask(__m128i a, __m128i b, __m128i sum) {
    return top_bit_mask(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(sum, _mm_or_si128(a, b))));
}

} // namespace detail

// Host word order to element order within each 32-bit word (and back).
RSP_SIMD_INLINE __m128i swap_halfword_pairs(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

// t' of the element selector e.
RSP_SIMD_INLINE __m128i select(__m128i t, int e) {
    if (e < 2) { // the whole vector: one test per operation, not per lane
        return t;
    }
    return _mm_shuffle_epi8(t, detail::load_mask(detail::selector_masks.bytes[e]));
}

// The 48-bit accumulator of eight lanes, or a product on its way into it.
struct Accumulator {
    __m128i high, middle, low;
};

// s × t, both signed: a 32-bit product, sign-extended into the high slice.
RSP_SIMD_INLINE Accumulator signed_product(__m128i s, __m128i t) {
    const __m128i high = _mm_mulhi_epi16(s, t);
    return Accumulator{detail::top_bit_mask(high), high, _mm_mullo_epi16(s, t)};
}
// s signed × u unsigned.
RSP_SIMD_INLINE Accumulator mixed_product(__m128i s, __m128i u) {
    const __m128i high = _mm_add_epi16(_mm_mulhi_epi16(s, u), _mm_and_si128(s, detail::top_bit_mask(u)));
    return Accumulator{detail::top_bit_mask(high), high, _mm_mullo_epi16(s, u)};
}
// 2 × a signed product (33 bits: the high slice stays the product's sign).
RSP_SIMD_INLINE Accumulator doubled(Accumulator p) {
    return Accumulator{p.high, _mm_or_si128(_mm_slli_epi16(p.middle, 1), _mm_srli_epi16(p.low, 15)),
                       _mm_slli_epi16(p.low, 1)};
}
// A signed product << 16.
RSP_SIMD_INLINE Accumulator shifted_up(Accumulator p) {
    return Accumulator{p.middle, p.low, _mm_setzero_si128()};
}
// a + b, wrapping at 48 bits.
RSP_SIMD_INLINE Accumulator add(Accumulator a, Accumulator b) {
    const __m128i low = _mm_add_epi16(a.low, b.low);
    const __m128i low_carry = detail::carry_mask(a.low, b.low, low);
    const __m128i middle = _mm_sub_epi16(_mm_add_epi16(a.middle, b.middle), low_carry);
    const __m128i middle_carry = detail::carry_mask(a.middle, b.middle, middle);
    const __m128i high = _mm_sub_epi16(_mm_add_epi16(a.high, b.high), middle_carry);
    return Accumulator{high, middle, low};
}

// The multiplications: the accumulator each leaves. Operands in instruction order (vs, t').
RSP_SIMD_INLINE Accumulator vmulf(__m128i s, __m128i t) {
    // 2 s t + 0x8000: the rounding bit carries into the middle slice where the doubled low
    // slice has its top bit set, and on into the high slice where the middle one was 0xFFFF.
    const Accumulator p = doubled(signed_product(s, t));
    const __m128i low_carry = detail::top_bit_mask(p.low);
    const __m128i middle = _mm_sub_epi16(p.middle, low_carry);
    const __m128i middle_carry = _mm_and_si128(low_carry, _mm_cmpeq_epi16(p.middle, _mm_set1_epi16(-1)));
    return Accumulator{_mm_sub_epi16(p.high, middle_carry), middle,
                       _mm_xor_si128(p.low, _mm_set1_epi16(-0x8000))};
}
RSP_SIMD_INLINE Accumulator vmacf(Accumulator acc, __m128i s, __m128i t) {
    return add(acc, doubled(signed_product(s, t)));
}
RSP_SIMD_INLINE Accumulator vmudh(__m128i s, __m128i t) {
    return shifted_up(signed_product(s, t));
}
RSP_SIMD_INLINE Accumulator vmadh(Accumulator acc, __m128i s, __m128i t) {
    return add(acc, shifted_up(signed_product(s, t)));
}
RSP_SIMD_INLINE Accumulator vmudm(__m128i s, __m128i t) {
    return mixed_product(s, t);
}
RSP_SIMD_INLINE Accumulator vmadm(Accumulator acc, __m128i s, __m128i t) {
    return add(acc, mixed_product(s, t));
}
RSP_SIMD_INLINE Accumulator vmudn(__m128i s, __m128i t) {
    return mixed_product(t, s);
}
RSP_SIMD_INLINE Accumulator vmadn(Accumulator acc, __m128i s, __m128i t) {
    return add(acc, mixed_product(t, s));
}
RSP_SIMD_INLINE Accumulator vmudl(__m128i s, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    return Accumulator{zero, zero, _mm_mulhi_epu16(s, t)};
}

// What VMULF, VMACF, VMUDH, VMADH, VMUDM and VMADM write: clamp16(acc >> 16).
RSP_SIMD_INLINE __m128i clamp_high(Accumulator acc) {
    return _mm_packs_epi32(_mm_unpacklo_epi16(acc.middle, acc.high),
                           _mm_unpackhi_epi16(acc.middle, acc.high));
}
// What VMUDN, VMADN and VMUDL write: the low slice when acc >> 16 fits in 16 bits, else 0 for a
// negative and 0xFFFF for a positive accumulator.
RSP_SIMD_INLINE __m128i saturated_low(Accumulator acc) {
    const __m128i fits = _mm_cmpeq_epi16(acc.high, detail::top_bit_mask(acc.middle));
    const __m128i overflow_value = _mm_xor_si128(detail::top_bit_mask(acc.high), _mm_set1_epi16(-1));
    return _mm_blendv_epi8(overflow_value, acc.low, fits);
}

// The results alone, where the accumulator is not needed afterwards.
// VMUDM: the product of a signed and an unsigned 16-bit value, shifted down by 16, always fits in
// 16 bits, so the clamp is the middle slice itself.
RSP_SIMD_INLINE __m128i vmudm_result(__m128i s, __m128i t) {
    return mixed_product(s, t).middle;
}
// VMULF: the rounding multiply-high is (2 s t + 0x8000) >> 16 and wraps to -32768 only for
// -32768 × -32768, the one product that saturates to 0x7FFF.
RSP_SIMD_INLINE __m128i vmulf_result(__m128i s, __m128i t) {
    const __m128i product = _mm_mulhrs_epi16(s, t);
    return _mm_xor_si128(product, _mm_cmpeq_epi16(product, _mm_set1_epi16(-0x8000)));
}

// VADD with every carry clear: the saturated sum (the low slice would be the wrapped one).
RSP_SIMD_INLINE __m128i add_saturated(__m128i s, __m128i t) {
    return _mm_adds_epi16(s, t);
}

// Data memory. Loads and stores take any address and wrap at 4096 as the element-wise
// transfers do; the fast forms cover every address whose bytes do not wrap.

namespace detail {

// The element-wise forms, for bytes that wrap at the end of data memory and for stores that are
// not word-aligned: out of the hot paths.
[[gnu::cold, gnu::noinline]] inline __m128i load_four_wrapping(uint32_t address, bool high) {
    alignas(16) uint16_t lanes[vector_lanes] = {};
    for (int i = 0; i < 4; ++i) {
        lanes[(high ? 4 : 0) + i] = read_u16(address + 2 * i);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}
[[gnu::cold, gnu::noinline]] inline void store_eight_wrapping(uint32_t address, __m128i x) {
    alignas(16) uint16_t lanes[vector_lanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
    for (int i = 0; i < vector_lanes; ++i) {
        write_u16(address + 2 * i, lanes[i]);
    }
}

} // namespace detail

// Four big-endian halfwords at `address` into lanes 0..3 (upper lanes zero), or with `high`
// into lanes 4..7 (lower lanes zero).
RSP_SIMD_INLINE __m128i load_four(uint32_t address, bool high) {
    address &= dmem_mask;
    const uint32_t base = address & ~3u;
    if (base + 16 > dmem_size) [[unlikely]] {
        return detail::load_four_wrapping(address, high);
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem_bytes() + base));
    const uint32_t a = address & 3;
    return _mm_shuffle_epi8(
        bytes, detail::load_mask(high ? detail::gather_masks.high[a] : detail::gather_masks.low[a]));
}

// The four halfwords at each of the eight addresses in the lanes of `addresses`, paired as the
// resampler multiplies them: pairs[m] holds those at address m in lanes 0..3 and those at
// address m + 4 in lanes 4..7. The addresses are held in data memory too: `address_of(k)` reads
// lane k from there. One test of all eight lanes picks the form without a test per address.
template <class AddressOf>
RSP_SIMD_INLINE void load_four_at_each(__m128i addresses, AddressOf address_of, __m128i (&pairs)[4]) {
    const __m128i bases = _mm_and_si128(addresses, _mm_set1_epi16(static_cast<int16_t>(dmem_mask & ~3u)));
    alignas(16) uint16_t address_at[vector_lanes];
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(bases, _mm_set1_epi16(dmem_size - 16))) != 0) [[unlikely]] {
        _mm_store_si128(reinterpret_cast<__m128i*>(address_at), addresses);
        for (int m = 0; m < 4; ++m) {
            pairs[m] = _mm_or_si128(load_four(address_at[m], false), load_four(address_at[m + 4], true));
        }
        return;
    }
    // Each address as a scalar load of what data memory holds, which costs less than taking it
    // out of its lane.
    const auto four_at = [&](int k, const uint8_t* masks) {
        const uint32_t address = address_of(k);
        return _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem_bytes() + (address & (dmem_mask & ~3u)))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(masks + 16 * (address & 3))));
    };
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        pairs[m] = _mm_or_si128(four_at(m, &detail::gather_masks.low[0][0]),
                                four_at(m + 4, &detail::gather_masks.high[0][0]));
    }
}

// Eight big-endian halfwords at `address`: one load where it is word-aligned, else two
// four-element loads.
RSP_SIMD_INLINE __m128i load_eight(uint32_t address) {
    address &= dmem_mask;
    if ((address & 3) == 0 && address + 16 <= dmem_size) [[likely]] {
        return swap_halfword_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem_bytes() + address)));
    }
    return _mm_or_si128(load_four(address, false), load_four(address + 8, true));
}
// The same at an address that is a multiple of 16: its 16 bytes never wrap.
RSP_SIMD_INLINE __m128i load_eight_at_block(uint32_t address) {
    return swap_halfword_pairs(
        _mm_load_si128(reinterpret_cast<const __m128i*>(dmem_bytes() + (address & dmem_mask & ~15u))));
}
RSP_SIMD_INLINE void store_eight_at_block(uint32_t address, __m128i x) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dmem_bytes() + (address & dmem_mask & ~15u)),
                    swap_halfword_pairs(x));
}
RSP_SIMD_INLINE void store_eight(uint32_t address, __m128i x) {
    address &= dmem_mask;
    if ((address & 3) != 0 || address + 16 > dmem_size) [[unlikely]] {
        return detail::store_eight_wrapping(address, x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem_bytes() + address), swap_halfword_pairs(x));
}

} // namespace simd

class SimdVectorUnit : public VectorTransfers {
public:
    void vmulf(int vd, int vs, int vt, int e) { finish_high(vd, simd::vmulf(reg(vs), selected(vt, e))); }
    void vmacf(int vd, int vs, int vt, int e) {
        finish_high(vd, simd::vmacf(accumulator(), reg(vs), selected(vt, e)));
    }
    void vmudh(int vd, int vs, int vt, int e) { finish_high(vd, simd::vmudh(reg(vs), selected(vt, e))); }
    void vmadh(int vd, int vs, int vt, int e) {
        finish_high(vd, simd::vmadh(accumulator(), reg(vs), selected(vt, e)));
    }
    void vmudm(int vd, int vs, int vt, int e) { finish_high(vd, simd::vmudm(reg(vs), selected(vt, e))); }
    void vmadm(int vd, int vs, int vt, int e) {
        finish_high(vd, simd::vmadm(accumulator(), reg(vs), selected(vt, e)));
    }
    void vmudn(int vd, int vs, int vt, int e) { finish_low(vd, simd::vmudn(reg(vs), selected(vt, e))); }
    void vmadn(int vd, int vs, int vt, int e) {
        finish_low(vd, simd::vmadn(accumulator(), reg(vs), selected(vt, e)));
    }
    void vmudl(int vd, int vs, int vt, int e) { finish_low(vd, simd::vmudl(reg(vs), selected(vt, e))); }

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
        keep(simd::Accumulator{high, middle, _mm_setzero_si128()});
        store(v[vd], _mm_packs_epi32(sum_low, sum_high));
    }

    void vadd(int vd, int vs, int vt, int e) {
        if (no_carry()) {
            const __m128i s = reg(vs), t = selected(vt, e);
            store(acc_low, _mm_add_epi16(s, t));
            store(vco_not_equal, _mm_setzero_si128());
            store(v[vd], simd::add_saturated(s, t));
            return;
        }
        add_with_carry(vd, vs, vt, e, false);
    }
    void vsub(int vd, int vs, int vt, int e) { add_with_carry(vd, vs, vt, e, true); }
    void vaddc(int vd, int vs, int vt, int e) {
        const __m128i s = reg(vs);
        const __m128i t = selected(vt, e);
        const __m128i sum = _mm_add_epi16(s, t);
        store(vco_carry, simd::detail::carry_mask(s, t, sum));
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

    // Transfers: whole-register moves.
    void load_quad(int vt, uint32_t address) { store(v[vt], simd::load_eight(address)); }
    void store_quad(int vt, uint32_t address) const { simd::store_eight(address, reg(vt)); }
    void load_double(int vt, int element, uint32_t address) {
        const __m128i loaded = simd::load_four(address, element != 0);
        store(v[vt],
              element == 0 ? _mm_blend_epi16(reg(vt), loaded, 0x0F) : _mm_blend_epi16(reg(vt), loaded, 0xF0));
    }

    // Whole registers and flags, for the hot loops that keep them in host registers meanwhile.
    __m128i reg(int r) const { return load(v[r]); }
    void set_reg(int r, __m128i x) { store(v[r], x); }
    // Whether no lane holds a carry: then additions need not widen (one test per operation).
    bool no_carry() const {
        const __m128i carry = load(vco_carry);
        return _mm_testz_si128(carry, carry) != 0;
    }

private:
    static __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, __m128i x) { _mm_store_si128(static_cast<__m128i*>(p), x); }
    __m128i selected(int vt, int e) const { return simd::select(reg(vt), e); }
    simd::Accumulator accumulator() const {
        return simd::Accumulator{load(acc_high), load(acc_middle), load(acc_low)};
    }
    void keep(simd::Accumulator acc) {
        store(acc_high, acc.high);
        store(acc_middle, acc.middle);
        store(acc_low, acc.low);
    }
    void finish_high(int vd, simd::Accumulator acc) {
        keep(acc);
        store(v[vd], simd::clamp_high(acc));
    }
    void finish_low(int vd, simd::Accumulator acc) {
        keep(acc);
        store(v[vd], simd::saturated_low(acc));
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
