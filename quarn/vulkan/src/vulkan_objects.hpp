// The Vulkan backend's classes, one per abstract class of the render interface. Every entry point is
// called through volk's global pointers, loaded once for the instance.
//
// A creation whose API call fails prints one line ("<call> failed with error code 0x%X.") and the
// factory returns null, so that no empty object ever reaches a caller; recording or descriptor operations
// handed a null object print one line and do nothing.
#pragma once

#include "vulkan_memory.hpp"
#include "vulkan_rules.hpp"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <volk.h>

namespace quarn::vulkan {

// Cold: the recording paths that call them stay short.
[[gnu::cold]] void reportFailure(const char* call, VkResult result);
[[gnu::cold]] void reportMisuse(const char* message);

// The structs below point at one another, so these names are needed before their definitions. A
// pointer or a function's return type can use them as they stand; destroying such an object needs
// the full definition.
struct VulkanDevice;
struct VulkanCommandQueue;
struct VulkanPool;
struct VulkanTextureView;

// Devices keep a plain pointer to the interface they came from, so it has to outlive them. The
// names and capabilities are handed out by reference and are valid just as long.
struct VulkanInterface : RenderInterface {
    VkInstance instance = VK_NULL_HANDLE;
    // VkApplicationInfo holds its name strings as bare pointers, so the text they point to must
    // live as long as this struct is read.
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    // Kept from this instance: the global pointer follows the last instance loaded, which may lack the
    // extension.
    PFN_vkDestroyDebugUtilsMessengerEXT destroyDebugMessenger = nullptr;
    VulkanDebugOptions debugOptions;

    explicit VulkanInterface(const VulkanDebugOptions& debugOptions);
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
};

// One VkQueue that several command queues can share; virtualQueues lists them, and each points
// back through its queue field. Vulkan wants a queue used by one thread at a time, hence the mutex
// beside it.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    // Held by pointer because a std::mutex can be neither moved nor copied, while VulkanQueue sits
    // in a vector that moves its elements. It starts null and must be created before the first
    // lock.
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

struct VulkanBuffer : RenderBuffer {
    VulkanDevice* device = nullptr;
    // Null for a buffer made by the device itself. It is a plain pointer, so a pool has to outlive
    // the buffers made from it.
    VulkanPool* pool = nullptr;
    VkBuffer vk = VK_NULL_HANDLE;
    // Stays invalid until memory is assigned. MemoryAllocator::map refuses an invalid allocation
    // and free ignores it, so a buffer that never got memory can still be taken down.
    MemoryAllocation allocation;
    RenderBufferDesc desc;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;

    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string&) override {}
    // Vulkan gives out an address only for a buffer whose memory was allocated with the
    // device-address flag, which MemoryAllocator adds when it is constructed with deviceAddresses
    // set.
    uint64_t getDeviceAddress() const override;
};

// Has no device pointer of its own and reaches the device through the buffer, so the buffer must
// outlive its views.
struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;
    ~VulkanBufferFormattedView() override;
};

struct VulkanTexture : RenderTexture {
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    MemoryAllocation allocation;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    // One value stands for the whole texture; there is no room here for a different layout per mip
    // level or array layer. A Vulkan image barrier names the layout it leaves as well as the one
    // it enters, so a wrong value here makes the next barrier wrong.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    // Images that come from a swap chain belong to the VkSwapchainKHR and must not be passed to
    // vkDestroyImage. A texture wrapping one needs this set to false.
    bool ownsImage = true;
    RenderTextureDesc desc;

    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& viewDesc) override;
    void setName(const std::string&) override {}
    // Reports a failure through the returned VkResult, where makeView returns null.
    VkResult createImageView(VkFormat format); // the whole-texture view
    // A view of the given aspects; null after printing the failure.
    std::unique_ptr<VulkanTextureView> makeView(const RenderTextureViewDesc& viewDesc,
                                                VkImageAspectFlags aspect) const;
};

// Like the buffer view, it reaches the device only through its texture, which therefore has to
// outlive it.
struct VulkanTextureView : RenderTextureView {
    VkImageView vk = VK_NULL_HANDLE;
    const VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;
    ~VulkanTextureView() override;
};

struct VulkanSampler : RenderSampler {
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    ~VulkanSampler() override;
};

// Has no counterpart in the render interface. Pipeline layouts and descriptor sets each own
// layouts of their own instead of sharing one object, which works because Vulkan asks only that
// the two be identically defined, not that they be the same handle.
struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    DescriptorBindingPlan plan;
    VulkanDevice* device = nullptr;
    ~VulkanDescriptorSetLayout();
};
// Null (after printing the failure) when the layout could not be made.
std::unique_ptr<VulkanDescriptorSetLayout>
createDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc,
                          const DescriptorLimitCounts& usedByOtherSets);

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // vkCmdPushConstants wants the shader stages, which the interface's push-constant calls do not
    // pass. They give a range index, and the ranges kept here carry the stage flags.
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;
    ~VulkanPipelineLayout() override;
};

// Owns both its layout and a descriptor pool that serves this set alone. Destroying that pool
// frees the set along with it, so the set needs no freeing of its own.
struct VulkanDescriptorSet : RenderDescriptorSet {
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    ~VulkanDescriptorSet() override;
    // As in the other set calls, descriptorIndex counts single descriptors, not bindings.
    // prepareWrite turns it into a binding and an array element, so an array binding takes up
    // several indices.
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    // One descriptor pool for exactly one set; null after printing the failure.
    static VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                                 const std::vector<VkDescriptorPoolSize>& poolSizes,
                                                 bool updateAfterBind);

private:
    // Fills the write's binding, element and type; false (after one stderr line) for an index outside the
    // set.
    bool prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

struct VulkanShader : RenderShader {
    VkShaderModule vk = VK_NULL_HANDLE;
    // A copy of the name. createShader receives a bare character pointer, while the name is needed
    // again when a pipeline is built from the shader, at which time the caller's string may be
    // gone.
    std::string entryPointName;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
    VulkanDevice* device = nullptr;
    ~VulkanShader() override;
};
// The checks a module's bytes must pass before the driver sees them.
bool isSpirvModule(const void* data, uint64_t size);

struct VulkanPipeline : RenderPipeline {
    VulkanDevice* device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    VkPipeline vk = VK_NULL_HANDLE;
    // Where setPipeline binds it, from the type; VK_PIPELINE_BIND_POINT_MAX_ENUM for none.
    VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_MAX_ENUM;

    ~VulkanPipeline() override;
    void setName(const std::string&) const override {}
    // An empty program is the answer for pipelines without named programs;
    // VulkanRaytracingPipeline overrides it.
    RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Adds nothing to the base, whose handle and bind point are enough to bind a compute pipeline.
struct VulkanComputePipeline : VulkanPipeline {};

struct VulkanGraphicsPipeline : VulkanPipeline {
    // Vulkan creates a graphics pipeline against a render pass but lets it run in any compatible
    // one, so this need not be the pass a framebuffer holds.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    ~VulkanGraphicsPipeline() override;
    // Inside this struct the name hides the free createRenderPass below, which takes a
    // RenderPassPlan, so calling that one from a member needs a qualified name.
    static VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats,
                                         uint32_t colorCount, VkFormat depthFormat,
                                         VkSampleCountFlagBits sampleCount);
};

// A render pass of one graphics subpass over the planned attachments; null after printing the failure.
VkRenderPass createRenderPass(VulkanDevice* device, const RenderPassPlan& plan);

struct VulkanRaytracingPipeline : VulkanPipeline {
    // Maps a program's name to its index, for getProgram to look up after the pipeline has been
    // built.
    std::unordered_map<std::string, uint32_t> programIndices;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer vk = VK_NULL_HANDLE;
    // Plain pointers, as is the depth attachment: the framebuffer does not keep its textures
    // alive, so they must outlive it. The separate depth view below is the only view it owns.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    // The depth and stencil view of a combined depth-stencil attachment, whose own views see depth only.
    std::unique_ptr<VulkanTextureView> ownedDepthView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

// Vulkan keeps the structure's data in a buffer, and no field here holds that buffer. Whoever
// created it must keep it alive for as long as the structure is used.
struct VulkanAccelerationStructure : RenderAccelerationStructure {
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    ~VulkanAccelerationStructure() override;
};

// Waiting in Vulkan on an unsignalled fence that no submission has named blocks until the timeout
// runs out. The pending flag lets a wait tell that case apart.
struct VulkanCommandFence : RenderCommandFence {
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // A submission named the fence and has not been waited for. One thread may submit while another
    // waits, so the flag is atomic: the submission publishes it after vkQueueSubmit returns.
    std::atomic<bool> pending = false;
    ~VulkanCommandFence() override;
};

struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    ~VulkanCommandSemaphore() override;
};

struct VulkanQueryPool : RenderQueryPool {
    VulkanDevice* device = nullptr;
    // getCount reports this vector's size, so it has to be sized when the pool is created, not
    // when results first arrive. The pointer from getResults stays good as long as the vector is
    // not resized.
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;

    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }
};

// MemoryAllocator::destroyPool frees all of a pool's blocks, so the buffers and textures placed in
// it, which keep a plain pointer to this object, have to be destroyed first.
struct VulkanPool : RenderPool {
    // Not a Vulkan handle but the allocator's own pool object, which stays owned by
    // MemoryAllocator's list of pools.
    MemoryPool* vk = nullptr;
    VulkanDevice* device = nullptr;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

struct VulkanSwapChain;

// A command queue as the interface sees it, which may share its VkQueue with others. Its swap
// chains are listed by plain pointer and point back through commandQueue, so both sides must be
// kept in step when either is destroyed.
struct VulkanCommandQueue : RenderCommandQueue {
    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    std::unordered_set<VulkanSwapChain*> swapChains;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, uint32_t textureCount,
                                                     RenderFormat format, uint32_t maxFrameLatency) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
};

// Records commands and keeps what Vulkan needs repeated but the interface states once: the
// framebuffer, one pipeline layout per bind point and the open render pass. The pass is opened
// late, by the first draw or clear, so setting a framebuffer need not record anything by itself.
struct VulkanCommandList : RenderCommandList {
    VkCommandBuffer vk = VK_NULL_HANDLE;
    // Vulkan wants a command pool, and the buffers allocated from it, used by one thread at a
    // time. Lists that shared a pool could not be recorded on different threads at once.
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VulkanDevice* device = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // Push constants and descriptor sets are recorded against a pipeline layout, yet the
    // interface's calls do not name one. The layout last set for the same bind point is used, so
    // it has to be set before them.
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    // Null means that no pass is open. Dispatches, copies and query resets are not allowed inside
    // a render pass, so they need it closed first, and the next draw opens it again.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                  uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                  uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    // baseVertexLocation is signed and is added to each index read: index 5 with a base of -3
    // fetches vertex 2.
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                              uint32_t startIndexLocation, int32_t baseVertexLocation,
                              uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                 uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                  uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    // Accepted and dropped: the call records nothing.
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                    uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                    const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                           const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                           uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    // A top-level build reads the bottom-level structures its instances refer to, so their builds
    // must be recorded earlier, with a barrier in between.
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    // Does nothing, so the texture keeps its contents.
    void discardTexture(const RenderTexture*) override {}
    // Vulkan wants a query reset before it is written again, so this has to be recorded ahead of
    // writeTimestamp for the same indices.
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                        uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // The command buffer with the framebuffer's render pass open, for code that records into it
    // directly.
    VkCommandBuffer commandBufferInRenderPass() {
        // The handle is the same with or without an open pass; the check is what makes the call
        // useful. Code that records directly should ask again after other calls on the list, since
        // those may have closed the pass.
        checkActiveRenderPass();
        return vk;
    }

private:
    // Draws and clears open the framebuffer's render pass when none is open; the test is inline, since
    // every draw makes it.
    void checkActiveRenderPass() {
        // Relies on activeRenderPass being null whenever no pass is open. If ending a pass left
        // the old value behind, the next draw would be recorded outside any pass.
        if (activeRenderPass == VK_NULL_HANDLE) [[unlikely]] {
            beginRenderPass();
        }
    }
    // Works from targetFramebuffer, so a framebuffer has to be set before the first draw or clear.
    void beginRenderPass();
    void endActiveRenderPass();
    // Shared by the three bind points' operations and inlined into each, as they run once per draw.
    [[gnu::always_inline]] inline void pushConstants(const VulkanPipelineLayout* layout, uint32_t rangeIndex,
                                                     const void* data, uint32_t offset, uint32_t size);
    // Declared inline without a body, like pushConstants above, so only a source file that also
    // contains the definition can call it.
    [[gnu::always_inline]] inline void bindDescriptorSet(VkPipelineBindPoint bindPoint,
                                                         const VulkanPipelineLayout* layout,
                                                         RenderDescriptorSet* descriptorSet,
                                                         uint32_t setIndex);
};

// Presents a window's images through one command queue. The present mode, image count and size are
// fixed when the VkSwapchainKHR is made, so changing them means making a new one, and the fields
// below keep what was asked for apart from what was obtained.
struct VulkanSwapChain : RenderSwapChain {
    VulkanCommandQueue* commandQueue = nullptr;
    RenderWindow renderWindow = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    RenderFormat format = RenderFormat::UNKNOWN;
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    uint32_t textureCount = 0;
    uint32_t maxFrameLatency = 0;
    uint32_t width = 0; // the images' extent, as the surface allows it
    uint32_t height = 0;
    uint32_t windowWidth = 0; // the window's drawable size at the last resize, which needsResize compares
    uint32_t windowHeight = 0;
    // The mode wanted next, while createdPresentMode is the one the existing chain has. The two
    // can differ from a change of the vsync setting until the chain is made again.
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // Vulkan guarantees FIFO on every surface that can be presented to, but immediate mode is
    // optional and has to be asked about.
    bool immediatePresentModeSupported = false;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    uint64_t presentCount = 0;
    // These wrap the images of the current chain. A new chain brings other images, so pointers
    // from getTexture, and framebuffers built on them, must not be kept across a resize.
    std::vector<std::unique_ptr<VulkanTexture>> textures;

    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    // Answers for the chain that exists, not for the last setVsyncEnabled call. Only plain FIFO
    // counts as vsync; mailbox or relaxed FIFO would read as off.
    bool isVsyncEnabled() const override { return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return textureCount; }
    // Vulkan may hand out the images in any order, so use the returned index rather than counting
    // frames. The image may be rendered to only once the semaphore is signalled, so the work that
    // draws to it has to wait on it.
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return renderWindow; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

    // Sets the chain up on the queue; false (after printing why) when the window cannot be presented to.
    bool initialize(RenderWindow window, uint32_t requestedTextureCount, RenderFormat requestedFormat,
                    uint32_t latency);

private:
    void getWindowSize(uint32_t& sizeWidth, uint32_t& sizeHeight) const;
    // Images the queue still uses must not be destroyed, so waitForQueue has to come first
    // wherever frames may be in flight.
    void releaseSwapChain();
    void waitForQueue() const;
};

struct VulkanDevice : RenderDevice {
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceFeatures coreFeatures = {}; // every supported core feature is enabled
    // The allocator's destructor calls vkFreeMemory on this device. Members are destroyed after
    // the destructor's body, so the body must reset the allocator itself before it destroys the
    // VkDevice.
    std::unique_ptr<MemoryAllocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    // Indexed by family, then by queue. Command queues hold plain pointers to VulkanQueue objects,
    // so these vectors must not grow or shrink once a command queue exists.
    std::vector<std::vector<VulkanQueue>> queueFamilies;
    std::mutex queuePlacementMutex; // command queues are placed and removed from any thread
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Created with its sType, by which Vulkan recognises a struct hung on the pNext chain of a
    // properties query.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties =
        vulkanStruct<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties =
        vulkanStruct<VkPhysicalDeviceSampleLocationsPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT);
    // Looked up directly by enum value, so RenderFormatCount has to stay above the largest
    // RenderFormat.
    std::array<VkFormatProperties, RenderFormatCount> formatProperties = {}; // per RenderFormat value
    // Holds a buffer made on this device, so it has to be released before the allocator and the
    // VkDevice.
    std::unique_ptr<RenderBuffer> nullBuffer;
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false;
    std::vector<std::string> enabledExtensions;
    // Per boundless set description: what the other sets used when a pipeline layout last laid it out. A
    // descriptor set of that description is laid out alike, so that the two stay compatible.
    std::mutex boundlessNeighboursMutex;
    // Vectors compare element by element, so two descriptions share an entry only when their
    // encodings match exactly. Whatever affects the layout of a set must therefore be part of the
    // key.
    std::map<std::vector<uint32_t>, DescriptorLimitCounts> boundlessNeighbours;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    // Fills the caller's buildInfo, which buildBottomLevelAS takes later, so it has to be called
    // before the build is recorded.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                   const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                   const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                   RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;

    uint32_t familyFor(RenderCommandListType type) const;
    VkDeviceAddress bufferAddress(RenderBufferReference reference) const;
    // Buffers and textures, from the device or from a pool.
    std::unique_ptr<RenderBuffer> makeBuffer(const RenderBufferDesc& desc, VulkanPool* pool);
    // With a null pool, MemoryAllocator::allocate uses the shared blocks or gives the resource
    // memory of its own; with a pool, the pool's memory request replaces the one passed in.
    std::unique_ptr<RenderTexture> makeTexture(const RenderTextureDesc& desc, VulkanPool* pool);
};

} // namespace quarn::vulkan
