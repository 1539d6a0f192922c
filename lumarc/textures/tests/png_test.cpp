#include "image_fixtures.hpp"
#include "lumarc/textures/png.hpp"
#include "lumarc/textures/texture_cache.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

// A PNG signature and an IHDR chunk of the given size (8-bit RGBA), without any image data: enough for
// the header check, never decodable.
std::vector<uint8_t> headerOnlyPNG(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                  0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(uint8_t(value >> shift));
        }
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

TEST(PNGImages, DecodeAsImageMagickDoes) {
    const testing::ImageFixtures& fixtures = testing::imageFixtures();
    ASSERT_FALSE(fixtures.manifest["png"].empty());
    for (const auto& file : fixtures.manifest["png"]) {
        const std::string name = file["file"];
        PNG::Image image;
        ASSERT_TRUE(PNG::decode(fixtures.read(name), image)) << name;
        EXPECT_EQ(image.width, file["width"]) << name;
        EXPECT_EQ(image.height, file["height"]) << name;
        const std::vector<uint8_t> reference = fixtures.read(file["reference"]);
        ASSERT_EQ(reference.size(), size_t(image.width) * image.height * 4) << name;
        EXPECT_EQ(std::memcmp(image.pixels.get(), reference.data(), reference.size()), 0) << name;
    }
}

TEST(PNGImages, SizesPastTheLimitsAreRefusedFromTheHeader) {
    struct Case {
        uint32_t width;
        uint32_t height;
        bool accepted;
    };
    const Case cases[] = {
        {16384, 1, true},   {1, 16384, true},    {16385, 1, false},     {1, 16385, false},
        {8192, 8192, true}, {8192, 8193, false}, {16384, 16384, false}, {0, 5, false},
    };
    for (const Case& entry : cases) {
        const std::vector<uint8_t> bytes = headerOnlyPNG(entry.width, entry.height);
        uint32_t width = 0;
        uint32_t height = 0;
        EXPECT_EQ(PNG::readHeader(bytes, width, height), entry.accepted)
            << entry.width << " x " << entry.height;
        PNG::Image image;
        EXPECT_FALSE(PNG::decode(bytes, image)) << "no image data: " << entry.width << " x " << entry.height;
    }
}

TEST(PNGImages, AChunkLongerThanTheFileIsRefusedBeforeDecoding) {
    // Decoding would first reserve the 2 GiB the image-data chunk claims.
    std::vector<uint8_t> bytes = headerOnlyPNG(3, 2);
    bytes.insert(bytes.end(), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0});
    uint32_t width = 0;
    uint32_t height = 0;
    EXPECT_FALSE(PNG::readHeader(bytes, width, height));
    PNG::Image image;
    EXPECT_FALSE(PNG::decode(bytes, image));
}

// stb_image would grow its output for as long as the image data go on: data that inflate past what
// the header's rows need (by one byte, or by 64 MiB from a 65 KB file) are refused from the header.
TEST(PNGImages, ImageDataInflatingPastTheRowsOfTheHeaderAreRefused) {
    const testing::ImageFixtures& fixtures = testing::imageFixtures();
    ASSERT_FALSE(fixtures.manifest["inflating"].empty());
    for (const auto& file : fixtures.manifest["inflating"]) {
        const std::string name = file["file"];
        const std::vector<uint8_t> bytes = fixtures.read(name);
        uint32_t width = 0;
        uint32_t height = 0;
        EXPECT_EQ(PNG::readHeader(bytes, width, height), file["accepted"].get<bool>()) << name;
        PNG::Image image;
        EXPECT_EQ(PNG::decode(bytes, image), file["accepted"].get<bool>()) << name;
    }
}

TEST(ImageBytes, OnlyDDSAndPNGFilesBecomeTextures) {
    // Refused before the device is asked for anything, so none is needed to see it.
    const std::vector<std::vector<uint8_t>> refused = {
        {},
        {0x89, 'P', 'N'},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
        headerOnlyPNG(4, 4),
    };
    for (const std::vector<uint8_t>& bytes : refused) {
        std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
        EXPECT_EQ(TextureCache::loadTextureFromBytes(nullptr, nullptr, bytes, uploadBuffer), nullptr);
        EXPECT_EQ(uploadBuffer, nullptr);
    }
}

} // namespace
} // namespace Lumarc
