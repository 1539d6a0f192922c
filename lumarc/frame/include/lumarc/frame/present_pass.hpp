// What the present thread does with the swap chain: follows its size and the display's refresh
// rate before each present, and shows a present: the image the video interface points at (the render
// target the game drew it into), scaled into the swap chain by the VI renderer with the user
// interface on top, paced to the target refresh rate. CPU writes into shared framebuffers that the
// front found at the screen update are drawn into their targets first. A present whose VI shows
// nothing shows a black image with the user interface; an image the renderer never drew is shown
// from the present's copy of guest memory. While the workload thread draws blended frames of the
// image, the present shows them one by one after the game's own frame, as each becomes ready.
//
// Present thread only. Locks: the SharedResources configuration mutex for the settings copy, its
// framebuffer mutex with the queue's storage-pool mutex inside it for the CPU writes, the framebuffer
// mutex again from the choice of the image until the first swap-chain image was submitted (only
// through the choice for an image with blended frames, which the workload thread draws meanwhile),
// its target-list mutex inside it for the list of drawn images, its handshake mutex for the
// handshake, alone while waiting for a blended frame.
#pragma once

#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/frame/present_queue.hpp"
#include "lumarc/frame/vi_renderer.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/user_configuration.hpp"
#include "lumarc/video_interface.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct PresentHandshake;
struct SharedResources;

// Present thread, under the SharedResources framebuffer mutex: the image to show, given the one the VI
// (or the debugger) points at and the colour images the last workload drew, most recent first. Each
// listed image that exists stops showing interpolated frames; the scan stops at the chosen image or,
// while buffering is skipped and no debugger image is viewed, at the first listed image one of the
// recent VIs showed in the present's layout, which is then chosen. The image the scan stopped at shows
// the interpolated frames; a chosen image outside the list keeps its mark.
Framebuffer* chooseDrawnImage(FramebufferManager& manager, const std::vector<uint32_t>& drawnAddresses,
                              Framebuffer* chosen, bool skipBuffering, bool viewing, const VIHistory& history,
                              const VI& vi);

// What display frame `frame` of a present of `frameCount` frames shows: the present's own image, a
// blended frame of the workload thread, or nothing (the workload thread ended early); and the count
// of the workload's frames shown once it is (0: leave it).
struct DisplayFrameChoice {
    static constexpr int32_t ownImage = -1;
    static constexpr int32_t nothing = -2;
    int32_t blendedTarget = ownImage; // index into SharedResources::interpolatedTargets
    uint32_t presented = 0;
};
// Present thread. Without multisampling frame 0 is the game's own image and frame i the blended frame
// i - 1; with it every frame is blended (a resolved copy). Waits under the handshake mutex until the
// frame is ready; when the workload thread ends early (done), or `stopped` says so, lowers frameCount
// so that no frame follows and reports all the workload's frames shown.
DisplayFrameChoice chooseDisplayFrame(SharedResources& shared, PresentHandshake& handshake, uint32_t frame,
                                      uint32_t& frameCount, uint32_t sampleCount,
                                      const std::function<bool()>& stopped);

class PresentPass : public PresentQueue::Presenter {
public:
    struct Setup {
        quarn::RenderDevice* device = nullptr;
        quarn::RenderSwapChain* swapChain = nullptr;
        RenderWorker* worker = nullptr;
        SharedResources* sharedResources = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        PresentQueue* queue = nullptr;
        // The window's view of the display: whether it moved since the last call, and its refresh rate.
        std::function<bool()> windowMoved;
        std::function<uint32_t()> windowRefreshRate;
    };

    explicit PresentPass(const Setup& setup);
    ~PresentPass() override;

    void threadStarted() override;
    bool prepare() override;
    void present(Present& present) override;
    void releaseStorage(const FramebufferOperation& operation) override;
    void threadEnding() override;

    // The swap chain's framebuffers go before its textures; the semaphores stay until the swap chain
    // is gone, because its last presentation may still wait on one.
    void releaseFramebuffers() { swapChainFramebuffers.clear(); }

    // Developer toggle: show every image from guest memory instead of its render target.
    std::atomic<bool> ignoreRenderTargets{false};
    bool waitsBeforePresent() const { return waitBeforePresent; }

private:
    // Makes the framebuffers and semaphores of the swap chain's textures; false when one fails.
    bool ensureSwapChainObjects();
    void updateRefreshRate(bool windowMovedOrResized);
    // Records, submits and presents one swap-chain image showing the target (none: black); the lock
    // over the target, when it holds one, is released once the GPU has read the target.
    void showImage(RenderTarget* target, const VI& vi, std::unique_lock<std::mutex>& targetLock);
    // Under the framebuffer mutex: the shared target of the present's image (none: black) and whether
    // it shows the workload's interpolated frames.
    RenderTarget* chooseImage(const Present& present, bool& interpolated);
    // Draws the present's CPU writes into the shared targets: the entries of the queue's shared
    // storage pool its operations name.
    void drawCPUWrites(const Present& present);
    // The shared target of the displayed image filled from the present's copy of guest memory;
    // none when the copy falls short of the image.
    RenderTarget* targetFromGuestMemory(const Present& present, uint32_t width, uint32_t height);

    Setup setup;
    std::unique_ptr<quarn::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<quarn::RenderCommandSemaphore>> drawSemaphores;
    std::vector<std::unique_ptr<quarn::RenderFramebuffer>> swapChainFramebuffers;
    VIRenderer viRenderer;
    // The image taken straight from guest memory, and the storage of its upload.
    Framebuffer ramFramebuffer;
    FramebufferStoragePool storagePool;
    VIHistory viHistory;
    bool swapChainUsable = false;
    bool waitBeforePresent = false;
    bool displayTiming = false;
    uint32_t lastRefreshRate = 0xFFFFFFFF;
    int64_t lastPresentTime = 0;
    // Settings copied at the start of each present.
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
    bool removeBlackBorders = true;
    uint32_t gameFrameRate = 0;
    uint32_t targetRefreshRate = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
    EnhancementConfiguration::PresentationMode presentationMode =
        EnhancementConfiguration::PresentationMode::SkipBuffering;
    // A copy of the images the last workload drew, kept to allocate nothing per present.
    std::vector<uint32_t> drawnAddresses;
};

} // namespace Lumarc
