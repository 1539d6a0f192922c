// A small ADPCM encoder for the microcode's decoder: order-2 predictors in a codebook of four,
// and per 16-sample frame the predictor and scale whose decoding (modelled exactly, residual by
// residual, in the loop) comes closest to the input.
#pragma once

#include "audio_fixtures.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace rsp::testing {

using PredictorRows = std::array<int16_t, 16>; // weights of the last-but-one sample, then the last

// The codebook rows of the predictor x[n] = a1 x[n-1] + a2 x[n-2]: its responses to the last and
// last-but-one samples, times `scale` (the decoder's residual weight K[5]).
PredictorRows predictor_rows(double a1, double a2, int scale);

// The 9-byte frame that puts residual nibble i where the set's masks read sample i.
std::vector<uint8_t> pack_adpcm_frame(uint8_t header, const std::array<int, 16>& nibbles,
                                      const ConstantSet& set);

struct EncodedVoice {
    std::vector<PredictorRows> book;
    std::vector<uint8_t> frames;  // 9 bytes per 16 samples
    std::vector<int16_t> decoded; // what the decoder must produce
};

// Encodes whole frames (the input is padded with zeros to a multiple of 16).
EncodedVoice encode_adpcm(const std::vector<int16_t>& samples, const ConstantSet& set);

// The codebook as the load-codebook command reads it, big-endian.
std::vector<int16_t> flatten_book(const std::vector<PredictorRows>& book);

} // namespace rsp::testing
