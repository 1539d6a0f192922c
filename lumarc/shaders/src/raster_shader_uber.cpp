/*
 * Builds the raster pipelines that differ in depth test, depth write and coverage wrap, plus three
 * post-blend noise pipelines, all on one shared layout. The constructor makes the shaders and the
 * layout, deals one task per pipeline index to the pipeline threads and builds the post-blend
 * pipelines on the calling thread meanwhile. Threads other than thread 0 hold back until pipeline
 * 0 has been attempted. Read the pipeline array after waitForPipelineCreation has joined the
 * threads, since getPipeline neither waits nor locks. For a shader format other than SPIR-V no
 * thread starts and the pointers stay null.
 */
#include "lumarc/shaders/raster_shader_uber.hpp"

#include "lumarc/shaders/descriptor_sets.hpp"

#include <lumarc_raster_spirv/post_blend_noise_add_frag.hpp>
#include <lumarc_raster_spirv/post_blend_noise_negative_frag.hpp>
#include <lumarc_raster_spirv/post_blend_noise_subtract_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_vert.hpp>

namespace Lumarc {

// The order of the addDescriptorSet calls must match the set numbers the shaders use: common,
// textures, textures, framebuffer. ShaderCache hands the same layout to its specialized shaders,
// so a change here affects both kinds of pipeline.
std::unique_ptr<quarn::RenderPipelineLayout> createRasterPipelineLayout(quarn::RenderDevice* device,
                                                                        const ShaderLibrary* shaderLibrary) {
    const FramebufferRendererDescriptorCommonSet common(shaderLibrary, device->getCapabilities().raytracing);
    // The set objects serve for their descriptions alone, hence the null and the zero. They are
    // locals that stay alive until createPipelineLayout has read the builder.
    const FramebufferRendererDescriptorTextureSet textures(
        nullptr, 0, FramebufferRendererDescriptorTextureSet::textureCountFor(device->getCapabilities()));
    const FramebufferRendererDescriptorFramebufferSet framebuffer;
    quarn::RenderPipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.addPushConstant(0, 0, 32,
                            quarn::RenderShaderStageFlag::VERTEX | quarn::RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(common.description());
    builder.addDescriptorSet(textures.description());
    // The texture description goes in twice on purpose: the layout has two texture sets of
    // identical shape.
    builder.addDescriptorSet(textures.description());
    builder.addDescriptorSet(framebuffer.description());
    builder.end();
    return device->createPipelineLayout(builder.pipelineLayoutDesc);
}

RasterShaderUber::RasterShaderUber(quarn::RenderDevice* device, quarn::RenderShaderFormat shaderFormat,
                                   const quarn::RenderMultisampling& multisampling,
                                   const ShaderLibrary* shaderLibrary, uint32_t pipelineThreadCount) {
    if (shaderFormat != quarn::RenderShaderFormat::SPIRV) {
        // No other form of the programs is built on this platform.
        pipelinesCreated = true;
        // With the flag set, waitForPipelineCreation returns at once; the layout and pipelines are
        // still null, so complete reports false.
        return;
    }
    using namespace lumarc_raster_spirv;
    const bool multisampled = multisampling.sampleCount >= 2;
    vertexShader =
        device->createShader(raster_uber_vert_spirv, raster_uber_vert_spirv_size, "VSMain", shaderFormat);
    pixelShader = multisampled ? device->createShader(raster_uber_ms_frag_spirv,
                                                      raster_uber_ms_frag_spirv_size, "PSMain", shaderFormat)
                               : device->createShader(raster_uber_frag_spirv, raster_uber_frag_spirv_size,
                                                      "PSMain", shaderFormat);
    pipelineLayout = createRasterPipelineLayout(device, shaderLibrary);

    // At least one thread and no more than there are pipelines, so a requested count of 0 gives 1.
    const uint32_t threadCount = std::max(1u, std::min(pipelineThreadCount, PipelineCount));
    // Sized and filled before a thread starts, because the threads read their lists without a
    // lock.
    taskLists.resize(threadCount);
    const std::vector<quarn::RenderSpecConstant> specConstants = rasterSpecConstants(*device);
    for (uint32_t index = 0; index < PipelineCount; ++index) {
        RasterPipelineDescription task;
        task.device = device;
        // The tasks hold plain pointers, so the layout and both shaders must outlive the pipeline
        // threads. This is why the shaders are released after the join.
        task.pipelineLayout = pipelineLayout.get();
        task.vertexShader = vertexShader.get();
        task.pixelShader = pixelShader.get();
        task.blendWithMemory = true;
        task.cullFront = false;
        task.noDepthClip = true;
        // The index is a bit set: bit 0 depth test, bit 1 depth write, bit 2 coverage wrap. Index
        // 5 (binary 101) therefore tests depth and wraps coverage without writing depth.
        // pipelineIndex must use the same bits, as runPipelineThread recovers the index through
        // it.
        task.depthTest = (index & 1) != 0;
        task.depthWrite = (index & 2) != 0;
        task.coverageWrap = (index & 4) != 0;
        task.highPrecisionColor = shaderLibrary->usesHDR;
        task.specConstants = specConstants;
        task.multisampling = multisampling;
        // Index 0 has to land in list 0. The other threads wait for pipeline 0 before they touch
        // their lists, so on one of them it would never be built and the join would hang.
        taskLists[pipelineThreadOf(index, pipelineThreadCount)].push_back(task);
    }
    for (uint32_t thread = 0; thread < threadCount; ++thread) {
        // The thread uses this object through the captured pointer, so the object must stay alive
        // until the thread is joined.
        pipelineThreads.emplace_back([this, thread] { runPipelineThread(thread); });
    }

    // The post-blend pipelines, on this thread while the pipeline threads run.
    const auto postBlend = [&](const unsigned char* bytes, unsigned long size,
                               quarn::RenderBlendOperation operation) {
        // The pixel shader lives just for this call; the vertex shader and layout are shared with
        // the pipelines the threads are building.
        const std::unique_ptr<quarn::RenderShader> program =
            device->createShader(bytes, size, "PSMain", shaderFormat);
        quarn::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = pipelineLayout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = program.get();
        desc.inputSlots = RasterInputSlots.data();
        desc.inputSlotsCount = uint32_t(RasterInputSlots.size());
        desc.inputElements = RasterInputElements.data();
        desc.inputElementsCount = uint32_t(RasterInputElements.size());
        desc.primitiveTopology = quarn::RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = quarn::RenderCullMode::NONE;
        desc.depthClipEnabled = false;
        desc.depthEnabled = false;
        desc.depthWriteEnabled = false;
        desc.zFunc = quarn::RenderComparisonFunction::ALWAYS;
        // Depth is neither tested nor written, yet the format is still named so that the pipeline
        // matches a target with a D32 depth attachment.
        desc.depthTargetFormat = quarn::RenderFormat::D32_FLOAT;
        desc.multisampling = multisampling;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = shaderLibrary->colorFormat();
        quarn::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        // Both factors are ONE, so ADD gives target + source and REV_SUBTRACT gives target -
        // source. With 0.5 in the target and 0.1 from the shader the results are 0.6 and 0.4.
        blend.srcBlend = quarn::RenderBlend::ONE;
        blend.dstBlend = quarn::RenderBlend::ONE;
        blend.blendOp = operation;
        // ZERO for the source and ONE for the target leave the target's alpha as it was.
        blend.srcBlendAlpha = quarn::RenderBlend::ZERO;
        blend.dstBlendAlpha = quarn::RenderBlend::ONE;
        blend.blendOpAlpha = quarn::RenderBlendOperation::ADD;
        desc.specConstants = specConstants.data();
        desc.specConstantsCount = uint32_t(specConstants.size());
        // A missing program or layout gives a null pipeline, which complete and ShaderCache::setup
        // test for.
        return program == nullptr || pipelineLayout == nullptr ? nullptr
                                                               : device->createGraphicsPipeline(desc);
    };
    postBlendNoiseAddPipeline =
        postBlend(post_blend_noise_add_frag_spirv, post_blend_noise_add_frag_spirv_size,
                  quarn::RenderBlendOperation::ADD);
    postBlendNoiseSubtractPipeline =
        postBlend(post_blend_noise_subtract_frag_spirv, post_blend_noise_subtract_frag_spirv_size,
                  quarn::RenderBlendOperation::REV_SUBTRACT);
    // Same blend operation as the subtract pipeline; the two differ in the pixel program.
    postBlendNoiseNegativePipeline =
        postBlend(post_blend_noise_negative_frag_spirv, post_blend_noise_negative_frag_spirv_size,
                  quarn::RenderBlendOperation::REV_SUBTRACT);
}

// Works through one task list. Thread 0 starts at once, and the rest start when it has signalled
// that pipeline 0 was attempted.
void RasterShaderUber::runPipelineThread(uint32_t threadIndex) {
    if (threadIndex != 0) {
        // Wait until pipeline 0 has been attempted, not until it exists: if it failed the other
        // pipelines are still made and waitForPipelineCreation still returns.
        std::unique_lock lock(pipeline0Mutex);
        // The predicate covers the case where pipeline 0 was finished before this thread began to
        // wait, and also spurious wakeups.
        pipeline0Condition.wait(lock, [this] { return pipeline0Attempted; });
    }
    for (const RasterPipelineDescription& task : taskLists[threadIndex]) {
        const uint32_t index = pipelineIndex(task.depthTest, task.depthWrite, task.coverageWrap);
        if (index == 0) {
            {
                std::lock_guard lock(pipeline0Mutex);
                // Created with the mutex held, so a waiting thread sees the stored pointer and the
                // flag together.
                pipelines[0] = RasterShader::createPipeline(task);
                pipeline0Attempted = true;
            }
            // Notified after the lock is released, so the woken threads need not block on it
            // again.
            pipeline0Condition.notify_all();
        } else {
            // No lock is needed: each index belongs to one task, so the threads write different
            // elements of the array.
            pipelines[index] = RasterShader::createPipeline(task);
        }
    }
}

// Joins the pipeline threads, then frees what was needed just for building. Later calls return at
// once. Call it from one thread at a time, as two callers together would try to join the same
// threads.
void RasterShaderUber::waitForPipelineCreation() {
    if (pipelinesCreated) {
        return;
    }
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    taskLists.clear();
    // The shaders can go once the pipelines exist. The layout stays, because specialized shaders
    // are built on it later.
    vertexShader.reset();
    pixelShader.reset();
    pipelinesCreated = true;
}

quarn::RenderPipeline* RasterShaderUber::getPipeline(bool depthTest, bool depthWrite,
                                                     bool coverageWrap) const {
    // The pointer stays owned by this object. It is null when creation failed or has not finished,
    // so wait first.
    return pipelines[pipelineIndex(depthTest, depthWrite, coverageWrap)].get();
}

// Blocks until the threads are done, then tells whether the layout, the three post-blend pipelines
// and the whole array exist. One failed pipeline makes it false.
bool RasterShaderUber::complete() {
    waitForPipelineCreation();
    bool everything = pipelineLayout != nullptr && postBlendNoiseAddPipeline != nullptr &&
                      postBlendNoiseSubtractPipeline != nullptr && postBlendNoiseNegativePipeline != nullptr;
    for (const auto& pipeline : pipelines) {
        everything = everything && pipeline != nullptr;
    }
    return everything;
}

RasterShaderUber::~RasterShaderUber() {
    // The join comes first: a running thread still uses the layout, the shaders and the pipeline
    // array that are released below.
    waitForPipelineCreation();
    vertexShader.reset();
    pixelShader.reset();
    pipelineLayout.reset();
    postBlendNoiseNegativePipeline.reset();
    postBlendNoiseSubtractPipeline.reset();
    postBlendNoiseAddPipeline.reset();
    for (auto& pipeline : pipelines) {
        pipeline.reset();
    }
}

} // namespace Lumarc
