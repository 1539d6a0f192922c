// The shader library's tables A and B on lavapipe under the validation layers.
#include "lumarc/shaders/shader_library.hpp"
#include "refusing_device.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// Builds the shader library's pipelines on the fixture's Vulkan device and checks which entries
// end up filled. Each test runs the common set-up first and the multisampling set-up second on the
// same library. One test repeats the second step with other sample counts; the other puts a
// RefusingDevice between library and device and looks for the failed entry's name in stderr.
class ShaderLibraryGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
};

// Lists the entries that must be filled even at one sample; an entry missing here goes unchecked
// by the loop below. The multisampled target copies and the resolve are left out because they stay
// null at that count, while fbToRamDepthMS and rspVertexTestZMS are built regardless. The pointers
// refer into the library, so they hold only while it lives.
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
        // A fresh library for each HDR setting, so the null checks below do not see pipelines from
        // the previous round.
        ShaderLibrary library(usesHDR, false);
        ASSERT_TRUE(library.setupCommonShaders(renderInterface.get(), device.get()));
        // Left at its defaults, which the set-up treats as one sample.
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
        // The same library is set up again without a reset; going to four samples fills in the
        // three entries that were null.
        ASSERT_TRUE(library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
        EXPECT_NE(library.renderTargetCopyColorMS.pipeline, nullptr);
        EXPECT_NE(library.renderTargetCopyDepthMS.pipeline, nullptr);
        EXPECT_NE(library.textureResolve.pipeline, nullptr);

        // Back to one sample: the three keep what they held.
        const quarn::RenderPipeline* resolve = library.textureResolve.pipeline.get();
        multisampling.sampleCount = 1;
        ASSERT_TRUE(library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
        // Compares addresses because a check for non-null would also pass if the resolve had been
        // built anew.
        EXPECT_EQ(library.textureResolve.pipeline.get(), resolve);
    }
}

// A pipeline or layout the device refuses fails the set-up with a line naming the entry; the other
// entries are still made. The application's set-up then ends with APIInitFailed.
TEST_F(ShaderLibraryGpuTest, ARefusedEntryFailsTheSetUpNamingIt) {
    // Each row refuses one kind of object and gives the message expected for an entry that this
    // refusal hits.
    const struct {
        bool refuseCompute;
        bool refuseVideoInterface;
        bool refuseLayouts;
        const char* named;
    } cases[] = {
        {true, false, false, "the bicubicScaling pipeline could not be made"},
        {false, true, false, "the videoInterfaceNearest pipeline could not be made"},
        {false, false, true, "the fbChangesDrawColor pipeline could not be made"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.named);
        // Made anew for each row, so no refusal carries over to the next one.
        RefusingDevice refusing(*device);
        refusing.refuseCompute = refused.refuseCompute;
        refusing.refuseGraphics = [&](const quarn::RenderGraphicsPipelineDesc& desc) {
            // Picks out the video interface pipelines by the format of their first render target;
            // other graphics pipelines, such as textureCopy, still get through.
            return refused.refuseVideoInterface &&
                   desc.renderTargetFormat[0] == quarn::RenderFormat::B8G8R8A8_UNORM;
        };
        ShaderLibrary library(false, false);
        testing::internal::CaptureStderr();
        // The result is kept rather than asserted, so the second set-up runs even after the first
        // has failed.
        const bool common = library.setupCommonShaders(renderInterface.get(), &refusing);
        // Switched on only after the common set-up, so table A is complete and the refusal falls
        // on table B alone. In the third row common is therefore true and multisampling false.
        refusing.refuseLayouts = refused.refuseLayouts;
        const bool multisampling = library.setupMultisamplingShaders(renderInterface.get(), &refusing, {});
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(common && multisampling);
        EXPECT_NE(errors.find(refused.named), std::string::npos) << errors;
        // False for the first two rows, true for the third, where layouts were not yet refused.
        EXPECT_EQ(common, !refused.refuseCompute && !refused.refuseVideoInterface);
        // False for the first and third rows. The second row refuses only video interface
        // pipelines, which belong to table A, so table B succeeds there.
        EXPECT_EQ(multisampling,
                  !refused.refuseLayouts && !refused.refuseCompute); // table B has compute entries too
        // Holds in all three rows: a refused entry must not keep the others from being made.
        EXPECT_NE(library.textureCopy.pipeline, nullptr);            // a graphics entry of table A
        // Checks both directions: this compute entry is null in the first row and must exist in
        // the other two.
        EXPECT_EQ(library.boxFilter.pipeline == nullptr, refused.refuseCompute);
    }
}

} // namespace
} // namespace Lumarc
