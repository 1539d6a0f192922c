// TMEM hashing. Texel bytes are fed span by span (one span for a contiguous tile, one per row when
// rows have gaps), each span wrapping once at the end of the area the tile may address; odd rows
// hold the two 32-bit words of every 64-bit word swapped, which version 4 on undoes for a row's
// last, partial word. Version 5 feeds only the palette entries the fed texels name, so it notes
// them while feeding. The result is the XXH3-64 of all pieces in order, whichever way they reach
// the hash.
#include "lumarc/tmem_hash.hpp"

#include "palette_marks.hpp"

// The hash state lives on the stack: no allocation per texture.
#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <array>
#include <cstring>
#include <xxhash.h>

namespace Lumarc {
namespace {

constexpr uint32_t tmem_mask = tmem_size - 1;
constexpr uint32_t palette_base = 2048;
constexpr uint32_t palette_entry_bytes = 8;
// Pieces longer than this are streamed where they lie rather than gathered.
constexpr uint32_t stream_threshold = 1024;

// The 4-bit palette entries a byte names: both of its nibbles.
constexpr std::array<uint16_t, 256> nibble_entries = [] {
    std::array<uint16_t, 256> entries{};
    for (uint32_t value = 0; value < 256; value++) {
        entries[value] = static_cast<uint16_t>((1u << (value & 15)) | (1u << (value >> 4)));
    }
    return entries;
}();

const MarkingPath marking_path = fastestMarkingPath();

// memcpy for the short pieces of a hash: fixed-size moves that overlap at the end, where the
// compiler's inline string copy has a long start-up.
inline void copyShort(uint8_t* to, const uint8_t* from, uint32_t count) {
    if (count >= 16) {
        uint32_t i = 0;
        for (; i + 16 < count; i += 16) {
            memcpy(to + i, from + i, 16);
        }
        memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        memcpy(to, from, 8);
        memcpy(to + count - 8, from + count - 8, 8);
    } else {
        for (uint32_t i = 0; i < count; i++) {
            to[i] = from[i];
        }
    }
}

// Feeds the pieces of one hash. Pieces are mostly rows of a few dozen bytes: gathered, they are
// hashed in one go, which costs far less than one streaming update each; only what passes the
// buffer is streamed. The texels come first, so their palette entries are noted over whole
// gathered runs.
class TMEMHasher {
public:
    TMEMHasher(const uint8_t* tmem, const TileDescriptor& tile, uint32_t tlut, uint32_t version)
        : tmem_(tmem), version_(version), fourBit_(tile.siz == 0) {
        const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
        area_ = (rgba32 || (tlut != 0 && version >= 3)) ? 2048 : 4096;
        markEntries_ = version >= 5 && tlut != 0;
    }

    uint32_t area() const { return area_; }

    // One span of the texel area: n bytes from address a (below the area), in the upper half
    // when `half` is 2048.
    __attribute__((always_inline)) void span(uint32_t a, uint32_t half, uint64_t n, bool odd) {
        // Most rows lie inside the area and inside one half, and end on a whole word.
        if (a + n <= area_ && (half == 0 || a + n <= 2048) && (!odd || version_ < 4 || (n & 7) == 0)) {
            feed(tmem_ + (a | half), static_cast<uint32_t>(n), markEntries_);
        } else {
            splitSpan(a, half, n, odd);
        }
    }

    // Every row of one half, `stride` apart from `start`: the common row-by-row tile, whose rows all
    // lie inside the area and are fed as they lie, is gathered without the span routine's tests per
    // row; other tiles go row by row through it.
    void rows(uint32_t start, uint32_t half, uint32_t rowBytes, uint32_t stride, uint32_t height) {
        if (height == 0) {
            return;
        }
        const uint64_t end = start + uint64_t{stride} * (height - 1) + rowBytes;
        const uint64_t total = uint64_t{rowBytes} * height;
        const bool asTheyLie = (rowBytes & 7) == 0 || version_ < 4 || height == 1;
        if (end > area_ || !asTheyLie || rowBytes > stream_threshold ||
            gatheredSize_ + total > gathered_.size()) {
            const uint32_t mask = area_ - 1;
            for (uint32_t row = 0; row < height; row++) {
                span((start + row * stride) & mask, half, rowBytes, (row & 1) != 0);
            }
            return;
        }
        uint8_t* to = gathered_.data() + gatheredSize_;
        const uint8_t* from = tmem_ + (start | half);
        for (uint32_t row = 0; row < height; row++) {
            copyShort(to, from, rowBytes);
            to += rowBytes;
            from += stride;
        }
        gatheredSize_ += static_cast<uint32_t>(total);
        if (markEntries_) {
            pendingMarks_ = true;
        } else {
            markedSize_ = gatheredSize_;
        }
    }

    // A span that wraps, crosses into the upper half or ends an odd row inside a word.
    __attribute__((noinline)) void splitSpan(uint32_t a, uint32_t half, uint64_t n, bool odd) {
        if (a + n > area_) {
            const uint32_t head = area_ - a;
            texels(a, half, head);
            n = std::min<uint64_t>(n - head, a);
            a = 0;
        }
        const uint32_t count = static_cast<uint32_t>(n);
        if (!odd || version_ < 4) {
            texels(a, half, count);
            return;
        }
        const uint32_t words = count & ~7u;
        texels(a, half, words);
        a += words;
        const uint32_t remainder = count & 7;
        if (remainder > 4) {
            texels(a, half, remainder - 4);
            texels(a + 4, half, 4);
        } else if (remainder > 0) {
            texels(a + 4, half, remainder);
        }
    }

    // Palette entries [first, first + count) from base, as stored.
    void paletteEntries(uint32_t base, uint32_t first, uint32_t count) {
        bytes(base + first * palette_entry_bytes, count * palette_entry_bytes);
    }

    // The entries the fed texels named, in runs of consecutive entries.
    void usedPaletteEntries(uint32_t base, uint32_t entryCount) {
        markGathered();
        uint64_t words[4];
        memcpy(words, usedBits_.data(), sizeof(words));
        uint32_t entry = 0;
        while (entry < entryCount) {
            const uint64_t from = words[entry / 64] >> (entry % 64);
            if (from == 0) {
                entry = (entry / 64 + 1) * 64;
                continue;
            }
            entry += static_cast<uint32_t>(__builtin_ctzll(from));
            if (entry >= entryCount) {
                break;
            }
            const uint64_t run = ~(words[entry / 64] >> (entry % 64));
            const uint32_t length = run == 0 ? 64 - entry % 64 : static_cast<uint32_t>(__builtin_ctzll(run));
            const uint32_t count = std::min(length, entryCount - entry);
            paletteEntries(base, entry, count);
            entry += count;
        }
    }

    // The load's parameters, as their little-endian bytes in one piece.
    void parameters(uint16_t width, uint16_t height, uint32_t tlut, uint16_t line, uint8_t siz, uint8_t fmt) {
        uint8_t little[12];
        const auto put = [&little](uint32_t at, uint32_t value, uint32_t bytes) {
            for (uint32_t i = 0; i < bytes; i++) {
                little[at + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        };
        put(0, width, 2);
        put(2, height, 2);
        put(4, tlut, 4);
        put(8, line, 2);
        little[10] = siz;
        little[11] = fmt;
        feed(little, sizeof(little));
    }

    uint64_t digest() {
        if (!streaming_) {
            return XXH3_64bits(gathered_.data(), gatheredSize_);
        }
        XXH3_64bits_update(&state_, gathered_.data(), gatheredSize_);
        return XXH3_64bits_digest(&state_);
    }

private:
    // count texel bytes from span address x on: byte x is TMEM byte (x OR half), wrapped at the end of
    // TMEM. Inside one 2048-byte block of x that is a constant offset, so each block is one piece.
    void texels(uint32_t x, uint32_t half, uint32_t count) {
        while (count > 0) {
            const uint32_t piece = std::min(count, 2048 - (x & 2047));
            feed(tmem_ + ((x | half) & tmem_mask), piece, markEntries_);
            x += piece;
            count -= piece;
        }
    }

    // count bytes from address, wrapping at the end of TMEM.
    void bytes(uint32_t address, uint32_t count) {
        while (count > 0) {
            address &= tmem_mask;
            const uint32_t piece = std::min(count, tmem_size - address);
            feed(tmem_ + address, piece);
            address += piece;
            count -= piece;
        }
    }

    // Feeds count bytes; `texels` bytes name palette entries.
    __attribute__((always_inline)) void feed(const uint8_t* p, uint32_t count, bool texels = false) {
        if (!texels) {
            markGathered();
        }
        if (count > stream_threshold || gatheredSize_ + count > gathered_.size()) {
            stream(p, count, texels);
            return;
        }
        copyShort(gathered_.data() + gatheredSize_, p, count);
        gatheredSize_ += count;
        if (texels) {
            pendingMarks_ = true;
        } else {
            markedSize_ = gatheredSize_;
        }
    }

    // Streams what was gathered to make room for count bytes, or, when they are long enough to be
    // hashed at full speed where they lie, the bytes themselves too.
    __attribute__((noinline)) void stream(const uint8_t* p, uint32_t count, bool texels) {
        markGathered();
        if (!streaming_) {
            XXH3_64bits_reset(&state_);
            streaming_ = true;
        }
        XXH3_64bits_update(&state_, gathered_.data(), gatheredSize_);
        gatheredSize_ = markedSize_ = 0;
        if (count <= stream_threshold) {
            feed(p, count, texels);
            return;
        }
        XXH3_64bits_update(&state_, p, count);
        if (texels) {
            mark(p, count);
        }
    }

    // Notes the entries of the gathered texel bytes not noted yet.
    __attribute__((always_inline)) void markGathered() {
        if (pendingMarks_) {
            markPending();
        }
    }

    __attribute__((noinline)) void markPending() {
        mark(gathered_.data() + markedSize_, gatheredSize_ - markedSize_);
        markedSize_ = gatheredSize_;
        pendingMarks_ = false;
    }

    void mark(const uint8_t* p, uint32_t count) {
        if (fourBit_) {
            uint32_t a = 0, b = 0;
            uint32_t i = 0;
            for (; i + 1 < count; i += 2) {
                a |= nibble_entries[p[i]];
                b |= nibble_entries[p[i + 1]];
            }
            if (i < count) {
                a |= nibble_entries[p[i]];
            }
            const uint32_t nibbles = a | b;
            usedBits_[0] |= static_cast<uint8_t>(nibbles);
            usedBits_[1] |= static_cast<uint8_t>(nibbles >> 8);
            return;
        }
        markPaletteBytes(marking_path, p, count, usedBits_.data());
    }

    const uint8_t* tmem_;
    uint32_t version_;
    uint32_t area_ = 4096;
    bool fourBit_;
    bool markEntries_ = false;
    std::array<uint8_t, 32> usedBits_{}; // one bit per palette entry
    XXH3_state_t state_;
    bool streaming_ = false;
    std::array<uint8_t, 2 * tmem_size + 16> gathered_; // an RGBA32 tile's two halves and the parameters
    uint32_t gatheredSize_ = 0;
    uint32_t markedSize_ = 0; // gathered bytes whose entries are noted (or that are not texels)
    bool pendingMarks_ = false;
};

} // namespace

uint64_t hashTMEM(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height,
                  uint32_t tlut, uint32_t version) {
    TMEMHasher hasher(tmem, tile, tlut, version);
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const uint32_t mask = hasher.area() - 1;
    const uint32_t sizeShift = rgba32 ? 2 : tile.siz;
    const uint32_t rowBytes = std::max(1u, (uint32_t{width} << sizeShift) >> 1);
    const uint32_t stride = uint32_t{tile.line} * 8;
    const uint32_t start = (uint32_t{tile.tmem} * 8) & mask;
    const uint32_t halves = rgba32 ? 2 : 1;

    if (version < 2 || stride <= rowBytes) {
        if (height > 0) {
            const uint64_t length = uint64_t{stride} * (height - 1) + rowBytes;
            for (uint32_t half = 0; half < halves; half++) {
                hasher.span(start, half * 2048, length, false);
            }
        }
    } else {
        for (uint32_t half = 0; half < halves; half++) {
            hasher.rows(start, half * 2048, rowBytes, stride, height);
        }
    }

    if (tlut != 0) {
        const bool fourBit = tile.siz == 0;
        const uint32_t base = fourBit ? palette_base + uint32_t{tile.palette} * 128 : palette_base;
        const uint32_t entryCount = fourBit ? 16 : 256;
        if (version < 5) {
            hasher.paletteEntries(base, 0, entryCount);
        } else {
            hasher.usedPaletteEntries(base, entryCount);
        }
    }

    hasher.parameters(width, height, tlut, tile.line, tile.siz, tile.fmt);
    return hasher.digest();
}

} // namespace Lumarc
