// The audio microcode's mixing commands: mix and add-mix of buffers, the 4.4 gain and the table
// multiply.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// Reworks sample buffers in place, eight samples at a time: blending or adding a second buffer, or
// scaling by one gain or a repeating table. Byte counts round up to whole blocks of 32 or 64
// bytes, with at least one, so a zero count still changes memory. Some commands also leave values
// in v1 or v31 that later commands can read.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::mix(uint32_t w0, uint32_t w1) {
    const uint32_t n = transfer_length(w0);
    const uint32_t in = w1 >> 16;
    const uint32_t out = w1 & 0xFFFF;
    load_constants();
    vu_.mtc2(30, 0, w0 & 0xFFFF);
    const uint32_t blocks = audio_detail::blocks_at_least_one(n, 32);
    for (uint32_t offset = 0; offset < blocks * 32; offset += 16) {
        vu_.load_quad(2, out + offset);
        vu_.load_quad(3, in + offset);
        vu_.vmulf(4, 2, k_register, 8 + 6);
        // VMACF continues in the accumulator VMULF started, so the clamp applies to the finished
        // sum and not to each product.
        vu_.vmacf(4, 3, 30, 8 + 0);
        vu_.store_quad(4, out + offset);
    }
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::add_mix(uint32_t w0, uint32_t w1) {
    const uint32_t n = transfer_length(w0);
    const uint32_t in = w1 >> 16;
    const uint32_t out = w1 & 0xFFFF;
    // Doubles v31 as it stands and sets a carry in each lane that overflows: 0x8000 becomes 0 with
    // a carry. The first VADD below adds those carries to the first eight samples and clears them,
    // so later samples get none.
    vu_.vaddc(k_register, k_register, k_register, 0);
    const uint32_t blocks = audio_detail::blocks_at_least_one(n, 64);
    for (uint32_t offset = 0; offset < blocks * 64; offset += 16) {
        vu_.load_quad(2, out + offset);
        vu_.load_quad(3, in + offset);
        vu_.vadd(2, 2, 3, 0);
        vu_.store_quad(2, out + offset);
    }
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::gain_44(uint32_t w0, uint32_t w1) {
    const uint32_t gain = (w0 >> 16) & 0xFF;
    const uint32_t n = w0 & 0xFFFF;
    const uint32_t buffer = w1 >> 16;
    vu_.mtc2(30, 0, gain >> 4);
    // The low nibble becomes a 16-bit fraction: gain 0x18 gives 1 and 0x8000, or 1.5, so a sample
    // of 1000 becomes 1500 and 30000 clamps to 32767.
    vu_.mtc2(30, 1, (gain & 0xF) << 12);
    const uint32_t blocks = audio_detail::blocks_at_least_one(n, 32);
    for (uint32_t offset = 0; offset < blocks * 32; offset += 32) {
        // Using v1 as scratch destroys the envelope gains, so the envelope set-ups must run again
        // before the next envelope mix.
        vu_.load_quad(1, buffer + offset);
        vu_.load_quad(2, buffer + offset + 16);
        for (int half = 0; half < 2; ++half) {
            vu_.vmudm(3 + half, 1 + half, 30, 8 + 1);
            vu_.vmadh(3 + half, 1 + half, 30, 8 + 0);
        }
        vu_.store_quad(3, buffer + offset);
        vu_.store_quad(4, buffer + offset + 16);
    }
}

template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::table_multiply(uint32_t w0, uint32_t w1) {
    const uint32_t buffer = w1 >> 16;
    const uint32_t n = w0 & 0xFFFF;
    const uint32_t table = (w1 & 0xFFFF) + ((w0 >> 16) & 0xFF);
    // The table is loaded whole before the buffer is written, so an overlap between them cannot
    // change the factors midway.
    for (int q = 0; q < 4; ++q) {
        vu_.load_quad(20 + q, table + 16 * q);
    }
    const uint32_t blocks = audio_detail::blocks_at_least_one(n, 64);
    for (uint32_t offset = 0; offset < blocks * 64; offset += 16) {
        // The 32 factors repeat every 64 bytes: offset 80 is the sixth vector and uses v21 again.
        const int factors = 20 + static_cast<int>((offset / 16) % 4);
        vu_.load_quad(2, buffer + offset);
        vu_.vmudh(2, 2, factors, 0);
        vu_.store_quad(2, buffer + offset);
    }
}

} // namespace rsp
