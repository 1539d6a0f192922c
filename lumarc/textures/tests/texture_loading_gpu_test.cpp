// Image files loaded on lavapipe and every mip level copied back: a DDS level must hold the file's
// rows as stored, a PNG the pixels ImageMagick decodes from it.
#include "image_fixtures.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

using quarn::RenderTextureCopyLocation;

// Where one mip level lies in the read-back buffer. Offset and pitch are in bytes; rows counts
// rows of blocks for a compressed format, so a level 8 texels high has 2.
struct LevelReadback {
    uint64_t offset;
    uint64_t pitch;
    uint32_t rows;
};

class TextureLoadingGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }

    // Loads the bytes, copies every level of the texture into a read-back buffer and returns the
    // buffer's bytes with each level's place in them.
    std::vector<uint8_t> loadAndReadBack(const std::vector<uint8_t>& bytes, std::unique_ptr<Texture>& texture,
                                         std::vector<LevelReadback>& levels) {
        // Upload and copy back are recorded on one list and run in a single submission.
        list->begin();
        // The recorded upload reads from this buffer, so it has to live until submitAndWait has
        // returned.
        std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
        texture = TextureCache::loadTextureFromBytes(device.get(), list.get(), bytes, uploadBuffer);
        // A refused file still leaves the list open, so it is closed here without being submitted.
        // The caller gets no bytes, and levels stays as it was.
        if (texture == nullptr) {
            list->end();
            return {};
        }
        EXPECT_NE(uploadBuffer, nullptr);
        const uint32_t elementSize = quarn::RenderFormatSize(texture->format);
        const uint32_t block = quarn::RenderFormatIsBlockCompressed(texture->format) ? 4 : 1;
        uint64_t size = 0;
        for (uint32_t level = 0; level < texture->mipmaps; ++level) {
            const uint32_t width = std::max(texture->width >> level, 1u);
            const uint32_t height = std::max(texture->height >> level, 1u);
            // Rows are padded to a multiple of 256 bytes: an RGBA image 100 texels wide has rows
            // of 400 bytes that lie 512 apart.
            const uint64_t pitch = ((width + block - 1) / block * elementSize + 255) / 256 * 256;
            // Levels are appended here but read by index from 0 below, so the vector must come in
            // empty.
            levels.push_back({size, pitch, (height + block - 1) / block});
            // The next level starts at a multiple of 512: after 3 rows of 256 bytes, 768 is
            // rounded up to 1024.
            size = (size + levels.back().rows * pitch + 511) / 512 * 512;
        }
        readback = makeBuffer(size, quarn::RenderHeapType::READBACK);
        const quarn::RenderTextureBarrier toSource{texture->texture.get(),
                                                   quarn::RenderTextureLayout::COPY_SOURCE};
        // The copies below read the texture in the copy-source layout, so the change has to be
        // recorded before them.
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        for (uint32_t level = 0; level < texture->mipmaps; ++level) {
            const LevelReadback& place = levels[level];
            // The row length is wanted in texels: a pitch of 256 bytes is 64 texels of RGBA, or
            // 128 texels of BC1 with its 8-byte blocks of 4 x 4.
            list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(
                                        readback.get(), texture->format,
                                        std::max(texture->width >> level, 1u),
                                        std::max(texture->height >> level, 1u), 1,
                                        uint32_t(place.pitch / elementSize * block), place.offset),
                                    RenderTextureCopyLocation::Subresource(texture->texture.get(), level));
        }
        submitAndWait();
        const auto* mapped = static_cast<const uint8_t*>(readback->map());
        // Takes the whole buffer, padding included, so callers must step by the offset and pitch
        // in levels. The copy stays valid after the unmap.
        std::vector<uint8_t> copied(mapped, mapped + size);
        readback->unmap();
        return copied;
    }

    std::unique_ptr<quarn::RenderBuffer> readback;
};

TEST_F(TextureLoadingGpuTest, EveryDDSLevelHoldsTheFilesRows) {
    const testing::ImageFixtures& fixtures = testing::imageFixtures();
    for (const auto& file : fixtures.manifest["dds"]) {
        const std::string name = file["file"];
        const std::vector<uint8_t> bytes = fixtures.read(name);
        std::unique_ptr<Texture> texture;
        std::vector<LevelReadback> levels;
        const std::vector<uint8_t> copied = loadAndReadBack(bytes, texture, levels);
        ASSERT_NE(texture, nullptr) << name;
        ASSERT_EQ(texture->mipmaps, file["levels"].size()) << name;
        for (size_t level = 0; level < levels.size(); ++level) {
            const auto& stored = file["levels"][level];
            const uint64_t rowBytes = stored["rowBytes"];
            const uint32_t rows = stored["rows"];
            // The copied height is rounded up to whole blocks, so it may exceed the rows the
            // manifest lists, but it must never be smaller.
            ASSERT_LE(rows, levels[level].rows) << name;
            // Runs over the copied rows rather than the stored ones, so that added rows are
            // checked too. Only rowBytes of each are compared, because the padding up to the pitch
            // is not image data.
            for (uint32_t row = 0; row < levels[level].rows; ++row) {
                const uint8_t* got = copied.data() + levels[level].offset + row * levels[level].pitch;
                if (row < rows) {
                    const uint8_t* expected = bytes.data() + uint64_t(stored["offset"]) + row * rowBytes;
                    EXPECT_EQ(std::memcmp(got, expected, rowBytes), 0)
                        << name << " level " << level << " row " << row;
                } else {
                    // Rows the rounded-up height adds are not in the file.
                    const std::vector<uint8_t> zeros(rowBytes, 0);
                    EXPECT_EQ(std::memcmp(got, zeros.data(), rowBytes), 0) << name << " level " << level;
                }
            }
        }
        readback.reset();
    }
}

TEST_F(TextureLoadingGpuTest, PNGImagesHoldImageMagicksPixels) {
    const testing::ImageFixtures& fixtures = testing::imageFixtures();
    for (const auto& file : fixtures.manifest["png"]) {
        const std::string name = file["file"];
        std::unique_ptr<Texture> texture;
        std::vector<LevelReadback> levels;
        const std::vector<uint8_t> copied = loadAndReadBack(fixtures.read(name), texture, levels);
        ASSERT_NE(texture, nullptr) << name;
        // The same format and a single level are expected for every PNG in the manifest, whatever
        // its own pixel layout.
        EXPECT_EQ(texture->format, quarn::RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(texture->mipmaps, 1u);
        ASSERT_EQ(texture->width, file["width"]) << name;
        ASSERT_EQ(texture->height, file["height"]) << name;
        // The memory size counts padded rows: a 50 x 10 image has 200 bytes of pixels a row but
        // takes 10 * 256 = 2560.
        EXPECT_EQ(texture->memorySize, texture->height * levels[0].pitch) << name;
        // The reference holds bare RGBA pixels with no header or padding, so its rows are width *
        // 4 apart while the copied ones are a pitch apart.
        const std::vector<uint8_t> reference = fixtures.read(file["reference"]);
        const uint32_t rowBytes = texture->width * 4;
        for (uint32_t row = 0; row < texture->height; ++row) {
            EXPECT_EQ(std::memcmp(copied.data() + row * levels[0].pitch, reference.data() + row * rowBytes,
                                  rowBytes),
                      0)
                << name << " row " << row;
        }
        readback.reset();
    }
}

TEST_F(TextureLoadingGpuTest, PixelRowsArePaddedToTheCopyPitch) {
    // 3 x 2: rows of 12 bytes go 256 bytes apart, one by one.
    const uint8_t pixels[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    Texture texture;
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    list->begin();
    // The 12 is the distance between source rows in bytes, 3 texels of 4 bytes. The list is never
    // submitted: the rows are already in the upload buffer when the call returns, so they can be
    // checked without running the copy.
    ASSERT_TRUE(texture.setRGBA32(device.get(), list.get(), pixels, 3, 2, 12, uploadBuffer));
    list->end();
    // Two rows of 256 bytes, the padding of the last row included.
    EXPECT_EQ(texture.memorySize, 512u);
    const auto* uploaded = static_cast<const uint8_t*>(uploadBuffer->map());
    EXPECT_EQ(std::memcmp(uploaded, pixels, 12), 0);
    EXPECT_EQ(std::memcmp(uploaded + 256, pixels + 12, 12), 0);
    uploadBuffer->unmap();
}

TEST_F(TextureLoadingGpuTest, RefusedFilesMakeNothing) {
    std::vector<uint8_t> truncated = testing::imageFixtures().read("nv-bc1_100.dds");
    // One missing byte is enough for a refusal: a file too short for its last level must not be
    // loaded in part.
    truncated.pop_back();
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    list->begin();
    EXPECT_EQ(TextureCache::loadTextureFromBytes(device.get(), list.get(), truncated, uploadBuffer), nullptr);
    // The buffer must still be null, so the refusal leaves no upload memory behind.
    EXPECT_EQ(uploadBuffer, nullptr);
    std::vector<uint8_t> broken = testing::imageFixtures().read("rgba_64x64.png");
    // Half the file keeps the PNG signature at its start, so the type is still recognised and the
    // failure has to be caught while decoding.
    broken.resize(broken.size() / 2);
    EXPECT_EQ(TextureCache::loadTextureFromBytes(device.get(), list.get(), broken, uploadBuffer), nullptr);
    EXPECT_EQ(uploadBuffer, nullptr);
    // The list is submitted after both refusals, so it must still be in a state that can run.
    submitAndWait();
}

} // namespace
} // namespace Lumarc
