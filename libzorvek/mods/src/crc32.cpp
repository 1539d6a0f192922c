// The folding loop keeps four 128-bit lanes and folds each over 512 bits per round with one pair
// of carry-less multiplies, then folds the lanes into one, then reduces 128 -> 64 -> 32 bits with
// a Barrett step. The constants are powers of x modulo the bit-reflected polynomial.
#include "zorvek/mods/crc32.hpp"

#include <immintrin.h>
#include <zlib.h>

namespace zorvek::mods {

namespace {

constexpr uint64_t fold_512_low = 0x154442bd4;  // x^(4*128+32) mod P, reflected
constexpr uint64_t fold_512_high = 0x1c6e41596; // x^(4*128-32) mod P, reflected
constexpr uint64_t fold_128_low = 0x1751997d0;  // x^(128+32) mod P, reflected
constexpr uint64_t fold_128_high = 0x0ccaa009e; // x^(128-32) mod P, reflected
constexpr uint64_t fold_64 = 0x163cd6124;       // x^64 mod P, reflected
constexpr uint64_t polynomial = 0x1db710641;    // P, reflected
constexpr uint64_t barrett_mu = 0x1f7011641;    // x^64 / P, reflected

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The raw (not inverted) register over `size` bytes; size is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t state, const uint8_t* data,
                                                              size_t size) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    size -= 64;
    const __m128i k512 = _mm_set_epi64x(fold_512_high, fold_512_low);
    while (size >= 64) {
        x0 = fold(x0, k512, load(data));
        x1 = fold(x1, k512, load(data + 16));
        x2 = fold(x2, k512, load(data + 32));
        x3 = fold(x3, k512, load(data + 48));
        data += 64;
        size -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(fold_128_high, fold_128_low);
    x0 = fold(x0, k128, x1);
    x0 = fold(x0, k128, x2);
    x0 = fold(x0, k128, x3);
    while (size >= 16) {
        x0 = fold(x0, k128, load(data));
        data += 16;
        size -= 16;
    }
    // 128 -> 64 bits.
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, k128, 0x10), _mm_srli_si128(x0, 8));
    // 64 -> 32 bits, leaving the value in bits 32-63 after the Barrett step.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), _mm_set_epi64x(0, fold_64), 0x00),
                       _mm_srli_si128(x0, 4));
    const __m128i barrett = _mm_set_epi64x(barrett_mu, polynomial);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x0), 1));
}

bool has_carryless_multiply() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

} // namespace

uint32_t crc32_reference(uint32_t crc, const uint8_t* data, size_t size) {
    // zlib takes lengths as unsigned int: feed it in pieces.
    constexpr size_t piece = size_t{1} << 30;
    while (size > 0) {
        const size_t n = size < piece ? size : piece;
        crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
        data += n;
        size -= n;
    }
    return crc;
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
    if (size >= 64 && has_carryless_multiply()) {
        const size_t folded = size & ~size_t{15};
        crc = ~fold_blocks(~crc, data, folded);
        data += folded;
        size -= folded;
    }
    return crc32_reference(crc, data, size);
}

} // namespace zorvek::mods
