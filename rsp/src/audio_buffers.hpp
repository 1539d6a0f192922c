// The audio microcode's buffer commands: clearing, moving, interleaving, copying and halving
// buffers in data memory.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// The length is rounded up to 16 bytes, so 20 clears 32 and 0 clears nothing.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::clear(uint32_t w0, uint32_t w1) {
    const uint32_t n = w1 & 0xFFFF;
    clear_bytes(w0 & 0xFFFF, (n + 15) / 16 * 16);
}

// Copies forward in 16-byte steps, so a length of 20 moves 32 bytes. Each step loads before it
// stores, but a destination that starts inside the source range, after its start, makes later
// steps read bytes already overwritten.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::move(uint32_t w0, uint32_t w1) {
    const uint32_t n = w1 & 0xFFFF;
    const uint32_t source = w0 & 0xFFFF;
    const uint32_t destination = w1 >> 16;
    for (uint32_t offset = 0; offset < n; offset += 16) {
        vu_.load_double(1, 0, source + offset);
        vu_.load_double(2, 0, source + offset + 8);
        vu_.store_double(1, 0, destination + offset);
        vu_.store_double(2, 0, destination + offset + 8);
    }
}

// Merges two channels into alternating samples at buffer_out. The count is in bytes per channel,
// so 32 bytes from each side write 64. The output advances twice as fast as the inputs: if it
// started at the left buffer, block 0 would overwrite the input of block 1.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::interleave(uint32_t w1) {
    const uint32_t left = w1 >> 16;
    const uint32_t right = w1 & 0xFFFF;
    const uint32_t out = buffer_out();
    const uint32_t n = buffer_count();
    for (uint32_t block = 0; block * 16 < n; ++block) {
        vu_.load_quad(1, left + 16 * block);
        vu_.load_quad(2, right + 16 * block);
        vu_.interleave_low(3, 1, 2);
        vu_.interleave_high(4, 1, 2);
        vu_.store_quad(3, out + 32 * block);
        vu_.store_quad(4, out + 32 * block + 16);
    }
}

// Here n counts output samples: each block of eight reads 32 bytes and writes 16. With destination
// equal to source, each store lands on bytes already read.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::take_every_other(uint32_t w0, uint32_t w1) {
    const uint32_t n = w0 & 0xFFFF;
    const uint32_t source = w1 >> 16;
    const uint32_t destination = w1 & 0xFFFF;
    const uint32_t blocks = audio_detail::blocks_at_least_one(n, 8);
    for (uint32_t block = 0; block < blocks; ++block) {
        vu_.load_quad(2, source + 32 * block);
        vu_.load_quad(3, source + 32 * block + 16);
        vu_.even_elements(4, 2, 3);
        vu_.store_quad(4, destination + 16 * block);
    }
}

// Source and destination both keep advancing across repeats, so the repeat count lengthens one
// continuous copy: 2 repeats of 3 pieces copy 192 consecutive bytes. A repeat count of 0 acts as
// 1.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::copy_blocks(uint32_t w0, uint32_t w1) {
    const uint32_t repeats = std::max<uint32_t>(1, (w0 >> 16) & 0xFF);
    uint32_t source = w0 & 0xFFFF;
    uint32_t destination = w1 >> 16;
    const uint32_t pieces = audio_detail::blocks_at_least_one(w1 & 0xFFFF, 32);
    for (uint32_t piece = 0; piece < repeats * pieces; ++piece) {
        vu_.load_quad(2, source);
        vu_.load_quad(3, source + 16);
        vu_.store_quad(2, destination);
        vu_.store_quad(3, destination + 16);
        source += 32;
        destination += 32;
    }
}

// Writes the same 128 bytes repeatedly, so 3 repeats fill 384 bytes. All of the source is in
// registers before the first store, so an overlapping destination cannot change later copies.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::duplicate(uint32_t w0, uint32_t w1) {
    const uint32_t repeats = std::max<uint32_t>(1, (w0 >> 16) & 0xFF);
    const uint32_t source = w0 & 0xFFFF;
    const uint32_t destination = w1 >> 16;
    for (int q = 0; q < 8; ++q) {
        vu_.load_quad(2 + q, source + 16 * q);
    }
    for (uint32_t copy = 0; copy < repeats; ++copy) {
        for (int q = 0; q < 8; ++q) {
            vu_.store_quad(2 + q, destination + 128 * copy + 16 * q);
        }
    }
}

} // namespace rsp
