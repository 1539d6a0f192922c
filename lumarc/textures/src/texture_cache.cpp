/*
 * Owns the upload thread and the stream workers and gives locked access to the texture map and its
 * replacement pool. Lookups, eviction and pool figures go through textureMapMutex, while the load
 * timings have statsMutex. The constructor prepares the GPU objects before it starts any thread.
 * The destructor ends the stream workers first, then the upload thread, and releases the GPU
 * objects once no thread can use them.
 */
#include "lumarc/textures/texture_cache.hpp"

namespace Lumarc {

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    copyCommandList = copyWorker->commandQueue->createCommandList();
    copyFence = copyWorker->device->createCommandFence();
    commandSemaphore = directWorker->device->createCommandSemaphore();
    quarn::RenderPoolDesc poolDesc;
    poolDesc.heapType = quarn::RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadPool = directWorker->device->createPool(poolDesc);
    // Set before the thread starts, so that a cache destroyed at once still finds it running and stops it.
    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);
    // Each worker counts as busy until its thread first waits for a request.
    busyStreamWorkers = int32_t(streamThreadCount);
    for (uint32_t i = 0; i < streamThreadCount; ++i) {
        streamWorkers.push_back(std::make_unique<StreamWorker>(*this));
    }
}

TextureCache::~TextureCache() {
    waitForStreamWorkers(true);
    // Joins the stream threads while the upload thread still runs, since they hand it their
    // results through streamResults and uploadCondition.
    streamWorkers.clear();
    if (uploadThread.joinable()) {
        {
            // Under the lock, so that the wake-up cannot fall between the thread's check and its wait.
            std::lock_guard lock(uploadMutex);
            uploadThreadRunning = false;
        }
        uploadCondition.notify_all();
        uploadThread.join();
    }
    decodeDescriptorSets.clear();
    tmemUploadBuffers.clear();
    transientUploadBuffers.clear();
    uploadPool.reset();
    commandSemaphore.reset();
    copyFence.reset();
    copyCommandList.reset();
}

bool TextureCache::useTexture(uint64_t hash, uint64_t submissionFrame, uint32_t& slot,
                              std::array<float, 2>& scale, std::array<float, 3>& dimensions, bool& replaced,
                              bool& hasMipmaps, bool& shiftHalf) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, submissionFrame, slot, scale, dimensions, replaced, hasMipmaps, shiftHalf);
}

void TextureCache::useTextures(uint64_t submissionFrame, std::span<TextureUse> uses) {
    // No lock is taken here: the mutex is passed on, and the free function does the locking. The
    // qualified name is needed because a plain useTextures would find this method.
    Lumarc::useTextures(textureMap, textureMapMutex, submissionFrame, uses);
}

// For callers that need just the slot; the other results are thrown away.
bool TextureCache::useTextureIndex(uint64_t hash, uint64_t submissionFrame, uint32_t& slot) {
    std::array<float, 2> scale;
    std::array<float, 3> dimensions;
    bool replaced;
    bool hasMipmaps;
    bool shiftHalf;
    return useTexture(hash, submissionFrame, slot, scale, dimensions, replaced, hasMipmaps, shiftHalf);
}

Texture* TextureCache::getTexture(uint32_t slot) {
    std::lock_guard lock(textureMapMutex);
    // A slot past the end gives null. The lock covers just the lookup, and the map still owns the
    // texture, so a later eviction can end the pointer's life.
    return slot < textureMap.slotCount() ? textureMap.cachedTextures[slot].get() : nullptr;
}

bool TextureCache::evict(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.evict(submissionFrame, evictedHashes);
}

void TextureCache::incrementLock() {
    std::lock_guard lock(textureMapMutex);
    textureMap.incrementLock();
}

void TextureCache::decrementLock() {
    std::lock_guard lock(textureMapMutex);
    textureMap.decrementLock();
}

void TextureCache::setReplacementPoolMaxSize(uint64_t bytes) {
    std::lock_guard lock(textureMapMutex);
    // Evicts nothing by itself; the new limit counts when evictToPoolLimit next compares against
    // it.
    textureMap.replacementMap.maxBytes = bytes;
}

void TextureCache::getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit) {
    // One lock for all three, so that the figures belong to the same moment.
    std::lock_guard lock(textureMapMutex);
    used = textureMap.replacementMap.usedBytes;
    cached = textureMap.replacementMap.cachedBytes;
    limit = textureMap.replacementMap.maxBytes;
}

uint64_t TextureCache::getAverageStreamLoadTime() {
    std::lock_guard lock(statsMutex);
    // In whole microseconds, failed reads included: 3000 over 2 loads gives 1500. The worker
    // raises total and count under the same lock, so a total above zero comes with a count above
    // zero.
    return streamLoadTimeTotal == 0 ? 0 : streamLoadTimeTotal / streamLoadCount;
}

} // namespace Lumarc
