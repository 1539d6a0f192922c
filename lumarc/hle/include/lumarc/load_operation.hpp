// The RDP's image and tile-descriptor records, and the record of one TMEM load: loads are not
// copied into TMEM while a list is interpreted, they are recorded with copies of the descriptor
// and the image in force and replayed in order when the frame's textures are processed.
#pragma once

#include <cstdint>

namespace Lumarc {

struct TextureImage {
    uint32_t address;
    uint8_t fmt;
    uint8_t siz;
    uint16_t width;
};
using ColorImage = TextureImage;

struct TileDescriptor {
    uint8_t fmt;
    uint8_t siz;
    uint16_t line;
    uint16_t tmem;
    uint8_t palette;
    uint8_t cms;
    uint8_t cmt;
    uint8_t masks;
    uint8_t maskt;
    uint8_t shifts;
    uint8_t shiftt;
    uint16_t uls;
    uint16_t ult;
    uint16_t lrs;
    uint16_t lrt; // a block load's dxt
};
static_assert(sizeof(TileDescriptor) == 22);

enum class LoadOperationType : uint32_t { Tile = 0, Block = 1, TLUT = 2 };

struct LoadOperation {
    LoadOperationType type;
    TileDescriptor tile; // after the command stored its coordinates in it
    TextureImage texture;
    uint8_t tileIndex;
    uint16_t uls;
    uint16_t ult;
    uint16_t lrs;
    uint16_t lrt; // a block load's dxt
};

} // namespace Lumarc
