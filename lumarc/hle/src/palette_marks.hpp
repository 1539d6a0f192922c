// Noting which palette entries the texel bytes of an 8-bit texture name, one bit per byte value,
// for the TMEM hash that feeds only the used entries. The plain loop is the reference; the vector
// form looks a whole block of bytes up in the bit set at once and marks entries only for a block
// that names one not noted yet, which in a texture of few entries is rare.
#pragma once

#include <cstdint>

namespace Lumarc {

enum class MarkingPath { Plain, AVX2 };

// Whether this processor runs `path`.
bool markingPathSupported(MarkingPath path);
// The fastest path this processor runs.
MarkingPath fastestMarkingPath();
// Sets bit (v & 7) of bits[v >> 3] for every byte v of bytes[0, count). `path` must be supported.
void markPaletteBytes(MarkingPath path, const uint8_t* bytes, uint32_t count, uint8_t bits[32]);

} // namespace Lumarc
