// The audio microcode's filters: the pole filter.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// Filters the input buffer in blocks of eight samples, predicting each block from its inputs and
// the two samples output before it. The gain scales the codebook's second row first, because both
// builds take their weights from that result. The voice's state block then supplies the history
// for the first block, and the end of the last block goes back to it.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::pole_filter(uint32_t w0, uint32_t w1) {
    using namespace audio_layout;
    const uint32_t gain = w0 & 0xFFFF;
    const uint32_t state = w1 & 0xFFFFFF;
    uint32_t in = buffer_in();
    uint32_t out = buffer_out();
    int32_t count = static_cast<int32_t>(buffer_count());
    // Nothing has been written yet, so a zero count leaves the state block, the codebook and v31
    // as they were.
    if (count == 0) {
        return;
    }
    clear_bytes(voice_state, 4);
    if ((w0 & 0x10000) == 0) {
        dma_to_dmem(rdram_, voice_state, state, 8);
    }
    load_constants();
    vu_.mtc2(k_register, 5, gain);
    vu_.load_quad(20, codebook);
    vu_.load_quad(21, codebook_second_row);
    // VMUDM keeps the product's upper 16 bits, so multiplying by 4 × gain divides by 0x4000
    // overall: a gain of 0x2000 becomes 0x8000 and halves the row.
    vu_.mtc2(22, 0, 4 * gain);
    vu_.mtc2(22, 1, 4);
    vu_.vmudm(23, 21, 22, 8 + 0);
    // The scaled second row is what the filter leaves in the codebook's second row.
    vu_.store_quad(23, codebook_second_row);
    const int16_t diagonal = static_cast<int16_t>(vu_.mfc2(k_register, 5));
    // P1 and P2 start as elements 2 and 3 of the state vector, then are the last block's 6 and 7.
    if constexpr (register_loops) {
        const simd::PairedPrediction paired =
            simd::pair_prediction(vu_.reg(20), vu_.reg(21), vu_.reg(23), diagonal);
        const __m128i scale = _mm_set1_epi32(static_cast<int16_t>(vu_.mfc2(22, 1)));
        __m128i previous = simd::middle_pair(simd::load_eight(voice_state));
        do {
            const __m128i samples = simd::predict(paired, previous, simd::load_eight(in), scale);
            simd::store_eight(out, samples);
            previous = simd::last_pair(samples);
            in += 16;
            out += 16;
            count -= 16;
        } while (count > 0);
    } else {
        int16_t rows[3][vector_lanes];
        for (int i = 0; i < vector_lanes; ++i) {
            rows[0][i] = static_cast<int16_t>(vu_.mfc2(20, i));
            rows[1][i] = static_cast<int16_t>(vu_.mfc2(21, i));
            rows[2][i] = static_cast<int16_t>(vu_.mfc2(23, i));
        }
        // The unscaled second row weighs P2, while the scaled one supplies the taps of earlier
        // inputs.
        load_prediction_matrix(prediction_matrix(rows[0], rows[1], rows[2], diagonal));
        int previous = 26, next = 27;
        vu_.load_quad(previous, voice_state);
        int p1_selector = 8 + 2, p2_selector = 8 + 3;
        do {
            vu_.load_quad(24, in);
            predict(next, previous, p1_selector, p2_selector, 24, 22, 8 + 1);
            vu_.store_quad(next, out);
            std::swap(previous, next);
            p1_selector = 8 + 6;
            p2_selector = 8 + 7;
            in += 16;
            out += 16;
            count -= 16;
        } while (count > 0);
    }
    // These are lanes 4 to 7 of the last block; reloaded as lanes 0 to 3, they put its last two
    // samples where P1 and P2 are read.
    dma_to_guest(rdram_, state, out - 8, 8);
    // Lane 5 of v31 still holds the gain, and add-mix would read it.
    load_constants();
}

} // namespace rsp
