// The Vulkan objects behind render interface objects made by the Vulkan backend, for code that
// works next to the interface on the same device (benchmarks that compare it with hand-written
// Vulkan, and libraries that record their own Vulkan commands into the renderer's lists). Each
// handle lives as long as the object it comes from; the objects must come from
// createVulkanInterface's devices.
#pragma once

#include <quarn/render_interface.hpp>
#include <vector>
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

VkInstance instance(const RenderDevice& device);
// The instance's function of that name (null when it has none), as vkGetInstanceProcAddr finds it.
PFN_vkVoidFunction instanceFunction(VkInstance instance, const char* name);
// The family and queue the swap chain's command queue submits to, and its images' format.
uint32_t queueFamily(const RenderSwapChain& swapChain);
VkQueue queue(const RenderSwapChain& swapChain);
VkFormat format(const RenderSwapChain& swapChain);
// The list's command buffer with its framebuffer's render pass open (as a draw would open it).
VkCommandBuffer commandBufferInRenderPass(RenderCommandList& list);

// A render pass of one subpass over colour attachments of these formats and an optional depth
// attachment (VK_FORMAT_UNDEFINED: none), as the interface's graphics pipelines are made with;
// null after printing the failure. The caller destroys it.
VkRenderPass createRenderPass(const RenderDevice& device, const VkFormat* colorFormats, uint32_t colorCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
void destroyRenderPass(const RenderDevice& device, VkRenderPass renderPass);
// A descriptor pool for one set of these descriptors; null after printing the failure. The caller
// destroys it.
VkDescriptorPool createDescriptorPool(const RenderDevice& device,
                                      const std::vector<VkDescriptorPoolSize>& sizes, bool updateAfterBind);
void destroyDescriptorPool(const RenderDevice& device, VkDescriptorPool pool);

} // namespace quarn::vulkan_native
