/*
 * Turns 16-bit samples into ADPCM frames by simulating the decoder for each pairing of predictor
 * and scale and keeping the one with the smallest squared error. encode_adpcm builds the codebook
 * from three fixed predictors and one fitted by lpc2, has encode_frame try the candidates and
 * packs the winner. The last two decoded samples pass from frame to frame, so frames have to be
 * decoded in order, from zero history and with the same constant set.
 */
#include "adpcm_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rsp::testing {

namespace {

int16_t clamp16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// The decoder's output for accumulated S.
int16_t decoder_output(int64_t s, const ConstantSet& set) {
    // The sum wraps to 32 bits before scaling. In the standard set K[4] * K[5] is 0x20 * 0x800 =
    // 65536, so a residual weighted by K[5] comes out of the shift at its own size.
    return clamp16((int64_t{static_cast<int32_t>(s)} * set.k[4]) >> 16);
}

struct FrameResult {
    std::array<int, 16> nibbles{};
    std::array<int16_t, 16> output{};
    double error = 0;
};

FrameResult encode_frame(const int16_t* target, const PredictorRows& c, int scale, int16_t p1_start,
                         int16_t p2_start, const ConstantSet& set) {
    FrameResult result;
    int16_t p1 = p1_start, p2 = p2_start;
    for (int half = 0; half < 2; ++half) {
        int64_t residuals[8];
        for (int i = 0; i < 8; ++i) {
            int64_t s = int64_t{c[i]} * p1 + int64_t{c[8 + i]} * p2;
            for (int j = 0; j < i; ++j) {
                // An earlier residual acts like a change to the last sample, so the second row
                // spreads it over the samples after it. For i = 2 the terms are c[9] *
                // residuals[0] + c[8] * residuals[1].
                s += int64_t{c[8 + i - 1 - j]} * residuals[j];
            }
            const int16_t want = target[8 * half + i];
            int best_nibble = 0;
            int16_t best_output = 0;
            int64_t best_error = std::numeric_limits<int64_t>::max();
            for (int nibble = -8; nibble <= 7; ++nibble) {
                // Scale 12 means no residual: all nibbles then tie, and the strict comparison
                // below keeps the first, -8, with the pure prediction as output.
                const int64_t r = scale < 12 ? int64_t{nibble} * (int64_t{1} << scale) : 0;
                const int16_t out = decoder_output(s + int64_t{set.k[5]} * r, set);
                const int64_t error = std::abs(int64_t{out} - want);
                if (error < best_error) {
                    best_error = error;
                    best_nibble = nibble;
                    best_output = out;
                }
            }
            residuals[i] = scale < 12 ? int64_t{best_nibble} * (int64_t{1} << scale) : 0;
            result.nibbles[8 * half + i] = best_nibble;
            result.output[8 * half + i] = best_output;
            result.error += static_cast<double>(best_error) * static_cast<double>(best_error);
        }
        // The second half predicts from decoded samples and not from the targets, because the
        // decoder has nothing else to go by.
        p1 = result.output[8 * half + 6];
        p2 = result.output[8 * half + 7];
    }
    return result;
}

// Order-2 linear prediction coefficients from the autocorrelation.
std::pair<double, double> lpc2(const std::vector<int16_t>& x) {
    double r0 = 1e-9, r1 = 0, r2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        r0 += static_cast<double>(x[n]) * x[n];
        if (n >= 1) {
            r1 += static_cast<double>(x[n]) * x[n - 1];
        }
        if (n >= 2) {
            r2 += static_cast<double>(x[n]) * x[n - 2];
        }
    }
    const double det = r0 * r0 - r1 * r1;
    // Silence leaves r0 at 1e-9 and det near 1e-18, so the division is skipped and the fitted
    // predictor becomes all zeros.
    if (std::abs(det) < 1e-9) {
        return {0, 0};
    }
    return {(r1 * r0 - r2 * r1) / det, (r2 * r0 - r1 * r1) / det};
}

} // namespace

PredictorRows predictor_rows(double a1, double a2, int scale) {
    PredictorRows rows{};
    for (int which = 0; which < 2; ++which) {
        // which 0: response to the last-but-one sample, 1: to the last one.
        double before2 = which == 0 ? 1 : 0, before1 = which == 0 ? 0 : 1;
        for (int i = 0; i < 8; ++i) {
            // The recursion runs unrounded; just the stored weights are rounded. With a1 = 1.8, a2
            // = -0.85 and scale 2048 the second row starts with 1.8, stored as 3686, then 1.8 *
            // 1.8 - 0.85 = 2.39, stored as 4895.
            const double y = a1 * before1 + a2 * before2;
            rows[8 * which + i] = clamp16(std::lround(y * scale));
            before2 = before1;
            before1 = y;
        }
    }
    return rows;
}

std::vector<uint8_t> pack_adpcm_frame(uint8_t header, const std::array<int, 16>& nibbles,
                                      const ConstantSet& set) {
    std::vector<uint8_t> frame(9, 0);
    frame[0] = header;
    for (int q = 0; q < 4; ++q) {
        uint16_t halfword = 0;
        for (int t = 0; t < 4; ++t) {
            // The mask must not be zero, as its lowest set bit gives the shift. In the standard
            // set sample 0 has mask 0xF000 and shift 12, so nibble -1 becomes 0xF000 in the
            // halfword.
            const int shift = __builtin_ctz(set.adpcm_masks[t]);
            halfword |= static_cast<uint16_t>((nibbles[4 * q + t] & 0xF) << shift);
        }
        frame[1 + 2 * q] = static_cast<uint8_t>(halfword >> 8);
        frame[2 + 2 * q] = static_cast<uint8_t>(halfword);
    }
    return frame;
}

EncodedVoice encode_adpcm(const std::vector<int16_t>& samples, const ConstantSet& set) {
    std::vector<int16_t> padded = samples;
    // 17 samples become 32; an empty input stays empty and yields a codebook but no frames.
    padded.resize((samples.size() + 15) / 16 * 16, 0);
    const auto [a1, a2] = lpc2(padded);
    EncodedVoice voice;
    voice.book = {predictor_rows(0, 0, set.k[5]), predictor_rows(1, 0, set.k[5]),
                  predictor_rows(1.8, -0.85, set.k[5]), predictor_rows(a1, a2, set.k[5])};
    int16_t p1 = 0, p2 = 0;
    for (size_t start = 0; start < padded.size(); start += 16) {
        FrameResult best;
        best.error = std::numeric_limits<double>::max();
        uint8_t best_header = 0;
        for (size_t p = 0; p < voice.book.size(); ++p) {
            for (int scale = 0; scale <= 12; ++scale) {
                const FrameResult r = encode_frame(&padded[start], voice.book[p], scale, p1, p2, set);
                if (r.error < best.error) {
                    best = r;
                    // The scale sits in the high four bits and the predictor in the low four:
                    // scale 5 with predictor 2 is 0x52. On equal error the earlier candidate
                    // stays.
                    best_header = static_cast<uint8_t>((scale << 4) | p);
                }
            }
        }
        const auto frame = pack_adpcm_frame(best_header, best.nibbles, set);
        voice.frames.insert(voice.frames.end(), frame.begin(), frame.end());
        voice.decoded.insert(voice.decoded.end(), best.output.begin(), best.output.end());
        p1 = best.output[14];
        p2 = best.output[15];
    }
    return voice;
}

std::vector<int16_t> flatten_book(const std::vector<PredictorRows>& book) {
    std::vector<int16_t> flat;
    for (const auto& rows : book) {
        flat.insert(flat.end(), rows.begin(), rows.end());
    }
    return flat;
}

} // namespace rsp::testing
