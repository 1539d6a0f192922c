// The renderer's texture cache: game textures keyed by their 64-bit TMEM hash, and the images that
// replace them.
#pragma once

#include "lumarc/textures/texture.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <span>

namespace Lumarc {

class TextureCache {
public:
    // A DDS or PNG file's bytes as a texture with all its mip levels, its copy recorded into the
    // list; null, with nothing recorded and no upload buffer made, for any other bytes, for a DDS file
    // the texture cache cannot sample and for a PNG image that cannot be decoded. Any thread.
    static std::unique_ptr<Texture> loadTextureFromBytes(quarn::RenderDevice* device,
                                                         quarn::RenderCommandList* commandList,
                                                         std::span<const uint8_t> bytes,
                                                         std::unique_ptr<quarn::RenderBuffer>& uploadBuffer);
};

} // namespace Lumarc
