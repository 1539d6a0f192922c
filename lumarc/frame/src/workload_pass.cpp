#include "lumarc/frame/workload_pass.hpp"

#include "lumarc/render_worker.hpp"
#include "lumarc/shared_resources.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace Lumarc {

WorkloadPass::WorkloadPass(const Setup& setup) : setup(setup), cache(setup.device) {}

void WorkloadPass::processWorkload(uint32_t, Workload& workload) {
    updateOutputScaling(workload.viWidth, workload.viHeight);
    if (setup.worker != nullptr) {
        SharedResources& shared = *setup.sharedResources;
        std::lock_guard framebufferLock(shared.framebufferMutex);
        std::lock_guard gpuLock(setup.queue->gpuWorkMutex);
        // The display frame is one submission.
        RenderWorkerExecution execution(setup.worker);
        for (uint32_t i = 0; i < workload.fbPairCount; i++) {
            drawPairFills(workload, i);
        }
    }
    setup.queue->firstFrameRecorded(workload);
}

void WorkloadPass::drawPairFills(const Workload& workload, uint32_t pairIndex) {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    const uint32_t rows = pair.drawColorRect.isEmpty()
                              ? 0
                              : static_cast<uint32_t>(std::max(0, pair.drawColorRect.bottom(true)));
    if (pair.colorWidth == 0 || rows == 0 || pair.depthAsColor != 0) {
        return;
    }
    SharedResources& shared = *setup.sharedResources;
    shared.framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, rows);
    const RenderTargetKey key(pair.colorAddress, pair.colorWidth, pair.colorSiz, RenderTargetKind::Color);
    RenderTarget* target = shared.renderTargetManager.get(key);
    uint32_t width = 0, height = 0;
    int32_t misalignment = 0;
    RenderTarget::computeScaledSize(pair.colorWidth, rows, scaling.resolutionScale, width, height,
                                    misalignment);
    if (target->resize(setup.worker, width, height)) {
        cache.removeTarget(target);
    }
    std::copy(std::begin(scaling.resolutionScale), std::end(scaling.resolutionScale),
              target->resolutionScale);
    target->downsampleMultiplier = scaling.downsampleMultiplier;
    target->horizontalMisalignment = misalignment;
    if (target->isEmpty()) {
        return;
    }
    RenderFramebufferDescription description{};
    std::memcpy(description.data(), &key, sizeof(key));
    const RenderFramebufferEntry* entry = cache.getFramebuffer(description, target, nullptr);
    if (entry == nullptr) {
        return;
    }

    FramebufferCommandArgs args;
    args.workload = &workload;
    args.pairIndex = pairIndex;
    args.framebufferWidth = pair.colorWidth;
    args.framebufferHeight = rows;
    args.targetWidth = target->width;
    args.targetHeight = target->height;
    args.resolutionScale[0] = scaling.resolutionScale[0];
    args.resolutionScale[1] = scaling.resolutionScale[1];
    args.viAspect = scaling.viAspect;
    args.targetAspect = scaling.targetAspect;
    args.extAspectBlend = scaling.extAspectBlend;
    args.horizontalMisalignment = static_cast<float>(misalignment);
    args.fixLRWithScissor = scaling.fixLRWithScissor;
    args.postBlendNoise = scaling.postBlendNoise;
    args.postBlendNoiseNegative = scaling.postBlendNoiseNegative;
    args.pipelines = setup.pipelines;
    commands.clear();
    renderIndices.clear();
    indexList.clear();
    quarn::RenderViewport viewport;
    FramebufferCommandBuilder::build(args, commands, renderIndices, indexList, viewport);

    quarn::RenderCommandList* list = setup.worker->commandList.get();
    const quarn::RenderTextureBarrier barrier = {target->texture.get(),
                                                 quarn::RenderTextureLayout::COLOR_WRITE};
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(entry->framebuffer.get());
    const int32_t targetWidth = static_cast<int32_t>(target->width);
    const int32_t targetHeight = static_cast<int32_t>(target->height);
    for (const RenderCommand& command : commands) {
        // A clear reaches only the target's own pixels.
        const quarn::RenderRect rect = {std::clamp(command.clearRect.left, 0, targetWidth),
                                        std::clamp(command.clearRect.top, 0, targetHeight),
                                        std::clamp(command.clearRect.right, 0, targetWidth),
                                        std::clamp(command.clearRect.bottom, 0, targetHeight)};
        if (command.type == RenderCommandType::Clear && rect.left < rect.right && rect.top < rect.bottom) {
            const quarn::RenderColor color = {command.clearValue[0], command.clearValue[1],
                                              command.clearValue[2], command.clearValue[3]};
            list->clearColor(0, color, &rect, 1);
        }
    }
    target->markNeedsResolve();
}

void WorkloadPass::updateOutputScaling(uint32_t viWidth, uint32_t viHeight) {
    SharedResources& shared = *setup.sharedResources;
    std::unique_lock configurationLock(shared.configurationMutex);
    const bool resized = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;
    OutputScalingInputs inputs;
    inputs.swapChainWidth = shared.swapChainWidth;
    inputs.swapChainHeight = shared.swapChainHeight;
    inputs.displayRefreshRate = shared.displayRefreshRate;
    inputs.user = shared.userConfig;
    inputs.enhancement = shared.enhancementConfig;
    inputs.emulator = shared.emulatorConfig;
    inputs.viWidth = viWidth;
    inputs.viHeight = viHeight;
    scaling = computeOutputScaling(inputs);
    shared.resolutionScale[0] = scaling.resolutionScale[0];
    shared.resolutionScale[1] = scaling.resolutionScale[1];
    shared.targetRefreshRate = scaling.refreshRate;
    const bool discard = shared.discardFramebuffersOnChange;
    const bool configurationChanged = shared.userConfigChanged;
    const bool idleWorkActive = shared.userConfig.idleWorkActive;
    if (discard || resized) {
        // The present thread needs the configuration mutex to finish presenting, so it is not held
        // while waiting for the frames reported ready to be shown.
        configurationLock.unlock();
        {
            std::unique_lock handshakeLock(shared.handshakeMutex);
            shared.handshakeCondition.wait(handshakeLock, [&] {
                const PresentHandshake& handshake = shared.currentHandshake();
                return handshake.presented >= handshake.ready || !setup.queue->isRunning();
            });
        }
        {
            std::lock_guard framebufferLock(shared.framebufferMutex);
            cache.reset();
            shared.renderTargetManager.destroyAll();
            shared.framebufferManager.destroyTileCopies();
        }
        configurationLock.lock();
        shared.discardFramebuffersOnChange = false;
    }
    configurationLock.unlock();
    if (configurationChanged) {
        setup.queue->setIdleWorkActive(idleWorkActive);
    }
}

} // namespace Lumarc
