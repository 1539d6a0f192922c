/*
 * Gives the state that reads display lists its way to the application's queues and caches. For a
 * normal frame the state asks for the slot at the write index, fills it and commits it, and the
 * calls pass straight to the queue. Drawing back into the game's RAM takes another path: a second
 * workload pass, with its own shared resources and the framebuffer worker, draws it without the
 * workload queue's commit. The application is held by reference, so this object is made after the
 * queues, pipelines and caches and destroyed before them.
 */
#include "application_frame_services.hpp"

#include "lumarc/application.hpp"
#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/textures/texture_cache.hpp"

#include <mutex>

namespace Lumarc {

// toRAMResources is separate from the application's sharedResources, so this pass has its own
// render targets. They need the same sample count and colour format, because the pipelines and
// shaders are shared with the workload thread's pass.
ApplicationFrameServices::ApplicationFrameServices(Application& application) : app(application) {
    toRAMResources.renderTargetManager.setMultisampling(app.multisampling);
    toRAMResources.renderTargetManager.setUsesHDR(app.usesHDR);
    WorkloadPass::Setup setup{app.device.get(), app.workloadQueue.get(), &toRAMResources,
                              app.framebufferGraphicsWorker.get(), app.workloadPipelines.get()};
    setup.ubershader = app.shaderCache->ubershader.get();
    // The first three uploaders are the display-list state's: the draw data, the transforms, the tiles.
    setup.drawDataUploader = app.bufferUploaders[0].get();
    setup.tileUploader = app.bufferUploaders[2].get();
    setup.library = app.shaderLibrary.get();
    setup.textureCache = app.textureCache.get();
    toRAMPass = std::make_unique<WorkloadPass>(setup);
}

ApplicationFrameServices::~ApplicationFrameServices() = default;

// Has to run after the application has replaced its pipelines and set up the shader cache again,
// as it reads the new addresses from there; until then toRAMPass holds the old ones.
void ApplicationFrameServices::updateMultisampling() {
    toRAMPass->updateMultisampling(app.workloadPipelines.get(), app.shaderCache->ubershader.get());
    toRAMResources.renderTargetManager.setMultisampling(app.multisampling);
}

Workload& ApplicationFrameServices::workloadSlot(uint32_t index) {
    return app.workloadQueue->slot(index);
}
uint32_t ApplicationFrameServices::workloadWriteIndex() {
    return app.workloadQueue->writeIndex();
}
uint32_t ApplicationFrameServices::workloadPreviousWriteIndex() {
    return app.workloadQueue->previousWriteIndex();
}
void ApplicationFrameServices::commitWorkload() {
    app.workloadQueue->commit();
}
void ApplicationFrameServices::repeatPreviousWorkload() {
    app.workloadQueue->repeatPrevious();
}
void ApplicationFrameServices::waitForWorkloadId(uint64_t id) {
    app.workloadQueue->waitForWorkloadId(id);
}
void ApplicationFrameServices::waitUntilWorkloadQueueIdle() {
    app.workloadQueue->waitUntilIdle();
}

Present& ApplicationFrameServices::presentSlot(uint32_t index) {
    return app.presentQueue->slot(index);
}
uint32_t ApplicationFrameServices::presentWriteIndex() {
    return app.presentQueue->writeIndex();
}
uint32_t ApplicationFrameServices::presentPreviousWriteIndex() {
    return app.presentQueue->previousWriteIndex();
}
void ApplicationFrameServices::commitPresent() {
    app.presentQueue->commit();
}
void ApplicationFrameServices::repeatPreviousPresent() {
    app.presentQueue->repeatPrevious();
}
void ApplicationFrameServices::waitForPresentId(uint64_t id) {
    app.presentQueue->waitForPresentId(id);
}
void ApplicationFrameServices::waitUntilPresentQueueIdle() {
    app.presentQueue->waitUntilIdle();
}
// Reports the flag that F3 flips in Application::toggleInspector. It is atomic because the key
// arrives on another thread.
bool ApplicationFrameServices::developerPause() {
    return app.presentPass->ignoreRenderTargets.load();
}

void ApplicationFrameServices::drawGameEditor() {
    if (app.gameEditor) {
        app.gameEditor(app);
    }
}

void ApplicationFrameServices::submitShader(const RenderParams& description) {
    // The values are matched by position, so their order has to follow the members of
    // ShaderDescription.
    app.shaderCache->submit(
        {description.ccL, description.ccH, description.omL, description.omH, description.flags});
}

void ApplicationFrameServices::waitForUbershaderPipelines() {
    app.shaderCache->ubershader->waitForPipelineCreation();
}

bool ApplicationFrameServices::evictTextures(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) {
    // Emptied first, so that hashes left from an earlier call are not taken for textures evicted
    // now.
    evictedHashes.clear();
    return app.textureCache->evict(submissionFrame, evictedHashes);
}

void ApplicationFrameServices::beginRenderToRAM(Workload& workload) {
    // The index is that of the slot still being written, so workload has to be that slot, not yet
    // committed.
    toRAMPass->beginToRAM(app.workloadQueue->writeIndex(), workload);
}

void ApplicationFrameServices::renderPairs(Workload& workload, uint32_t first, uint32_t last) {
    // Textures are uploaded on workers of their own, not on the one that draws here. Without the
    // wait a draw could sample a texture whose upload has not finished.
    app.textureCache->waitForGPUUploads();
    toRAMPass->renderToRAM(workload, first, last, app.core.rdram);
}

void ApplicationFrameServices::uploadDisplayedFramebuffer(FramebufferManager& framebuffers,
                                                          Framebuffer& framebuffer, const uint8_t* rdram,
                                                          std::vector<FramebufferOperation>& operations) {
    // The present thread draws from the same pool, under the same lock.
    std::lock_guard lock(app.presentQueue->storagePoolMutex);
    // The manager is a temporary for this one upload; what has to last is kept in the shared pool.
    FramebufferManagerGpu(*app.framebufferGraphicsWorker, app.presentQueue->sharedStoragePool,
                          *app.shaderLibrary)
        .uploadRAM(framebuffers, {&framebuffer}, rdram, false, operations, noReloads);
}

void ApplicationFrameServices::uploadChangedFramebuffers(FramebufferManager& framebuffers,
                                                         const std::vector<Framebuffer*>& changed,
                                                         const uint8_t* rdram,
                                                         std::vector<FramebufferOperation>& operations,
                                                         std::vector<uint32_t>& discards) {
    // The front writes the slot at the write cursor: no thread reads its storage before the commit.
    // Render to RAM's own images hold what it wrote back: the CPU's changes are counted against them.
    WorkloadQueue& queue = *app.workloadQueue;
    // Guards the framebuffer manager of toRAMResources, which is passed in below. The lock of the
    // shared pool is not needed, since the storage used here belongs to the write slot.
    std::lock_guard lock(toRAMResources.framebufferMutex);
    FramebufferManagerGpu(*app.framebufferGraphicsWorker, queue.changesStorage(queue.writeIndex()),
                          *app.shaderLibrary, &toRAMResources.framebufferManager)
        .uploadRAM(framebuffers, changed, rdram, true, operations, discards);
}

} // namespace Lumarc
