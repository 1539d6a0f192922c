// The texture cache on lavapipe with its upload thread: made and destroyed at once, and its slot
// lookups.
#include "lumarc/textures/texture_cache.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// The cache is given both workers as raw pointers, so each test keeps its cache local to the test
// body, where it ends before TearDown releases them.
class TextureCacheGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    // The device has to exist before the workers, which are built on it. A failed ASSERT here
    // makes GoogleTest skip the test body.
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct",
                                                      quarn::RenderCommandListType::DIRECT);
        copyWorker =
            std::make_unique<RenderWorker>(device.get(), "Texture Copy", quarn::RenderCommandListType::COPY);
        ASSERT_TRUE(directWorker->valid());
        ASSERT_TRUE(copyWorker->valid());
    }

    // Reverse order of SetUp: the workers go while the device they were built on is still there.
    void TearDown() override {
        copyWorker.reset();
        directWorker.reset();
        VulkanGpuTest::TearDown();
    }

    ShaderLibrary shaderLibrary{false, false};
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
};

TEST_F(TextureCacheGpuTest, ACacheDestroyedAtOnceStopsItsThread) {
    // The thread may not have started when the destructor runs; it must still end.
    for (int i = 0; i < 20; ++i) {
        // Built and destroyed within one pass, and repeated to meet different thread timings.
        // There is no check to fail: a thread that does not end would show as a hang.
        TextureCache cache(directWorker.get(), copyWorker.get(), 1, &shaderLibrary);
    }
}

TEST_F(TextureCacheGpuTest, SlotsPastTheSlotCountHoldNoTexture) {
    TextureCache cache(directWorker.get(), copyWorker.get(), 1, &shaderLibrary);
    EXPECT_EQ(cache.getTexture(0), nullptr);
    auto texture = std::make_unique<Texture>();
    texture->width = 8;
    texture->height = 8;
    Texture* cached = texture.get();
    {
        // The texture goes straight into the map, without the upload thread, under the map's
        // mutex. The block releases the lock before the cache's own lookups run.
        std::lock_guard lock(cache.textureMapMutex);
        cache.textureMap.add(0xA, 0, std::move(texture));
    }
    // 99 is not the expected slot, so a lookup that leaves it unwritten is noticed.
    uint32_t slot = 99;
    ASSERT_TRUE(cache.useTextureIndex(0xA, 1, slot));
    EXPECT_EQ(cache.getTexture(slot), cached);
    EXPECT_EQ(cache.getTexture(slot + 1), nullptr);
    EXPECT_EQ(cache.getTexture(UINT32_MAX), nullptr);
    EXPECT_EQ(cache.getAverageStreamLoadTime(), 0u);
    cache.setReplacementPoolMaxSize(100u << 20);
    // The starting values differ from the expected ones, so each output must really be written.
    uint64_t used = 1, cachedBytes = 1, limit = 0;
    cache.getReplacementPoolStats(used, cachedBytes, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cachedBytes, 0u);
    EXPECT_EQ(limit, 100u << 20);
}

} // namespace
} // namespace Lumarc
