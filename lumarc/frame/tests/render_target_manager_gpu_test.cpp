// The render target manager and the framebuffer cache on lavapipe under the validation layers.
#include "lumarc/frame/render_target_manager.hpp"
#include "worker_gpu_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// Checks that a manager gives one target per key, with an override able to stand in for it, and
// that a framebuffer cache gives one entry per description until a target in it is removed. The
// key test runs without a device; the tests on this fixture call makeLibrary before they use the
// worker or the multisampling. The manager's targets start without a size, so a framebuffer can be
// built on them only after a resize.
class RenderTargetManagerGpuTest : public testing::WorkerGpuTest {};

// The colour key goes at byte 0, the depth key at 16 and the extra word at 32, so a key may take
// at most 16 bytes before it runs into the next field. The zeroed start keeps the bytes not
// written here the same from call to call.
RenderFramebufferDescription describe(const RenderTargetKey& color, const RenderTargetKey& depth,
                                      uint32_t extra) {
    RenderFramebufferDescription description{};
    std::memcpy(description.data(), &color, sizeof(color));
    std::memcpy(description.data() + 16, &depth, sizeof(depth));
    std::memcpy(description.data() + 32, &extra, sizeof(extra));
    return description;
}

TEST(RenderTargetManager, KeysSelectTargetsAndOverridesStandInUnlessSkipped) {
    RenderTargetManager manager;
    const RenderTargetKey key(0x100, 320, 2, RenderTargetKind::Color);
    RenderTarget* target = manager.get(key);
    EXPECT_EQ(manager.get(key), target);
    EXPECT_TRUE(target->isEmpty());
    EXPECT_NE(manager.get(RenderTargetKey(0x100, 320, 3, RenderTargetKind::Color)), target);
    EXPECT_NE(manager.get(RenderTargetKey(0x100, 320, 2, RenderTargetKind::Depth)), target);
    EXPECT_TRUE(RenderTargetKey(0x100, 0, 2, RenderTargetKind::Color).isEmpty());

    RenderTarget standIn(0x100, RenderTargetKind::Color, {}, false);
    manager.setOverride(key, &standIn);
    EXPECT_EQ(manager.get(key), &standIn);
    // True as the second argument skips the override and reaches the key's own target, which
    // setOverride left in place.
    EXPECT_EQ(manager.get(key, true), target);
    // The override survives destroyAll and has to be removed by itself before the key reaches a
    // target of the manager's again.
    manager.destroyAll();
    EXPECT_EQ(manager.get(key), &standIn);
    EXPECT_EQ(manager.removeOverride(key), 1u);
    EXPECT_NE(manager.get(key), &standIn);
}

TEST_F(RenderTargetManagerGpuTest, NewTargetsTakeTheMultisamplingInForceWhenTheyAreMade) {
    makeLibrary(4);
    RenderTargetManager manager;
    RenderTarget* before = manager.get(RenderTargetKey(0x100, 8, 2, RenderTargetKind::Color));
    manager.setMultisampling(multisampling);
    RenderTarget* after = manager.get(RenderTargetKey(0x200, 8, 2, RenderTargetKind::Color));
    // Both are resized after the setting changed, yet the first stays at one sample: the count is
    // fixed when get makes the target, not when its textures are made.
    ASSERT_TRUE(before->resize(worker.get(), 8, 8));
    ASSERT_TRUE(after->resize(worker.get(), 8, 8));
    EXPECT_EQ(before->multisampling.sampleCount, 1u);
    EXPECT_EQ(before->resolvedTexture, nullptr);
    EXPECT_EQ(after->multisampling.sampleCount, 4u);
    EXPECT_NE(after->resolvedTexture, nullptr);
}

TEST_F(RenderTargetManagerGpuTest, CachedFramebuffersFollowTheirDescriptionAndTheirTargetsTextures) {
    makeLibrary(1);
    const RenderTargetKey colorKey(0x100, 16, 2, RenderTargetKind::Color);
    const RenderTargetKey depthKey(0x200, 16, 2, RenderTargetKind::Depth);
    RenderTargetManager manager;
    RenderTarget* color = manager.get(colorKey);
    RenderTarget* depth = manager.get(depthKey);
    RenderFramebufferCache cache(device.get());

    // A target that was never sized gives no framebuffer, and nothing is kept for it.
    const RenderFramebufferDescription both = describe(colorKey, depthKey, 0);
    EXPECT_EQ(cache.getFramebuffer(both, color, depth), nullptr);
    EXPECT_EQ(cache.size(), 0u);

    color->resize(worker.get(), 16, 16);
    depth->resize(worker.get(), 16, 16);
    const RenderFramebufferEntry* pair = cache.getFramebuffer(both, color, depth);
    ASSERT_NE(pair, nullptr);
    EXPECT_NE(pair->framebuffer, nullptr);
    EXPECT_NE(pair->framebufferReadOnlyDepth, nullptr);
    // The description alone picks the entry: other targets passed with a known description change
    // nothing, so a caller must keep the two in step.
    EXPECT_EQ(cache.getFramebuffer(both, depth, nullptr), pair);

    const RenderFramebufferEntry* colorOnly = cache.getFramebuffer(describe(colorKey, {}, 1), color, nullptr);
    ASSERT_NE(colorOnly, nullptr);
    EXPECT_NE(colorOnly->framebuffer, nullptr);
    EXPECT_EQ(colorOnly->framebufferReadOnlyDepth, nullptr);
    const RenderFramebufferEntry* depthOnly = cache.getFramebuffer(describe({}, depthKey, 2), nullptr, depth);
    ASSERT_NE(depthOnly, nullptr);
    EXPECT_EQ(depthOnly->framebuffer->getWidth(), 16u);
    EXPECT_EQ(cache.size(), 3u);

    // A grown target has new textures: its entries go, the others stay, and a new lookup binds the
    // textures it has now.
    ASSERT_TRUE(color->resize(worker.get(), 32, 16));
    // Two of the three entries use the colour target, pair and colorOnly, so depthOnly is the one
    // left.
    cache.removeTarget(color);
    EXPECT_EQ(cache.size(), 1u);
    ASSERT_TRUE(depth->resize(worker.get(), 32, 16));
    cache.removeTarget(depth);
    EXPECT_EQ(cache.size(), 0u);
    const RenderFramebufferEntry* grown = cache.getFramebuffer(both, color, depth);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->framebuffer->getWidth(), 32u);
    cache.reset();
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace Lumarc
