// One GPU texture of the texture cache: a decoded TMEM load, a replacement image or an interface
// image. Whoever made it owns it (the texture map, the replacement map or the interface).
//
// The set calls record their copies into a command list the caller owns, begins, submits and waits
// for; the upload buffer they hand out must live until that copy has executed.
#pragma once

#include "lumarc/rdp.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <span>
#include <vector>

namespace Lumarc {

struct Texture {
    uint64_t creationFrame = 0; // the upload's frame for TMEM textures, 0 for images
    std::unique_ptr<quarn::RenderTexture> texture;
    std::unique_ptr<quarn::RenderTexture> tmem; // the raw TMEM bytes of a TMEM texture; released first
    quarn::RenderFormat format = quarn::RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor loadTile = {};
    uint32_t mipmaps = 0;
    uint64_t memorySize = 0; // what the replacement pool charges: the size of the upload data
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    // A one-level R8G8B8A8 texture of the pixels, whose rows lie rowPitch bytes apart. False when the
    // texture or its upload buffer could not be made (the render interface prints why).
    bool setRGBA32(quarn::RenderDevice* device, quarn::RenderCommandList* commandList, const uint8_t* pixels,
                   uint32_t width, uint32_t height, uint32_t rowPitch,
                   std::unique_ptr<quarn::RenderBuffer>& uploadBuffer);
    // Every mip level of the DDS file as stored. False for files DDS::planUpload refuses and when the
    // texture or its upload buffer could not be made.
    bool setDDS(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                std::span<const uint8_t> bytes, std::unique_ptr<quarn::RenderBuffer>& uploadBuffer);
};

} // namespace Lumarc
