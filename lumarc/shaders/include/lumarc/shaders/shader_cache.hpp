// Turns the render states the game really uses into specialised raster shaders in the background:
// each distinct description submitted is queued once, a pool of idle-priority "Lumarc Shader" threads
// builds its RasterShader, and until it is stored every draw call uses the ubershader.
//
// Threads: submit from the graphics thread; getSpecializedShader from the workload thread;
// specializedShaderCount from anywhere; construction, setup, clearQueueAndWait, reset and destruction
// from the application while the workload and present queues are idle.
#pragma once

#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <thread>
#include <unordered_map>

namespace Lumarc {

class ShaderCache {
public:
    // Builds the shader of one description on a compile thread; may throw, may return null.
    using ShaderBuilder = std::function<std::unique_ptr<RasterShader>(const ShaderDescription&)>;

    struct CompileThread {
        ShaderCache* cache = nullptr;
        std::thread thread;
        std::atomic<bool> running{true};

        void run();
    };

    quarn::RenderDevice* device = nullptr;
    std::unique_ptr<RasterShaderUber> ubershader;
    RasterModules spirvModules;
    std::mutex requestedMutex;
    std::unordered_map<uint64_t, bool> requestedKeys;
    std::mutex queueMutex;
    std::deque<ShaderDescription> descriptionQueue;
    std::condition_variable queueCondition;
    int32_t activeThreadCount = 0;
    std::mutex shaderMutex;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> specializedShaders;
    std::list<std::unique_ptr<CompileThread>> compileThreads;
    uint32_t compileThreadCount = 0;
    uint32_t pipelineThreadCount = 0;
    quarn::RenderShaderFormat shaderFormat = quarn::RenderShaderFormat::UNKNOWN;
    quarn::RenderMultisampling multisampling;

    ShaderCache(uint32_t compileThreadCount, uint32_t pipelineThreadCount);
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;
    ~ShaderCache();

    // Makes a new ubershader and parses the SPIR-V modules. False (after one line on the standard
    // error stream) when the ubershader's layout or post-blend pipelines or a module are missing.
    bool setup(quarn::RenderDevice* device, quarn::RenderShaderFormat shaderFormat,
               const ShaderLibrary* shaderLibrary, const quarn::RenderMultisampling& multisampling);
    void submit(const ShaderDescription& description);
    // Null until the description's shader is stored; the pointer lives until reset or destruction.
    RasterShader* getSpecializedShader(const ShaderDescription& description);
    uint32_t specializedShaderCount();
    void clearQueueAndWait();
    void reset();

    // Replaces what compile threads build (tests); call before anything is submitted.
    void setShaderBuilder(ShaderBuilder builder);

    // The application's thread counts for a host with this many hardware threads.
    static uint32_t compileThreadsFor(uint32_t hardwareThreads);
    static uint32_t pipelineThreadsFor(uint32_t hardwareThreads);

private:
    std::unique_ptr<RasterShader> buildShader(const ShaderDescription& description);

    ShaderBuilder shaderBuilder;
};

} // namespace Lumarc
