// The decisions of the Vulkan backend that need no device: translation of the interface's values,
// buffer and image usage, view ranges, descriptor bindings, render-pass attachments, copy regions,
// device and queue choice, swap-chain rules and the ray-tracing layouts. The objects call these, and the
// tests check them against tables.
#pragma once

#include <array>
#include <quarn/render_interface_types.hpp>
#include <string>
#include <unordered_map>
#include <vector>
#include <volk.h>

namespace quarn::vulkan {

// A zeroed Vulkan structure with its type set.
template <typename T>
T vulkanStruct(VkStructureType type) {
    T value = {};
    value.sType = type;
    return value;
}

VkFormat toVk(RenderFormat format);
VkImageLayout toVk(RenderTextureLayout layout);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkShaderStageFlags toVkStages(RenderShaderStageFlags stages);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);
VkCullModeFlags toVk(RenderCullMode mode);
VkFrontFace toVk(RenderFrontFace face);
VkCompareOp toVk(RenderComparisonFunction function);
VkStencilOp toVk(RenderStencilOp op);
VkBlendFactor toVk(RenderBlend blend);
VkBlendOp toVk(RenderBlendOperation op);
VkLogicOp toVk(RenderLogicOperation op);
VkFilter toVk(RenderFilter filter);
VkSamplerMipmapMode toVk(RenderMipmapMode mode);
VkSamplerAddressMode toVk(RenderTextureAddressMode mode);
VkBorderColor toVk(RenderBorderColor color);
VkComponentSwizzle toVk(RenderComponentSwizzle swizzle);
VkShaderStageFlagBits toVk(RenderRaytracingPipelineLibrarySymbolType type);
bool primitiveRestartFor(RenderPrimitiveTopology topology);
// UINT32, UINT16, UINT8 for R32_UINT, R16_UINT, R8_UINT; VK_INDEX_TYPE_MAX_ENUM otherwise.
VkIndexType indexTypeOf(RenderFormat format);

// Buffers.
VkBufferUsageFlags bufferUsage(RenderBufferFlags flags, RenderHeapType heapType, bool deviceAddressEnabled);

// Images.
VkImageUsageFlags imageUsage(RenderTextureFlags flags);
VkImageCreateFlags imageCreateFlags(const RenderTextureDesc& desc);
// What a texture's flags ask of its format, and what a format's features offer.
RenderFormatUsages requiredFormatUsages(RenderTextureFlags flags);
RenderFormatUsages formatUsagesOf(VkFormatFeatureFlags features);
// "render target and storage": the usages named in a refusal.
std::string formatUsageNames(RenderFormatUsages usages);
// Depth for depth targets, depth and stencil for the combined depth-stencil format, colour otherwise: what
// barriers and copies cover.
VkImageAspectFlags textureAspect(RenderTextureFlags flags, RenderFormat format);
// What views sample: the same, but only the depth of the combined format, since a sampled view may show
// one aspect. Framebuffers make depth-stencil views of their own.
VkImageAspectFlags textureViewAspect(RenderTextureFlags flags, RenderFormat format);
VkImageViewType wholeTextureViewType(const RenderTextureDesc& desc);
struct ViewRange {
    uint32_t mipCount;
    uint32_t layerCount;
};
// A view of every mip and layer in the texture's own format and dimension.
RenderTextureViewDesc wholeTextureViewDesc(const RenderTextureDesc& texture);
ViewRange clampViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);
VkImageViewType textureViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
uint32_t mipExtent(uint32_t extent, uint32_t mipLevel);

// Descriptor sets: which binding and array element a flat descriptor index reaches.
struct DescriptorBindingPlan {
    std::vector<VkDescriptorSetLayoutBinding> bindings; // immutable samplers not filled in
    std::vector<uint32_t> baseIndices;                  // per flat index: flat index of its range's first
    std::vector<uint32_t> bindingIndices;               // per flat index: position of its binding
    bool boundless = false;                             // the last binding is boundless
    bool updateAfterBind = false;                       // boundless with descriptor indexing
    uint32_t variableDescriptorCount = 0;               // descriptors allocated in the boundless binding
};
// The device limits that descriptors count against (samplers, uniform buffers, storage buffers, sampled
// images with uniform texel buffers, storage images with storage texel buffers, acceleration structures),
// one counter per limit.
using DescriptorLimitCounts = std::array<uint32_t, 6>;
uint32_t descriptorLimitIndex(VkDescriptorType type);
DescriptorLimitCounts descriptorLimitCounts(const std::vector<VkDescriptorSetLayoutBinding>& bindings);
// With descriptor indexing a boundless last range keeps its upper bound and gets the variable-count
// flags; without it, the range becomes a fixed binding of boundlessRangeSize (at least 1) descriptors.
// Either way the upper bound is what the device's limit for the range's type leaves after the set's other
// ranges and the descriptors the pipeline layout's other sets use (every binding is seen by every stage,
// so per-stage and per-layout limits count the whole layout).
DescriptorBindingPlan planDescriptorBindings(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                             const RenderDeviceCapabilities& capabilities,
                                             const DescriptorLimitCounts& usedByOtherSets = {});
// What identifies a set description's bindings: the type, binding and count of each range.
std::vector<uint32_t> descriptorSetKey(const RenderDescriptorSetDesc& desc);
std::vector<VkDescriptorPoolSize> planDescriptorPoolSizes(const DescriptorBindingPlan& plan);

// setBuffer: offset and range of a buffer descriptor, never past the end of the buffer.
struct BufferDescriptorRange {
    VkDeviceSize offset;
    VkDeviceSize range;
};
BufferDescriptorRange bufferDescriptorRange(uint64_t bufferSize, uint64_t size,
                                            const RenderBufferStructuredView* structuredView, bool formatted);

// Render passes.
struct RenderPassPlan {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;
    bool hasDepth = false;
    VkAttachmentReference depthReference = {};
};
RenderPassPlan planRenderPass(const VkFormat* colorFormats, uint32_t colorCount, VkFormat depthFormat,
                              VkSampleCountFlagBits samples, bool depthReadOnly, bool loadStoreOpNone);

struct DepthBiasState {
    VkBool32 enabled;
    float constantFactor;
    float clamp;
    float slopeFactor;
};
DepthBiasState depthBiasState(const RenderGraphicsPipelineDesc& desc);
float sampleLocationCoordinate(int8_t sixteenths, float rangeMin, float rangeMax);

// Command recording.
VkPipelineStageFlags barrierStageMask(RenderBarrierStages stages, bool geometryShader, bool raytracing);
VkBufferImageCopy footprintCopyRegion(const RenderTextureCopyLocation& footprint, VkImageAspectFlags aspect,
                                      uint32_t mipLevel, uint32_t arrayLayer, uint32_t x, uint32_t y,
                                      uint32_t z);
std::vector<VkImageCopy> wholeTextureCopyRegions(const RenderTextureDesc& desc, VkImageAspectFlags srcAspect,
                                                 VkImageAspectFlags dstAspect);
VkClearRect clearRect(const RenderRect& rect);
uint64_t ticksToNanoseconds(uint64_t ticks, float timestampPeriod);

// Device and queue choice.
int deviceTypeScore(VkPhysicalDeviceType type);
struct DeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type;
};
// The first exact name match; without one the first device of the best score above 0; -1 for none.
int chooseDevice(const std::vector<DeviceCandidate>& devices, const std::string& preferredName);
struct QueueFamilyChoice {
    uint32_t direct = 0;
    uint32_t compute = 0;
    uint32_t copy = 0;
    std::vector<bool> used;
};
QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);
// The queue with the fewest command queues on it; the lowest index on a tie.
uint32_t leastLoadedQueue(const std::vector<size_t>& loads);

// Swap chains.
uint32_t clampImageCount(uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities);
// The images' extent for a window's drawable size: the surface's current extent when it has one, within
// the surface's limits.
VkExtent2D swapChainExtent(uint32_t windowWidth, uint32_t windowHeight,
                           const VkSurfaceCapabilitiesKHR& capabilities);
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported); // 0 when none fits
uint32_t refreshRateHz(uint64_t refreshDurationNanoseconds);
// The present mode a vertical-sync setting asks for: FIFO for on, immediate for off, and no change on a
// surface without the immediate mode.
VkPresentModeKHR presentModeFor(bool vsyncEnabled, bool immediateSupported, VkPresentModeKHR current);
// The presentation that wait() blocks on, or 0 when it need not wait.
uint64_t presentWaitTarget(uint64_t presentId, uint32_t maxFrameLatency);

// Ray tracing.
uint64_t roundUp(uint64_t value, uint64_t multiple);
// False (the info untouched) for a description without storage or of no known type.
bool accelerationStructureCreateInfo(const RenderAccelerationStructureDesc& desc, VkBuffer storage,
                                     VkAccelerationStructureCreateInfoKHR& info);
// UINT16 and UINT32 for R16_UINT and R32_UINT; VK_INDEX_TYPE_MAX_ENUM otherwise (acceleration structures
// take no 8-bit indices).
VkIndexType accelerationStructureIndexType(RenderFormat format);
// The triangle geometry of one mesh whose buffers are at the given addresses; false (the geometry
// untouched) when the mesh's indices cannot index an acceleration structure.
bool triangleGeometry(const RenderBottomLevelASMesh& mesh, VkDeviceAddress vertexData,
                      VkDeviceAddress indexData, VkAccelerationStructureGeometryKHR& geometry);
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh);
// The stages and shader groups of a ray-tracing pipeline: a stage per library symbol, a general group per
// ray-generation or miss symbol, a triangles hit group per hit group, and the program index of each named
// group. A symbol is named by its export name, else its import name; without an import name its stage
// runs the shader's entry point.
struct RaytracingStage {
    uint32_t library;
    uint32_t symbol;
    VkShaderStageFlagBits stage;
};
struct RaytracingPipelinePlan {
    std::vector<RaytracingStage> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::unordered_map<std::string, uint32_t> programIndices;
    const char* refusal = nullptr; // why the description cannot make a pipeline, or null
};
RaytracingPipelinePlan planRaytracingPipeline(const RenderRaytracingPipelineDesc& desc);
VkAccelerationStructureInstanceKHR packInstance(const RenderTopLevelASInstance& instance,
                                                VkDeviceAddress bottomLevel);
// Regions of a shader binding table in the order ray generation, miss, hit group, callable; returns the
// table's byte size (the running total rounded up to 256).
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                  const RenderShaderBindingGroups& groups,
                                  RenderShaderBindingGroupsInfo& regions);

} // namespace quarn::vulkan
