// Swap chains presenting to SDL windows, and framebuffers. A swap chain is made without images; resize()
// makes them at the window's drawable size and wraps each as a texture that does not own its image. A
// resize that fails leaves the chain without images, so that needsResize() asks for another one.
#include "vulkan_objects.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <algorithm>
#include <cmath>

namespace quarn::vulkan {

// Returns null when any setup step fails. The chain comes back without images, so the caller has
// to run resize() before it can acquire one.
std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(RenderWindow renderWindow,
                                                                     uint32_t textureCount,
                                                                     RenderFormat format,
                                                                     uint32_t maxFrameLatency) {
    auto swapChain = std::make_unique<VulkanSwapChain>();
    // Set before initialize(), which reaches the device through it; the destructor needs it too,
    // even when initialize() fails and the half-made chain is dropped.
    swapChain->commandQueue = this;
    if (!swapChain->initialize(renderWindow, textureCount, format, maxFrameLatency)) {
        return nullptr;
    }
    return swapChain;
}

// Makes the surface and settles what stays the same across resizes: alpha mode, image count,
// surface format and whether immediate presentation exists. An early return leaves the surface in
// place for the destructor to destroy.
bool VulkanSwapChain::initialize(RenderWindow window, uint32_t requestedTextureCount,
                                 RenderFormat requestedFormat, uint32_t latency) {
    renderWindow = window;
    format = requestedFormat;
    maxFrameLatency = latency;
    VulkanDevice* device = commandQueue->device;
    if (window == nullptr || !SDL_Vulkan_CreateSurface(window, device->renderInterface->instance, &surface)) {
        fprintf(stderr, "SDL_Vulkan_CreateSurface failed: %s\n",
                window == nullptr ? "no window" : SDL_GetError());
        // Null tells the destructor that there is no surface to destroy.
        surface = VK_NULL_HANDLE;
        return false;
    }
    // Presentation support belongs to a pair of queue family and surface, so it can only be asked
    // once the surface exists.
    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex,
                                                           surface, &presentSupported);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return false;
    }
    if (!presentSupported) {
        fprintf(stderr, "Command queue does not support present.\n");
        return false;
    }
    VkSurfaceCapabilitiesKHR surfaceCapabilities;
    result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
        return false;
    }
    pickedAlphaFlag = chooseCompositeAlpha(surfaceCapabilities.supportedCompositeAlpha);
    if (pickedAlphaFlag == 0) {
        fprintf(stderr, "No known supported alpha compositing mode\n");
        return false;
    }
    // This is a minimum to ask for; resize() replaces it with the number of images actually made.
    textureCount = clampImageCount(requestedTextureCount, surfaceCapabilities);

    // Asked twice, as Vulkan lists are: the first call with a null array gives the count, the
    // second fills the array.
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> surfaceFormats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount,
                                         surfaceFormats.data());
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> presentModes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount,
                                              presentModes.data());
    immediatePresentModeSupported = std::find(presentModes.begin(), presentModes.end(),
                                              VK_PRESENT_MODE_IMMEDIATE_KHR) != presentModes.end();

    const VkFormat wanted = toVk(format);
    // Only the format has to match. The first entry that has it wins and brings its colour space
    // along.
    auto found = std::find_if(
        surfaceFormats.begin(), surfaceFormats.end(),
        [wanted](const VkSurfaceFormatKHR& surfaceFormat) { return surfaceFormat.format == wanted; });
    if (found == surfaceFormats.end()) {
        fprintf(stderr, "No compatible surface formats were found.\n");
        return false;
    }
    pickedSurfaceFormat = *found;
    // FIFO is the one mode Vulkan requires every presentable surface to support. Both fields start
    // equal, so that only a later setVsyncEnabled() makes them differ.
    requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // Registered only once everything has succeeded; the destructor takes the entry out again.
    commandQueue->swapChains.insert(this);
    return true;
}

// Blocks until the queue has no work left, including work submitted through other command queues
// that share it. Vulkan wants a queue used by one thread at a time, so the mutex that present()
// takes is held for the whole wait, and presents from other threads stall meanwhile.
void VulkanSwapChain::waitForQueue() const {
    std::lock_guard lock(*commandQueue->queue->mutex);
    vkQueueWaitIdle(commandQueue->queue->vk);
}

// Runs for chains whose initialize() failed as well, so each handle is tested first. The command
// queue, its device and the Vulkan instance must still exist here.
VulkanSwapChain::~VulkanSwapChain() {
    // Presentations still waiting on their semaphores end before the chain and its images go.
    waitForQueue();
    // Vulkan requires a surface to outlive the swap chains made for it, so the chain goes first.
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
}

// Leaves the object as it was before its first resize(): no textures and a null handle, which both
// isEmpty() and needsResize() report. Calling it again does no harm.
void VulkanSwapChain::releaseSwapChain() {
    // The textures' views refer to images that belong to the chain, so they go before it.
    textures.clear();
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// The size is in pixels, which on high-density displays can exceed the window's size in screen
// units. A minimized window counts as 0 by 0 whatever SDL reports for its drawable.
void VulkanSwapChain::getWindowSize(uint32_t& sizeWidth, uint32_t& sizeHeight) const {
    int drawableWidth = 0;
    int drawableHeight = 0;
    SDL_Vulkan_GetDrawableSize(renderWindow, &drawableWidth, &drawableHeight);
    const bool minimized = (SDL_GetWindowFlags(renderWindow) & SDL_WINDOW_MINIMIZED) != 0;
    sizeWidth = minimized ? 0 : uint32_t(std::max(drawableWidth, 0));
    sizeHeight = minimized ? 0 : uint32_t(std::max(drawableHeight, 0));
}

// Makes the chain anew and returns true only when every image has its texture. Pointers from
// earlier getTexture() calls die here, and framebuffers built on those textures must be rebuilt.
bool VulkanSwapChain::resize() {
    VulkanDevice* device = commandQueue->device;
    getWindowSize(windowWidth, windowHeight);
    // Nothing can be made at this size, so an existing chain is kept and isEmpty() reports true
    // through the zero size. With 0 by 0 recorded, a window restored to 1280 by 720 differs from
    // it and needsResize() asks again.
    if (windowWidth == 0 || windowHeight == 0) {
        width = windowWidth;
        height = windowHeight;
        return false;
    }
    VkSurfaceCapabilitiesKHR surfaceCapabilities;
    VkResult result =
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
        releaseSwapChain();
        return false;
    }
    const VkExtent2D extent = swapChainExtent(windowWidth, windowHeight, surfaceCapabilities);
    if (extent.width == 0 || extent.height == 0) {
        width = 0;
        height = 0;
        return false;
    }
    // These are the images' dimensions; windowWidth and windowHeight keep what the window
    // reported, and the two pairs can differ when the surface limits the extent.
    width = extent.width;
    height = extent.height;

    // The old images' views go first, once no presentation uses them; the old chain is retired by the
    // creation, whatever its result.
    waitForQueue();
    textures.clear();
    // The old handle is passed to the creation so the driver can reuse its resources, and must
    // therefore stay alive until that call returns.
    const VkSwapchainKHR oldSwapChain = vk;
    vk = VK_NULL_HANDLE;
    VkSwapchainCreateInfoKHR createInfo =
        vulkanStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = extent;
    createInfo.imageArrayLayers = 1;
    // Lets the images be drawn to, sampled by shaders and used as the target of copies and clears,
    // but not as a copy source.
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    // Without identity support, the surface's current transform is used, which the surface always
    // accepts.
    if (!(surfaceCapabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)) {
        createInfo.preTransform = surfaceCapabilities.currentTransform;
    }
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    // The driver may skip pixels hidden behind other windows, so the contents of such pixels
    // cannot be relied on.
    createInfo.clipped = VK_TRUE;
    createInfo.oldSwapchain = oldSwapChain;
    result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &vk);
    if (oldSwapChain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(device->vk, oldSwapChain, nullptr);
    }
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSwapchainKHR", result);
        // Keeps the handle null after a failure, so that later calls treat the chain as absent and
        // needsResize() returns true.
        vk = VK_NULL_HANDLE;
        return false;
    }
    // Recorded only after a successful creation; from here needsResize() no longer sees a mode
    // change.
    createdPresentMode = requiredPresentMode;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // Also catches a failed count query, since imageCount then stays 0.
    if (imageCount < textureCount) {
        releaseSwapChain();
        fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    // The driver may make more images than asked. If 2 were requested and 3 made, textureCount
    // becomes 3, and the next resize asks for at least 3.
    textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        releaseSwapChain();
        reportFailure("vkGetSwapchainImagesKHR", result);
        return false;
    }
    for (uint32_t i = 0; i < imageCount; i++) {
        auto texture = std::make_unique<VulkanTexture>();
        texture->device = device;
        texture->vk = images[i];
        // The chain owns the image, so destroying the texture must leave the image alone.
        texture->ownsImage = false;
        texture->imageFormat = pickedSurfaceFormat.format;
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.format = format;
        texture->desc.width = width;
        texture->desc.height = height;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.arraySize = 1;
        texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
        // Colour aspect, one mip from level 0 and one layer from layer 0: the whole of a
        // swap-chain image.
        texture->imageSubresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // One failed view gives up the whole chain, so callers never meet a chain with only some
        // of its textures.
        if (texture->createImageView(pickedSurfaceFormat.format) != VK_SUCCESS) {
            releaseSwapChain();
            return false;
        }
        textures.push_back(std::move(texture));
    }
    return true;
}

// True without a chain, after a change of window size, or when the wanted present mode is not the
// one the chain was made with.
bool VulkanSwapChain::needsResize() const {
    if (vk == VK_NULL_HANDLE) {
        return true;
    }
    // The window's size against the window's size at the last resize: the images' extent may differ
    // from it for as long as the surface clamps it.
    uint32_t currentWidth = 0;
    uint32_t currentHeight = 0;
    getWindowSize(currentWidth, currentHeight);
    return currentWidth != windowWidth || currentHeight != windowHeight ||
           requiredPresentMode != createdPresentMode;
}

// Only records the wish, because a chain's present mode is fixed at creation. Going from FIFO to
// immediate makes the two modes differ, needsResize() then returns true, and the next resize()
// applies it.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode = presentModeFor(vsyncEnabled, immediatePresentModeSupported, requiredPresentMode);
}

// Null for an index past the end, which before the first successful resize() means any index. The
// chain keeps ownership.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// The size is tested besides the handle because resize() keeps the old chain when the window has
// no area.
bool VulkanSwapChain::isEmpty() const {
    return vk == VK_NULL_HANDLE || width == 0 || height == 0;
}

// Blocks without a time limit until an image is available. The semaphore is signalled once the
// image may be written, so rendering to it must wait on that semaphore.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE || signalSemaphore == nullptr || textureIndex == nullptr) {
        return false;
    }
    const VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX,
                                                  static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk,
                                                  VK_NULL_HANDLE, textureIndex);
    // A suboptimal chain still hands over the image and signals the semaphore, so it counts as
    // success. An out-of-date chain gives false.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    // Kept per thread so that its storage is reused from one frame to the next.
    thread_local std::vector<VkSemaphore> waits;
    waits.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }
    VkPresentInfoKHR presentInfo = vulkanStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    presentInfo.waitSemaphoreCount = uint32_t(waits.size());
    presentInfo.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = vulkanStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    if (commandQueue->device->capabilities.presentWait) {
        // Present ids must grow within a chain, so the counter moves before each use. wait() later
        // derives the id to block on from it.
        presentCount++;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &presentCount;
        presentInfo.pNext = &presentId;
    }
    VkResult result;
    {
        // The lock covers only the queue call, the one step here that needs the queue to itself.
        std::lock_guard lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->vk, &presentInfo);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// Limits how many presentations are outstanding, according to maxFrameLatency. Does nothing on
// devices without present wait.
void VulkanSwapChain::wait() {
    if (!commandQueue->device->capabilities.presentWait || vk == VK_NULL_HANDLE) {
        return;
    }
    const uint64_t target = presentWaitTarget(presentCount, maxFrameLatency);
    if (target != 0) {
        // The timeout is in nanoseconds, so this waits at most 100 ms. The result is ignored:
        // after a timeout the caller simply goes on.
        vkWaitForPresentKHR(commandQueue->device->vk, vk, target, 100000000);
    }
}

// Returns 0 when the rate is unknown: no display timing, no chain or a failed query. The driver
// gives the length of a refresh, where 16666667 ns corresponds to about 60 Hz.
uint32_t VulkanSwapChain::getRefreshRate() const {
    if (!commandQueue->device->capabilities.displayTiming || vk == VK_NULL_HANDLE) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    return refreshRateHz(duration.refreshDuration);
}

// Collects the views with colour attachments first and depth last, then makes a render pass and a
// framebuffer over them. A null return at any step destroys the partial object, whose destructor
// copes with missing handles. The framebuffer keeps plain pointers to its textures, so these must
// outlive it.
std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    auto framebuffer = std::make_unique<VulkanFramebuffer>();
    framebuffer->device = this;
    framebuffer->depthAttachmentReadOnly = desc.depthAttachmentReadOnly;
    thread_local std::vector<VkImageView> views;
    thread_local std::vector<VkFormat> colorFormats;
    views.clear();
    colorFormats.clear();
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    // The attachment's texture, view handle and format, and the framebuffer's size from its first mip.
    auto attach = [&](const RenderTexture* texture, const RenderTextureView* view,
                      bool sizeFromIt) -> const VulkanTexture* {
        // A given view takes precedence over the texture passed beside it, and the texture is then
        // the one the view was made from.
        const auto* vulkanView = static_cast<const VulkanTextureView*>(view);
        const VulkanTexture* vulkanTexture =
            vulkanView != nullptr ? vulkanView->texture : static_cast<const VulkanTexture*>(texture);
        if (vulkanTexture == nullptr) {
            return nullptr;
        }
        views.push_back(vulkanView != nullptr ? vulkanView->vk : vulkanTexture->imageView);
        // Vulkan's sample flags equal their counts, 4 samples being the bit of value 4, so the
        // cast is enough. The last attachment's count is what reaches the render pass, so all
        // attachments must share it.
        samples = VkSampleCountFlagBits(vulkanTexture->desc.multisampling.sampleCount);
        if (sizeFromIt) {
            // A view of mip 2 of a 1024 by 512 texture makes a 256 by 128 framebuffer.
            const uint32_t mipLevel = vulkanView != nullptr ? vulkanView->desc.mipSlice : 0;
            framebuffer->width = mipExtent(vulkanTexture->desc.width, mipLevel);
            framebuffer->height = mipExtent(vulkanTexture->desc.height, mipLevel);
        }
        return vulkanTexture;
    };
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const RenderTextureView* view =
            desc.colorAttachmentViews != nullptr ? desc.colorAttachmentViews[i] : nullptr;
        // The first colour attachment alone sets the size; the others must be at least as large.
        const VulkanTexture* texture = attach(desc.colorAttachments[i], view, i == 0);
        if (texture == nullptr) {
            reportMisuse("createFramebuffer: a colour attachment is missing.");
            return nullptr;
        }
        // The render pass must name the view's format, which can differ from that of the texture
        // beneath.
        colorFormats.push_back(view != nullptr
                                   ? toVk(static_cast<const VulkanTextureView*>(view)->desc.format)
                                   : texture->imageFormat);
        framebuffer->colorAttachments.push_back(texture);
    }
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    if (desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr) {
        const auto* view = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
        // Depth sets the size only when there are no colour attachments.
        const VulkanTexture* texture = attach(desc.depthAttachment, view, desc.colorAttachmentsCount == 0);
        if (texture == nullptr) {
            reportMisuse("createFramebuffer: the depth attachment is missing.");
            return nullptr;
        }
        depthFormat = view != nullptr ? toVk(view->desc.format) : texture->imageFormat;
        if (depthFormat == VK_FORMAT_D32_SFLOAT_S8_UINT) {
            // The texture's views sample depth alone; the attachment needs both aspects.
            framebuffer->ownedDepthView =
                texture->makeView(view != nullptr ? view->desc : wholeTextureViewDesc(texture->desc),
                                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            if (framebuffer->ownedDepthView == nullptr) {
                return nullptr;
            }
            // attach() has just pushed the depth view, so the last entry is the one to replace.
            // The framebuffer owns the new view and keeps it as long as it lives.
            views.back() = framebuffer->ownedDepthView->vk;
        }
        framebuffer->depthAttachment = texture;
    }

    // An undefined depth format stands for no depth attachment. The order of the plan's
    // attachments has to match that of views.
    const RenderPassPlan plan =
        planRenderPass(colorFormats.data(), uint32_t(colorFormats.size()), depthFormat, samples,
                       desc.depthAttachmentReadOnly, loadStoreOpNoneSupported);
    framebuffer->renderPass = createRenderPass(this, plan);
    if (framebuffer->renderPass == VK_NULL_HANDLE) {
        return nullptr;
    }
    VkFramebufferCreateInfo createInfo =
        vulkanStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    createInfo.renderPass = framebuffer->renderPass;
    createInfo.attachmentCount = uint32_t(views.size());
    createInfo.pAttachments = views.data();
    createInfo.width = framebuffer->width;
    createInfo.height = framebuffer->height;
    createInfo.layers = 1;
    const VkResult result = vkCreateFramebuffer(vk, &createInfo, nullptr, &framebuffer->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateFramebuffer", result);
        // Null keeps the destructor from destroying a framebuffer that was never made.
        framebuffer->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return framebuffer;
}

// Either handle can be null when creation stopped early. The owned depth view, being a member, is
// released after this body and so outlives the framebuffer that refers to it.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

} // namespace quarn::vulkan
