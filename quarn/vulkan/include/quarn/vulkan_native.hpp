// The Vulkan objects behind render interface objects made by the Vulkan backend, for code that
// works next to the interface on the same device (benchmarks that compare it with hand-written
// Vulkan). Each handle lives as long as the object it comes from; the objects must come from
// createVulkanInterface's devices.
#pragma once

#include <quarn/render_interface.hpp>
#include <vulkan/vulkan_core.h>

namespace quarn::vulkan_native {

VkDevice device(const RenderDevice& device);
VkPhysicalDevice physicalDevice(const RenderDevice& device);
VkCommandBuffer commandBuffer(const RenderCommandList& list);
VkPipeline pipeline(const RenderPipeline& pipeline);
VkPipelineLayout pipelineLayout(const RenderPipelineLayout& layout);
VkDescriptorSet descriptorSet(const RenderDescriptorSet& set);
VkFramebuffer framebuffer(const RenderFramebuffer& framebuffer);
VkRenderPass renderPass(const RenderFramebuffer& framebuffer);
VkImage image(const RenderTexture& texture);

} // namespace quarn::vulkan_native
