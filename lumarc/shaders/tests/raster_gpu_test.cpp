// The ubershader's pipelines and specialised pipelines on lavapipe under the validation layers; any
// validation message fails the test.
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/shaders/shader_cache.hpp"
#include "refusing_device.hpp"
#include "shader_cache_waits.hpp"
#include "shader_gpu_test.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using RasterGpuTest = ShaderGpuTest;

// Three creation threads share the ubershader's pipelines. By the time complete() has returned
// true, pipelinesCreated must be set and the vertex shader released, so the slots can be read
// below without a race against those threads.
TEST_F(RasterGpuTest, UbershaderMakesEveryPipeline) {
    quarn::RenderMultisampling multisampling;
    RasterShaderUber ubershader(device.get(), quarn::RenderShaderFormat::SPIRV, multisampling, library.get(),
                                3);
    EXPECT_TRUE(ubershader.complete());
    EXPECT_TRUE(ubershader.pipelinesCreated);
    EXPECT_EQ(ubershader.vertexShader, nullptr);
    ubershader.waitForPipelineCreation(); // a second wait returns at once
    // Bits 0, 1 and 2 of the index are the three arguments of getPipeline in order: index 5 asks
    // for (true, false, true) and must give the pointer held in slot 5.
    for (uint32_t index = 0; index < RasterShaderUber::PipelineCount; ++index) {
        EXPECT_EQ(ubershader.getPipeline(index & 1, index & 2, index & 4), ubershader.pipelines[index].get());
    }
}

// One set of parsed modules and one layout serve six shaders, three descriptions at two sample
// counts, so building a shader must leave both fit for the next.
TEST_F(RasterGpuTest, SpecialisedPipelinesForOneAndFourSamples) {
    RasterModules modules;
    // The array is indexed by the RasterModule value. A failed parse stops the test here, since
    // the shaders below specialise these modules.
    for (uint32_t module = 0; module < uint32_t(RasterModule::Count); ++module) {
        const auto [words, size] = rasterModuleWords(RasterModule(module));
        ASSERT_TRUE(modules[module].parse(words, size));
    }
    const std::unique_ptr<quarn::RenderPipelineLayout> layout =
        createRasterPipelineLayout(device.get(), library.get());
    ASSERT_NE(layout, nullptr);
    // Word order is combiner low and high, other mode low and high, then flags. Bits 20-21 of the
    // fourth word are the cycle type: 0x00182C00 gives 1 (two cycles), 0x00200000 gives 2 (copy)
    // and 0x00102C00 gives 1 again.
    const ShaderDescription descriptions[] = {
        {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu},
        {0xFC121824u, 0xFF33FFFFu, 0x0F0A4000u, 0x00200000u, 0x00020003u},
        {0xFCFFFFFFu, 0xFFFE793Cu, 0x00552D58u, 0x00102C00u, 0x00000000u},
    };
    for (uint32_t samples : {1u, 4u}) {
        quarn::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        for (const ShaderDescription& description : descriptions) {
            const RasterShader shader(device.get(), description, layout.get(),
                                      quarn::RenderShaderFormat::SPIRV, multisampling, &modules);
            EXPECT_NE(shader.pipeline, nullptr) << samples << " samples, flags " << description.flags;
        }
    }
}

// The other pipeline threads wait until pipeline 0 was attempted, not until it exists: a refused
// pipeline 0 leaves them making theirs, and the wait for creation returns.
TEST_F(RasterGpuTest, ARefusedPipelineZeroDoesNotHoldTheOthers) {
    // Pipeline 0 is the one blended by the second source without depth or coverage wrap.
    RefusingDevice refusing(*device);
    // Creation calls carry no pipeline index, so the refusal has to recognise pipeline 0 by its
    // state. It reads nothing but the description, and so can be called from several pipeline
    // threads.
    refusing.refuseGraphics = [](const quarn::RenderGraphicsPipelineDesc& desc) {
        const quarn::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        return !desc.depthEnabled && blend.srcBlend == quarn::RenderBlend::SRC1_ALPHA &&
               blend.dstBlendAlpha == quarn::RenderBlend::ZERO;
    };
    quarn::RenderMultisampling multisampling;
    // With one thread the refused pipeline comes first on the thread that makes the rest. With
    // three, pipelines 1 and 2 start on other threads, which wait for the attempt at pipeline 0.
    for (uint32_t threads : {1u, 3u}) {
        RasterShaderUber ubershader(&refusing, quarn::RenderShaderFormat::SPIRV, multisampling, library.get(),
                                    threads);
        EXPECT_FALSE(ubershader.complete()) << threads << " threads";
        EXPECT_EQ(ubershader.pipelines[0], nullptr);
        for (uint32_t index = 1; index < RasterShaderUber::PipelineCount; ++index) {
            EXPECT_NE(ubershader.pipelines[index], nullptr)
                << "pipeline " << index << ", " << threads << " threads";
        }
        EXPECT_NE(ubershader.postBlendNoiseAddPipeline, nullptr);
    }
}

// The set-up's three descriptions through the cache's compile threads, and a rebuild for four samples.
TEST_F(RasterGpuTest, CacheBuildsTheSetUpDescriptions) {
    const ShaderDescription descriptions[] = {
        {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu},
        {0xFC277E04u, 0x1F0CF7FFu, 0xC8112078u, 0x00182C00u, 0x4896080Eu},
        {0xFC272C60u, 0x3514937Fu, 0x0C1849D8u, 0x00182C00u, 0x488E000Au},
    };
    ShaderCache cache(2, 2);
    quarn::RenderMultisampling multisampling;
    for (uint32_t samples : {1u, 4u}) {
        multisampling.sampleCount = samples;
        // The cache is reused for the second sample count, so queued work is drained before reset
        // drops what was built, and setup comes last. On the first round both calls run on a cache
        // that was not yet set up.
        cache.clearQueueAndWait();
        cache.reset();
        ASSERT_TRUE(
            cache.setup(device.get(), quarn::RenderShaderFormat::SPIRV, library.get(), multisampling));
        for (const ShaderDescription& description : descriptions) {
            cache.submit(description);
        }
        // Submitted descriptions are built on the compile threads; without this wait the count and
        // the lookups below could run before the shaders exist.
        waitUntilBuilt(cache);
        EXPECT_EQ(cache.specializedShaderCount(), 3u) << samples << " samples";
        for (const ShaderDescription& description : descriptions) {
            const RasterShader* shader = cache.getSpecializedShader(description);
            ASSERT_NE(shader, nullptr);
            EXPECT_NE(shader->pipeline, nullptr);
        }
        EXPECT_TRUE(cache.ubershader->complete());
    }
}

// Without the ubershader's layout or post-blend pipelines the cache's set-up fails, saying so, and the
// application's set-up with it.
TEST_F(RasterGpuTest, CacheSetUpFailsWithoutTheUbershadersLayoutOrPostBlendPipelines) {
    const quarn::RenderMultisampling multisampling;
    for (bool layouts : {true, false}) {
        // Declared before the cache so that it is destroyed after it: the cache's ubershader uses
        // this device.
        RefusingDevice refusing(*device);
        refusing.refuseLayouts = layouts;
        // When layouts are refused this refuses no pipeline, so that round fails by the layout
        // alone. In the other round it picks out the post-blend pipelines by their source factor
        // of ONE.
        refusing.refuseGraphics = [layouts](const quarn::RenderGraphicsPipelineDesc& desc) {
            return !layouts && desc.renderTargetBlend[0].srcBlend == quarn::RenderBlend::ONE;
        };
        ShaderCache cache(1, 2);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache.setup(&refusing, quarn::RenderShaderFormat::SPIRV, library.get(), multisampling));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("could not be made"), std::string::npos) << errors;
        // The ubershader exists even though set-up failed, and waiting on it must return rather
        // than hang.
        cache.ubershader->waitForPipelineCreation();
    }
}

// The programs here are SPIR-V, so asking for DXIL must leave null objects instead of a crash,
// even for a specialised shader given neither layout nor modules.
TEST_F(RasterGpuTest, NoProgramsForAnotherShaderFormat) {
    quarn::RenderMultisampling multisampling;
    RasterShaderUber ubershader(device.get(), quarn::RenderShaderFormat::DXIL, multisampling, library.get(),
                                2);
    EXPECT_FALSE(ubershader.complete());
    EXPECT_EQ(ubershader.pipelineLayout, nullptr);
    testing::internal::CaptureStderr();
    const RasterShader shader(device.get(), ShaderDescription{}, nullptr, quarn::RenderShaderFormat::DXIL,
                              multisampling, nullptr);
    // The text is dropped: capturing keeps whatever the constructor prints out of the test's own
    // output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.pipeline, nullptr);
}

} // namespace
} // namespace Lumarc
