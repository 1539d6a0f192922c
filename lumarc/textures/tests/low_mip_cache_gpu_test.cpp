// A low-mip cache loaded on lavapipe: every level of every new texture is copied back and must hold
// the bytes the file stores for it (the generator fills level k of record r with r * 16 + k + 1).
#include "low_mip_fixtures.hpp"
#include "lumarc/textures/low_mip_cache.hpp"
#include "texture_gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using nlohmann::json;

// Makes the device before each test, so that a test can go straight to recording on list.
class LowMipCacheGpuTest : public testing::TextureGpuTest {
protected:
    void SetUp() override {
        TextureGpuTest::SetUp();
        createDevice();
    }
};

// One level as the generator takes it, both numbers in bytes: level(512 * 16, 512) is 16 rows
// stored 512 bytes apart.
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
    // This entry's Texture holds no GPU texture. It must still hold none after the load, which
    // shows that the record for held.png was skipped.
    lowMipTextures["held.png"] = LowMipEntry{std::make_unique<Texture>(), true};
    // Starts above zero so that the check below can tell adding to the count from overwriting it.
    uint64_t cachedBytes = 100;
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    list->begin();
    ASSERT_TRUE(loadLowMipCache(device.get(), list.get(), bytes, uploadBuffer, lowMipTextures, cachedBytes));
    // uploadBuffer must live until this returns, as the recorded copies read from it while the
    // list runs.
    submitAndWait();
    ASSERT_NE(uploadBuffer, nullptr);

    ASSERT_EQ(lowMipTextures.size(), 3u);
    EXPECT_EQ(lowMipTextures["held.png"].texture->texture, nullptr); // untouched
    const LowMipEntry& bc1 = lowMipTextures.at("tex/bc1.dds");
    const LowMipEntry& big = lowMipTextures.at("big.png");
    EXPECT_FALSE(bc1.used);
    EXPECT_EQ(bc1.texture->format, quarn::RenderFormat::BC1_UNORM);
    EXPECT_EQ(big.texture->mipmaps, 7u);
    // Only the two new textures count: 100 + 8 + 9564 = 9672, with nothing added for the held path
    // or the repeated one.
    EXPECT_EQ(cachedBytes, 100 + 8 + big.texture->memorySize);
    EXPECT_EQ(big.texture->memorySize, 512u * 16 + 128 * 8 + 64 * 4 + 32 * 2 + 16 + 8 + 4);

    // The fill of 1 belongs to record 0. Record 3, whose path is the same once record 0's
    // backslash has become a slash, would have given 64 bytes of 49.
    EXPECT_EQ(readBack(*bc1.texture), (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(8, 1)}));
    const std::vector<std::vector<uint8_t>> levels = readBack(*big.texture);
    ASSERT_EQ(levels.size(), 7u);
    for (uint32_t k = 0; k < 7; k++) {
        // Bytes of the level with tight rows, since row padding isn't read back: level 0 gives 64
        // * 16 * 4 = 4096 of its 8192 stored bytes. Without the lower bound of 1, level 5 would be
        // 2 by 0 texels.
        const uint32_t side = std::max(64u >> k, 1u) * std::max(16u >> k, 1u) * 4;
        EXPECT_EQ(levels[k], std::vector<uint8_t>(side, static_cast<uint8_t>(16 + k + 1))) << "level " << k;
    }
    EXPECT_TRUE(validationMessages().empty());
}

// The first record is sound and only the second is refused, so a loader that made textures as it
// went would leave a.png in the map.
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
