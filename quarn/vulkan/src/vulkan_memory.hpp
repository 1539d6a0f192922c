// The backend's device-memory allocator. Resources are placed in large blocks of one memory type (first
// fit over a free list, or one after another in linear pools); large or committed resources get a
// dedicated allocation. Offsets are aligned to the resource's alignment and to the buffer-image
// granularity, so linear and optimal resources never share a granularity page. Mapping maps a whole
// block once and counts the maps. All operations are internally synchronised.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <quarn/render_interface_types.hpp>
#include <vector>
#include <volk.h>

namespace quarn::vulkan {

struct MemoryRequest {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags notPreferred = 0;
};

// What each heap type asks of its memory. Upload and readback memory is always host-visible and coherent.
MemoryRequest memoryRequestFor(RenderHeapType heapType);

// The allowed memory type (bit set in typeBits) that has every required flag and misses the fewest
// preferred flags while having the fewest not-preferred ones; the lowest index on a tie; -1 for none.
int chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                     const MemoryRequest& request);

struct MemoryBlock;
struct MemoryPool;

struct MemoryAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    MemoryBlock* block = nullptr;
    bool valid() const { return memory != VK_NULL_HANDLE; }
};

class MemoryAllocator {
public:
    MemoryAllocator(VkDevice device, const VkPhysicalDeviceMemoryProperties& properties,
                    VkDeviceSize bufferImageGranularity, bool deviceAddresses);
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    // dedicatedBuffer / dedicatedImage: the resource a dedicated allocation is made for (one of them), or
    // null for a sub-allocation. A pool's request replaces the given one, and its blocks hold the memory.
    // VK_ERROR_FEATURE_NOT_PRESENT: no memory type the resource allows meets the request.
    VkResult allocate(const VkMemoryRequirements& requirements, const MemoryRequest& request, bool dedicated,
                      VkBuffer dedicatedBuffer, VkImage dedicatedImage, MemoryPool* pool,
                      MemoryAllocation& allocation);
    void free(MemoryAllocation& allocation);
    // Binding and mapping share the block's memory object, which Vulkan wants used by one thread at a time.
    VkResult bindBuffer(const MemoryAllocation& allocation, VkBuffer buffer);
    VkResult bindImage(const MemoryAllocation& allocation, VkImage image);
    VkResult map(const MemoryAllocation& allocation, void** data);
    void unmap(const MemoryAllocation& allocation);

    VkResult createPool(const MemoryRequest& request, uint32_t minBlockCount, uint32_t maxBlockCount,
                        bool linear, MemoryPool** pool);
    void destroyPool(MemoryPool* pool);

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return properties; }
    bool isHostVisible(uint32_t memoryType) const;
    VkDeviceSize blockSizeFor(uint32_t memoryType) const;
    size_t blockCount() const;

private:
    VkResult allocateDeviceMemory(VkDeviceSize size, uint32_t memoryType, VkBuffer dedicatedBuffer,
                                  VkImage dedicatedImage, VkDeviceMemory* memory);
    MemoryBlock* newBlock(uint32_t memoryType, VkDeviceSize size, bool linear, MemoryPool* pool,
                          VkResult* result);
    void releaseBlock(MemoryBlock* block);

    VkDevice device;
    VkPhysicalDeviceMemoryProperties properties;
    VkDeviceSize granularity;
    bool deviceAddresses;
    mutable std::mutex mutex;
    std::list<std::unique_ptr<MemoryBlock>> blocks;
    std::list<std::unique_ptr<MemoryPool>> pools;
};

} // namespace quarn::vulkan
