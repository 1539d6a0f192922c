#include "lumarc/textures/png.hpp"

#include <climits>
#include <cstring>
#include <optional>
#include <zlib.h>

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

// Adam7's seven passes: the first column and row of each and its steps across and down.
struct InterlacePass {
    uint32_t x0, y0, dx, dy;
};
constexpr InterlacePass Adam7Passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// What the header says of the image data.
struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitDepth = 0;
    uint32_t colourType = 0;
    bool interlaced = false;
};

// Samples per pixel of each colour type as the image data store them (a palette index is one).
uint32_t samplesPerPixel(uint32_t colourType) {
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// The bytes the image data must inflate to: every row of every pass with its filter byte.
uint64_t imageDataSize(const ImageHeader& header) {
    const uint64_t bitsPerPixel = uint64_t(samplesPerPixel(header.colourType)) * header.bitDepth;
    const auto rowsOf = [&](uint64_t width, uint64_t height) {
        return width == 0 || height == 0 ? 0 : height * (1 + (width * bitsPerPixel + 7) / 8);
    };
    if (!header.interlaced) {
        return rowsOf(header.width, header.height);
    }
    uint64_t size = 0;
    for (const InterlacePass& pass : Adam7Passes) {
        const uint64_t width = header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const uint64_t height =
            header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        size += rowsOf(width, height);
    }
    return size;
}

// Inflates the image data, split over the image-data chunks, without keeping them: stb_image grows
// its output for as long as the data go on, so a few kilobytes of data could make it hold gigabytes.
// The stream is read as stb_image reads it: a zlib header it accepts (none in an image of the
// "CgBI" variant), then raw deflate up to the final block, the checksum after it unread.
class ImageDataMeasure {
public:
    ImageDataMeasure(uint64_t limit, bool zlibHeader) : limit_(limit), headerLeft_(zlibHeader ? 2 : 0) {
        good_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    }
    ~ImageDataMeasure() { inflateEnd(&stream_); }
    ImageDataMeasure(const ImageDataMeasure&) = delete;
    ImageDataMeasure& operator=(const ImageDataMeasure&) = delete;

    void add(const uint8_t* data, size_t size) {
        for (; headerLeft_ > 0 && size > 0 && good_; data++, size--) {
            header_[2 - headerLeft_--] = *data;
            if (headerLeft_ == 0) {
                const uint32_t method = header_[0] & 15;
                const bool presetDictionary = (header_[1] & 32) != 0;
                good_ = (header_[0] * 256u + header_[1]) % 31 == 0 && method == 8 && !presetDictionary;
            }
        }
        stream_.next_in = const_cast<uint8_t*>(data);
        stream_.avail_in = uInt(size);
        // Until the input is used up and the last call left room (zlib may hold output back).
        while (good_ && !ended_ && (stream_.avail_in > 0 || stream_.avail_out == 0)) {
            uint8_t scratch[16384];
            stream_.next_out = scratch;
            stream_.avail_out = sizeof scratch;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            produced_ += sizeof scratch - stream_.avail_out;
            if (status == Z_BUF_ERROR) {
                break; // nothing more without more data
            }
            ended_ = status == Z_STREAM_END;
            // A stream zlib cannot follow cannot be measured, though stb_image is laxer in places.
            good_ = (status == Z_OK || ended_) && produced_ <= limit_;
        }
    }
    // False once the data inflated past the limit or could not be inflated.
    bool withinLimit() const { return good_; }

private:
    z_stream stream_{};
    uint64_t limit_;
    uint64_t produced_ = 0;
    uint32_t headerLeft_;
    uint8_t header_[2] = {};
    bool good_ = false;
    bool ended_ = false;
};

// stb_image reserves memory for the image data by the lengths the chunks declare before it reads them:
// a short file could make it ask for gigabytes. Every chunk must end inside the bytes, and the image
// data may inflate to no more than the header needs.
bool chunksFitTheImage(std::span<const uint8_t> bytes) {
    constexpr size_t SignatureSize = 8;
    constexpr size_t ChunkOverhead = 12; // length, type and CRC
    constexpr size_t HeaderChunkSize = 13;
    ImageHeader header;
    bool zlibHeader = true;
    std::optional<ImageDataMeasure> measure;
    size_t offset = SignatureSize;
    while (offset + ChunkOverhead <= bytes.size()) {
        const uint64_t length = readBigEndian32(bytes.data() + offset);
        if (length > bytes.size() - offset - ChunkOverhead) {
            return false;
        }
        const uint8_t* type = bytes.data() + offset + 4;
        const uint8_t* data = type + 4;
        if (std::memcmp(type, "IEND", 4) == 0) {
            return measure.has_value() ? measure->withinLimit() : true;
        }
        if (std::memcmp(type, "CgBI", 4) == 0) {
            zlibHeader = false;
        } else if (std::memcmp(type, "IHDR", 4) == 0 && length == HeaderChunkSize) {
            header = {readBigEndian32(data), readBigEndian32(data + 4), data[8], data[9], data[12] != 0};
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!measure) {
                measure.emplace(imageDataSize(header), zlibHeader);
            }
            measure->add(data, size_t(length));
            if (!measure->withinLimit()) {
                return false;
            }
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
        !chunksFitTheImage(bytes)) {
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
