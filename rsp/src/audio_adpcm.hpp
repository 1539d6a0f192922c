// The audio microcode's decoders with state: ADPCM frames through the prediction matrix, and
// 8-bit PCM.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// Wraps a block decoder in the 32 bytes of history it needs. The history goes to buffer_out,
// decoded blocks follow it from out + 32, and the last 32 bytes written go back to the state
// address in w1, so the next command can continue the stream. Flag 1 starts from silence;
// otherwise flag 2 takes the history from the address stored by SetLoop, though the result is
// still saved to the state address.
template <class VectorUnit>
template <class DecodeBlocks>
inline void AudioMicrocode<VectorUnit>::decode_with_state(uint32_t w0, uint32_t w1,
                                                          DecodeBlocks decode_blocks) {
    const uint32_t flags = (w0 >> 16) & 0xFF;
    const uint32_t state = w1 & 0xFFFFFF;
    uint32_t in = buffer_in();
    const uint32_t out = buffer_out();
    int32_t count = static_cast<int32_t>(buffer_count());
    if (flags & 1) {
        clear_bytes(out, 32);
    } else {
        dma_to_dmem(rdram_, out, (flags & 2) ? read_u32(audio_layout::loop_state) : state, 32);
    }
    // Blocks of 32 output bytes from out + 32, while the count stays above 0.
    const uint32_t blocks = count > 0 ? (static_cast<uint32_t>(count) + 31) / 32 : 0;
    decode_blocks(in, out + 32, blocks);
    dma_to_guest(rdram_, state, out + 32 * blocks, 32);
}

// Each block turns 16 input bytes into 16 halfwords, eight bytes to a register, which is why the
// output address moves twice as fast as the input address.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::pcm8_blocks(uint32_t in, uint32_t out, uint32_t blocks) {
    for (uint32_t block = 0; block < blocks; ++block, in += 16, out += 32) {
        vu_.load_packed(2, in);
        vu_.load_packed(3, in + 8);
        vu_.store_quad(2, out);
        vu_.store_quad(3, out + 16);
    }
}

// Unrolls the recursive filter so that eight samples come from one sum of products. Lane i adds
// first[i] and second[i] times the two earlier samples, the diagonal times its own input, and a
// tap for each earlier input. Lane 2, for example, gets taps[1] * input 0 + taps[0] * input 1 +
// diagonal * input 2. Inputs after lane i have weight 0.
template <class VectorUnit>
inline typename AudioMicrocode<VectorUnit>::PredictionMatrix
AudioMicrocode<VectorUnit>::prediction_matrix(const int16_t (&first)[vector_lanes],
                                              const int16_t (&second)[vector_lanes],
                                              const int16_t (&taps)[vector_lanes], int16_t diagonal) {
    PredictionMatrix matrix{};
    for (int i = 0; i < vector_lanes; ++i) {
        matrix.weights[0][i] = first[i];
        matrix.weights[1][i] = second[i];
        for (int j = 0; j < vector_lanes; ++j) {
            matrix.weights[2 + j][i] = i > j ? taps[i - 1 - j] : i == j ? diagonal : 0;
        }
    }
    return matrix;
}

// Places the rows in consecutive registers from matrix_register, the order in which predict names
// them in its terms.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::load_prediction_matrix(const PredictionMatrix& matrix) {
    for (int row = 0; row < 2 + vector_lanes; ++row) {
        vu_.set_vector(matrix_register + row, matrix.weights[row]);
    }
}

// Computes eight samples from the loaded matrix, two earlier samples picked by selectors out of
// previous, and eight inputs. Registers 28 and 29 are overwritten, so vd, the inputs and the scale
// must live elsewhere.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::predict(int vd, int previous, int p1_selector, int p2_selector,
                                                int inputs, int scale_register, int scale_selector) {
    ProductTerm terms[2 + vector_lanes];
    terms[0] = {matrix_register, previous, p1_selector};
    terms[1] = {matrix_register + 1, previous, p2_selector};
    for (int j = 0; j < vector_lanes; ++j) {
        // Selector 8 + j repeats lane j of the inputs across the vector, so row 2 + j holds the
        // weight of input j in each of the eight outputs.
        terms[2 + j] = {matrix_register + 2 + j, inputs, 8 + j};
    }
    vu_.vmudh_chain(vd, terms, 2 + vector_lanes);
    // The 32-bit sums must be taken out of the accumulator here, because the vmudn below starts a
    // new accumulation.
    vu_.vsar(28, AccumulatorSlice::High);
    vu_.vsar(29, AccumulatorSlice::Middle);
    // Multiplies the 32-bit sum by the scale in two parts, low half first. The vmadh adds the high
    // half and leaves the saturated 16-bit result in vd, replacing what vmudn put there.
    vu_.vmudn(vd, 29, scale_register, scale_selector);
    vu_.vmadh(vd, 28, scale_register, scale_selector);
}

// Splits the header byte into a predictor number (low four bits) and a residual multiplier equal
// to 0x8000 >> k. Header 0x82 gives predictor 2, k = 11 - 8 = 3 and multiplier 0x1000. A high
// nibble above 11 wraps k to 28..31, which makes the multiplier 0 and mutes the residuals.
template <class VectorUnit>
inline typename AudioMicrocode<VectorUnit>::FrameHeader
AudioMicrocode<VectorUnit>::frame_header(uint32_t frame) {
    const uint32_t header = read_u8(frame);
    const uint32_t k = (11 - (header >> 4)) & 31;
    return FrameHeader{header & 0xF, ((0x80u >> k) << 8) | ((0x8000u >> k) & 0xFF)};
}

// Reads the predictor's two rows of eight coefficients, 32 bytes per predictor, so predictor 2
// starts at codebook + 64. The second row also supplies the taps. The diagonal comes from
// k_register, so load_constants must have run first.
template <class VectorUnit>
inline typename AudioMicrocode<VectorUnit>::PredictionMatrix
AudioMicrocode<VectorUnit>::adpcm_matrix(uint32_t predictor) const {
    int16_t rows[2][vector_lanes];
    for (int i = 0; i < 2 * vector_lanes; ++i) {
        rows[i / 8][i % 8] = static_cast<int16_t>(read_u16(audio_layout::codebook + 32 * predictor + 2 * i));
    }
    return prediction_matrix(rows[0], rows[1], rows[1], static_cast<int16_t>(vu_.mfc2(k_register, 5)));
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::adpcm_decode(uint32_t w0, uint32_t w1) {
    load_constants();
    // The same eight bytes fill both halves of each register, since each half handles four samples
    // from one halfword.
    for (int half = 0; half < 2; ++half) {
        vu_.load_double(22, 4 * half, audio_layout::adpcm_masks);
        vu_.load_double(23, 4 * half, audio_layout::adpcm_multipliers);
    }
    decode_with_state(w0, w1, [this](uint32_t in, uint32_t out, uint32_t blocks) {
        if constexpr (register_loops) {
            adpcm_frames_in_registers(in, out, blocks);
        } else {
            adpcm_frames(in, out, blocks);
        }
    });
}

// Decodes nine-byte frames, a header and eight bytes of residuals, into 16 samples each. Both
// residual vectors are unpacked first, then two predictions run in order, each feeding on the last
// two samples of the one before.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::adpcm_frames(uint32_t frame, uint32_t block_out, uint32_t blocks) {
    // Each predictor set's matrix is built once per command: the codebook cannot change
    // while the command runs.
    std::array<PredictionMatrix, 16> matrices;
    uint32_t built = 0;
    // No header yields -1, so the first frame always loads its matrix; later frames reload only
    // when the predictor changes.
    int loaded_predictor = -1;
    int previous = 26, next = 27;
    // The two samples before the first frame: elements 6 and 7 of the state's second vector.
    if (blocks > 0) {
        vu_.load_quad(previous, block_out - 16);
    }
    for (uint32_t block = 0; block < blocks; ++block, frame += 9, block_out += 32) {
        const FrameHeader header = frame_header(frame);
        if ((built & (1u << header.predictor)) == 0) {
            // An entry of matrices is valid only once its bit in built is set.
            matrices[header.predictor] = adpcm_matrix(header.predictor);
            built |= 1u << header.predictor;
        }
        if (static_cast<int>(header.predictor) != loaded_predictor) {
            load_prediction_matrix(matrices[header.predictor]);
            loaded_predictor = static_cast<int>(header.predictor);
        }
        vu_.load_double(1, 0, frame + 1);
        vu_.mtc2(24, 0, header.multiplier);
        for (int half = 0; half < 2; ++half) {
            const int residuals = 21 + 4 * half;
            // Half 0 takes frame bytes 1 to 4 and half 1 takes bytes 5 to 8, leaving four bits per
            // sample. The results stay in registers 21 and 25 for the prediction loop.
            vu_.load_short(20, 0, frame + 1 + 4 * half);
            vu_.load_short(20, 4, frame + 3 + 4 * half);
            vu_.vand(residuals, 22, 20, 4);
            vu_.vmudn(residuals, residuals, 23, 0);
            vu_.vmudm(residuals, residuals, 24, 8);
        }
        for (int half = 0; half < 2; ++half) {
            predict(next, previous, 8 + 6, 8 + 7, 21 + 4 * half, k_register, 8 + 4);
            vu_.store_quad(next, block_out + 16 * half);
            // The vector just produced becomes the history for the next half, and after the second
            // half for the next frame.
            std::swap(previous, next);
        }
    }
}

// Same decoding as adpcm_frames, with working values held in host registers instead of the vector
// unit's register file. It relies on adpcm_decode having loaded registers 22 and 23 and the
// constants.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::adpcm_frames_in_registers(uint32_t frame, uint32_t block_out,
                                                                  uint32_t blocks) {
    if (blocks == 0) {
        return;
    }
    const __m128i masks = vu_.reg(22), multipliers = vu_.reg(23);
    const __m128i scale = _mm_set1_epi32(static_cast<int16_t>(vu_.mfc2(k_register, 4)));
    const int16_t diagonal = static_cast<int16_t>(vu_.mfc2(k_register, 5));
    // Selector 4 of v20 after its two short loads: the first residual halfword of a half in
    // lanes 0..3, the second in lanes 4..7.
    const __m128i half_spread[2] = {_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3),
                                    _mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7)};
    std::array<simd::PairedPrediction, 16> matrices;
    uint32_t built = 0;
    // Only the last two samples are needed as history. They come from the state that
    // decode_with_state placed just before the first block.
    __m128i previous = simd::last_pair(simd::load_eight(block_out - 16));
    __m128i frame_words = _mm_setzero_si128();
    for (uint32_t block = 0; block < blocks; ++block, frame += 9, block_out += 32) {
        const FrameHeader header = frame_header(frame);
        if ((built & (1u << header.predictor)) == 0) {
            const uint32_t rows = audio_layout::codebook + 32 * header.predictor;
            const __m128i second = simd::load_eight(rows + 16);
            matrices[header.predictor] =
                simd::pair_prediction(simd::load_eight(rows), second, second, diagonal);
            built |= 1u << header.predictor;
        }
        frame_words = simd::load_four(frame + 1, false);
        const __m128i multiplier = _mm_set1_epi16(static_cast<int16_t>(header.multiplier));
        __m128i residuals[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i nibbles = _mm_and_si128(masks, _mm_shuffle_epi8(frame_words, half_spread[half]));
            const __m128i placed = simd::saturated_low(simd::vmudn(nibbles, multipliers));
            residuals[half] = simd::vmudm_result(placed, multiplier);
        }
        // The order of the halves matters: the second prediction needs the last pair of samples
        // from the first.
        for (int half = 0; half < 2; ++half) {
            const __m128i samples =
                simd::predict(matrices[header.predictor], previous, residuals[half], scale);
            simd::store_eight(block_out + 16 * half, samples);
            previous = simd::last_pair(samples);
        }
    }
    // Leaves the last frame's eight residual bytes in the low half of register 1, as the load in
    // adpcm_frames does, and keeps its upper half.
    vu_.set_reg(1, _mm_blend_epi16(vu_.reg(1), frame_words, 0x0F));
}

} // namespace rsp
