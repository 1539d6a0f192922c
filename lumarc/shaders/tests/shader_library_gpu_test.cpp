// The shader library's tables A and B on lavapipe under the validation layers.
#include "lumarc/shaders/shader_library.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

class ShaderLibraryGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
};

std::vector<const ShaderLibrary::PipelineEntry*> entries(const ShaderLibrary& library) {
    return {&library.bicubicScaling,
            &library.boxFilter,
            &library.lightingComposition,
            &library.framebufferComposition,
            &library.fbChangesReset,
            &library.fbChangesDrawColor,
            &library.fbChangesDrawDepth,
            &library.fbChangesCompare,
            &library.fbChangesDecode,
            &library.fbReinterpret,
            &library.fbToRamColor,
            &library.fbToRamDepth,
            &library.fbToRamDepthMS,
            &library.textureFilter,
            &library.histogramAverage,
            &library.histogramClear,
            &library.histogramSet,
            &library.idle,
            &library.luminanceHistogram,
            &library.postProcess,
            &library.rspModify,
            &library.rspProcess,
            &library.rspSmoothNormal,
            &library.rspVertexTestZ,
            &library.rspVertexTestZMS,
            &library.rspWorld,
            &library.renderTargetCopyDepth,
            &library.renderTargetCopyColor,
            &library.textureDecode,
            &library.textureCopy,
            &library.videoInterfaceLinear,
            &library.videoInterfaceNearest,
            &library.videoInterfacePixelScaling};
}

TEST_F(ShaderLibraryGpuTest, BuildsBothTablesForEachSampleCount) {
    for (bool usesHDR : {false, true}) {
        ShaderLibrary library(usesHDR, false);
        ASSERT_TRUE(library.setupCommonShaders(renderInterface.get(), device.get()));
        quarn::RenderMultisampling multisampling;
        ASSERT_TRUE(library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
        for (const ShaderLibrary::PipelineEntry* entry : entries(library)) {
            EXPECT_NE(entry->pipeline, nullptr);
            EXPECT_NE(entry->pipelineLayout, nullptr);
        }
        // One sample: the multisampled copies and the resolve are not built.
        EXPECT_EQ(library.renderTargetCopyColorMS.pipeline, nullptr);
        EXPECT_EQ(library.renderTargetCopyDepthMS.pipeline, nullptr);
        EXPECT_EQ(library.textureResolve.pipeline, nullptr);

        multisampling.sampleCount = 4;
        ASSERT_TRUE(library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
        EXPECT_NE(library.renderTargetCopyColorMS.pipeline, nullptr);
        EXPECT_NE(library.renderTargetCopyDepthMS.pipeline, nullptr);
        EXPECT_NE(library.textureResolve.pipeline, nullptr);

        // Back to one sample: the three keep what they held.
        const quarn::RenderPipeline* resolve = library.textureResolve.pipeline.get();
        multisampling.sampleCount = 1;
        ASSERT_TRUE(library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
        EXPECT_EQ(library.textureResolve.pipeline.get(), resolve);
    }
}

} // namespace
} // namespace Lumarc
