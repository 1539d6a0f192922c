#include "lumarc/textures/png.hpp"

#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace Lumarc::PNG {

static_assert(STBI_MAX_DIMENSIONS == MaxSide);

namespace {

uint32_t readBigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// stb_image reserves memory for the image data by the lengths the chunks declare before it reads them:
// a short file could make it ask for gigabytes. Every chunk must end inside the bytes.
bool chunksFitTheFile(std::span<const uint8_t> bytes) {
    constexpr size_t SignatureSize = 8;
    constexpr size_t ChunkOverhead = 12; // length, type and CRC
    size_t offset = SignatureSize;
    while (offset + ChunkOverhead <= bytes.size()) {
        const uint64_t length = readBigEndian32(bytes.data() + offset);
        if (length > bytes.size() - offset - ChunkOverhead) {
            return false;
        }
        if (std::memcmp(bytes.data() + offset + 4, "IEND", 4) == 0) {
            return true;
        }
        offset += ChunkOverhead + length;
    }
    return offset == bytes.size();
}

} // namespace

void Image::Free::operator()(uint8_t* pixels) const {
    stbi_image_free(pixels);
}

bool readHeader(std::span<const uint8_t> bytes, uint32_t& width, uint32_t& height) {
    if (bytes.size() > size_t(INT_MAX)) {
        return false;
    }
    int x = 0;
    int y = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &x, &y, &channels) ||
        !chunksFitTheFile(bytes)) {
        return false;
    }
    if (x < 1 || y < 1 || uint32_t(x) > MaxSide || uint32_t(y) > MaxSide ||
        uint64_t(x) * uint64_t(y) > MaxPixels) {
        return false;
    }
    width = uint32_t(x);
    height = uint32_t(y);
    return true;
}

bool decode(std::span<const uint8_t> bytes, Image& image) {
    uint32_t width = 0;
    uint32_t height = 0;
    if (!readHeader(bytes, width, height)) {
        return false;
    }
    int x = 0;
    int y = 0;
    int channels = 0;
    image.pixels.reset(stbi_load_from_memory(bytes.data(), int(bytes.size()), &x, &y, &channels, 4));
    if (image.pixels == nullptr || uint32_t(x) != width || uint32_t(y) != height) {
        image.pixels.reset();
        return false;
    }
    image.width = width;
    image.height = height;
    return true;
}

} // namespace Lumarc::PNG
