/*
 * Gives code that speaks Vulkan directly the raw handles behind the render interface's objects.
 * Each accessor casts the abstract reference to this backend's class without a check, so the
 * object must have been made by this backend. The handles still belong to their objects and are
 * valid only as long as those live. Render passes and descriptor pools created here are the
 * exception: the caller owns them and gives them back through the matching destroy function.
 */
#include "vulkan_objects.hpp"

#include <quarn/vulkan_native.hpp>

namespace quarn::vulkan_native {

using namespace vulkan;

VkDevice device(const RenderDevice& device) {
    return static_cast<const VulkanDevice&>(device).vk;
}

VkPhysicalDevice physicalDevice(const RenderDevice& device) {
    return static_cast<const VulkanDevice&>(device).physicalDevice;
}

VkCommandBuffer commandBuffer(const RenderCommandList& list) {
    return static_cast<const VulkanCommandList&>(list).vk;
}

VkPipeline pipeline(const RenderPipeline& pipeline) {
    return static_cast<const VulkanPipeline&>(pipeline).vk;
}

VkPipelineLayout pipelineLayout(const RenderPipelineLayout& layout) {
    return static_cast<const VulkanPipelineLayout&>(layout).vk;
}

VkDescriptorSet descriptorSet(const RenderDescriptorSet& set) {
    return static_cast<const VulkanDescriptorSet&>(set).vk;
}

VkFramebuffer framebuffer(const RenderFramebuffer& framebuffer) {
    return static_cast<const VulkanFramebuffer&>(framebuffer).vk;
}

VkRenderPass renderPass(const RenderFramebuffer& framebuffer) {
    return static_cast<const VulkanFramebuffer&>(framebuffer).renderPass;
}

VkImage image(const RenderTexture& texture) {
    return static_cast<const VulkanTexture&>(texture).vk;
}

VkInstance instance(const RenderDevice& device) {
    return static_cast<const VulkanDevice&>(device).renderInterface->instance;
}

// Yields null when the instance does not know the name, so the result needs a check before it is
// called.
PFN_vkVoidFunction instanceFunction(VkInstance instance, const char* name) {
    return vkGetInstanceProcAddr(instance, name);
}

uint32_t queueFamily(const RenderSwapChain& swapChain) {
    return static_cast<const VulkanSwapChain&>(swapChain).commandQueue->familyIndex;
}

// Vulkan wants a queue used by one thread at a time, and the handle comes without VulkanQueue's
// mutex, so the caller has to rule out concurrent use.
VkQueue queue(const RenderSwapChain& swapChain) {
    return static_cast<const VulkanSwapChain&>(swapChain).commandQueue->queue->vk;
}

// The format picked for the surface, which need not match the RenderFormat that was asked for.
VkFormat format(const RenderSwapChain& swapChain) {
    return static_cast<const VulkanSwapChain&>(swapChain).pickedSurfaceFormat.format;
}

// Takes the list as non-const because it may open the render pass.
VkCommandBuffer commandBufferInRenderPass(RenderCommandList& list) {
    return static_cast<VulkanCommandList&>(list).commandBufferInRenderPass();
}

VkRenderPass createRenderPass(const RenderDevice& device, const VkFormat* colorFormats, uint32_t colorCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    // The creation function wants a mutable device, while this interface hands devices around as
    // const.
    auto* vulkanDevice = const_cast<VulkanDevice*>(static_cast<const VulkanDevice*>(&device));
    return VulkanGraphicsPipeline::createRenderPass(vulkanDevice, colorFormats, colorCount, depthFormat,
                                                    sampleCount);
}

void destroyRenderPass(const RenderDevice& device, VkRenderPass renderPass) {
    vkDestroyRenderPass(static_cast<const VulkanDevice&>(device).vk, renderPass, nullptr);
}

VkDescriptorPool createDescriptorPool(const RenderDevice& device,
                                      const std::vector<VkDescriptorPoolSize>& sizes, bool updateAfterBind) {
    auto* vulkanDevice = const_cast<VulkanDevice*>(static_cast<const VulkanDevice*>(&device));
    return VulkanDescriptorSet::createDescriptorPool(vulkanDevice, sizes, updateAfterBind);
}

void destroyDescriptorPool(const RenderDevice& device, VkDescriptorPool pool) {
    vkDestroyDescriptorPool(static_cast<const VulkanDevice&>(device).vk, pool, nullptr);
}

} // namespace quarn::vulkan_native
