/*
 * Turns an image file held in memory into a texture: the first four bytes choose the DDS or the
 * PNG path, and an unknown format or a failed step gives null.
 */
#include "lumarc/textures/dds.hpp"
#include "lumarc/textures/png.hpp"
#include "lumarc/textures/texture_cache.hpp"

namespace Lumarc {

std::unique_ptr<Texture>
TextureCache::loadTextureFromBytes(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                                   std::span<const uint8_t> bytes,
                                   std::unique_ptr<quarn::RenderBuffer>& uploadBuffer) {
    if (bytes.size() < 4) {
        return nullptr;
    }
    // Assembled lowest byte first, whatever the machine's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    const uint32_t magic =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    auto texture = std::make_unique<Texture>();
    if (magic == DDS::Magic) {
        if (texture->setDDS(device, commandList, bytes, uploadBuffer)) {
            return texture;
        }
    } else if (magic == PNG::Magic) {
        PNG::Image image;
        // Rows go in at four bytes a pixel, so a width of 100 passes 400.
        if (PNG::decode(bytes, image) &&
            texture->setRGBA32(device, commandList, image.pixels.get(), image.width, image.height,
                               image.width * 4, uploadBuffer)) {
            return texture;
        }
    }
    return nullptr;
}

} // namespace Lumarc
