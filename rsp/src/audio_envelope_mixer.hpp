// The audio microcode's envelope mixer: its two set-up commands and the mixer of dry and wet
// outputs, with the loop on host registers for the SSE4.1 build.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::envelope_setup_1(uint32_t w0, uint32_t w1) {
    const uint32_t wet = ((w0 >> 16) & 0xFF) << 8;
    vu_.clear_vector(1);
    vu_.mtc2(1, 4, wet);
    vu_.mtc2(1, 5, wet + (w0 & 0xFFFF));
    envelope_steps_ = {w0 & 0xFFFF, w1 >> 16, w1 & 0xFFFF};
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::envelope_setup_2(uint32_t w1) {
    vu_.mtc2(1, 0, w1 >> 16);
    vu_.mtc2(1, 1, (w1 >> 16) + envelope_steps_[1]);
    vu_.mtc2(1, 2, w1 & 0xFFFF);
    vu_.mtc2(1, 3, (w1 & 0xFFFF) + envelope_steps_[2]);
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::envelope_mixer(uint32_t w0, uint32_t w1) {
    const uint32_t in = (w0 >> 12) & 0xFF0;
    const uint32_t n = (w0 >> 8) & 0xFF;
    const bool swap_wet = (w0 & 4) != 0;
    const uint32_t dry_left = (w1 >> 20) & 0xFF0;
    const uint32_t dry_right = (w1 >> 12) & 0xFF0;
    const uint32_t wet_left = (w1 >> 4) & 0xFF0;
    const uint32_t wet_right = (w1 & 0xFF) << 4;
    const uint32_t steps[vector_lanes] = {envelope_steps_[1],
                                          envelope_steps_[1],
                                          envelope_steps_[2],
                                          envelope_steps_[2],
                                          envelope_steps_[0],
                                          envelope_steps_[0],
                                          0,
                                          0};
    for (int i = 0; i < vector_lanes; ++i) {
        vu_.mtc2(4, i, 2 * steps[i]);
    }
    vu_.mtc2(5, 0, read_u16(audio_layout::envelope_signs + (w0 & 2)));
    vu_.mtc2(5, 1, read_u16(audio_layout::envelope_signs + 2 * (w0 & 1)));
    vu_.clear_vector(0);

    // Lane broadcasts of v1 (gains) and v5 (sign words).
    constexpr int dry_left_a = 8 + 0, dry_left_b = 8 + 1, dry_right_a = 8 + 2, dry_right_b = 8 + 3;
    constexpr int wet_a = 8 + 4, wet_b = 8 + 5, sign_left = 8 + 0, sign_right = 8 + 1;
    const uint32_t iterations = audio_detail::blocks_at_least_one(n, 16);
    // The loop on host registers starts from clear carries, as every command leaves them (the
    // add-mix's VADD clears what its VADDC set); were one left, the first addition would
    // have to add it, as the loop below does.
    if constexpr (register_loops) {
        if (vu_.no_carry()) {
            const EnvelopeOutputs outputs{dry_left, dry_right, wet_left, wet_right, swap_wet};
            return envelope_iterations_in_registers(in, outputs, iterations);
        }
    }
    for (uint32_t k = 0; k < iterations; ++k) {
        const uint32_t offset = 32 * k;
        vu_.load_quad(6, in + offset);
        vu_.load_quad(7, in + offset + 16);
        vu_.vmudm(8, 6, 1, dry_left_a);
        vu_.vmudm(9, 6, 1, dry_right_a);
        vu_.vmudm(10, 7, 1, dry_left_b);
        vu_.vmudm(11, 7, 1, dry_right_b);
        vu_.vxor(8, 8, 5, sign_left);
        vu_.vxor(10, 10, 5, sign_left);
        vu_.vxor(9, 9, 5, sign_right);
        vu_.vxor(11, 11, 5, sign_right);
        accumulate_into(dry_left + offset, 8);
        accumulate_into(dry_left + offset + 16, 10);
        accumulate_into(dry_right + offset, 9);
        accumulate_into(dry_right + offset + 16, 11);
        vu_.vmudm(13, 8, 1, wet_a);
        vu_.vmudm(14, 9, 1, wet_a);
        vu_.vmudm(15, 10, 1, wet_b);
        vu_.vmudm(16, 11, 1, wet_b);
        accumulate_into(wet_left + offset, swap_wet ? 14 : 13);
        accumulate_into(wet_left + offset + 16, swap_wet ? 16 : 15);
        accumulate_into(wet_right + offset, swap_wet ? 13 : 14);
        accumulate_into(wet_right + offset + 16, swap_wet ? 15 : 16);
        vu_.vaddc(1, 1, 4, 0);
        vu_.vadd(0, 0, 0, 0);
    }
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::envelope_iterations_in_registers(uint32_t in,
                                                                         const EnvelopeOutputs& to,
                                                                         uint32_t iterations) {
    using namespace simd;
    __m128i gains = vu_.reg(1), carries = vu_.reg(0);
    const __m128i steps = vu_.reg(4), signs = vu_.reg(5);
    const __m128i sign_left = select(signs, 8 + 0), sign_right = select(signs, 8 + 1);
    // Every buffer address of the mixer is a multiple of 16.
    const auto accumulate = [](uint32_t address, __m128i x) {
        store_eight_at_block(address, add_saturated(load_eight_at_block(address), x));
    };
    for (uint32_t k = 0; k < iterations; ++k) {
        const uint32_t offset = 32 * k;
        const __m128i a = load_eight_at_block(in + offset), b = load_eight_at_block(in + offset + 16);
        const __m128i left_a = _mm_xor_si128(vmudm_result(a, select(gains, 8 + 0)), sign_left);
        const __m128i right_a = _mm_xor_si128(vmudm_result(a, select(gains, 8 + 2)), sign_right);
        const __m128i left_b = _mm_xor_si128(vmudm_result(b, select(gains, 8 + 1)), sign_left);
        const __m128i right_b = _mm_xor_si128(vmudm_result(b, select(gains, 8 + 3)), sign_right);
        accumulate(to.dry_left + offset, left_a);
        accumulate(to.dry_left + offset + 16, left_b);
        accumulate(to.dry_right + offset, right_a);
        accumulate(to.dry_right + offset + 16, right_b);
        const __m128i wet_a = select(gains, 8 + 4), wet_b = select(gains, 8 + 5);
        __m128i wet[2][2] = {{vmudm_result(left_a, wet_a), vmudm_result(left_b, wet_b)},
                             {vmudm_result(right_a, wet_a), vmudm_result(right_b, wet_b)}};
        if (to.swap_wet) {
            std::swap(wet[0], wet[1]);
        }
        // In the order the outputs are written, which matters where they overlap.
        accumulate(to.wet_left + offset, wet[0][0]);
        accumulate(to.wet_left + offset + 16, wet[0][1]);
        accumulate(to.wet_right + offset, wet[1][0]);
        accumulate(to.wet_right + offset + 16, wet[1][1]);
        // VADDC of the steps, then VADD of v0 with itself and the carries: v0 never goes
        // below 0, so saturating twice is saturating once.
        const __m128i advanced = _mm_add_epi16(gains, steps);
        const __m128i carry = _mm_srli_epi16(detail::carry_mask(gains, steps, advanced), 15);
        carries = add_saturated(add_saturated(carries, carries), carry);
        gains = advanced;
    }
    vu_.set_reg(1, gains);
    vu_.set_reg(0, carries);
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::accumulate_into(uint32_t address, int vt) {
    vu_.load_quad(12, address);
    vu_.vadd(12, 12, vt, 0);
    vu_.store_quad(12, address);
}

} // namespace rsp
