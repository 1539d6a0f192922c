// The low-mip cache of a texture pack ("lumarc-low-mip-cache.bin" at its root): the small mip levels
// of the pack's images in GPU layout, so that a small version of each exists as soon as the pack is
// loaded. The file is a plain sequence of records without a header:
//
//   offset      size  field (u32 little-endian unless said otherwise)
//   0           4     "LOMC"
//   4           4     version, 0 to 3 (one layout)
//   8, 12       4, 4  width and height of level 0
//   16          4     format (DXGI code)
//   20          4     mip count n
//   24          4     path length p
//   28          4n    size in bytes of each level
//   28 + 4n     4n    row pitch in bytes of each level
//   28 + 8n     p     the image's path inside the pack (UTF-8)
//
// followed by the levels, each starting at the next file offset that is a multiple of 512; the
// next record follows the last level's last byte. The whole file is checked before anything is
// created: one bad record refuses the file.
#pragma once

#include "lumarc/textures/replacement_map.hpp"
#include "lumarc/textures/texture.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lumarc {

struct LowMipLevel {
    uint64_t offset = 0; // in the file, a multiple of 512
    uint32_t size = 0;
    uint32_t rowPitch = 0;
    // The copy's footprint.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowWidth = 0; // texels per footprint row
};

struct LowMipRecord {
    std::string path; // "/" separators
    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0; // DXGI code
    quarn::RenderFormat renderFormat = quarn::RenderFormat::UNKNOWN;
    std::vector<LowMipLevel> levels;
    uint64_t memorySize = 0; // the sum of the level sizes
};

// Relative path in the pack -> its low-mip texture (ReplacementMap::lowMipTextures).
using LowMipTextureMap = std::unordered_map<std::string, LowMipEntry>;

namespace LowMipCache {

inline constexpr uint32_t Magic = 0x434D4F4C; // "LOMC"
inline constexpr uint32_t MaxVersion = 3;
inline constexpr uint32_t MaxSide = 16384;
inline constexpr uint64_t LevelAlignment = 512;

// Every record of the file. False, with what failed and where in `error`, for a bad magic or
// version, a record that does not fit in the file, sides outside 1..MaxSide, more levels than the
// sides allow, a format without a render format, a pitch that is not a whole number of texels (or
// blocks) or is shorter than a row, and a level smaller than its rows.
bool parse(std::span<const uint8_t> bytes, std::vector<LowMipRecord>& records, std::string& error);

} // namespace LowMipCache

// Creates one texture per record whose path `lowMipTextures` does not hold yet (the packs read
// before this one have priority; of two records of one path in this file the first counts) and
// records the copies of all their levels into `commandList`, from one upload buffer holding the
// file (kept in `uploadBuffer` until the copies have run). Adds the new textures' memory to
// `cachedBytes`. On failure (the reason printed), nothing is recorded, kept or counted.
bool loadLowMipCache(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                     std::span<const uint8_t> bytes, std::unique_ptr<quarn::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, uint64_t& cachedBytes);

} // namespace Lumarc
