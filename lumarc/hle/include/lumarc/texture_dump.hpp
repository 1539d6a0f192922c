// Texture dumps for pack authors: the TMEM contents of a hashed texture, the guest memory its texel
// and palette loads read, and the tile and load descriptions as JSON, in files named after the hash
// that pack databases list. Every guest-memory span is bounded to the guest block, so a load record
// whose coordinates run backwards (a tile load with lrt < ult) cannot read outside it.
//
// Called on the renderer front's graphics thread only (by the upload tracker, which keeps the set
// of hashes already dumped).
#pragma once

#include "lumarc/rdp.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>

namespace Lumarc {

enum class TMEMLoadType : int32_t { Tile = 0, Block = 1, TLUT = 2 };

// The load that last wrote one 64-bit word of TMEM.
struct TMEMLoad {
    TMEMLoadType type = TMEMLoadType::Tile;
    TileDescriptor tile = {};
    TextureImage image = {};
};

inline constexpr uint32_t TMEMBytes = 4096;
inline constexpr uint32_t TMEMWords = TMEMBytes / 8;

// {"fmt", "siz", "line", "tmem", "palette", "cms", "cmt", "masks", "maskt", "shifts", "shiftt", "uls",
// "ult", "lrs", "lrt"} and {"address", "fmt", "siz", "width"}.
void writeTileJson(nlohmann::json& json, const TileDescriptor& tile);
void writeTextureImageJson(nlohmann::json& json, const TextureImage& image);

struct TextureDumpSource {
    std::span<const uint8_t, TMEMBytes> tmem;
    std::span<const TMEMLoad, TMEMWords> loads;
    std::span<const uint8_t> rdram; // the guest block; byte A is guest address A
};

struct TextureDumpSpan {
    uint32_t start = 0;
    uint32_t size = 0;
};

// Where the texel data of the texture a tile draws lie in guest memory, and of its palette (tlut not
// 0); both unbounded, as the load records give them.
TextureDumpSpan texelDumpSpan(const TMEMLoad& load, const TileDescriptor& tile, uint16_t width,
                              uint16_t height);
TextureDumpSpan paletteDumpSpan(const TMEMLoad& load);
// The load record of the palette a tile uses.
uint32_t paletteLoadWord(const TileDescriptor& tile);

// Writes the files of one texture into `folder` ("%016llx.v5" followed by ".tmem", ".rice.rdram",
// ".rice.json", ".rice.palette.rdram", ".rice.palette.json", ".tile.json"). A file that cannot be
// opened is skipped with one line on standard error; the others are still written.
void dumpTexture(const std::filesystem::path& folder, uint64_t hash, const TextureDumpSource& source,
                 const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut);

} // namespace Lumarc
