// Command lists: one primary command buffer with its own pool. Render passes open lazily at the first
// draw or clear after a framebuffer is set, and close at a non-empty barrier, a framebuffer change, a copy
// or the end of the list. Barriers take their source stages from the stages the resource was last used
// with, which buffers and textures carry from one list to the next in recording order.
#include "vulkan_objects.hpp"

#include <algorithm>

namespace quarn::vulkan {

// Creates command lists and records the render interface's calls into their Vulkan command
// buffers. A recording runs from begin to end, and in between the list remembers the target
// framebuffer, the open render pass and one pipeline layout each for compute, graphics and ray
// tracing. Push constants and descriptor sets use the remembered layout, so it has to be set
// before them, and clears need a framebuffer. Barriers update the layout and stages stored in the
// resources themselves, and later copies read the texture layout from there. A call that reports
// misuse skips its command, and recording goes on.
std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    auto list = std::make_unique<VulkanCommandList>();
    list->commandQueue = this;
    list->device = device;
    VkCommandPoolCreateInfo poolInfo =
        vulkanStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // begin() resets the command buffer on its own, which Vulkan allows only for pools made with
    // this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Buffers from this pool can only be submitted to queues of this family, so it has to match
    // the family the command queue uses.
    poolInfo.queueFamilyIndex = device->familyFor(type);
    VkResult result = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &list->commandPool);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateCommandPool", result);
        // The list is destroyed on return, and its destructor tells by the null handle that there
        // is no pool to destroy.
        list->commandPool = VK_NULL_HANDLE;
        return nullptr;
    }
    VkCommandBufferAllocateInfo allocateInfo =
        vulkanStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = list->commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->vk, &allocateInfo, &list->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkAllocateCommandBuffers", result);
        // As above: the destructor skips the command buffer but still destroys the pool that was
        // made.
        list->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return list;
}

// Copes with a list that was only partly created, as the failure paths of createCommandList leave
// it. It calls through device, so the device must outlive its lists, and the GPU must have
// finished with the command buffer.
VulkanCommandList::~VulkanCommandList() {
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->vk, commandPool, nullptr);
    }
}

// Starts a new recording and drops the previous one. The caller must have waited for the last
// submission of this list, usually through its fence, because Vulkan forbids resetting a command
// buffer that is still pending.
void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo =
        vulkanStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // Each recording is submitted once at most; to run the same work again, it has to be recorded
    // again.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        reportFailure("vkBeginCommandBuffer", result);
    }
}

void VulkanCommandList::end() {
    // A command buffer may not end inside a render pass, and the last draw or clear usually leaves
    // one open.
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkEndCommandBuffer", result);
        return;
    }
    // Vulkan carries no bound state from one recording to the next, so the remembered state is
    // dropped too and the next recording has to set its own framebuffer and layouts.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens a pass on the target framebuffer. Without a target nothing is recorded and
// activeRenderPass stays null, so a later endActiveRenderPass has nothing to close.
void VulkanCommandList::beginRenderPass() {
    if (targetFramebuffer == nullptr) {
        return;
    }
    VkRenderPassBeginInfo beginInfo =
        vulkanStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    // The pass covers the whole framebuffer. No clear values are given, because clearColor and
    // clearDepth record their clears inside the pass.
    beginInfo.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
}

// Does nothing when no pass is open, so callers need not check first. targetFramebuffer is kept,
// which lets the next draw or clear open a new pass on the same framebuffer, for instance after a
// barrier between two draws.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// Turns the interface's barriers into one vkCmdPipelineBarrier. The caller names only the new
// stages and layouts; the old ones come from what the previous barrier stored in each resource.
// For a texture last moved to COLOR_WRITE for GRAPHICS, a barrier to PRESENT with NONE waits for
// the graphics stages, changes the layout from COLOR_WRITE to PRESENT, and stores PRESENT and NONE
// for the next barrier.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    // Returning before the pass is closed keeps an empty call from splitting a render pass in two.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    // Layout changes and general barriers are not allowed inside a render pass.
    endActiveRenderPass();
    const bool geometry = device->capabilities.geometryShader;
    const bool raytracing = device->capabilities.raytracing;
    // The bottom-of-pipe bit keeps the mask from being zero when the caller passes NONE, as for a
    // present; the top-of-pipe bit below does the same for a resource with no earlier stages.
    // vkCmdPipelineBarrier needs at least one stage on each side unless the device has
    // synchronization2.
    const VkPipelineStageFlags dstStages =
        barrierStageMask(stages, geometry, raytracing) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    // Both sides cover all memory reads and writes, so the stages alone decide what waits for
    // what, and no access has to be tracked per resource.
    constexpr VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    // Kept between calls to reuse their memory, and one per thread because different lists may be
    // recorded on different threads at once. They must be cleared first, or barriers of an earlier
    // call would be recorded again.
    thread_local std::vector<VkBufferMemoryBarrier> vulkanBufferBarriers;
    thread_local std::vector<VkImageMemoryBarrier> vulkanImageBarriers;
    vulkanBufferBarriers.clear();
    vulkanImageBarriers.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        if (buffer == nullptr) {
            continue;
        }
        VkBufferMemoryBarrier barrier =
            vulkanStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // No queue family ownership is transferred; the barrier only orders work and makes memory
        // visible.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        vulkanBufferBarriers.push_back(barrier);
        // The old stages must be read before the next line overwrites them, or the barrier would
        // wait for its own destination stages instead of the earlier use.
        srcStages |= barrierStageMask(buffer->barrierStages, geometry, raytracing);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (texture == nullptr) {
            continue;
        }
        VkImageMemoryBarrier barrier =
            vulkanStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // The tracked layout has to match the one the image is really in when the list runs. It
        // changes at recording time, so lists that touch the same texture must be submitted in the
        // order they were recorded.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // The whole image changes layout together, since the texture tracks a single layout for
        // all its mip levels and layers.
        barrier.subresourceRange = texture->imageSubresourceRange;
        vulkanImageBarriers.push_back(barrier);
        srcStages |= barrierStageMask(texture->barrierStages, geometry, raytracing);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // One call for the whole batch: every barrier in it waits for the union of the source stages
    // gathered above.
    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, uint32_t(vulkanBufferBarriers.size()),
                         vulkanBufferBarriers.data(), uint32_t(vulkanImageBarriers.size()),
                         vulkanImageBarriers.data());
}

void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                                 uint32_t threadGroupCountZ) {
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    // Draws are only valid inside a render pass, so the first one after setFramebuffer or a
    // barrier opens it here.
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

// baseVertexLocation is added to each index before the vertex is fetched and may be negative,
// unlike the other offsets.
void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    if (pipeline == nullptr) {
        reportMisuse("setPipeline: no pipeline.");
        return;
    }
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    // VK_PIPELINE_BIND_POINT_MAX_ENUM marks a pipeline that has no bind point; it is passed over
    // without a message.
    if (vulkanPipeline->bindPoint != VK_PIPELINE_BIND_POINT_MAX_ENUM) {
        vkCmdBindPipeline(vk, vulkanPipeline->bindPoint, vulkanPipeline->vk);
    }
}

// This and the two setters below record nothing. They remember the layout for the push constants
// and descriptor sets that follow; null is accepted here and reported at the first use that needs
// a layout.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

// Shared by the compute, graphics and ray tracing setters. offset counts from the start of the
// range, and a size of 0 means the whole range, so data must then hold range.size bytes. For a
// range at byte 16 with 32 bytes, offset 4 and size 8 write bytes 20 to 27, while offset 0 and
// size 0 write bytes 16 to 47.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, uint32_t rangeIndex,
                                      const void* data, uint32_t offset, uint32_t size) {
    if (layout == nullptr || data == nullptr) [[unlikely]] {
        reportMisuse("Push constants: no pipeline layout is set, or no data.");
        return;
    }
    const std::vector<VkPushConstantRange>& ranges = layout->pushConstantRanges;
    // rangeIndex counts the layout's push constant ranges in the order they are stored, not bytes
    // or shader stages.
    if (rangeIndex >= ranges.size()) [[unlikely]] {
        reportMisuse("Push constants: the range index is outside the layout.");
        return;
    }
    const VkPushConstantRange& range = ranges[rangeIndex];
    // The full stage flags of the range: Vulkan wants every stage of each range that the bytes touch.
    vkCmdPushConstants(vk, layout->vk, range.stageFlags, range.offset + offset, size == 0 ? range.size : size,
                       data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
    pushConstants(activeComputePipelineLayout, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(activeRaytracingPipelineLayout, rangeIndex, data, offset, size);
}

// Binds a single set at setIndex without dynamic offsets. The layout is the one remembered for the
// same bind point, so setting only the graphics layout does not serve a compute set.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (layout == nullptr || descriptorSet == nullptr) [[unlikely]] {
        reportMisuse("Descriptor set: no pipeline layout is set, or no set.");
        return;
    }
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1,
                            &static_cast<VulkanDescriptorSet*>(descriptorSet)->vk, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet,
                      setIndex);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    // A null view leaves the index buffer bound before in place, and is not treated as misuse.
    if (view == nullptr) {
        return;
    }
    const auto* buffer = static_cast<const VulkanBuffer*>(view->buffer.ref);
    // VK_INDEX_TYPE_MAX_ENUM stands for a format that cannot be used for indices.
    const VkIndexType indexType = indexTypeOf(view->format);
    if (buffer == nullptr || indexType == VK_INDEX_TYPE_MAX_ENUM) {
        reportMisuse("setIndexBuffer: the view has no buffer or no index format.");
        return;
    }
    // 8-bit indices are an optional Vulkan feature, so binding them on a device without it would
    // be invalid.
    if (indexType == VK_INDEX_TYPE_UINT8_EXT && !device->capabilities.uint8Indices) {
        reportMisuse("setIndexBuffer: 8-bit indices need the device's uint8 index support.");
        return;
    }
    vkCmdBindIndexBuffer(vk, buffer->vk, view->buffer.offset, indexType);
}

// Binds viewCount consecutive slots from startSlot on. Views without a buffer keep their place:
// with startSlot 2 and three views of which the second is empty, slots 2 and 4 get their buffers
// and slot 3 gets the placeholder.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views,
                                         uint32_t viewCount, const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    // Vulkan takes a null vertex buffer only with the nullDescriptor feature, so the device's
    // nullBuffer fills the empty slots.
    const auto* placeholder = static_cast<const VulkanBuffer*>(device->nullBuffer.get());
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
        if (buffer != nullptr) {
            buffers.push_back(buffer->vk);
            offsets.push_back(views[i].buffer.offset);
        } else {
            buffers.push_back(placeholder != nullptr ? placeholder->vk : VK_NULL_HANDLE);
            // The view's own offset is dropped here, as it says nothing about the placeholder. An
            // entry is still added so that both arrays keep viewCount elements.
            offsets.push_back(0);
        }
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (viewports == nullptr || count == 0) {
        return;
    }
    // The array is passed on without conversion, so RenderViewport must keep the field order and
    // types of VkViewport; this check only notices a change in size.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    vkCmdSetViewport(vk, 0, count, reinterpret_cast<const VkViewport*>(viewports));
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (scissorRects == nullptr || count == 0) {
        return;
    }
    thread_local std::vector<VkRect2D> rects;
    rects.clear();
    for (uint32_t i = 0; i < count; i++) {
        // clearRect does the conversion from edges to Vulkan's offset and extent for clears as
        // well; only its rect part matters to a scissor.
        rects.push_back(clearRect(scissorRects[i]).rect);
    }
    vkCmdSetScissor(vk, 0, count, rects.data());
}

// Closes the pass of the old framebuffer but opens none for the new one, so setting a framebuffer
// that is never drawn to costs no render pass. Null is accepted, and clears are then refused until
// a framebuffer is set.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// Affects only pipelines made with depth bias as dynamic state; others keep the values built into
// them.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// Replaces the contents of rects with the areas to clear. Without any given, that is the whole
// framebuffer: one of 320 x 240 gives a single rectangle from 0, 0 to 320, 240. The result is
// therefore never empty, which vkCmdClearAttachments requires.
void fillClearRects(std::vector<VkClearRect>& rects, const VulkanFramebuffer& framebuffer,
                    const RenderRect* clearRects, uint32_t clearRectsCount) {
    rects.clear();
    if (clearRects == nullptr || clearRectsCount == 0) {
        rects.push_back(clearRect({0, 0, int32_t(framebuffer.width), int32_t(framebuffer.height)}));
        return;
    }
    for (uint32_t i = 0; i < clearRectsCount; i++) {
        rects.push_back(clearRect(clearRects[i]));
    }
}

} // namespace

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue,
                                   const RenderRect* clearRects, uint32_t clearRectsCount) {
    // Checked before the pass is opened, because fillClearRects below reads the framebuffer's size
    // through this pointer.
    if (targetFramebuffer == nullptr) {
        reportMisuse("clearColor: no framebuffer is set.");
        return;
    }
    // vkCmdClearAttachments is only valid inside a render pass. Clearing this way rather than when
    // the pass opens allows single rectangles, and clears in the middle of a pass.
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> rects;
    fillClearRects(rects, *targetFramebuffer, clearRects, clearRectsCount);
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts the colour attachments of the subpass, so it has to be below the number the
    // framebuffer was made with.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color = {{colorValue.r, colorValue.g, colorValue.b, colorValue.a}};
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(rects.size()), rects.data());
}

// Clears depth, stencil or both in one command. Inside the body clearDepth means the bool
// parameter, which hides the method's own name.
void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue,
                                   uint32_t stencilValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr) {
        reportMisuse("clearDepth: no framebuffer is set.");
        return;
    }
    // With nothing to clear, this returns before a render pass is opened, and it avoids an empty
    // aspect mask, which Vulkan does not allow.
    if (!clearDepth && !clearStencil) {
        return;
    }
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> rects;
    fillClearRects(rects, *targetFramebuffer, clearRects, clearRectsCount);
    VkClearAttachment attachment = {};
    // Only the chosen aspects are written: clearing depth alone leaves the stencil values as they
    // were, even though stencilValue is passed along.
    attachment.aspectMask =
        (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (clearStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    attachment.colorAttachment = 0;
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(rects.size()), rects.data());
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer.ref);
    const auto* src = static_cast<const VulkanBuffer*>(srcBuffer.ref);
    if (dst == nullptr || src == nullptr) {
        reportMisuse("copyBufferRegion: a buffer is missing.");
        return;
    }
    // Copies are not allowed inside a render pass. Closing it after the checks means a refused
    // copy leaves the pass open.
    endActiveRenderPass();
    // VkBufferCopy takes the source offset first, the reverse of this method's parameter order.
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    const auto* src = static_cast<const VulkanBuffer*>(srcBuffer);
    if (dst == nullptr || src == nullptr) {
        reportMisuse("copyBuffer: a buffer is missing.");
        return;
    }
    endActiveRenderPass();
    // The size is the destination's, so the source must be at least as large: 4096 bytes into a
    // 4096-byte buffer copies all of it, but a smaller source would be read past its end.
    const VkBufferCopy region = {0, 0, dst->desc.size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

namespace {

// A buffer copy reaches one aspect: the depth of a combined depth-stencil texture.
VkImageAspectFlags bufferCopyAspect(const VulkanTexture& texture) {
    const VkImageAspectFlags aspect = texture.imageSubresourceRange.aspectMask;
    // Vulkan takes exactly one aspect bit in a copy between a buffer and an image. Masks without
    // depth pass through unchanged.
    return (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : aspect;
}

} // namespace

// Copies one mip level of one layer, or a part of it, in one of three directions: buffer to
// texture, texture to buffer, or texture to texture. The images must already be in a layout that
// allows the copy, set by an earlier call to barriers, since no transition is recorded here.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                                          uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    const auto* dstTexture = static_cast<const VulkanTexture*>(dstLocation.texture);
    const auto* srcTexture = static_cast<const VulkanTexture*>(srcLocation.texture);
    const auto* dstBuffer = static_cast<const VulkanBuffer*>(dstLocation.buffer);
    const auto* srcBuffer = static_cast<const VulkanBuffer*>(srcLocation.buffer);
    // A side counts only if its type and its pointer agree. A SUBRESOURCE location with no texture
    // matches neither kind, so the call ends in the misuse report instead of reading through null.
    const bool dstSubresource =
        dstLocation.type == RenderTextureCopyType::SUBRESOURCE && dstTexture != nullptr;
    const bool srcSubresource =
        srcLocation.type == RenderTextureCopyType::SUBRESOURCE && srcTexture != nullptr;
    const bool dstFootprint =
        dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT && dstBuffer != nullptr;
    const bool srcFootprint =
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT && srcBuffer != nullptr;
    if (dstSubresource && srcFootprint) {
        // The footprint describes how the texels lie in the buffer and how many are copied; dstX,
        // dstY and dstZ place them in the texture.
        const VkBufferImageCopy region =
            footprintCopyRegion(srcLocation, bufferCopyAspect(*dstTexture), dstLocation.index,
                                dstLocation.arrayIndex, dstX, dstY, dstZ);
        vkCmdCopyBufferToImage(vk, srcBuffer->vk, dstTexture->vk, toVk(dstTexture->textureLayout), 1,
                               &region);
    } else if (dstFootprint && srcSubresource) {
        // Readback: the source box's origin is the texel copied to the footprint's start.
        VkBufferImageCopy region = footprintCopyRegion(dstLocation, bufferCopyAspect(*srcTexture),
                                                       srcLocation.index, srcLocation.arrayIndex, 0, 0, 0);
        // Only the box's origin is used, as the size of the copy comes from the footprint. Without
        // a box the copy starts at texel 0, 0, 0.
        if (srcBox != nullptr) {
            region.imageOffset = {srcBox->left, srcBox->top, srcBox->front};
        }
        // The layout is the one tracked at this point of the recording, so a barrier recorded
        // after this call does not affect it.
        vkCmdCopyImageToBuffer(vk, srcTexture->vk, toVk(srcTexture->textureLayout), dstBuffer->vk, 1,
                               &region);
    } else if (dstSubresource && srcSubresource) {
        VkImageCopy region = {};
        // The final 1 is the layer count; index is the mip level. To copy several levels or
        // layers, callers make one call for each, or use copyTexture.
        region.srcSubresource = {srcTexture->imageSubresourceRange.aspectMask, srcLocation.index,
                                 srcLocation.arrayIndex, 1};
        region.dstSubresource = {dstTexture->imageSubresourceRange.aspectMask, dstLocation.index,
                                 dstLocation.arrayIndex, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        if (srcBox != nullptr) {
            region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
            // The box's right, bottom and back edges are exclusive: left 16 and right 48 copy 32
            // texels, from 16 to 47. Each must not be below its opposite edge, or the unsigned
            // conversion would give a huge extent.
            region.extent = {uint32_t(srcBox->right - srcBox->left), uint32_t(srcBox->bottom - srcBox->top),
                             uint32_t(srcBox->back - srcBox->front)};
        } else {
            // Without a box the size comes from the source at its own mip level, so the
            // destination level needs room for that much from dstX, dstY and dstZ on.
            region.extent = {mipExtent(srcTexture->desc.width, srcLocation.index),
                             mipExtent(srcTexture->desc.height, srcLocation.index),
                             mipExtent(srcTexture->desc.depth, srcLocation.index)};
        }
        vkCmdCopyImage(vk, srcTexture->vk, toVk(srcTexture->textureLayout), dstTexture->vk,
                       toVk(dstTexture->textureLayout), 1, &region);
    } else {
        reportMisuse("copyTextureRegion: copies go from a footprint or a texture to a texture, or from a "
                     "texture to a footprint.");
    }
}

void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    if (dst == nullptr || src == nullptr) {
        reportMisuse("copyTexture: a texture is missing.");
        return;
    }
    endActiveRenderPass();
    thread_local std::vector<VkImageCopy> regions;
    // The regions are worked out from the destination's desc, so the source must have at least the
    // same levels, layers and size. Each side passes its own aspect mask.
    regions = wholeTextureCopyRegions(dst->desc, src->imageSubresourceRange.aspectMask,
                                      dst->imageSubresourceRange.aspectMask);
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                   uint32_t(regions.size()), regions.data());
}

// The whole-texture case of resolveTextureRegion: no offset and no source rectangle, so each
// level's extent comes from the destination.
void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Resolves a multisampled texture into a single-sampled one, with one region per mip level that
// both have. The source's top left corner lands on dstX, dstY. Both textures must already be in
// layouts that allow the resolve.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode) {
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    if (dst == nullptr || src == nullptr) {
        reportMisuse("resolveTextureRegion: a texture is missing.");
        return;
    }
    thread_local std::vector<VkImageResolve> regions;
    regions.clear();
    // Vulkan allows multisampled images just one mip level, so a source with 1 level and a
    // destination with 8 give a single region, for level 0.
    const uint32_t levels = std::min(src->desc.mipLevels, dst->desc.mipLevels);
    for (uint32_t level = 0; level < levels; level++) {
        VkImageResolve region = {};
        region.srcSubresource = {src->imageSubresourceRange.aspectMask, level, 0, 1};
        region.dstSubresource = {dst->imageSubresourceRange.aspectMask, level, 0, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            // The rectangle's right and bottom edges are exclusive: left 10 and right 50 resolve
            // 40 texels.
            region.extent = {uint32_t(srcRect->right - srcRect->left),
                             uint32_t(srcRect->bottom - srcRect->top), dst->desc.depth};
        } else {
            region.extent = {mipExtent(dst->desc.width, level), mipExtent(dst->desc.height, level),
                             dst->desc.depth};
        }
        regions.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                      uint32_t(regions.size()), regions.data());
}

// Vulkan requires queries to be reset before they are written again, so this comes before
// writeTimestamp for the same indices. The range covers queryCount queries from queryFirstIndex on
// and must lie inside the pool.
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    if (queryPool == nullptr) {
        reportMisuse("resetQueryPool: no query pool.");
        return;
    }
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    if (queryPool == nullptr) {
        reportMisuse("writeTimestamp: no query pool.");
        return;
    }
    // At the bottom of the pipe the time is taken once all earlier commands have finished, so the
    // difference between two timestamps covers the work recorded between them.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        static_cast<const VulkanQueryPool*>(queryPool)->vk, queryIndex);
}

} // namespace quarn::vulkan
