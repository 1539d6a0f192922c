/*
 * Decodes a rectangle of texels from a 4096-byte TMEM image, one texel at a time and with no state
 * kept between texels. Each texel's byte offset comes from its row and column, and a single
 * accessor applies the row swap, the wrap and the choice of half to every texel byte. A nonzero
 * tlut then decides the colour through the palette alone; otherwise size and format select the
 * conversion. Combinations without a conversion keep the opaque black set beforehand.
 */
#include "texture_decode_reference.hpp"

namespace Lumarc::testing {
namespace {

enum Format : uint32_t { RGBA = 0, YUV = 1, CI = 2, IA = 3, I = 4 };

uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Repeats the top three bits below the five, so that 0 stays 0 and 31 becomes 248 | 7 = 255; 16
// gives 132.
uint32_t widen5(uint32_t c) {
    return (c << 3) | (c >> 2);
}

uint32_t rgba5551(uint32_t v) {
    return pack(widen5((v >> 11) & 31), widen5((v >> 6) & 31), widen5((v >> 1) & 31), (v & 1) ? 255 : 0);
}

uint32_t ia88(uint32_t v) {
    const uint32_t i = v >> 8;
    return pack(i, i, i, v & 0xFF);
}

constexpr uint32_t opaque_black = 0xFF000000u;

} // namespace

std::vector<uint32_t> decodeTMEMReference(const uint8_t* tmem, const TextureDecodeParameters& p) {
    const bool rgba32 = p.fmt == RGBA && p.siz == 3;
    const bool paletted = p.tlut != 0;
    // RGBA32 texels and paletted texels live in the lower half of TMEM only.
    const uint32_t texelArea = rgba32 || paletted ? 0x800 : 0x1000;
    std::vector<uint32_t> texels(size_t{p.width} * p.height);
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            // Odd rows keep the two 32-bit halves of each 64-bit TMEM word swapped.
            const auto byteAt = [&](uint32_t offset, uint32_t half) {
                // The swap works on the offset before the address is added: in an odd row offset 2
                // reads from 6, and 6 from 2.
                const uint32_t swapped = (y & 1) ? offset ^ 4 : offset;
                // For RGBA32 the wrap at 0x800 leaves bit 11 clear, so OR with 0x800 reaches the
                // same place in the upper half.
                return uint32_t{tmem[((((p.address + swapped) % texelArea)) | half) & 0xFFF]};
            };
            const uint32_t bitsPerTexel = rgba32 ? 16 : 4u << p.siz; // per TMEM half for RGBA32
            // With 4-bit texels two neighbours share a byte: x = 3 gives 12 / 8 = 1, and the odd x
            // then picks the low nibble.
            const uint32_t offset = y * p.stride + x * bitsPerTexel / 8;
            const uint32_t b0 = byteAt(offset, 0), b1 = byteAt(offset + 1, 0);
            const uint32_t nibble = (x & 1) ? b0 & 0xF : b0 >> 4;
            uint32_t& out = texels[size_t{y} * p.width + x];
            out = opaque_black;
            if (paletted) {
                // Palette 3 with nibble 5 gives index 53, whose entry is at 0x800 + 424 = 0x9A8.
                // Larger texels use their first byte as the index and ignore the palette number.
                const uint32_t index = p.siz == 0 ? p.palette * 16 + nibble : b0;
                const uint32_t entry = (0x800 + index * 8) & 0xFFF; // palette entries are 8 bytes apart
                const uint32_t colour = (uint32_t{tmem[entry]} << 8) | tmem[(entry + 1) & 0xFFF];
                if (p.tlut == 0x8000) {
                    out = rgba5551(colour);
                } else if (p.tlut == 0xC000) {
                    out = ia88(colour);
                }
                // Skips the switch, so the format has no effect on paletted texels, and an unknown
                // tlut value stays black.
                continue;
            }
            switch (p.siz) {
            case 0:
                if (p.fmt == RGBA || p.fmt == I) {
                    const uint32_t v = nibble * 0x11;
                    out = pack(v, v, v, v);
                } else if (p.fmt == IA) {
                    // Three bits of intensity, one of alpha.
                    const uint32_t i3 = nibble >> 1;
                    // Repeats the three bits to fill eight: 5 becomes 160 | 20 | 2 = 182.
                    const uint32_t v = (i3 << 5) | (i3 << 2) | (i3 >> 1);
                    out = pack(v, v, v, (nibble & 1) ? 255 : 0);
                } else if (p.fmt == CI) {
                    // Without a palette the index shows as grey, its palette number on top.
                    const uint32_t v = (p.palette << 4) | nibble;
                    out = pack(v, v, v, v);
                }
                break;
            case 1:
                if (p.fmt == RGBA || p.fmt == CI || p.fmt == I) {
                    out = pack(b0, b0, b0, b0);
                } else if (p.fmt == IA) {
                    out = pack((b0 >> 4) * 0x11, (b0 >> 4) * 0x11, (b0 >> 4) * 0x11, (b0 & 0xF) * 0x11);
                }
                break;
            case 2:
                if (p.fmt == RGBA) {
                    out = rgba5551((b0 << 8) | b1);
                } else if (p.fmt == IA) {
                    out = ia88((b0 << 8) | b1);
                } else if (p.fmt == CI || p.fmt == I) {
                    out = pack(b0, b1, b0, b1);
                }
                break;
            case 3:
                if (p.fmt == RGBA) {
                    out = pack(b0, b1, byteAt(offset, 0x800), byteAt(offset + 1, 0x800));
                } else if (p.fmt == CI || p.fmt == IA || p.fmt == I) {
                    const uint32_t b2 = byteAt(offset + 2, 0), b3 = byteAt(offset + 3, 0);
                    // The offset advances four bytes per texel, yet even columns show the last two
                    // bytes and odd columns the first two.
                    out = (x & 1) ? pack(b0, b1, b0, b1) : pack(b2, b3, b2, b3);
                }
                break;
            }
        }
    }
    return texels;
}

} // namespace Lumarc::testing
