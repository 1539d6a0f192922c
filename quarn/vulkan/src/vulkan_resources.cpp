// Buffers, textures, their views, samplers and memory pools. Memory comes from the device's allocator;
// a resource from a pool is placed in that pool's blocks.
#include "vulkan_objects.hpp"

#include <algorithm>
#include <cstdio>

namespace quarn::vulkan {

namespace {

void reportAllocationFailure(const char* operation, VkResult result) {
    if (result == VK_ERROR_FEATURE_NOT_PRESENT) {
        fprintf(stderr, "%s: no memory type that the resource allows suits its heap type.\n", operation);
    } else {
        reportAllocationFailure("createBuffer", result);
    }
}

} // namespace

// Shared by VulkanDevice::createBuffer, which passes no pool, and VulkanPool::createBuffer. The
// order is fixed by Vulkan: the buffer must exist before its memory requirements can be asked for,
// and the memory must be allocated before it is bound. When a step fails, leaving the function
// destroys the unfinished buffer, and its destructor releases what was made so far.
std::unique_ptr<RenderBuffer> VulkanDevice::makeBuffer(const RenderBufferDesc& desc, VulkanPool* pool) {
    auto buffer = std::make_unique<VulkanBuffer>();
    buffer->device = this;
    buffer->pool = pool;
    buffer->desc = desc;

    VkBufferCreateInfo createInfo = vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Vulkan refuses buffers of size 0, so an empty one is made with 1 byte. The stored desc keeps
    // the size that was asked for.
    createInfo.size = std::max<uint64_t>(desc.size, 1);
    // getDeviceAddress computes the usage again from the same three inputs, so the two calls must
    // be changed together.
    createInfo.usage = bufferUsage(desc.flags, desc.heapType, capabilities.bufferDeviceAddress);
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult result = vkCreateBuffer(vk, &createInfo, nullptr, &buffer->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateBuffer", result);
        buffer->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(vk, buffer->vk, &requirements);
    // Offsets in a shader binding table count from the start of the buffer, so the buffer must
    // itself begin on the alignment that table regions need. Alignments are powers of two, so the
    // larger one satisfies both: 16 from the driver and 64 for the table give 64.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) &&
        rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        requirements.alignment =
            std::max<VkDeviceSize>(requirements.alignment, rtPipelineProperties.shaderGroupBaseAlignment);
    }
    // The pool's heap type wins over the one in the description, because the memory comes from
    // blocks that were set up for the pool's type.
    const RenderHeapType heapType = pool != nullptr ? pool->heapType : desc.heapType;
    result = allocator->allocate(requirements, memoryRequestFor(heapType), desc.committed, buffer->vk,
                                 VK_NULL_HANDLE, pool != nullptr ? pool->vk : nullptr, buffer->allocation);
    if (result != VK_SUCCESS) {
        reportAllocationFailure("createTexture", result);
        return nullptr;
    }
    result = allocator->bindBuffer(buffer->allocation, buffer->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkBindBufferMemory", result);
        return nullptr;
    }
    return buffer;
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return makeBuffer(desc, nullptr);
}

// The buffer goes before its memory, so no live buffer is left bound to freed memory. The device
// must outlive the buffer, since both steps go through it.
VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBuffer(device->vk, vk, nullptr);
    }
    // Also reached when makeBuffer gave up before allocating, so the allocator must accept an
    // allocation that was never filled.
    device->allocator->free(allocation);
}

// Both arguments are ignored, so a range neither moves nor limits the pointer returned. The caller
// gets null if the mapping fails, and should match a successful call with unmap.
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    void* data = nullptr;
    const VkResult result = device->allocator->map(allocation, &data);
    if (result != VK_SUCCESS) {
        reportFailure("vkMapMemory", result);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) {
    device->allocator->unmap(allocation);
}

// Makes a typed view of the whole buffer. The view keeps a raw pointer to the buffer and reaches
// the device through it when destroyed, so it must go before the buffer does.
std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    auto view = std::make_unique<VulkanBufferFormattedView>();
    view->buffer = this;
    VkBufferViewCreateInfo createInfo =
        vulkanStruct<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    createInfo.buffer = vk;
    createInfo.format = toVk(format);
    createInfo.offset = 0;
    // Uses the size from the description, not the size raised to 1 byte in makeBuffer.
    createInfo.range = desc.size;
    const VkResult result = vkCreateBufferView(device->vk, &createInfo, nullptr, &view->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateBufferView", result);
        view->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return view;
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

// Vulkan allows the address query only for buffers created with the device-address flag. The flag
// is worked out from the description and the device's capabilities, not stored, and a buffer
// without it gets a message and address 0.
uint64_t VulkanBuffer::getDeviceAddress() const {
    const VkBufferUsageFlags usage =
        bufferUsage(desc.flags, desc.heapType, device->capabilities.bufferDeviceAddress);
    if (!(usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT)) {
        reportMisuse("getDeviceAddress: the buffer was not made with device-address usage.");
        return 0;
    }
    VkBufferDeviceAddressInfo info =
        vulkanStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// Shared by VulkanDevice::createTexture and VulkanPool::createTexture. It checks that the format
// supports the requested uses, then creates the image, allocates and binds its memory, and makes
// the view of the whole texture. The view comes last because Vulkan needs the memory bound before
// an image can be viewed. Any failure returns null, and the texture's destructor cleans up what
// exists.
std::unique_ptr<RenderTexture> VulkanDevice::makeTexture(const RenderTextureDesc& desc, VulkanPool* pool) {
    // A format the device cannot use this way would fail inside the driver, or not at all.
    const bool linear = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR;
    // Entry 0 (no format) offers nothing, so unknown formats are refused too.
    const VkFormatProperties& properties =
        formatProperties[uint32_t(desc.format) < RenderFormatCount ? uint32_t(desc.format) : 0];
    // Keeps the usages that are needed but not offered by the tiling in question. With needed bits
    // 011 and offered bits 101 the result is 010, and that one usage is named in the message.
    const RenderFormatUsages missing =
        requiredFormatUsages(desc.flags) &
        ~formatUsagesOf(linear ? properties.linearTilingFeatures : properties.optimalTilingFeatures);
    if (missing != RenderFormatUsage::NONE) {
        fprintf(stderr, "createTexture: this device cannot make %s%s textures for %s use.\n",
                linear ? "row-major " : "", RenderFormatName(desc.format), formatUsageNames(missing).c_str());
        return nullptr;
    }
    auto texture = std::make_unique<VulkanTexture>();
    texture->device = this;
    texture->pool = pool;
    texture->desc = desc;
    texture->imageFormat = toVk(desc.format);

    VkImageCreateInfo createInfo = vulkanStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        createInfo.imageType = VK_IMAGE_TYPE_1D;
        break;
    case RenderTextureDimension::TEXTURE_3D:
        createInfo.imageType = VK_IMAGE_TYPE_3D;
        break;
    // Any dimension other than 1D and 3D becomes a 2D image.
    default:
        createInfo.imageType = VK_IMAGE_TYPE_2D;
        break;
    }
    createInfo.flags = imageCreateFlags(desc);
    if (!capabilities.sampleLocations) {
        // Custom sample locations are refused by the pipelines of such a device, so no image needs them.
        createInfo.flags &= ~VkImageCreateFlags(VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT);
    }
    createInfo.format = texture->imageFormat;
    createInfo.extent = {desc.width, desc.height, desc.depth};
    createInfo.mipLevels = desc.mipLevels;
    createInfo.arrayLayers = desc.arraySize;
    // The cast works because Vulkan's sample count bits equal the counts themselves: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, whose value is 4. The count must therefore be a power of two, and 0
    // is not valid.
    createInfo.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    createInfo.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    createInfo.usage = imageUsage(desc.flags);
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image starts with undefined contents and layout, so a barrier must move it to a usable
    // layout before its first use.
    createInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result = vkCreateImage(vk, &createInfo, nullptr, &texture->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateImage", result);
        texture->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(vk, texture->vk, &requirements);
    // A texture outside a pool goes to the default heap, whatever its tiling.
    const RenderHeapType heapType = pool != nullptr ? pool->heapType : RenderHeapType::DEFAULT;
    result = allocator->allocate(requirements, memoryRequestFor(heapType), desc.committed, VK_NULL_HANDLE,
                                 texture->vk, pool != nullptr ? pool->vk : nullptr, texture->allocation);
    if (result != VK_SUCCESS) {
        reportAllocationFailure("createTexture", result);
        return nullptr;
    }
    result = allocator->bindImage(texture->allocation, texture->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkBindImageMemory", result);
        return nullptr;
    }
    // Must be set before createImageView, which copies it. The view replaces the aspect in its own
    // copy, so the range stored here keeps the one from textureAspect.
    texture->imageSubresourceRange = {textureAspect(desc.flags, desc.format), 0, desc.mipLevels, 0,
                                      desc.arraySize};
    if (texture->createImageView(texture->imageFormat) != VK_SUCCESS) {
        return nullptr;
    }
    return texture;
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return makeTexture(desc, nullptr);
}

// Makes the view of all mips and layers and stores it in imageView. An existing view would be
// overwritten without being destroyed, so call this only while imageView is empty. The result is
// returned so that makeTexture can give the texture up.
VkResult VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo createInfo =
        vulkanStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    createInfo.image = vk;
    createInfo.viewType = wholeTextureViewType(desc);
    createInfo.format = format;
    createInfo.subresourceRange = imageSubresourceRange;
    createInfo.subresourceRange.aspectMask = textureViewAspect(desc.flags, desc.format);
    const VkResult result = vkCreateImageView(device->vk, &createInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateImageView", result);
        imageView = VK_NULL_HANDLE;
    }
    return result;
}

// Releases in reverse order of creation: view, image, memory. When ownsImage is false the image
// belongs to someone else, and only the view made for it is destroyed.
VulkanTexture::~VulkanTexture() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
    }
    if (ownsImage) {
        if (vk != VK_NULL_HANDLE) {
            vkDestroyImage(device->vk, vk, nullptr);
        }
        device->allocator->free(allocation);
    }
}

// Uses the same aspect rule as the texture's own view. makeView takes the aspect as an argument,
// so code inside the backend can ask for a different one.
std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return makeView(viewDesc, textureViewAspect(desc.flags, desc.format));
}

// The new view holds a raw pointer to this texture, and its destructor finds the device through
// it, so views must be destroyed before their texture.
std::unique_ptr<VulkanTextureView> VulkanTexture::makeView(const RenderTextureViewDesc& viewDesc,
                                                           VkImageAspectFlags aspect) const {
    auto view = std::make_unique<VulkanTextureView>();
    view->texture = this;
    view->desc = viewDesc;
    const ViewRange range = clampViewRange(desc, viewDesc);
    VkImageViewCreateInfo createInfo =
        vulkanStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    createInfo.image = vk;
    // The type and the range below use the same layer count from clampViewRange, not the count in
    // viewDesc, so the two cannot disagree.
    createInfo.viewType = textureViewType(viewDesc.dimension, range.layerCount);
    createInfo.format = toVk(viewDesc.format);
    createInfo.components = {toVk(viewDesc.componentMapping.r), toVk(viewDesc.componentMapping.g),
                             toVk(viewDesc.componentMapping.b), toVk(viewDesc.componentMapping.a)};
    createInfo.subresourceRange = {aspect, viewDesc.mipSlice, range.mipCount, viewDesc.arrayIndex,
                                   range.layerCount};
    const VkResult result = vkCreateImageView(device->vk, &createInfo, nullptr, &view->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateImageView", result);
        view->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return view;
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    auto sampler = std::make_unique<VulkanSampler>();
    sampler->device = this;
    VkSamplerCreateInfo createInfo = vulkanStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    createInfo.magFilter = toVk(desc.magFilter);
    createInfo.minFilter = toVk(desc.minFilter);
    createInfo.mipmapMode = toVk(desc.mipmapMode);
    createInfo.addressModeU = toVk(desc.addressU);
    createInfo.addressModeV = toVk(desc.addressV);
    createInfo.addressModeW = toVk(desc.addressW);
    createInfo.mipLodBias = desc.mipLODBias;
    createInfo.anisotropyEnable = desc.anisotropyEnabled;
    // Vulkan rejects values above the device's limit when anisotropy is enabled, so a request for
    // 16 on a device that allows 8 becomes 8.
    createInfo.maxAnisotropy =
        std::min(float(desc.maxAnisotropy), physicalDeviceProperties.limits.maxSamplerAnisotropy);
    createInfo.compareEnable = desc.comparisonEnabled;
    createInfo.compareOp = toVk(desc.comparisonFunc);
    createInfo.minLod = desc.minLOD;
    createInfo.maxLod = desc.maxLOD;
    createInfo.borderColor = toVk(desc.borderColor);
    createInfo.unnormalizedCoordinates = VK_FALSE;
    const VkResult result = vkCreateSampler(vk, &createInfo, nullptr, &sampler->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSampler", result);
        sampler->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return sampler;
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

// The heap type is stored because makeBuffer and makeTexture build their memory requests from it.
// The pool's blocks are requested with the same memoryRequestFor call, which keeps the two in
// agreement.
std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    auto pool = std::make_unique<VulkanPool>();
    pool->device = this;
    pool->heapType = desc.heapType;
    const VkResult result = allocator->createPool(memoryRequestFor(desc.heapType), desc.minBlockCount,
                                                  desc.maxBlockCount, desc.useLinearAlgorithm, &pool->vk);
    // Returning null runs the pool's destructor, so destroyPool must accept the handle that a
    // failed creation leaves.
    if (result != VK_SUCCESS) {
        reportFailure("MemoryAllocator::createPool", result);
        return nullptr;
    }
    return pool;
}

// Resources placed in the pool must be destroyed first, as their destructors still hand their
// allocations back to the allocator.
VulkanPool::~VulkanPool() {
    device->allocator->destroyPool(vk);
}

// Passing itself places the buffer in this pool's blocks and lets the pool's heap type override
// the description's.
std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return device->makeBuffer(desc, this);
}

// The pool also decides the heap type here, where a texture made directly by the device would get
// the default heap.
std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return device->makeTexture(desc, this);
}

} // namespace quarn::vulkan
