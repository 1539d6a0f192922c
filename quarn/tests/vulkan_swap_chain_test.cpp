// Presentation to an SDL window (Xvfb in CI) through the Vulkan swap chain, under the validation layers.
#include "vulkan_gpu_fixture.hpp"
#include "vulkan_objects.hpp"

#include <SDL2/SDL.h>
#include <cstdlib>

namespace quarn::testing {
namespace {

// Drives a real swap chain against an SDL window: each frame acquires an image, clears it,
// presents it and waits on a fence. SetUp brings up SDL video and the window before the device,
// and TearDown undoes that in reverse. The semaphores in rendered and the framebuffers are both
// indexed by swap chain image, so makeSemaphores and makeFramebuffers must run after a resize and
// before presentFrame. The tests own their swap chain locally and drop the framebuffers before it
// goes.
class VulkanSwapChainTest : public VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        // The skip leaves SetUp without a window or device. GoogleTest still calls TearDown then,
        // which is why the window is checked for null there.
        if (std::getenv("DISPLAY") == nullptr || SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb): " << SDL_GetError();
        }
        window = SDL_CreateWindow("quarn swap chain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320,
                                  240, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // SDL video must already be up here: createVulkanInterface requires SDL's surface
        // extensions only when it finds the video subsystem running.
        createDevice();
    }

    void TearDown() override {
        // Device objects go before the base class tears down, and the window goes last so that it
        // outlives whatever was presenting to it.
        framebuffers.clear();
        rendered.clear();
        acquired.reset();
        VulkanGpuTest::TearDown();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    void makeFramebuffers(RenderSwapChain& swapChain) {
        framebuffers.clear();
        for (uint32_t i = 0; i < swapChain.getTextureCount(); i++) {
            // The desc only points at this array, so it has to stay in scope until
            // createFramebuffer returns.
            const RenderTexture* attachments[] = {swapChain.getTexture(i)};
            RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            framebuffers.push_back(device->createFramebuffer(desc));
            ASSERT_NE(framebuffers.back(), nullptr);
            EXPECT_EQ(framebuffers.back()->getWidth(), swapChain.getWidth());
        }
    }

    // Acquires, clears and presents one frame, then waits for its work.
    void presentFrame(RenderSwapChain& swapChain, int frame) {
        uint32_t index = 0;
        // The chain picks the image, so index need not follow the frame number. The acquired
        // semaphore signals when the image may be written, and the submission below waits for it.
        ASSERT_TRUE(swapChain.acquireTexture(acquired.get(), &index));
        ASSERT_LT(index, swapChain.getTextureCount());
        RenderTexture* texture = swapChain.getTexture(index);
        list->begin();
        const RenderTextureBarrier toTarget = {texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffers[index].get());
        // The red channel shows the frame: frame 40 gives 0.4, and frame 100 would start again at
        // 0.
        list->clearColor(0, {float(frame % 100) / 100.0f, 0.25f, 0.5f, 1.0f});
        const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        // One semaphore per image, not per frame: the fence covers the submission but not the
        // presentation, which may hold its semaphore until that image is acquired again.
        RenderCommandSemaphore* signals[] = {rendered[index].get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        swapChain.wait();
        EXPECT_TRUE(swapChain.present(index, signals, 1));
        // The single list, fence and acquired semaphore are reused by the next frame, so this one
        // must finish first.
        queue->waitForCommandFence(fence.get());
    }

    // Presents frames, following the window's size whenever the chain asks for it; counts the resizes.
    int presentFrames(RenderSwapChain& swapChain, int count, int resizeWindowAtFrame = -1) {
        int resizes = 0;
        for (int frame = 0; frame < count; frame++) {
            // The default of -1 never matches, since frames count from 0.
            if (frame == resizeWindowAtFrame) {
                SDL_SetWindowSize(window, 400, 300);
            }
            // SDL learns of the new window size from its events, so they are pumped before the
            // chain is asked.
            SDL_PumpEvents();
            if (swapChain.needsResize()) {
                // The framebuffers refer to images that the resize replaces, so they are released
                // first.
                framebuffers.clear();
                EXPECT_TRUE(swapChain.resize());
                makeSemaphores(swapChain.getTextureCount());
                makeFramebuffers(swapChain);
                resizes++;
            }
            presentFrame(swapChain, frame);
        }
        return resizes;
    }

    void makeSemaphores(uint32_t count) {
        acquired = device->createCommandSemaphore();
        ASSERT_NE(acquired, nullptr);
        // The list only grows: after makeSemaphores(8), a resize to 3 images keeps all 8, while
        // acquired is replaced on every call.
        while (rendered.size() < count) {
            rendered.push_back(device->createCommandSemaphore());
        }
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

TEST_F(VulkanSwapChainTest, PresentsAHundredFramesAndFollowsAResize) {
    auto swapChain = queue->createSwapChain(window, 3, RenderFormat::B8G8R8A8_UNORM, 2);
    ASSERT_NE(swapChain, nullptr);
    EXPECT_EQ(swapChain->getWindow(), window);
    // A new chain has no images until the first resize, which is also why it asks for one at once.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getWidth(), 320u);
    EXPECT_EQ(swapChain->getHeight(), 240u);
    EXPECT_GE(swapChain->getTextureCount(), 1u);
    makeSemaphores(8);
    makeFramebuffers(*swapChain);

    // At least one resize, not exactly one, because the window may take its new size in more than
    // one step.
    EXPECT_GE(presentFrames(*swapChain, 100, 40), 1);
    EXPECT_EQ(swapChain->getWidth(), 400u);
    EXPECT_EQ(swapChain->getHeight(), 300u);
    // These framebuffers refer to the images of the local swapChain, which is destroyed when the
    // test returns.
    framebuffers.clear();
}

TEST_F(VulkanSwapChainTest, VsyncChangeTakesEffectAtTheNextResize) {
    auto swapChain = queue->createSwapChain(window, 2, RenderFormat::B8G8R8A8_UNORM, 1);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_TRUE(swapChain->resize());
    swapChain->setVsyncEnabled(false);
    // A resize is asked for only if the surface can present without vsync; otherwise the setting
    // stays as it was.
    if (swapChain->needsResize()) {
        EXPECT_TRUE(swapChain->isVsyncEnabled()); // still the old chain
        ASSERT_TRUE(swapChain->resize());
        EXPECT_FALSE(swapChain->isVsyncEnabled());
    } else {
        EXPECT_TRUE(swapChain->isVsyncEnabled()); // the surface has no immediate mode
    }
    makeSemaphores(swapChain->getTextureCount());
    makeFramebuffers(*swapChain);
    presentFrames(*swapChain, 3);
    // Without display timing the rate must be 0; with it the test only asks that two reads agree.
    EXPECT_EQ(swapChain->getRefreshRate(),
              device->getCapabilities().displayTiming ? swapChain->getRefreshRate() : 0u);
    framebuffers.clear();
}

// A surface may clamp the images below the window's size; the chain then compares the window with the
// window's size at the last resize, not with the images, or it would ask for a resize every frame.
TEST_F(VulkanSwapChainTest, ImagesClampedBelowTheWindowNeedNoResize) {
    auto swapChain = queue->createSwapChain(window, 2, RenderFormat::B8G8R8A8_UNORM, 1);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    // What a surface whose largest image is 300 x 200 leaves of the 320 x 240 window.
    auto& vulkanChain = static_cast<vulkan::VulkanSwapChain&>(*swapChain);
    // Only the image size is changed, so the window still matches the 320 x 240 of the last resize
    // and no new one is due.
    vulkanChain.width = 300;
    vulkanChain.height = 200;
    EXPECT_FALSE(swapChain->needsResize());
    SDL_SetWindowSize(window, 400, 300);
    SDL_PumpEvents();
    EXPECT_TRUE(swapChain->needsResize());
}

} // namespace
} // namespace quarn::testing
