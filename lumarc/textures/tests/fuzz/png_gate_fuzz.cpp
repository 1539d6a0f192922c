// Fuzz target: the PNG header check and, for images it lets through at up to a megapixel, the decode.
#include "lumarc/textures/png.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    uint32_t width = 0;
    uint32_t height = 0;
    if (!Lumarc::PNG::readHeader(bytes, width, height) || uint64_t(width) * height > (1u << 20)) {
        return 0;
    }
    Lumarc::PNG::Image image;
    if (Lumarc::PNG::decode(bytes, image) && (image.width != width || image.height != height)) {
        std::abort();
    }
    return 0;
}
