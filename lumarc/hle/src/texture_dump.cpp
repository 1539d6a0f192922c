/*
 * Saves what one texture was made from as a set of files sharing a name stem built from its hash.
 * dumpTexture finds the loads recorded at the tile's and its palette's first TMEM words, turns
 * each into a span of RDRAM, and writes those bytes next to JSON descriptions. The span functions
 * do arithmetic only and may point outside guest memory; insideGuestBlock bounds their result
 * before it is read.
 */
#include "lumarc/texture_dump.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Lumarc {

namespace {

const char* loadTypeName(TMEMLoadType type) {
    switch (type) {
    case TMEMLoadType::Block:
        return "Block";
    case TMEMLoadType::TLUT:
        return "TLUT";
    case TMEMLoadType::Tile:
        break;
    }
    return "Tile";
}

const char* tlutName(uint32_t tlut) {
    switch (tlut) {
    case 0xC000:
        return "IA16";
    case 0x8000:
        return "RGBA16";
    default:
        return "None";
    }
}

// The part of a span that lies inside the guest block.
std::span<const uint8_t> insideGuestBlock(std::span<const uint8_t> rdram, const TextureDumpSpan& span) {
    if (span.start >= rdram.size()) {
        return {};
    }
    // Comparing with the room left avoids forming an end address that could overflow: 256 bytes
    // asked for 16 before the end give 16.
    return rdram.subspan(span.start, std::min<size_t>(span.size, rdram.size() - span.start));
}

// Empty input still creates or truncates the file, so a span wholly outside guest memory leaves a
// zero-length one. A failed open is reported and the rest of the dump goes on.
void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "Texture dump: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fclose(file);
}

void writeJsonFile(const std::filesystem::path& path, const nlohmann::json& json) {
    const std::string text = json.dump(4) + "\n";
    writeFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

nlohmann::json loadJson(const TMEMLoad& load) {
    nlohmann::json json = nlohmann::json::object();
    writeTileJson(json["tile"], load.tile);
    json["type"] = loadTypeName(load.type);
    writeTextureImageJson(json["texture"], load.image);
    return json;
}

} // namespace

// Both set their keys on a null value or an object and leave its other keys.
void writeTileJson(nlohmann::json& json, const TileDescriptor& tile) {
    json.update({
        {"fmt", tile.fmt},
        {"siz", tile.siz},
        {"line", tile.line},
        {"tmem", tile.tmem},
        {"palette", tile.palette},
        {"cms", tile.cms},
        {"cmt", tile.cmt},
        {"masks", tile.masks},
        {"maskt", tile.maskt},
        {"shifts", tile.shifts},
        {"shiftt", tile.shiftt},
        {"uls", tile.uls},
        {"ult", tile.ult},
        {"lrs", tile.lrs},
        {"lrt", tile.lrt},
    });
}

void writeTextureImageJson(nlohmann::json& json, const TextureImage& image) {
    json.update({{"address", image.address}, {"fmt", image.fmt}, {"siz", image.siz}, {"width", image.width}});
}

// The console's arithmetic: unsigned 32 bits throughout, so that the spans are those the records
// describe, however odd; the dump bounds them afterwards.
TextureDumpSpan texelDumpSpan(const TMEMLoad& load, const TileDescriptor& tile, uint16_t width,
                              uint16_t height) {
    const uint32_t imageSiz = load.image.siz & 3u;
    // Sizes 0 to 3 mean 4, 8, 16 and 32 bits, so shifting by the size and halving turns texels
    // into bytes: 64 texels of size 2 give 64 << 2 >> 1 = 128.
    const uint32_t imageRowBytes = (uint32_t{load.image.width} << imageSiz) >> 1;
    const uint32_t column = ((uint32_t{load.tile.uls} >> 2) << imageSiz) >> 1;
    TextureDumpSpan span{load.image.address, 0};
    uint32_t rowBytes = imageRowBytes;
    switch (load.type) {
    case TMEMLoadType::Tile:
        span.start += (uint32_t{load.tile.ult} >> 2) * imageRowBytes + column;
        // Tile coordinates carry two fraction bits and both edges count: ult 8 and lrt 124 are
        // rows 2 to 31, so 30 rows.
        span.size = ((uint32_t{load.tile.lrt} >> 2) - (uint32_t{load.tile.ult} >> 2) + 1) * imageRowBytes;
        break;
    case TMEMLoadType::Block:
        span.start += uint32_t{load.tile.ult} * imageRowBytes + column;
        // The shift turns texels into 64-bit words: with 16-bit texels, uls 0 and lrs 1023, 1023
        // >> 2 = 255, and 255 * 8 + 8 = 2048 bytes.
        span.size = ((uint32_t{load.tile.lrs} - load.tile.uls) >> (4 - (load.tile.siz & 3u))) * 8 + 8;
        rowBytes = std::max(imageRowBytes, uint32_t{tile.line} * 8);
        break;
    case TMEMLoadType::TLUT:
        break;
    }
    const uint32_t tileRowBytes = (uint32_t{width} << (tile.siz & 3u)) >> 1;
    // The load may describe fewer bytes than the drawn tile covers, so the larger wins. A TLUT
    // load still has size 0 here, which leaves the row product to decide.
    span.size = std::max(std::max(tileRowBytes, rowBytes) * height, span.size);
    return span;
}

TextureDumpSpan paletteDumpSpan(const TMEMLoad& load) {
    const uint32_t siz = load.image.siz & 3u;
    const uint32_t rowBytes = (uint32_t{load.image.width} << siz) >> 1;
    const uint32_t uls = uint32_t{load.tile.uls} >> 2;
    const uint32_t ult = uint32_t{load.tile.ult} >> 2;
    // Entries are counted by the room each takes in TMEM (8 bytes), not by their 2 bytes in RDRAM.
    return {load.image.address + ult * rowBytes + ((uls << siz) >> 1),
            ((uint32_t{load.tile.lrt} >> 2) - ult) * rowBytes + ((uint32_t{load.tile.lrs} >> 2) - uls) * 8 +
                8};
}

// Palettes start at 64-bit word 256 and each entry fills one word, so 4-bit palette 3 starts at
// 256 + 3 * 16 = 304. The mask keeps the result at 496 or below.
uint32_t paletteLoadWord(const TileDescriptor& tile) {
    return tile.siz == 0 ? 256 + (tile.palette & 15u) * 16 : 256;
}

void dumpTexture(const std::filesystem::path& folder, uint64_t hash, const TextureDumpSource& source,
                 const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut) {
    char base[32];
    std::snprintf(base, sizeof base, "%016" PRIx64 ".v5", hash);
    const auto file = [&](const char* ending) { return folder / (std::string(base) + ending); };

    writeFile(file(".tmem"), source.tmem);

    // The modulo keeps an oversized tmem inside the load table.
    const TMEMLoad& texelLoad = source.loads[tile.tmem % TMEMWords];
    const TextureDumpSpan texels = texelDumpSpan(texelLoad, tile, width, height);
    if (texels.size != 0) {
        writeFile(file(".rice.rdram"), insideGuestBlock(source.rdram, texels));
        writeJsonFile(file(".rice.json"), loadJson(texelLoad));
    }

    if (tlut != 0) {
        const TMEMLoad& paletteLoad = source.loads[paletteLoadWord(tile)];
        const TextureDumpSpan palette = paletteDumpSpan(paletteLoad);
        if (palette.size != 0) {
            writeFile(file(".rice.palette.rdram"), insideGuestBlock(source.rdram, palette));
        }
        // Unlike the texel JSON, this is written even when the span's size is 0.
        writeJsonFile(file(".rice.palette.json"), loadJson(paletteLoad));
    }

    nlohmann::json tileJson = nlohmann::json::object();
    writeTileJson(tileJson["tile"], tile);
    tileJson["width"] = width;
    tileJson["height"] = height;
    tileJson["tlut"] = tlutName(tlut);
    writeJsonFile(file(".tile.json"), tileJson);
}

} // namespace Lumarc
