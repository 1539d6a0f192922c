// A low-mip cache loaded on lavapipe: every level of every new texture is copied back and must hold
// the bytes the file stores for it (the generator fills level k of record r with r * 16 + k + 1).
#include "low_mip_fixtures.hpp"
#include "lumarc/textures/low_mip_cache.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using nlohmann::json;
using quarn::RenderTextureCopyLocation;

class LowMipCacheGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }

    // Every byte of every level of the texture, level by level, rows tight.
    std::vector<std::vector<uint8_t>> readBack(const Texture& texture) {
        const uint32_t unit = quarn::RenderFormatSize(texture.format);
        const uint32_t block = quarn::RenderFormatIsBlockCompressed(texture.format) ? 4 : 1;
        struct Place {
            uint64_t offset, rowBytes, pitch, rows;
        };
        std::vector<Place> places;
        uint64_t size = 0;
        for (uint32_t level = 0; level < texture.mipmaps; level++) {
            const uint64_t rowBytes = (std::max(texture.width >> level, 1u) + block - 1) / block * unit;
            const uint64_t rows = (std::max(texture.height >> level, 1u) + block - 1) / block;
            const uint64_t pitch = (rowBytes + 255) / 256 * 256;
            places.push_back({size, rowBytes, pitch, rows});
            size = (size + rows * pitch + 511) / 512 * 512;
        }
        list->begin();
        auto readback = makeBuffer(size, quarn::RenderHeapType::READBACK);
        const quarn::RenderTextureBarrier toSource{texture.texture.get(),
                                                   quarn::RenderTextureLayout::COPY_SOURCE};
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        for (uint32_t level = 0; level < texture.mipmaps; level++) {
            list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(
                                        readback.get(), texture.format, std::max(texture.width >> level, 1u),
                                        std::max(texture.height >> level, 1u), 1,
                                        uint32_t(places[level].pitch / unit * block), places[level].offset),
                                    RenderTextureCopyLocation::Subresource(texture.texture.get(), level));
        }
        submitAndWait();
        const auto* mapped = static_cast<const uint8_t*>(readback->map());
        std::vector<std::vector<uint8_t>> levels;
        for (const Place& place : places) {
            std::vector<uint8_t>& bytes = levels.emplace_back();
            for (uint64_t row = 0; row < place.rows; row++) {
                const uint8_t* start = mapped + place.offset + row * place.pitch;
                bytes.insert(bytes.end(), start, start + place.rowBytes);
            }
        }
        readback->unmap();
        return levels;
    }
};

json level(uint32_t size, uint32_t pitch) {
    return {{"size", size}, {"pitch", pitch}};
}

TEST_F(LowMipCacheGpuTest, NewPathsBecomeTexturesHoldingTheirLevels) {
    const std::vector<uint8_t> bytes = testing::lowMipFile({
        {{"version", 0},
         {"width", 4},
         {"height", 4},
         {"format", 71},
         {"path", "tex\\bc1.dds"},
         {"levels", {level(8, 8)}}},
        // Rows stored at a wider pitch than they need: the footprint's row width follows the pitch.
        {{"version", 3},
         {"width", 64},
         {"height", 16},
         {"format", 28},
         {"path", "big.png"},
         {"levels",
          {level(512 * 16, 512), level(128 * 8, 128), level(64 * 4, 64), level(32 * 2, 32), level(16, 16),
           level(8, 8), level(4, 4)}}},
        // Supplied by a pack of higher priority, and a second record of a path in this file.
        {{"version", 1},
         {"width", 4},
         {"height", 4},
         {"format", 28},
         {"path", "held.png"},
         {"levels", {level(64, 16)}}},
        {{"version", 1},
         {"width", 4},
         {"height", 4},
         {"format", 28},
         {"path", "tex/bc1.dds"},
         {"levels", {level(64, 16)}}},
    });
    LowMipTextureMap lowMipTextures;
    lowMipTextures["held.png"] = LowMipEntry{std::make_unique<Texture>(), true};
    uint64_t cachedBytes = 100;
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    list->begin();
    ASSERT_TRUE(loadLowMipCache(device.get(), list.get(), bytes, uploadBuffer, lowMipTextures, cachedBytes));
    submitAndWait();
    ASSERT_NE(uploadBuffer, nullptr);

    ASSERT_EQ(lowMipTextures.size(), 3u);
    EXPECT_EQ(lowMipTextures["held.png"].texture->texture, nullptr); // untouched
    const LowMipEntry& bc1 = lowMipTextures.at("tex/bc1.dds");
    const LowMipEntry& big = lowMipTextures.at("big.png");
    EXPECT_FALSE(bc1.used);
    EXPECT_EQ(bc1.texture->format, quarn::RenderFormat::BC1_UNORM);
    EXPECT_EQ(big.texture->mipmaps, 7u);
    EXPECT_EQ(cachedBytes, 100 + 8 + big.texture->memorySize);
    EXPECT_EQ(big.texture->memorySize, 512u * 16 + 128 * 8 + 64 * 4 + 32 * 2 + 16 + 8 + 4);

    EXPECT_EQ(readBack(*bc1.texture), (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(8, 1)}));
    const std::vector<std::vector<uint8_t>> levels = readBack(*big.texture);
    ASSERT_EQ(levels.size(), 7u);
    for (uint32_t k = 0; k < 7; k++) {
        const uint32_t side = std::max(64u >> k, 1u) * std::max(16u >> k, 1u) * 4;
        EXPECT_EQ(levels[k], std::vector<uint8_t>(side, static_cast<uint8_t>(16 + k + 1))) << "level " << k;
    }
    EXPECT_TRUE(validationMessages().empty());
}

TEST_F(LowMipCacheGpuTest, ABadFileChangesNothing) {
    const std::vector<uint8_t> bytes = testing::lowMipFile({
        {{"version", 1},
         {"width", 4},
         {"height", 4},
         {"format", 28},
         {"path", "a.png"},
         {"levels", {level(64, 16)}}},
        {{"version", 4},
         {"width", 4},
         {"height", 4},
         {"format", 28},
         {"path", "b.png"},
         {"levels", {level(64, 16)}}},
    });
    LowMipTextureMap lowMipTextures;
    uint64_t cachedBytes = 0;
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    list->begin();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(loadLowMipCache(device.get(), list.get(), bytes, uploadBuffer, lowMipTextures, cachedBytes));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("version 4 is not known"), std::string::npos);
    submitAndWait();
    EXPECT_TRUE(lowMipTextures.empty());
    EXPECT_EQ(cachedBytes, 0u);
    EXPECT_EQ(uploadBuffer, nullptr);
}

} // namespace
} // namespace Lumarc
