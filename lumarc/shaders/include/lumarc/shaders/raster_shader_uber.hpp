// The ubershader: one vertex and one pixel program that read each draw call's render parameters at
// run time, built into eight pipelines (every depth test, depth write and coverage wrap combination)
// on background threads, plus the three post-blend noise pipelines. Pipeline 0 is made first; the
// other threads start once it has been attempted.
#pragma once

#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <thread>
#include <vector>

namespace Lumarc {

class RasterShaderUber {
public:
    static constexpr uint32_t PipelineCount = 8;

    std::array<std::unique_ptr<quarn::RenderPipeline>, PipelineCount> pipelines;
    std::unique_ptr<quarn::RenderPipeline> postBlendNoiseAddPipeline;
    std::unique_ptr<quarn::RenderPipeline> postBlendNoiseSubtractPipeline;
    std::unique_ptr<quarn::RenderPipeline> postBlendNoiseNegativePipeline;
    std::mutex pipeline0Mutex;
    std::condition_variable pipeline0Condition;
    bool pipeline0Attempted = false; // guarded by pipeline0Mutex
    bool pipelinesCreated = false;
    std::unique_ptr<quarn::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineDescription>> taskLists;
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<quarn::RenderShader> vertexShader;
    std::unique_ptr<quarn::RenderShader> pixelShader;

    // Returns while the eight pipelines are still being made.
    RasterShaderUber(quarn::RenderDevice* device, quarn::RenderShaderFormat shaderFormat,
                     const quarn::RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                     uint32_t pipelineThreadCount);
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;
    ~RasterShaderUber();

    // Returns once every pipeline thread is done; only the thread that owns the ubershader calls it.
    void waitForPipelineCreation();

    // Valid after waitForPipelineCreation.
    quarn::RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool coverageWrap) const;

    // Whether set-up made everything it should: the layout, the eight pipelines and the post-blend
    // pipelines. Waits for the pipeline threads.
    bool complete();

    static uint32_t pipelineIndex(bool depthTest, bool depthWrite, bool coverageWrap) {
        return uint32_t(depthTest) + 2 * uint32_t(depthWrite) + 4 * uint32_t(coverageWrap);
    }

    // The thread (task list) that makes a pipeline, for the given number of pipeline threads.
    static uint32_t pipelineThreadOf(uint32_t pipelineIndex, uint32_t pipelineThreadCount) {
        return pipelineIndex % std::max(1u, std::min(pipelineThreadCount, PipelineCount));
    }

private:
    void runPipelineThread(uint32_t threadIndex);
};

// The pipeline layout of every raster and post-blend pipeline.
std::unique_ptr<quarn::RenderPipelineLayout> createRasterPipelineLayout(quarn::RenderDevice* device,
                                                                        const ShaderLibrary* shaderLibrary);

} // namespace Lumarc
