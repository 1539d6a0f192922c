// The 64-bit hash that names a game texture by what it occupies in TMEM: the texel bytes its tile
// can read, the palette entries those texels use, and the load's size and format. The texture
// cache, texture dumps and texture packs all key textures by it, so the bytes fed and their order
// never change for a given version; packs made with an older version are matched by computing that
// version again.
#pragma once

#include "lumarc/rdp.hpp"

#include <cstdint>

namespace Lumarc {

inline constexpr uint32_t tmem_size = 4096;
// The version the renderer keys its own textures with; 1 to 4 remain for older packs.
inline constexpr uint32_t tmem_hash_version = 5;

// XXH3-64 (seed 0) of the texel spans, the used palette, then width, height, tlut, line, siz and
// fmt, for the given version (1 to 5). `tmem` holds tmem_size bytes. Every TMEM address wraps at
// tmem_size, so no tile reads outside the array. No shared state: any thread may call it.
uint64_t hashTMEM(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height,
                  uint32_t tlut, uint32_t version);

} // namespace Lumarc
