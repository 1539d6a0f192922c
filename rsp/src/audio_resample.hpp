// The audio microcode's resamplers: the tap-table resampler, with the loop on host registers for
// the SSE4.1 build, and the zero-order hold.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// Resamples audio by stepping a fractional position through the input, either weighting four
// neighbouring samples with taps from a table or repeating the nearest earlier sample. In the
// tap-table path, the set-up joins the saved history to the input and computes eight positions;
// their input and tap addresses then pass through data memory to the group loop. Each group
// computes the positions of the next before it ends, so after the loop the registers and the
// address table describe the first output not yet made. The set-up's closing steps rely on that to
// save the state for the next call.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::resampler_addresses() {
    using namespace audio_layout;
    vu_.vmudn(29, 17, 25, 8 + 2);
    vu_.vmadn(29, 27, 18, 8 + 2);
    // This keeps the top six bits of the fraction as the tap index: a fraction of 0x8000 gives 32.
    vu_.vmudl(30, 28, 25, 8 + 3);
    vu_.vmudn(30, 30, 18, 8 + 4);
    vu_.vmadn(30, 17, 25, 8 + 4);
    vu_.store_quad(29, resampler_input_addresses);
    vu_.store_quad(30, resampler_tap_addresses);
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::resample(uint32_t w0, uint32_t w1) {
    using namespace audio_layout;
    const uint32_t pitch = w0 & 0xFFFF;
    const uint32_t flags = (w0 >> 16) & 0xFF;
    const uint32_t state = w1 & 0xFFFFFF;
    const uint32_t in = buffer_in();
    uint32_t out = buffer_out();
    // The count is signed here: 0xFFF0 becomes -16, and the loop, which tests after each group,
    // still makes one group.
    int32_t count = static_cast<int16_t>(buffer_count());
    write_u32(resampler_state_address, state);
    if (flags & 1) {
        clear_bytes(voice_state, 8);
        clear_bytes(resampler_fraction, 2);
    } else {
        // One transfer brings both the four history samples and the fraction, which sits 8 bytes
        // into the block. Its 32 bytes end at 0xFB0, just where the input addresses start.
        dma_to_dmem(rdram_, voice_state, state, 32);
    }
    uint16_t history[4];
    for (int k = 0; k < 4; ++k) {
        history[k] = read_u16(voice_state + 2 * k);
    }
    uint32_t start;
    // History a, b, c, d is written just below the input, overwriting what was there: bit 1 writes
    // a, c; bit 2 writes a, a, b, b, c, c, d, d; neither writes a, b, c, d. Bit 1 wins if both are
    // set. The start moves back by the same number of bytes.
    if (flags & 2) {
        start = in - 4;
        write_u16(start, history[0]);
        write_u16(start + 2, history[2]);
    } else if (flags & 4) {
        start = in - 16;
        for (int k = 0; k < 8; ++k) {
            write_u16(start + 2 * k, history[k / 2]);
        }
    } else {
        start = in - 8;
        for (int k = 0; k < 4; ++k) {
            write_u16(start + 2 * k, history[k]);
        }
    }

    // v16..v23: Q60..QD0; v24: D = Q60 - Q70 - Q70; v25: F, pitch, start, 0x0040, 0x0100.
    for (int q = 0; q < 8; ++q) {
        vu_.load_quad(16 + q, resampler_constants + 16 * q);
    }
    // VSUB also consumes and clears the carry flags, which the loop's first VADD would otherwise
    // add to its products.
    vu_.vsub(24, 16, 17, 0);
    vu_.vsub(24, 24, 17, 0);
    vu_.mtc2(25, 0, read_u16(resampler_fraction));
    vu_.mtc2(25, 1, pitch);
    vu_.mtc2(25, 2, start);
    vu_.mtc2(25, 3, tap_index_multiplier);
    vu_.mtc2(25, 4, tap_table_multiplier);
    // These three share one accumulator, so their order matters: the middle slice gives the
    // integer part in v27, then the low slice gives the fraction in v28. A position of 2.5 reads
    // as 2 and 0x8000.
    vu_.vmudm(26, 17, 25, 8 + 0);
    vu_.vmadm(27, 24, 25, 8 + 1);
    vu_.vmadn(28, 17, 18, 8 + 0);
    resampler_addresses();
    if constexpr (register_loops) {
        out = resample_groups_in_registers(out, count);
    } else {
        out = resample_groups(out, count);
    }
    vu_.store_short(28, 0, resampler_fraction);
    // Lane 0 belongs to the next output due, so its fraction and the four samples at its address
    // are what the next call needs to continue without a gap.
    vu_.load_double(2, 0, read_u16(resampler_input_addresses));
    vu_.store_double(2, 0, voice_state);
    dma_to_guest(rdram_, read_u32(resampler_state_address), voice_state, 32);
}

template <class VectorUnit>
inline uint32_t AudioMicrocode<VectorUnit>::resample_groups(uint32_t out, int32_t count) {
    using namespace audio_layout;
    do {
        // P_m (v10 + m) holds the four tap products of outputs m and m + 4.
        for (int m = 0; m < 4; ++m) {
            for (int half = 0; half < 2; ++half) {
                const int output = m + 4 * half;
                vu_.load_double(2 + m, 4 * half, read_u16(resampler_input_addresses + 2 * output));
                vu_.load_double(6 + m, 4 * half, read_u16(resampler_tap_addresses + 2 * output));
            }
            vu_.vmulf(10 + m, 2 + m, 6 + m, 0);
            // Selector 3 adds each odd lane to its pair and selector 6 adds lane 2 or 6 across its
            // half, leaving the full sums in lanes 0 and 4. Products 10, 20, 30, 40 give 30 and 70
            // in lanes 0 and 2, then 100 in lane 0. Each addition saturates.
            vu_.vadd(10 + m, 10 + m, 10 + m, 3);
            vu_.vadd(10 + m, 10 + m, 10 + m, 6);
        }
        // Selector 4 spreads lanes 0 and 4 over their halves, and the masks in v19 to v22 weigh
        // which sum reaches each output lane.
        vu_.vmudn(14, 19, 10, 4);
        vu_.vmadn(14, 20, 11, 4);
        vu_.vmadn(14, 21, 12, 4);
        vu_.vmadn(14, 22, 13, 4);
        vu_.store_quad(14, out);
        out += 16;
        // The next group continues from the last lane of this one.
        vu_.vmudm(26, 17, 28, 8 + 7);
        vu_.vmadh(26, 17, 27, 8 + 7);
        // Later groups step by Q60, since they start from the previous group's last lane; the
        // first group steps by the smaller D because it starts from the saved fraction itself.
        vu_.vmadm(27, 16, 25, 8 + 1);
        vu_.vmadn(28, 17, 18, 8 + 0);
        // This runs after the last group too, because the saved history is read through the
        // address it stores.
        resampler_addresses();
        count -= 16;
    } while (count > 0);
    return out;
}

template <class VectorUnit>
inline __m128i AudioMicrocode<VectorUnit>::weighted_sum(const __m128i (&masks)[4],
                                                        const __m128i (&products)[4]) {
    using namespace simd;
    Accumulator sum = vmudn(masks[0], select(products[0], 4));
#pragma GCC unroll 3
    for (int m = 1; m < 4; ++m) {
        sum = vmadn(sum, masks[m], select(products[m], 4));
    }
    return saturated_low(sum);
}

template <class VectorUnit>
inline __m128i AudioMicrocode<VectorUnit>::masked_sum(const __m128i (&masks)[4],
                                                      const __m128i (&products)[4]) {
    using namespace simd;
    __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        // Negating turns 1 into 0xFFFF and 0 into 0, so the AND keeps or drops a whole sum without
        // multiplying. A mask of 2 would become 0xFFFE and give a wrong result, hence the check in
        // lanes_are_zero_or_one.
        const __m128i taken = _mm_sub_epi16(_mm_setzero_si128(), masks[m]);
        sum = _mm_add_epi16(sum, _mm_and_si128(select(products[m], 4), taken));
    }
    return sum;
}

template <class VectorUnit>
inline int AudioMicrocode<VectorUnit>::lanes_are_zero_or_one(__m128i x) {
    // The test gives 1 when no lane has a bit above bit 0, and 0 otherwise, so the caller can
    // combine results with a bitwise AND.
    return _mm_testz_si128(x, _mm_set1_epi16(static_cast<int16_t>(0xFFFE)));
}

template <class VectorUnit>
inline uint32_t AudioMicrocode<VectorUnit>::resample_groups_in_registers(uint32_t out, int32_t count) {
    using namespace simd;
    const __m128i q60 = vu_.reg(16), q70 = vu_.reg(17), q80 = vu_.reg(18);
    const __m128i masks[4] = {vu_.reg(19), vu_.reg(20), vu_.reg(21), vu_.reg(22)};
    const __m128i set_up = vu_.reg(25); // F, pitch, start
    const Accumulator pitch_step = vmudm(q60, select(set_up, 8 + 1));
    // The fraction's accumulator adds the fraction offset to the integer part's: both are
    // formed from the previous position at once.
    const Accumulator pitch_and_offset = add(pitch_step, vmudn(q70, select(q80, 8 + 0)));
    const Accumulator input_base = vmudn(q70, select(set_up, 8 + 2));
    const __m128i input_stride = select(q80, 8 + 2), tap_stride = select(q80, 8 + 4);
    // The tap index (Fr × 0x0040) >> 16 = Fr >> 10 is below 64, so u(index) × s(Q80[4]) +
    // u(Q70) × 0x0100 stays within 25 bits: the accumulator always fits and the tap address is
    // the sum's low 16 bits.
    static_assert(tap_index_multiplier == 0x0040 && tap_table_multiplier == 0x0100);
    const __m128i tap_base = _mm_slli_epi16(q70, 8);
    // The masks stay fixed for the whole loop, so one test before it is enough to choose the
    // cheaper sum.
    const bool selecting_masks = (lanes_are_zero_or_one(masks[0]) & lanes_are_zero_or_one(masks[1]) &
                                  lanes_are_zero_or_one(masks[2]) & lanes_are_zero_or_one(masks[3])) != 0;
    __m128i integer = vu_.reg(27), fraction = vu_.reg(28);
    __m128i inputs = vu_.reg(29), taps = vu_.reg(30); // as stored at 0xFB0 and 0xFC0
    do {
        // The next group's positions first: they hang on this group's alone, so their
        // latency overlaps this group's loads.
        const Accumulator previous = vmadh(vmudm(q70, select(fraction, 8 + 7)), q70, select(integer, 8 + 7));
        const __m128i next_integer = clamp_high(add(previous, pitch_step));
        const __m128i next_fraction = saturated_low(add(previous, pitch_and_offset));
        const __m128i next_inputs = saturated_low(vmadn(input_base, next_integer, input_stride));
        const __m128i tap_index = _mm_srli_epi16(next_fraction, 10);
        const __m128i next_taps = _mm_add_epi16(_mm_mullo_epi16(tap_index, tap_stride), tap_base);

        // This group's loads, at the addresses data memory holds at 0xFB0 and 0xFC0.
        __m128i samples[4], tap_values[4], products[4];
        load_four_at_each(
            inputs, [](int k) { return read_u16(audio_layout::resampler_input_addresses + 2 * k); }, samples);
        load_four_at_each(
            taps, [](int k) { return read_u16(audio_layout::resampler_tap_addresses + 2 * k); }, tap_values);
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            const __m128i p = vmulf_result(samples[m], tap_values[m]);
            const __m128i pairs = add_saturated(p, select(p, 3));
            products[m] = add_saturated(pairs, select(pairs, 6));
        }
        store_eight(out, selecting_masks ? masked_sum(masks, products) : weighted_sum(masks, products));
        out += 16;
        // The addresses are stored after the output, as in resample_groups; where an output block
        // overlaps them, the addresses must win, because the next loads and the saved history
        // depend on them.
        store_eight(audio_layout::resampler_input_addresses, next_inputs);
        store_eight(audio_layout::resampler_tap_addresses, next_taps);
        integer = next_integer;
        fraction = next_fraction;
        inputs = next_inputs;
        taps = next_taps;
        count -= 16;
    } while (count > 0);
    vu_.set_reg(28, fraction);
    return out;
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::zero_order_hold(uint32_t w0, uint32_t w1) {
    // The position is a byte address with 16 fraction bits, so 0x8000 steps by 0x20000, two bytes
    // or one sample per output, and 0x4000 uses each sample twice.
    const uint32_t step = (w0 & 0xFFFF) * 4;
    uint32_t position = (buffer_in() << 16) | (w1 & 0xFFFF);
    const uint32_t out = buffer_out();
    const uint32_t blocks = audio_detail::blocks_at_least_one(buffer_count(), 8);
    for (uint32_t block = 0; block < blocks; ++block) {
        for (int k = 0; k < 4; ++k) {
            // The mask drops the odd byte and wraps the address within the 4 KB of data memory.
            // Loading lanes 0 to 3 of v1 overwrites the envelope's dry gains.
            vu_.load_short(1, k, (position >> 16) & 0xFFE);
            position += step;
        }
        vu_.store_double(1, 0, out + 8 * block);
    }
    r_[31] = imem_past_end;
}

} // namespace rsp
