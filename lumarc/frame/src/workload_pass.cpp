#include "lumarc/frame/workload_pass.hpp"

#include "lumarc/shared_resources.hpp"

#include <mutex>

namespace Lumarc {

WorkloadPass::WorkloadPass(const Setup& setup) : setup(setup), cache(setup.device) {}

void WorkloadPass::processWorkload(uint32_t, Workload& workload) {
    updateOutputScaling(workload.viWidth, workload.viHeight);
    setup.queue->firstFrameRecorded(workload);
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
