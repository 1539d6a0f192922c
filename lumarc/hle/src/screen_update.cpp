// The screen update: at every VI interrupt the front decides whether there is something new to show
// (the VI registers changed, the displayed image's bytes changed, the CPU drew into a framebuffer the
// renderer knows, or full synchronisation presents early) and commits one present for it. The VI
// history it keeps is what the game's frame rate is learnt from. While the debugger is paused the
// last workload and present are handed back to their threads instead, under new ids.
#include "lumarc/guest_range.hpp"
#include "lumarc/state.hpp"

#include <xxhash.h>

namespace Lumarc {

void State::stampWorkload(Workload& frame, bool paused) {
    workloadCounter++;
    frame.workloadId = workloadCounter;
    frame.presentId = presentCounter;
    frame.debuggerView = debugger.view;
    frame.freeCamera = debugger.camera; // what workloads carry of the camera
    frame.paused = paused ? 1 : 0;
}

void State::stampPresent(Present& present, bool repeat) {
    presentCounter++;
    present.presentId = presentCounter;
    present.workloadId = workloadCounter;
    present.repeat = repeat ? 1 : 0;
    present.viewedAddress = debugger.view.viewedAddress;
    present.viewedValid = debugger.view.viewFramebuffer >= 0 ? 1 : 0;
}

void State::repeatPaused() {
    services->waitForWorkloadId(workloadCounter);
    services->waitForPresentId(presentCounter);
    services->waitUntilWorkloadQueueIdle();
    services->waitUntilPresentQueueIdle();
    if (userConfig->developerMode) {
        // The window stays live while the game's frames are frozen. Only now: it writes highlight
        // colours into the workload that the workload thread drew until the wait above.
        services->drawGameEditor();
    }
    stampWorkload(services->workloadSlot(services->workloadPreviousWriteIndex()), true);
    stampPresent(services->presentSlot(services->presentPreviousWriteIndex()), true);
    services->repeatPreviousWorkload();
    services->repeatPreviousPresent();
}

void State::updateScreen(const VI& vi, bool presentEarly) {
    if (services == nullptr) {
        return;
    }
    const bool viChanged = !presentEarly && vi.differs(lastVI);
    const int64_t start = steadyNanoseconds();
    showScreen(vi, presentEarly);
    const double milliseconds = static_cast<double>(steadyNanoseconds() - start) / 1e6;
    updateScreenTime.logValue(milliseconds);
    if (viChanged) {
        viChangedTime.logValue(milliseconds);
    }
}

void State::showScreen(const VI& vi, bool presentEarly) {
    if (debugger.paused && !presentEarly) {
        repeatPaused();
        if (debugger.paused) {
            return;
        }
    }
    Present& present = services->presentSlot(services->presentWriteIndex());
    present.operations.clear();
    present.displayedBytes.clear();
    const bool earlyMode =
        !services->developerPause() &&
        enhancementConfig->presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;
    const uint32_t address = vi.framebufferAddress();
    uint32_t width = 0, height = 0;
    vi.framebufferSize(width, height);
    const uint32_t siz = vi.framebufferPixelSize();
    const bool visible = vi.visible();

    bool changed = false;
    if (!presentEarly) {
        changed = vi.differs(lastVI);
        lastVI = vi;
        if (visible && changed) {
            viHistory.pushVI(vi, width);
            viHistory.recordFrameInterval(viUnchangedCount + 1);
            viUnchangedCount = 0;
        } else if (visible) {
            viUnchangedCount++;
        }
        if (earlyMode) {
            return; // presents come from full synchronisation only
        }
    }

    bool uploaded = false;
    bool imageChanged = false;
    if (visible) {
        Framebuffer* framebuffer = framebufferManager.find(address);
        if (framebuffer != nullptr && framebuffer->width == width && framebuffer->siz == siz) {
            // The CPU changed the image since it was last rendered: its rows go to the present.
            const uint64_t hash = FramebufferManager::hashTracked(*framebuffer, rdram);
            if (hash != framebuffer->ramHash) {
                services->uploadDisplayedFramebuffer(framebufferManager, *framebuffer, rdram,
                                                     present.operations);
                if (!present.operations.empty() &&
                    present.operations.front().kind == FramebufferOperationKind::WriteChanges) {
                    framebuffer->ramHash = hash;
                    uploaded = true;
                } else {
                    present.operations.clear();
                }
            }
        }
        if (siz < 2) {
            if (!changed && !uploaded && !presentEarly) {
                return;
            }
        } else {
            // The image as guest memory holds it, cut at the end of the block: the VI may point
            // anywhere, and a corrupt origin must not read past guest memory.
            const uint64_t bytes = uint64_t{width} * height * (siz == 2 ? 2 : 4);
            const GuestWords words = guestWordsCovering(address, bytes);
            present.displayedBytes.assign(rdram + words.address, rdram + words.address + words.size);
            const uint64_t hash = XXH3_64bits(present.displayedBytes.data(), present.displayedBytes.size());
            imageChanged = hash != lastDisplayedHash;
            lastDisplayedHash = hash;
            if (!changed && !uploaded && !presentEarly && !imageChanged) {
                return;
            }
        }
    } else if (!changed && !presentEarly) {
        return;
    }

    present.vi = vi;
    stampPresent(present, false);
    services->commitPresent();
    if (imageChanged && !changed && !uploaded && !presentEarly) {
        // The game changed the displayed image without any VI change: that is a frame too.
        viHistory.recordFrameInterval(viUnchangedCount);
        viUnchangedCount = 0;
    }
}

} // namespace Lumarc
