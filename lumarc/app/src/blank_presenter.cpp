/*
 * Clears the acquired swap chain image to opaque black and presents it, one frame at a time. Each
 * present first lets followWindowSize bring the framebuffers in line with the swap chain, and
 * skips the frame when that fails or the window has no area. The worker's single command list and
 * fence are shared by all frames, so present waits for the GPU before it returns.
 */
#include "blank_presenter.hpp"

namespace Lumarc {

BlankPresenter::BlankPresenter(quarn::RenderDevice* device, quarn::RenderSwapChain* swapChain,
                               RenderWorker* worker, SharedResources* sharedResources)
    : device(device), swapChain(swapChain), worker(worker), sharedResources(sharedResources),
      acquired(device->createCommandSemaphore()) {}

BlankPresenter::~BlankPresenter() {
    worker->wait();
}

void BlankPresenter::releaseFramebuffers() {
    // The GPU must be done with the framebuffers before they are destroyed; the emptied list makes
    // the next present rebuild them.
    worker->wait();
    framebuffers.clear();
}

bool BlankPresenter::followWindowSize() {
    if (!swapChain->needsResize() && !framebuffers.empty()) {
        return true;
    }
    // The framebuffers refer to the swap chain's images, which resize replaces, so they are
    // dropped first.
    framebuffers.clear();
    if (swapChain->needsResize() && !swapChain->resize()) {
        return false;
    }
    sharedResources->setSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    if (swapChain->isEmpty()) {
        return false;
    }
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        const quarn::RenderTexture* attachments[] = {swapChain->getTexture(i)};
        quarn::RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        framebuffers.push_back(device->createFramebuffer(desc));
        if (framebuffers.back() == nullptr) {
            framebuffers.clear();
            return false;
        }
    }
    while (rendered.size() < framebuffers.size()) {
        rendered.push_back(device->createCommandSemaphore());
        if (rendered.back() == nullptr) {
            rendered.pop_back();
            return false;
        }
    }
    return true;
}

void BlankPresenter::present() {
    if (!followWindowSize()) {
        return;
    }
    uint32_t index = 0;
    if (!swapChain->acquireTexture(acquired.get(), &index) || index >= framebuffers.size()) {
        return;
    }
    quarn::RenderTexture* texture = swapChain->getTexture(index);
    quarn::RenderCommandList& list = *worker->commandList;
    list.begin();
    const quarn::RenderTextureBarrier toTarget = {texture, quarn::RenderTextureLayout::COLOR_WRITE};
    list.barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list.setFramebuffer(framebuffers[index].get());
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    const quarn::RenderTextureBarrier toPresent = {texture, quarn::RenderTextureLayout::PRESENT};
    list.barriers(quarn::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list.end();
    const quarn::RenderCommandList* lists[] = {&list};
    quarn::RenderCommandSemaphore* waits[] = {acquired.get()};
    // One semaphore per image, because the presentation may still be waiting on it after the fence
    // has signalled; a semaphore shared between images could be signalled again too early.
    quarn::RenderCommandSemaphore* signals[] = {rendered[index].get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    swapChain->wait();
    swapChain->present(index, signals, 1);
    // Waiting here lets the next call record into the same command list and reuse the acquired
    // semaphore.
    worker->wait();
}

} // namespace Lumarc
