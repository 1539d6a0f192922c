// PNG files as replacement or interface images, decoded by stb_image (built for PNG alone) to 8-bit
// RGBA. The header is read first and an image too large to hold is refused before any pixel is
// decoded. Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace Lumarc::PNG {

inline constexpr uint32_t Magic = 0x474E5089; // the first four bytes of the signature, little-endian
inline constexpr uint32_t MaxSide = 16384;
inline constexpr uint64_t MaxPixels = uint64_t(64) << 20;

struct Image {
    struct Free {
        void operator()(uint8_t* pixels) const;
    };
    std::unique_ptr<uint8_t, Free> pixels; // width x height x 4 bytes, rows back to back
    uint32_t width = 0;
    uint32_t height = 0;
};

// True, with the size, for a PNG header that stb_image accepts and whose size lies within the limits,
// in a file whose chunks all end inside it and whose image data inflate to no more than the rows of
// that size need (measured in small pieces, nothing kept).
bool readHeader(std::span<const uint8_t> bytes, uint32_t& width, uint32_t& height);
// False for bytes readHeader refuses and for images that fail to decode.
bool decode(std::span<const uint8_t> bytes, Image& image);

} // namespace Lumarc::PNG
