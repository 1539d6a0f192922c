/*
 * Builds specialized raster shaders on background threads while an ubershader covers descriptions
 * that have none yet. submit drops a description whose key was already requested and queues the
 * rest; a compile thread takes one, builds it with no lock held and stores it under its hash,
 * where getSpecializedShader finds it. Separate mutexes guard the requested keys, the queue with
 * its active count, and the finished shaders. setup must run before the first submit, because the
 * default build reads the device, the ubershader's layout and the parsed modules.
 */
#include "lumarc/shaders/shader_cache.hpp"

#include <cstdio>
#include <exception>
#include <lumarc/thread_names.hpp>

namespace Lumarc {

// Half the hardware threads, rounded down, and at least one: 8 gives 4, 3 gives 1, and an unknown
// count of 0 gives 1.
uint32_t ShaderCache::compileThreadsFor(uint32_t hardwareThreads) {
    return hardwareThreads > 1 ? hardwareThreads / 2 : 1;
}

// Leaves two hardware threads free from 4 upwards: 8 gives 6, 4 gives 2, 3 gives 1. The test also
// keeps the unsigned subtraction from wrapping at 0 or 1.
uint32_t ShaderCache::pipelineThreadsFor(uint32_t hardwareThreads) {
    return hardwareThreads >= 4 ? hardwareThreads - 2 : 1;
}

// The active count starts at the full thread count, as if the threads were all busy; each takes
// itself off when it first goes to wait.
ShaderCache::ShaderCache(uint32_t compileThreadCount, uint32_t pipelineThreadCount)
    : activeThreadCount(int32_t(compileThreadCount)), compileThreadCount(compileThreadCount),
      pipelineThreadCount(pipelineThreadCount) {
    for (uint32_t index = 0; index < compileThreadCount; ++index) {
        auto compileThread = std::make_unique<CompileThread>();
        compileThread->cache = this;
        // The record lives on the heap, so this pointer stays valid when the vector grows. The
        // thread starts last, after the record's cache pointer is set.
        CompileThread* record = compileThread.get();
        compileThreads.push_back(std::move(compileThread));
        record->thread = std::thread([record] { record->run(); });
    }
}

ShaderCache::~ShaderCache() {
    for (std::unique_ptr<CompileThread>& compileThread : compileThreads) {
        {
            std::lock_guard lock(queueMutex);
            // Changed under the queue mutex, so a thread that has just tested its predicate cannot
            // miss the notification and sleep through the join.
            compileThread->running = false;
        }
        queueCondition.notify_all();
        compileThread->thread.join();
        compileThread.reset();
    }
    compileThreads.clear();
    specializedShaders.clear();
    requestedKeys.clear();
    descriptionQueue.clear();
    for (SpirvSpecializer& module : spirvModules) {
        module = SpirvSpecializer();
    }
    // Goes after the specialized shaders, which were built on its layout.
    ubershader.reset();
}

bool ShaderCache::setup(quarn::RenderDevice* newDevice, quarn::RenderShaderFormat newShaderFormat,
                        const ShaderLibrary* shaderLibrary,
                        const quarn::RenderMultisampling& newMultisampling) {
    device = newDevice;
    shaderFormat = newShaderFormat;
    multisampling = newMultisampling;
    // The old ubershader goes before its successor is made; its destructor joins any pipeline
    // threads still running.
    ubershader.reset();
    ubershader = std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, shaderLibrary,
                                                    pipelineThreadCount);
    // Tests just what the constructor finished on this thread. The other pipelines may still be
    // compiling, and calling complete here would block on them.
    bool complete = ubershader->pipelineLayout != nullptr &&
                    ubershader->postBlendNoiseAddPipeline != nullptr &&
                    ubershader->postBlendNoiseSubtractPipeline != nullptr &&
                    ubershader->postBlendNoiseNegativePipeline != nullptr;
    if (!complete) {
        fprintf(stderr,
                "ShaderCache: the ubershader's pipeline layout or post-blend pipelines could not be made.\n");
    }
    if (shaderFormat == quarn::RenderShaderFormat::SPIRV) {
        for (uint32_t module = 0; module < uint32_t(RasterModule::Count); ++module) {
            const auto [words, size] = rasterModuleWords(RasterModule(module));
            if (!spirvModules[module].parse(words, size)) {
                fprintf(stderr, "ShaderCache: raster module %u could not be parsed.\n", module);
                complete = false;
            }
        }
    }
    return complete;
}

void ShaderCache::submit(const ShaderDescription& description) {
    const uint64_t key = description.hash();
    {
        std::lock_guard lock(requestedMutex);
        // The lookup inserts false for a new key, so the reference tells a first request from a
        // repeat. Marking it under the same lock keeps two callers from queueing one description
        // twice.
        bool& queued = requestedKeys[key];
        if (queued) {
            return;
        }
        queued = true;
    }
    {
        std::lock_guard lock(queueMutex);
        descriptionQueue.push_back(description);
    }
    queueCondition.notify_all();
}

// Null means not built yet, failed or never submitted. The pointer belongs to the map and dangles
// after reset.
RasterShader* ShaderCache::getSpecializedShader(const ShaderDescription& description) {
    const uint64_t key = description.hash();
    std::lock_guard lock(shaderMutex);
    const auto found = specializedShaders.find(key);
    return found != specializedShaders.end() ? found->second.get() : nullptr;
}

uint32_t ShaderCache::specializedShaderCount() {
    std::lock_guard lock(shaderMutex);
    return uint32_t(specializedShaders.size());
}

// Drops the waiting descriptions and blocks until the builds in progress are done. A finished
// shader is stored before its thread leaves the active count. Descriptions submitted meanwhile
// prolong the wait.
void ShaderCache::clearQueueAndWait() {
    {
        std::lock_guard lock(queueMutex);
        descriptionQueue.clear();
    }
    while (true) {
        // Taken anew on each pass, so the compile threads can get the mutex and lower the count.
        std::lock_guard lock(queueMutex);
        if (activeThreadCount < 1) {
            return;
        }
    }
}

// Forgets shaders and keys, so the same descriptions can be submitted again. Call
// clearQueueAndWait first, or a build still running stores its shader after the map was cleared.
void ShaderCache::reset() {
    {
        std::lock_guard lock(shaderMutex);
        specializedShaders.clear();
    }
    std::lock_guard lock(requestedMutex);
    requestedKeys.clear();
}

// Takes no lock, so set the builder before descriptions are submitted.
void ShaderCache::setShaderBuilder(ShaderBuilder builder) {
    shaderBuilder = std::move(builder);
}

std::unique_ptr<RasterShader> ShaderCache::buildShader(const ShaderDescription& description) {
    if (shaderBuilder) {
        return shaderBuilder(description);
    }
    return std::make_unique<RasterShader>(device, description, ubershader->pipelineLayout.get(), shaderFormat,
                                          multisampling, &spirvModules);
}

void ShaderCache::CompileThread::run() {
    setCurrentThreadName("Lumarc Shader");
    setCurrentThreadPriority(0);
    while (running) {
        std::unique_lock lock(cache->queueMutex);
        // A thread counts as active from its wakeup until it comes back here, which includes the
        // whole build.
        --cache->activeThreadCount;
        cache->queueCondition.wait(lock, [this] { return !running || !cache->descriptionQueue.empty(); });
        ++cache->activeThreadCount;
        // Woken to stop with nothing queued: go back to the loop condition.
        if (cache->descriptionQueue.empty()) {
            continue;
        }
        const ShaderDescription description = cache->descriptionQueue.front();
        cache->descriptionQueue.pop_front();
        // Released before the slow build, so other threads can take work and submit does not
        // block.
        lock.unlock();

        // A failed build leaves the description to the ubershader; its key stays requested, so it
        // is not tried again until the next reset.
        std::unique_ptr<RasterShader> shader;
        try {
            shader = cache->buildShader(description);
        } catch (const std::exception& error) {
            fprintf(stderr, "ShaderCache: building shader %016llx failed: %s\n",
                    static_cast<unsigned long long>(description.hash()), error.what());
        } catch (...) {
            fprintf(stderr, "ShaderCache: building shader %016llx failed.\n",
                    static_cast<unsigned long long>(description.hash()));
        }
        if (shader == nullptr || shader->pipeline == nullptr) {
            continue;
        }
        std::lock_guard shaderLock(cache->shaderMutex);
        cache->specializedShaders[description.hash()] = std::move(shader);
    }
}

} // namespace Lumarc
