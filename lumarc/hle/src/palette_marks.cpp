#include "palette_marks.hpp"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Lumarc {
namespace {

void markPlain(const uint8_t* bytes, uint32_t count, uint8_t* bits) {
    for (uint32_t i = 0; i < count; i++) {
        bits[bytes[i] >> 3] |= static_cast<uint8_t>(1u << (bytes[i] & 7));
    }
}

#if defined(__x86_64__)
// Byte i of every 64-bit lane: 1 << (i & 7), the bit of an entry in its byte of the set.
constexpr long long bit_of_entry = 0x8040201008040201ll;

// The set of 32 bytes as the lookup wants it, in both lanes: its low 16 bytes, and the exclusive
// or of both halves.
struct SetAVX2 {
    __m256i lowHalf;
    __m256i halvesDiff;
};

__attribute__((target("avx2"), always_inline)) inline SetAVX2 loadSetAVX2(const uint8_t* bits) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 16));
    return {_mm256_broadcastsi128_si256(low), _mm256_broadcastsi128_si256(_mm_xor_si128(low, high))};
}

// Non-zero bytes where the byte of `v` names an entry not in the set.
__attribute__((target("avx2"), always_inline)) inline __m256i unmarkedAVX2(__m256i v, const SetAVX2& set) {
    const __m256i index = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(31));
    // The shuffle reads the low four bits of an index, so the first lookup gives the low half's
    // byte for every index; the second gives zero below 16 (a negative index) and, from 16 on,
    // what turns the low half's byte into the high half's.
    const __m256i word =
        _mm256_xor_si256(_mm256_shuffle_epi8(set.lowHalf, index),
                         _mm256_shuffle_epi8(set.halvesDiff, _mm256_sub_epi8(index, _mm256_set1_epi8(16))));
    const __m256i bit =
        _mm256_shuffle_epi8(_mm256_set1_epi64x(bit_of_entry), _mm256_and_si256(v, _mm256_set1_epi8(7)));
    return _mm256_andnot_si256(word, bit);
}

// 32 bytes at a time, the last block overlapping the one before when the count is not a multiple
// of 32 (marking a byte twice changes nothing); fewer than 32 bytes are marked one by one. A block
// that names entries not in the set marks them one value at a time, each pass striking every byte
// of that value: a chain of memory updates per byte costs more than the few values a block of a
// sparse palette brings.
__attribute__((target("avx2"))) void markAVX2(const uint8_t* bytes, uint32_t count, uint8_t* bits) {
    if (count < 32) {
        markPlain(bytes, count, bits);
        return;
    }
    SetAVX2 set = loadSetAVX2(bits);
    for (uint32_t i = 0; i < count; i += 32) {
        const uint8_t* block = bytes + std::min(i, count - 32);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i unmarked = unmarkedAVX2(v, set);
        if (_mm256_testz_si256(unmarked, unmarked)) {
            continue;
        }
        auto missing =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(unmarked, _mm256_setzero_si256())));
        while (missing != 0) {
            const uint8_t value = block[__builtin_ctz(missing)];
            bits[value >> 3] |= static_cast<uint8_t>(1u << (value & 7));
            missing &= ~static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(value)))));
        }
        set = loadSetAVX2(bits);
    }
}
#endif

} // namespace

bool markingPathSupported(MarkingPath path) {
    if (path == MarkingPath::Plain) {
        return true;
    }
#if defined(__x86_64__)
    // May run before the constructors, which otherwise detect the processor.
    __builtin_cpu_init();
    if (path == MarkingPath::AVX2) {
        return __builtin_cpu_supports("avx2");
    }
#endif
    return false;
}

MarkingPath fastestMarkingPath() {
    return markingPathSupported(MarkingPath::AVX2) ? MarkingPath::AVX2 : MarkingPath::Plain;
}

void markPaletteBytes(MarkingPath path, const uint8_t* bytes, uint32_t count, uint8_t bits[32]) {
#if defined(__x86_64__)
    if (path == MarkingPath::AVX2) {
        markAVX2(bytes, count, bits);
        return;
    }
#endif
    markPlain(bytes, count, bits);
}

} // namespace Lumarc
