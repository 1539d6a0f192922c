/*
 * Runs the present thread. Its loop takes presents from the ring, waits for the workload each
 * belongs to, hands them to the presenter or skips them, and gives the slots back. stop() ends the
 * thread's waits on the ring and the handshake, and join() then collects it; the destructor does
 * both.
 */
#include "lumarc/frame/present_queue.hpp"

#include "lumarc/frame/workload_queue.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/thread_names.hpp"
#include "lumarc/user_configuration.hpp"

namespace Lumarc {
namespace {

constexpr uint32_t nvidiaVendorId = 0x10DE;

} // namespace

// Waiting is turned off on Vulkan for this vendor with more than one display, whatever the
// capability says.
bool presentWaitsForPrevious(bool presentWaitCapability, uint32_t graphicsAPI, uint32_t vendorId,
                             int monitorCount) {
    const bool vulkan = graphicsAPI == static_cast<uint32_t>(UserConfiguration::GraphicsAPI::Vulkan);
    return presentWaitCapability && !(vulkan && vendorId == nvidiaVendorId && monitorCount > 1);
}

PresentQueue::PresentQueue() = default;

PresentQueue::~PresentQueue() {
    stop();
    join();
}

void PresentQueue::join() {
    if (presentThread.joinable()) {
        presentThread.join();
    }
}

void PresentQueue::start(const Setup& newSetup) {
    setup = newSetup;
    // Set before the thread exists, because its loop ends as soon as it reads false.
    running = true;
    presentThread = std::thread(&PresentQueue::presentThreadLoop, this);
}

void PresentQueue::stop() {
    running = false;
    ring.stop();
    presentedId.stop();
    // A present thread waiting for a blended frame gives up.
    if (setup.sharedResources != nullptr) {
        std::lock_guard lock(setup.sharedResources->handshakeMutex);
        setup.sharedResources->handshakeCondition.notify_all();
    }
}

// Returns once a present in progress has let go of presentMutex.
void PresentQueue::waitUntilIdle() {
    std::lock_guard lock(presentMutex);
}

void PresentQueue::skipPresent(const Present& present) {
    SharedResources& shared = *setup.sharedResources;
    {
        std::lock_guard lock(shared.handshakeMutex);
        PresentHandshake& handshake = shared.currentHandshake();
        // Reports the whole count as presented, so nobody is left waiting for frames that will not
        // be shown.
        handshake.presented = handshake.frameCount;
        shared.handshakeCondition.notify_all();
    }
    presentShown(present);
}

void PresentQueue::presentThreadLoop() {
    setCurrentThreadName("Lumarc Present");
    Presenter& presenter = *setup.presenter;
    presenter.threadStarted();
    while (running) {
        const std::optional<FrameRing<Present>::Taken> taken = ring.take();
        if (!taken) {
            continue;
        }
        std::lock_guard lock(presentMutex);
        Present& present = ring[taken->slot];
        const bool surfaceMissing = presenter.prepare();
        const bool skip = taken->newer || surfaceMissing;
        setup.workloadQueue->waitForWorkloadId(present.workloadId);
        // Read again, since stop() may have come during the wait.
        if (running) {
            if (skip) {
                skipPresent(present);
            } else {
                presenter.present(present);
                // A present that ends before its first image still lets its waiters go on.
                presentShown(present);
            }
        }
        if (present.repeat == 0) {
            if (!present.operations.empty()) {
                presenter.releaseStorage(present.operations.front());
                present.operations.clear();
            }
            // Last, because the slot may be filled with a new present once it is released. A
            // repeat does not release its slot.
            ring.release();
        }
    }
    presenter.threadEnding();
}

} // namespace Lumarc
