// How the workload pass finds a framebuffer pair's images and the scale it draws them at, without a
// device: the shared managers make records and empty targets only.
#include "lumarc/frame/workload_pass.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// A colour area at least 1.5 times as tall as the VI, at a vertical scale of 2 or more, is drawn at
// half the scale and downsampled half as much.
TEST(FramebufferPairPreparer, ATallColourAreaIsDrawnAtHalfTheScale) {
    struct Case {
        int32_t bottomRows;
        float scale;
        uint32_t targetHeight;
        uint32_t downsample;
    };
    for (const Case c : {Case{360, 1.5f, 540, 2}, Case{359, 3.0f, 1077, 4}}) {
        Workload workload;
        workload.begin(1);
        workload.viWidth = 320;
        workload.viHeight = 240;
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
        workload.fbPairs[0].drawColorRect = {0, 0, 320 * 4, c.bottomRows * 4};
        OutputScaling scaling;
        scaling.resolutionScale[0] = scaling.resolutionScale[1] = 3.0f;
        scaling.downsampleMultiplier = 4;
        FramebufferManager framebuffers;
        RenderTargetManager targets;
        const FramebufferPairPreparer preparer(workload, scaling, framebuffers, targets, nullptr, 0);
        PreparedPair prepared;
        ASSERT_TRUE(preparer.prepare(0, prepared));
        ASSERT_NE(prepared.color, nullptr);
        EXPECT_EQ(prepared.depth, nullptr);
        EXPECT_EQ(prepared.color->height, static_cast<uint32_t>(c.bottomRows));
        EXPECT_EQ(prepared.resolutionScale[1], c.scale);
        EXPECT_EQ(prepared.targetHeight, c.targetHeight);
        EXPECT_EQ(prepared.colorTarget->resolutionScale[1], c.scale);
        EXPECT_EQ(prepared.colorTarget->downsampleMultiplier, c.downsample);
    }
}

// A pair that draws depth as colour has only a depth image, at its colour address; a pair without a
// colour area prepares nothing.
TEST(FramebufferPairPreparer, DepthAsColourAndEmptyPairs) {
    Workload workload;
    workload.begin(1);
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = workload.fbPairs[0];
    pair.depthAsColor = 1;
    OutputScaling scaling;
    FramebufferManager framebuffers;
    RenderTargetManager targets;
    const FramebufferPairPreparer preparer(workload, scaling, framebuffers, targets, nullptr, 0);
    PreparedPair prepared;
    EXPECT_FALSE(preparer.prepare(0, prepared));
    pair.drawColorRect = {0, 0, 320 * 4, 240 * 4};
    ASSERT_TRUE(preparer.prepare(0, prepared));
    EXPECT_EQ(prepared.color, nullptr);
    ASSERT_NE(prepared.depth, nullptr);
    EXPECT_EQ(prepared.depth->addressStart, 0x100000u);
    EXPECT_EQ(prepared.depth->usedAsDepth, 1);
    EXPECT_EQ(prepared.depthTarget->kind, RenderTargetKind::Depth);
    EXPECT_EQ(framebuffers.find(0x200000), nullptr);
}

} // namespace
} // namespace Lumarc
