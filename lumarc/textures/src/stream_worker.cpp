/*
 * Loads replacement textures on a background thread with its own copy queue. The thread takes a
 * request from the cache's streamRequests, reads the file, records and runs the upload, waits for
 * the GPU, then puts the texture into streamResults and wakes those waiting on uploadCondition.
 * streamMutex guards the requests and the busy count, statsMutex the timings, uploadMutex the
 * results. The cache must outlive the worker, whose destructor joins the thread.
 */
#include "lumarc/textures/stream_worker.hpp"

#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/thread_names.hpp"

#include <chrono>

namespace Lumarc {
namespace {

constexpr uint32_t StreamThreadPriority = 2; // below normal

} // namespace

StreamWorker::StreamWorker(TextureCache& textureCache)
    : worker(std::make_unique<RenderWorker>(textureCache.directWorker->device, "Lumarc Stream Worker",
                                            quarn::RenderCommandListType::COPY)),
      textureCache(textureCache) {
    // Set before the thread starts, or its loop could see false and end at once.
    running = true;
    thread = std::thread(&StreamWorker::threadLoop, this);
}

StreamWorker::~StreamWorker() {
    {
        // Under the lock, so that the wake-up cannot fall between the thread's check and its wait.
        std::lock_guard lock(textureCache.streamMutex);
        running = false;
    }
    textureCache.streamCondition.notify_all();
    // The thread uses uploadBuffer and worker, so both are released after it has ended.
    thread.join();
    uploadBuffer.reset();
    worker.reset();
}

void StreamWorker::threadLoop() {
    setCurrentThreadName("Lumarc Stream");
    setCurrentThreadPriority(StreamThreadPriority);
    while (running) {
        StreamRequest request;
        {
            std::unique_lock lock(textureCache.streamMutex);
            // The worker stops counting as busy here, on its first pass too. The last one to do so
            // with no request left reports the cache idle.
            if (--textureCache.busyStreamWorkers == 0 && textureCache.streamRequests.empty()) {
                textureCache.streamIdleCondition.notify_all();
            }
            textureCache.streamCondition.wait(
                lock, [&] { return !running || !textureCache.streamRequests.empty(); });
            ++textureCache.busyStreamWorkers;
            // An empty queue after the wait means that the worker is being stopped.
            if (textureCache.streamRequests.empty()) {
                continue;
            }
            // The newest request first: the textures the game needs now come before a backlog.
            request = std::move(textureCache.streamRequests.back());
            textureCache.streamRequests.pop_back();
        }
        // Runs with streamMutex released, so other workers can take requests during the slow read
        // and upload.
        serve(request);
    }
}

void StreamWorker::serve(const StreamRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    const bool read =
        request.fileSystem != nullptr && readPackImage(*request.fileSystem, request.relativePath, bytes);
    {
        // Attempts count whether the file was there or not.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::lock_guard lock(textureCache.statsMutex);
        textureCache.streamLoadTimeTotal +=
            uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
        ++textureCache.streamLoadCount;
    }
    if (!read || !worker->valid()) {
        return;
    }
    worker->commandList->begin();
    std::unique_ptr<Texture> texture =
        TextureCache::loadTextureFromBytes(worker->device, worker->commandList.get(), bytes, uploadBuffer);
    worker->commandList->end();
    // No texture was made, so the recorded list is dropped without being executed.
    if (texture == nullptr) {
        return;
    }
    worker->execute();
    // The copy must finish before the texture is published and before the next request replaces
    // uploadBuffer.
    worker->wait();
    {
        std::lock_guard lock(textureCache.uploadMutex);
        textureCache.streamResults.push_back({std::move(texture), request.directoryIndex,
                                              request.relativePath, request.preload, request.generation});
    }
    textureCache.uploadCondition.notify_all();
}

} // namespace Lumarc
