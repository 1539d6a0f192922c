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

} // namespace quarn::vulkan_native
