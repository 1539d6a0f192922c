// Presents a black image at each screen update on the "Present Graphics" worker, following the
// window's size, until frame processing presents the game's frames.
#pragma once

#include "lumarc/render_worker.hpp"
#include "lumarc/shared_resources.hpp"

#include <memory>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class BlankPresenter {
public:
    BlankPresenter(quarn::RenderDevice* device, quarn::RenderSwapChain* swapChain, RenderWorker* worker,
                   SharedResources* sharedResources);
    ~BlankPresenter();

    // False when the semaphores could not be made.
    bool valid() const { return acquired != nullptr; }
    void present();
    // The framebuffers go before the swap chain's images; the semaphores stay until the swap chain
    // is gone, because its last presentation may still wait on one.
    void releaseFramebuffers();

private:
    bool followWindowSize();

    quarn::RenderDevice* device;
    quarn::RenderSwapChain* swapChain;
    RenderWorker* worker;
    SharedResources* sharedResources;
    std::unique_ptr<quarn::RenderCommandSemaphore> acquired;
    std::vector<std::unique_ptr<quarn::RenderCommandSemaphore>> rendered;
    std::vector<std::unique_ptr<quarn::RenderFramebuffer>> framebuffers;
};

} // namespace Lumarc
