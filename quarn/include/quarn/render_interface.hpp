// The abstract graphics interface. Users hold only these types; a backend derives one class from each.
//
// Ownership: every creation operation returns a unique owning pointer, null when the object could not be
// made (the backend then prints one line naming the failed call). Objects keep plain pointers to what
// they were made from, so a creator outlives what it made: every object before its device, the device
// before the interface, a texture after its views and framebuffers.
//
// Threads: an object is used by one thread at a time. Submission and presentation on queues that share
// one API queue are serialised by the backend.
#pragma once

#include <memory>
#include <quarn/render_interface_types.hpp>
#include <string>
#include <vector>

// Declares the abstract classes through which a renderer drives a graphics API, with the state and
// the work left to the backend's derived classes. Control runs downwards: the interface makes a
// device, the device makes resources, pipelines and queues, and a queue makes command lists and
// swap chains. Work is recorded into a command list between begin and end, then submitted through
// its queue. For a frame on screen, a swap chain texture is acquired, drawn into by a submission
// that waits for the acquire semaphore, and presented after a second semaphore. Semaphores order
// work on the GPU, while a fence lets the host wait for it.
struct SDL_Window;

namespace quarn {

// The native window the swap chain presents into.
using RenderWindow = SDL_Window*;

// Has no operations of its own: it is made by a buffer and handed back through setBuffer. The
// destructor is virtual because the owner deletes the backend's object through a pointer to this
// base.
struct RenderBufferFormattedView {
    virtual ~RenderBufferFormattedView() = default;
};

// Comes from either a device or a pool, and the type does not show which; the pool has to outlive
// the buffers made from it.
struct RenderBuffer {
    virtual ~RenderBuffer() = default;
    // Returns the host pointer of the whole buffer, null when its memory cannot be mapped.
    virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    // Takes the range the host wrote, where map takes the range the host means to read.
    virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    // A plain number that keeps nothing alive: whatever stores the address must not use it after
    // the buffer is destroyed.
    virtual uint64_t getDeviceAddress() const = 0;
};

struct RenderTextureView {
    virtual ~RenderTextureView() = default;
};

// Reached in two ways: textures from a device or pool are owned by the caller, while those from a
// swap chain's getTexture are plain pointers that the caller must not delete.
struct RenderTexture {
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

struct RenderAccelerationStructure {
    virtual ~RenderAccelerationStructure() = default;
};

// A table of resources written by index and then bound to a set index of a command list. It holds
// no ownership, so what is written here must outlive the GPU work that reads it.
struct RenderDescriptorSet {
    virtual ~RenderDescriptorSet() = default;
    // A null resource leaves the descriptor unchanged; an index outside the set is refused.
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    // The layout comes from the caller, and no command list is involved here, so moving the
    // texture into that layout is the task of a barrier recorded before the shader reads it.
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                            RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

struct RenderShader {
    virtual ~RenderShader() = default;
};

struct RenderSampler {
    virtual ~RenderSampler() = default;
};

// One type serves compute, graphics and ray tracing. Nothing in it tells them apart, so the caller
// must pair it with the layout, push constant and descriptor set calls of the same family.
struct RenderPipeline {
    virtual ~RenderPipeline() = default;
    virtual void setName(const std::string& name) const = 0;
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

struct RenderPipelineLayout {
    virtual ~RenderPipelineLayout() = default;
};

// Carries no wait of its own: executeCommandLists names it as the fence to signal, and the queue's
// waitForCommandFence blocks on it.
struct RenderCommandFence {
    virtual ~RenderCommandFence() = default;
};

// Orders GPU work between acquiring, submitting and presenting. The host has no call to wait on
// one; that needs a fence.
struct RenderCommandSemaphore {
    virtual ~RenderCommandSemaphore() = default;
};

struct RenderFramebuffer {
    virtual ~RenderFramebuffer() = default;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

// Timestamps pass through several steps: reset the queries, write them from a command list,
// submit, wait for the fence, then call queryResults. As that call does not wait, reading earlier
// can give results that are not ready.
struct RenderQueryPool {
    virtual ~RenderQueryPool() = default;
    // Copies every query's result, in nanoseconds, into the result array; does not wait.
    virtual void queryResults() = 0;
    // Reads the array that queryResults fills, with getCount entries. A span is the difference of
    // two entries: 5000 and 12000 give 7000 nanoseconds.
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;
};

struct RenderCommandList {
    virtual ~RenderCommandList() = default;
    virtual void begin() = 0;
    // Closes the recording; a list must be ended before it is passed to executeCommandLists.
    virtual void end() = 0;
    // One call can carry buffer and texture barriers together, each array with its own count. They
    // are needed where later commands depend on earlier writes or on a texture being in another
    // layout.
    virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                          uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                          uint32_t textureBarriersCount) = 0;
    // Counts are thread groups, not threads or pixels. With a shader group of 8 x 8, an image of
    // 1000 x 500 needs 125 x 63 groups, the second count rounded up from 62.5.
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                          uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth,
                           RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                               uint32_t startVertexLocation, uint32_t startInstanceLocation) = 0;
    // The base vertex is added to each index after it is read, and is signed so that it can also
    // shift downwards: index 5 with a base of 100 fetches vertex 105.
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndexLocation, int32_t baseVertexLocation,
                                      uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    // The range index refers to the ranges of the pipeline layout, so the compute layout has to be
    // set first.
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                         uint32_t size = 0) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                          uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                           uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                            uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    // viewCount is the only length passed and covers both arrays. A start slot of 2 with 3 views
    // fills slots 2, 3 and 4.
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count = 1) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count = 1) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // The index counts the colour attachments of the current framebuffer, so setFramebuffer comes
    // first. Without rectangles the whole attachment is cleared.
    virtual void clearColor(uint32_t attachmentIndex = 0, RenderColor colorValue = RenderColor(),
                            const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // By default clears depth to 1.0 and leaves the stencil alone; a stencil value has an effect
    // only when clearStencil is true.
    virtual void clearDepth(bool clearDepth = true, bool clearStencil = false, float depthValue = 1.0f,
                            uint32_t stencilValue = 0, const RenderRect* clearRects = nullptr,
                            uint32_t clearRectsCount = 0) = 0;
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  uint64_t size) = 0;
    // The destination offset places the copy, and the source box limits what is read; a null box
    // takes the whole source.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, uint32_t dstX = 0,
                                   uint32_t dstY = 0, uint32_t dstZ = 0,
                                   const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    // The default mode averages the samples of each pixel: four samples of 0, 0, 1 and 1 resolve
    // to 0.5.
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect = nullptr,
                                      RenderResolveMode resolveMode = RenderResolveMode::AVERAGE) = 0;
    // The build info has to be filled by the device's setBottomLevelASBuildInfo first. The scratch
    // buffer is working memory for the GPU and must stay alive until the build has completed.
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    // Instances refer to bottom level structures, so those must be built, with a barrier between,
    // before this build reads them.
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
    // The texture's contents are undefined afterwards, so use it only before everything in it is
    // written again.
    virtual void discardTexture(const RenderTexture* texture) = 0;
    // Queries must be reset before they are written again. First index 2 with a count of 4 covers
    // queries 2 to 5.
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

struct RenderSwapChain {
    virtual ~RenderSwapChain() = default;
    // The index is the one acquireTexture gave. The semaphores hold the picture back until the
    // submissions that signal them have finished drawing.
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         uint32_t waitSemaphoreCount) = 0;
    virtual void wait() = 0;
    // Take size, texture count and texture pointers afresh afterwards, and rebuild the
    // framebuffers made from the old textures. No GPU work may still be using those textures when
    // this is called.
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    // Use the index only when this returns true, and do not assume that indices come in turn. The
    // texture may not be ready on return: the submission that draws into it must wait for the
    // semaphore.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    virtual bool isEmpty() const = 0;
    virtual uint32_t getRefreshRate() const = 0;
};

struct RenderCommandQueue {
    virtual ~RenderCommandQueue() = default;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, uint32_t textureCount,
                                                             RenderFormat format,
                                                             uint32_t maxFrameLatency) = 0;
    // Returns without promising completion. The lists and all they refer to must stay alive and
    // unchanged until the GPU is done, which the host can learn from the fence; with the default
    // null there is none to wait for.
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores,
                                     uint32_t waitSemaphoreCount,
                                     RenderCommandSemaphore* const* signalSemaphores,
                                     uint32_t signalSemaphoreCount,
                                     RenderCommandFence* signalFence = nullptr) = 0;
    // Blocks until the last submission that named the fence has completed; returns at once when no
    // submission is pending on it.
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

struct RenderPool {
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

struct RenderDevice {
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    virtual std::unique_ptr<RenderShader>
    createShader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                             const RenderPipeline* previousPipeline = nullptr) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout>
    createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    // Only fills in the build info on the host; the build itself is recorded later by
    // buildBottomLevelAS. The defaults favour a quick build over quick tracing.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                           bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                        const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                        bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups,
                                           const RenderPipeline* pipeline,
                                           RenderDescriptorSet** descriptorSets,
                                           uint32_t descriptorSetCount) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    // Support differs by format, so ask for the very format of a multisampled texture before
    // creating it.
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
};

struct RenderInterface {
    virtual ~RenderInterface() = default;
    // Null when no usable device could be made. An empty name leaves the choice to the backend.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = "") = 0;
    // These are the names to choose from for createDevice's preferred name. The list is returned
    // by reference and belongs to the interface.
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

} // namespace quarn
