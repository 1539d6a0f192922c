/*
 * Puts finished images on the window from the present thread. prepare() readies the swap chain,
 * then present() draws pending CPU writes, chooses a render target for the VI and loops over the
 * display frames, showing them through showImage(). The loop trades progress with the workload
 * thread through the handshake, guarded by handshakeMutex, while framebufferMutex protects the
 * targets being read. threadStarted() has to run first and threadEnding() last, both on that same
 * thread. A failed acquire or present clears swapChainUsable, and the next prepare() then resizes
 * the swap chain.
 */
#include "lumarc/frame/present_pass.hpp"

#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/frame/render_target.hpp"
#include "lumarc/render_hooks.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/timing.hpp"

#include <SDL.h>
#include <algorithm>
#include <mutex>

namespace Lumarc {
namespace {

// The largest value, so std::min() of an unknown and a known rate gives the known one.
constexpr uint32_t unknownRefreshRate = 0xFFFFFFFF;
constexpr uint32_t vulkanGraphicsAPI = static_cast<uint32_t>(UserConfiguration::GraphicsAPI::Vulkan);

void textureBarrier(quarn::RenderCommandList* list, quarn::RenderBarrierStages stages,
                    quarn::RenderTexture* texture, quarn::RenderTextureLayout layout) {
    const quarn::RenderTextureBarrier barrier = {texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
}

} // namespace

PresentPass::PresentPass(const Setup& setup) : setup(setup) {}

PresentPass::~PresentPass() = default;

void PresentPass::threadStarted() {
    acquireSemaphore = setup.device->createCommandSemaphore();
    const quarn::RenderDeviceCapabilities& capabilities = setup.device->getCapabilities();
    waitBeforePresent =
        presentWaitsForPrevious(capabilities.presentWait, vulkanGraphicsAPI,
                                setup.device->getDescription().vendor, SDL_GetNumVideoDisplays());
    displayTiming = capabilities.displayTiming;
    swapChainUsable = !setup.swapChain->needsResize();
    lastRefreshRate = unknownRefreshRate;
}

bool PresentPass::prepare() {
    quarn::RenderSwapChain& swapChain = *setup.swapChain;
    bool resized = false;
    // Also entered after a failed acquire or present, so an unusable swap chain is retried on each
    // call until resize() succeeds.
    if (swapChain.needsResize() || !swapChainUsable) {
        // An empty submission on the present queue: every earlier use of the swap chain's textures
        // has finished when it has.
        RenderWorker& worker = *setup.worker;
        worker.commandList->begin();
        worker.commandList->end();
        worker.execute();
        worker.wait();
        swapChainUsable = swapChain.resize();
        // These point at the textures from before the resize; ensureSwapChainObjects() builds new
        // ones when it finds the list empty.
        swapChainFramebuffers.clear();
        const quarn::RenderDeviceCapabilities& capabilities = setup.device->getCapabilities();
        // Asked again because the number of displays may have changed since the last resize.
        waitBeforePresent =
            presentWaitsForPrevious(capabilities.presentWait, vulkanGraphicsAPI,
                                    setup.device->getDescription().vendor, SDL_GetNumVideoDisplays());
        if (swapChainUsable) {
            setup.sharedResources->setSwapChainSize(swapChain.getWidth(), swapChain.getHeight());
        }
        resized = true;
    }
    updateRefreshRate(resized || (setup.windowMoved && setup.windowMoved()));
    return swapChain.isEmpty();
}

// Publishes the lower of the swap chain's rate and the window's. A move or resize writes it even
// when the swap chain's rate is unchanged, because the window's rate may have changed with it.
// With 144 from the swap chain and 60 from the window, 60 is stored.
void PresentPass::updateRefreshRate(bool windowMovedOrResized) {
    SharedResources& shared = *setup.sharedResources;
    const uint32_t windowRate = setup.windowRefreshRate ? setup.windowRefreshRate() : unknownRefreshRate;
    if (windowMovedOrResized) {
        std::lock_guard lock(shared.configurationMutex);
        shared.displayRefreshRate = std::min(lastRefreshRate, windowRate);
    }
    if (displayTiming) {
        uint32_t rate = setup.swapChain->getRefreshRate();
        // A reported 0 stands for no known rate and must not win the std::min() below.
        rate = rate == 0 ? unknownRefreshRate : rate;
        if (rate != lastRefreshRate) {
            std::lock_guard lock(shared.configurationMutex);
            shared.displayRefreshRate = std::min(rate, windowRate);
            lastRefreshRate = rate;
        }
    }
}

bool PresentPass::ensureSwapChainObjects() {
    quarn::RenderSwapChain& swapChain = *setup.swapChain;
    if (swapChainFramebuffers.empty()) {
        for (uint32_t i = 0; i < swapChain.getTextureCount(); i++) {
            const quarn::RenderTexture* attachments[] = {swapChain.getTexture(i)};
            quarn::RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(setup.device->createFramebuffer(desc));
            if (swapChainFramebuffers.back() == nullptr) {
                // Drops the partial list, since a list that is not empty is taken as complete on
                // the next call.
                swapChainFramebuffers.clear();
                return false;
            }
        }
    }
    // One render-done semaphore per texture: a present may still wait on the previous one.
    while (drawSemaphores.size() < swapChainFramebuffers.size()) {
        drawSemaphores.push_back(setup.device->createCommandSemaphore());
        if (drawSemaphores.back() == nullptr) {
            drawSemaphores.pop_back();
            return false;
        }
    }
    return acquireSemaphore != nullptr;
}

// Draws one display frame: acquire, record, submit, wait for the GPU, pace, present. A null target
// still gives a black image with the hook's and inspector's drawing on it. targetLock may arrive
// locked or not. It is released once the GPU has finished reading the target, but an early return
// leaves it as it was.
void PresentPass::showImage(RenderTarget* target, const VI& vi, std::unique_lock<std::mutex>& targetLock) {
    if (!swapChainUsable || !ensureSwapChainObjects()) {
        return;
    }
    quarn::RenderSwapChain& swapChain = *setup.swapChain;
    uint32_t index = 0;
    swapChainUsable =
        swapChain.acquireTexture(acquireSemaphore.get(), &index) && index < swapChainFramebuffers.size();
    if (!swapChainUsable) {
        return;
    }
    RenderWorker& worker = *setup.worker;
    quarn::RenderCommandList* list = worker.commandList.get();
    quarn::RenderTexture* swapChainTexture = swapChain.getTexture(index);
    list->begin();
    textureBarrier(list, quarn::RenderBarrierStage::GRAPHICS, swapChainTexture,
                   quarn::RenderTextureLayout::COLOR_WRITE);

    VIRenderParams params;
    if (target != nullptr) {
        if (target->downsampleMultiplier < 2) {
            target->resolveTarget(&worker, setup.shaderLibrary);
            params.texture = target->getResolvedTexture();
            params.textureSize[0] = target->width;
            params.textureSize[1] = target->height;
        } else {
            target->downsample(&worker, setup.shaderLibrary);
            params.texture = target->downsampledTexture.get();
            params.divisor = target->downsampleMultiplier;
            // Must equal the size downsample() gives its output. A width of 1281 with divisor 2
            // gives 640 in both.
            params.textureSize[0] = std::max(1u, target->width / params.divisor);
            params.textureSize[1] = std::max(1u, target->height / params.divisor);
        }
        // The resolve or the filter leaves the texture in the layout it was written in, so it is
        // moved here before viRenderer samples it.
        textureBarrier(list, quarn::RenderBarrierStage::GRAPHICS,
                       const_cast<quarn::RenderTexture*>(params.texture),
                       quarn::RenderTextureLayout::SHADER_READ);
        std::copy(std::begin(target->resolutionScale), std::end(target->resolutionScale), params.scale);
    }
    quarn::RenderFramebuffer* framebuffer = swapChainFramebuffers[index].get();
    list->setFramebuffer(framebuffer);
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    if (params.texture != nullptr) {
        params.device = setup.device;
        params.commandList = list;
        params.swapChainWidth = swapChain.getWidth();
        params.swapChainHeight = swapChain.getHeight();
        params.shaderLibrary = setup.shaderLibrary;
        params.filtering = filtering;
        params.vi = vi;
        params.useVISize = removeBlackBorders;
        viRenderer.render(params);
    }
    if (RenderHookDraw draw = getRenderHookDraw()) {
        draw(list, framebuffer);
    }
    // Held until the GPU is done with the list: the inspector's buffers and pipeline must outlive it.
    std::unique_lock<std::recursive_mutex> inspectorLock;
    if (setup.queue != nullptr) {
        inspectorLock = std::unique_lock(setup.queue->inspectorMutex);
        if (setup.queue->inspector != nullptr) {
            setup.queue->inspector->draw(*list);
        }
    }
    // The last command in the list, because nothing may draw to the texture once it is in the
    // present layout.
    textureBarrier(list, quarn::RenderBarrierStage::NONE, swapChainTexture,
                   quarn::RenderTextureLayout::PRESENT);
    list->end();
    const quarn::RenderCommandList* lists[] = {list};
    quarn::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    quarn::RenderCommandSemaphore* signals[] = {drawSemaphores[index].get()};
    // The GPU work waits until the acquired texture is free, then signals the semaphore that the
    // present below waits on. The fence is for worker.wait().
    worker.commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker.commandFence.get());
    worker.wait();
    if (inspectorLock.owns_lock()) {
        inspectorLock.unlock();
    }
    // The workload thread can draw into the target again from here, instead of waiting through the
    // sleep and the present.
    if (targetLock.owns_lock()) {
        targetLock.unlock();
    }

    // Spaces the images out when the game runs below the target rate. At a target of 120 the next
    // present waits until 8,333,333 ns after the last. The first present has no earlier time to
    // count from.
    if (lastPresentTime != 0 && targetRefreshRate != 0 && gameFrameRate < targetRefreshRate) {
        preciseSleepUntil(lastPresentTime + 1'000'000'000LL / targetRefreshRate);
    }
    if (waitBeforePresent) {
        swapChain.wait();
    }
    lastPresentTime = steadyNanoseconds();
    swapChainUsable = swapChain.present(index, signals, 1);
    setup.queue->presentTime.logAndRestart();
}

// Picks the image to show, walking the drawn ones in the order of drawnAddresses, and marks it as
// the one with interpolated frames. Flags are cleared up to the chosen image, where the walk
// stops. If it is not on the list, it is returned with its flag as it was.
Framebuffer* chooseDrawnImage(FramebufferManager& manager, const std::vector<uint32_t>& drawnAddresses,
                              Framebuffer* chosen, bool skipBuffering, bool viewing, const VIHistory& history,
                              const VI& vi) {
    // An image a recent VI showed, at the width it was shown with, in the present's layout.
    const auto shownRecently = [&](const Framebuffer& framebuffer) {
        for (uint32_t slot = 0; slot < VIHistory::slotCount; slot++) {
            const VI& shown = history.slotVI(slot);
            if (framebuffer.addressStart == shown.framebufferAddress() &&
                framebuffer.width == history.slotFramebufferWidth(slot) &&
                framebuffer.siz == shown.framebufferPixelSize() && shown.sameLayout(vi)) {
                return true;
            }
        }
        return false;
    };
    bool stopped = false;
    for (uint32_t address : drawnAddresses) {
        Framebuffer* framebuffer = manager.find(address);
        if (framebuffer == nullptr) {
            continue;
        }
        framebuffer->showsInterpolatedFrames = 0;
        // When buffering is skipped, the first drawn image that a recent VI showed replaces the
        // displayed one, before the game's VI points at it again. With viewing set, the given
        // image stands.
        if (skipBuffering && !viewing && shownRecently(*framebuffer)) {
            chosen = framebuffer;
        }
        if (framebuffer == chosen) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        chosen->showsInterpolatedFrames = 1;
    }
    return chosen;
}

// Decides what one display frame shows and what progress to report afterwards. It may block until
// a blended frame is ready, the workload thread gives up or the queue stops, and it lowers
// frameCount when no more will come. A presented value of 0 tells the caller to report nothing.
DisplayFrameChoice chooseDisplayFrame(SharedResources& shared, PresentHandshake& handshake, uint32_t frame,
                                      uint32_t& frameCount, uint32_t sampleCount,
                                      const std::function<bool()>& stopped) {
    DisplayFrameChoice choice;
    if (frameCount < 2 || (sampleCount < 2 && frame == 0)) {
        std::lock_guard lock(shared.handshakeMutex);
        // A lone image uses none of the blended frames, so the whole count is reported as
        // presented at once.
        choice.presented = frameCount == 1 ? handshake.frameCount : 0;
        return choice;
    }
    // With three frames, multisampling uses blended frames 0, 1 and 2. Without it, frame 0 is the
    // game's own target and frames 1 and 2 use blended frames 0 and 1.
    const uint32_t blended = sampleCount >= 2 ? frame : frame - 1;
    std::unique_lock lock(shared.handshakeMutex);
    shared.handshakeCondition.wait(
        lock, [&] { return handshake.ready > blended || handshake.done != 0 || stopped(); });
    // Tested before the reasons to give up, so a frame that is ready is still shown when done is
    // set or the queue is stopping.
    if (handshake.ready > blended) {
        choice.blendedTarget = static_cast<int32_t>(blended);
        choice.presented = handshake.presented + 1;
        return choice;
    }
    // The workload thread gave up its remaining frames: none of them follows.
    frameCount = std::min(frame + 1, blended);
    // blended is at most frame, so frameCount is now no higher than frame: this round shows
    // nothing and the caller's loop ends after it. Giving up at frame 2 without multisampling sets
    // it to min(3, 1) = 1.
    choice.blendedTarget = frame < frameCount ? static_cast<int32_t>(blended) : DisplayFrameChoice::nothing;
    choice.presented = handshake.frameCount;
    return choice;
}

// Finds the target for a present and tells whether blended frames follow it. The caller holds
// framebufferMutex. If no framebuffer is known at the VI's address, the image is built from the
// bytes the present carries, even when another one is being viewed. Null means there is no image
// to show.
RenderTarget* PresentPass::chooseImage(const Present& present, bool& interpolated) {
    SharedResources& shared = *setup.sharedResources;
    const VI& vi = present.vi;
    FramebufferManager& manager = shared.framebufferManager;
    Framebuffer* displayed = ignoreRenderTargets ? nullptr : manager.find(vi.framebufferAddress());
    Framebuffer* chosen = displayed;
    if (present.viewedValid != 0) {
        if (Framebuffer* viewed = manager.find(present.viewedAddress)) {
            chosen = viewed;
        }
    }
    RenderTarget* target = nullptr;
    uint32_t shownWidth = 0;
    interpolated = false;
    if (displayed != nullptr && chosen != nullptr) {
        {
            // Copied so the list mutex is not held during the walk; the member keeps its capacity
            // from one present to the next.
            std::lock_guard lock(shared.targetListMutex);
            drawnAddresses.assign(shared.drawnColorAddresses.begin(), shared.drawnColorAddresses.end());
        }
        chosen =
            chooseDrawnImage(manager, drawnAddresses, chosen,
                             presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering,
                             present.viewedValid != 0, viHistory, vi);
        interpolated = chosen->showsInterpolatedFrames != 0;
        RenderTargetManager& targets = shared.renderTargetManager;
        RenderTarget* color = targets.get(
            RenderTargetKey(chosen->addressStart, chosen->width, chosen->siz, RenderTargetKind::Color), true);
        target = color->isEmpty() ? nullptr : color;
        // The framebuffer holds changes made as something other than colour, so the changed
        // rectangle is brought over from the depth target at the same address.
        if (target != nullptr && chosen->modifiedByOther(ModifierKind::Color)) {
            RenderTarget* depth = targets.get(
                RenderTargetKey(chosen->addressStart, chosen->width, chosen->siz, RenderTargetKind::Depth),
                true);
            if (!depth->isEmpty()) {
                const FixedPointRect& rect = chosen->modifiedRect;
                RenderWorkerExecution execution(setup.worker);
                target->copyFromTarget(
                    setup.worker, depth, static_cast<uint32_t>(std::max(0, rect.left(false))),
                    rect.top(false), rect.width(false, true), rect.height(false, true), setup.shaderLibrary);
            }
        }
        // The displayed width, even if another image was chosen, because the history describes
        // what the VI pointed at.
        shownWidth = displayed->width;
    } else {
        uint32_t height = 0;
        vi.framebufferSize(shownWidth, height);
        target = targetFromGuestMemory(present, shownWidth, height);
    }
    // Recorded after the choice, so a changed VI is not matched against itself. Repeats and
    // unchanged VIs take no slot.
    if (present.repeat == 0 && viHistory.current().differs(vi)) {
        viHistory.pushVI(vi, shownWidth);
    }
    return target;
}

// Handles one present on the present thread. presentShown() is called after the first round, so
// its waiters can go on while the remaining frames are still being shown.
void PresentPass::present(Present& present) {
    SharedResources& shared = *setup.sharedResources;
    {
        // One copy under the lock, so the whole present works with the same settings even if they
        // change meanwhile.
        std::lock_guard lock(shared.configurationMutex);
        filtering = shared.userConfig.filtering;
        presentationMode = shared.enhancementConfig.presentationMode;
        removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
        gameFrameRate = shared.gameFrameRate;
        targetRefreshRate = shared.targetRefreshRate;
        resolutionScale[0] = shared.resolutionScale[0];
        resolutionScale[1] = shared.resolutionScale[1];
    }
    // Done first, so the chosen image contains the writes, and before framebufferLock is taken,
    // because drawCPUWrites() locks the same non-recursive mutex.
    if (!present.operations.empty()) {
        drawCPUWrites(present);
    }
    // The workload thread flips the current record only after this present's first image is shown.
    PresentHandshake* handshake = nullptr;
    {
        std::lock_guard lock(shared.handshakeMutex);
        handshake = &shared.currentHandshake();
    }
    const VI& vi = present.vi;
    RenderTarget* target = nullptr;
    uint32_t frameCount = 1;
    uint32_t sampleCount = 1;
    std::unique_lock framebufferLock(shared.framebufferMutex, std::defer_lock);
    if (vi.visible()) {
        framebufferLock.lock();
        sampleCount = shared.renderTargetManager.multisampling.sampleCount;
        bool interpolated = false;
        target = chooseImage(present, interpolated);
        if (interpolated) {
            {
                std::lock_guard lock(shared.handshakeMutex);
                frameCount = std::max(1u, handshake->frameCount);
            }
            // The workload thread draws the blended frames while these are shown. Multisampled,
            // every frame is a blended copy, waited for; otherwise the first is the game's own
            // target, which the workload thread may draw into again or resize for the blended frames
            // of another image it drew: that one is read under the mutex, as the workload pass draws.
            if (sampleCount >= 2) {
                // Holding on would block the thread that chooseDisplayFrame() is about to wait
                // for.
                framebufferLock.unlock();
            }
        }
    }
    const auto stopped = [this] { return !setup.queue->isRunning(); };
    for (uint32_t i = 0; i < frameCount; i++) {
        const DisplayFrameChoice choice =
            chooseDisplayFrame(shared, *handshake, i, frameCount, sampleCount, stopped);
        if (choice.blendedTarget != DisplayFrameChoice::nothing) {
            RenderTarget* shown = target;
            if (choice.blendedTarget != DisplayFrameChoice::ownImage) {
                std::lock_guard lock(shared.targetListMutex);
                const auto index = static_cast<size_t>(choice.blendedTarget);
                // The list may be shorter than the index; showImage() then gets null and shows
                // black.
                shown = index < shared.interpolatedTargets.size() ? shared.interpolatedTargets[index].get()
                                                                  : nullptr;
            }
            showImage(shown != nullptr && !shown->isEmpty() ? shown : nullptr, vi, framebufferLock);
        }
        // showImage() releases the lock on its full path. This covers its early returns and a
        // round that shows nothing, so the next round does not wait with the lock held.
        if (framebufferLock.owns_lock()) {
            framebufferLock.unlock();
        }
        if (choice.presented != 0) {
            std::lock_guard lock(shared.handshakeMutex);
            handshake->presented = choice.presented;
            shared.handshakeCondition.notify_all();
        }
        if (i == 0) {
            setup.queue->presentShown(present);
        }
    }
}

// Builds a target from the guest bytes copied with the present. Missing or too few bytes give
// null. A failed upload still returns the target, cleared to black.
RenderTarget* PresentPass::targetFromGuestMemory(const Present& present, uint32_t width, uint32_t height) {
    const VI& vi = present.vi;
    const uint32_t address = vi.framebufferAddress();
    const uint8_t siz = static_cast<uint8_t>(vi.framebufferPixelSize());
    const uint64_t bytesPerPixel = siz == 3 ? 4 : 2;
    // The bytes start at the word boundary at or below the address. A 320 x 240 image of 2-byte
    // pixels, 2 bytes past such a boundary, needs 2 + 153,600 = 153,602. The product is taken in
    // 64 bits so that large sizes do not wrap at 32.
    const uint64_t needed = (address & 3u) + uint64_t{width} * height * bytesPerPixel;
    if (siz == 0 || width == 0 || height == 0 || present.displayedBytes.size() < needed) {
        return nullptr;
    }
    ramFramebuffer.addressStart = address;
    ramFramebuffer.width = width;
    ramFramebuffer.height = height;
    ramFramebuffer.siz = siz;
    ramFramebuffer.addressEnd =
        static_cast<uint32_t>(address + ramFramebuffer.imageRowBytes(width) * uint64_t{height});
    RenderTarget* target = setup.sharedResources->renderTargetManager.get(
        RenderTargetKey(address, width, siz, RenderTargetKind::Color), true);
    target->resize(setup.worker, width, height);
    // Guest pixels are copied one to one, so scales left from earlier drawing at this address are
    // reset.
    target->resolutionScale[0] = 1.0f;
    target->resolutionScale[1] = 1.0f;
    target->downsampleMultiplier = 1;
    if (target->isEmpty()) {
        return nullptr;
    }
    advanceStorage(ramFramebuffer);
    {
        RenderWorkerExecution execution(setup.worker);
        target->clearColor(setup.worker);
        const GuestWordRun source = {present.displayedBytes.data(), address & ~3u,
                                     static_cast<uint32_t>(present.displayedBytes.size())};
        if (FramebufferStorageEntry* entry =
                uploadRAM(ramFramebuffer, *setup.worker, storagePool, ModifierKind::Color, 0, source, 0,
                          height, *setup.shaderLibrary)) {
            target->copyFromStorage(setup.worker, entry->valueTexture.get(), entry->maskTexture.get(),
                                    entry->drawSet.get(), width, height, 0, setup.shaderLibrary);
        }
    }
    // After the execution's scope, because the recorded copy reads textures that belong to the
    // pool.
    storagePool.releaseAll();
    return target;
}

void PresentPass::drawCPUWrites(const Present& present) {
    SharedResources& shared = *setup.sharedResources;
    std::lock_guard framebufferLock(shared.framebufferMutex);
    std::lock_guard poolLock(setup.queue->storagePoolMutex);
    FramebufferOperations::Context context;
    context.worker = setup.worker;
    context.library = setup.shaderLibrary;
    context.targets = &shared.renderTargetManager;
    context.resolutionScale[0] = resolutionScale[0];
    context.resolutionScale[1] = resolutionScale[1];
    context.storage = &setup.queue->sharedStoragePool;
    context.changes = &setup.queue->sharedStoragePool;
    // Declared after both locks, so it is destroyed before they are released.
    RenderWorkerExecution execution(setup.worker);
    shared.framebufferOperations.setupAndPerform(context, present.operations);
}

void PresentPass::releaseStorage(const FramebufferOperation& operation) {
    if (operation.kind == FramebufferOperationKind::WriteChanges) {
        std::lock_guard lock(setup.queue->storagePoolMutex);
        setup.queue->sharedStoragePool.release(operation.writeChanges.storageId);
    }
}

// Acquires one last texture and submits a list that waits on its semaphore. The final wait keeps
// the list and semaphore in place until the GPU is done with them. Without a surface or after a
// failed acquire there is no signal to use up.
void PresentPass::threadEnding() {
    quarn::RenderSwapChain& swapChain = *setup.swapChain;
    uint32_t index = 0;
    if (swapChain.isEmpty() || acquireSemaphore == nullptr ||
        !swapChain.acquireTexture(acquireSemaphore.get(), &index)) {
        return;
    }
    // Leaves the acquire semaphore unsignalled before the swap chain goes.
    RenderWorker& worker = *setup.worker;
    quarn::RenderCommandList* list = worker.commandList.get();
    list->begin();
    textureBarrier(list, quarn::RenderBarrierStage::GRAPHICS, swapChain.getTexture(index),
                   quarn::RenderTextureLayout::COLOR_WRITE);
    list->end();
    const quarn::RenderCommandList* lists[] = {list};
    quarn::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    worker.commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker.commandFence.get());
    worker.wait();
}

} // namespace Lumarc
