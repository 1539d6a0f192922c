// A CPU decoder of TMEM textures written from the console's texel formats: RGBA16 (5-5-5-1),
// RGBA32 (red and green in the lower TMEM half, blue and alpha at the same place in the upper),
// IA4/IA8/IA16, I4/I8, CI4/CI8 through RGBA16 or IA16 palettes in the upper half, and TMEM's odd
// rows with the two 32-bit words of each 64-bit word swapped. The GPU decoder is checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumarc::testing {

struct TextureDecodeParameters {
    uint32_t width, height;
    uint32_t fmt, siz;
    uint32_t address; // TMEM byte address of texel (0, 0)
    uint32_t stride;  // bytes per TMEM row
    uint32_t tlut;    // 0, 0x8000 (RGBA16 palette), 0xC000 (IA16 palette)
    uint32_t palette; // 4-bit palette number
};

// Row-major texels, each R | G << 8 | B << 16 | A << 24.
std::vector<uint32_t> decodeTMEMReference(const uint8_t* tmem, const TextureDecodeParameters& parameters);

} // namespace Lumarc::testing
