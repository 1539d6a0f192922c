/*
 * Carves Vulkan device memory into allocations: allocate picks a memory type, looks for room in
 * the blocks of that type and pool, and asks the driver for a new block when none has any; free
 * hands the range back and may release the block. The allocator's list owns the blocks, while
 * pools and allocations hold plain pointers to them. Apart from the destructor, public operations
 * that touch blocks take one mutex. It is not recursive, so the private helpers expect it held and
 * must not lock it again. Free an allocation before its pool or the allocator goes, because its
 * block pointer dies with them.
 */
#include "vulkan_memory.hpp"

#include "vulkan_rules.hpp"

#include <algorithm>
#include <bit>

namespace quarn::vulkan {

struct FreeRange {
    VkDeviceSize offset;
    VkDeviceSize size;
};

// One VkDeviceMemory and its bookkeeping, in one of three kinds: a dedicated block holds a single
// allocation at offset 0 and leaves freeRanges empty, a linear block moves linearTop and ignores
// freeRanges, and a general block is carved up through freeRanges.
struct MemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    MemoryPool* pool = nullptr;
    bool dedicated = false;
    bool linear = false;
    std::vector<FreeRange> freeRanges; // general blocks: sorted by offset, never adjacent
    VkDeviceSize linearTop = 0;        // linear blocks
    // At zero, a linear block starts again from its beginning and free considers giving the block
    // back to the driver.
    uint32_t liveAllocations = 0;
    // Counts the maps of all allocations in the block together, so that unmapping one resource
    // does not take the pointer away from another.
    uint32_t mapCount = 0;
    void* mapped = nullptr;
};

// A pool asks the same of every resource's memory; the type is chosen among those each resource allows, so
// a pool may hold blocks of several types.
struct MemoryPool {
    MemoryRequest request;
    // createPool makes this many blocks up front, and free does not shrink the pool below it.
    uint32_t minBlockCount = 0;
    // Zero means no limit. The count covers the pool's blocks of every memory type together.
    uint32_t maxBlockCount = 0;
    bool linear = false;
    std::vector<MemoryBlock*> blocks;
};

// The braces fill required, preferred and notPreferred in that order. A heap type without a case
// asks for nothing, so each type costs 0 and chooseMemoryType settles on the first one the
// resource allows.
MemoryRequest memoryRequestFor(RenderHeapType heapType) {
    constexpr VkMemoryPropertyFlags hostMemory =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT};
    case RenderHeapType::UPLOAD:
        return {hostMemory, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
    // Reading through uncached memory is slow, so cached memory is wanted here; it is only
    // preferred, because Vulkan does not promise a type that is both coherent and cached.
    case RenderHeapType::READBACK:
        return {hostMemory, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
    // All three flags are required, so there is no fallback: where no allowed type has them
    // together, allocate returns VK_ERROR_FEATURE_NOT_PRESENT.
    case RenderHeapType::GPU_UPLOAD:
        return {hostMemory | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, 0};
    default:
        return {};
    }
}

int chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                     const MemoryRequest& request) {
    int chosen = -1;
    int bestCost = 0;
    for (uint32_t i = 0; i < properties.memoryTypeCount; i++) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        // Comparing with the whole of required rejects a type that has only some of the flags.
        // Vulkan has at most 32 memory types, so the shift stays inside the 32-bit mask.
        if (!(typeBits & (1u << i)) || (flags & request.required) != request.required) {
            continue;
        }
        // A missing preferred flag and a present unwanted one weigh the same. For the DEFAULT
        // heap, a device-local type costs 0, one that is also host-visible costs 1, and one with
        // neither flag costs 1 as well.
        const int cost =
            std::popcount(request.preferred & ~flags) + std::popcount(request.notPreferred & flags);
        if (chosen < 0 || cost < bestCost) {
            chosen = int(i);
            bestCost = cost;
        }
    }
    return chosen;
}

MemoryAllocator::MemoryAllocator(VkDevice device, const VkPhysicalDeviceMemoryProperties& properties,
                                 VkDeviceSize bufferImageGranularity, bool deviceAddresses)
    : device(device), properties(properties), granularity(std::max<VkDeviceSize>(1, bufferImageGranularity)),
      deviceAddresses(deviceAddresses) {}

MemoryAllocator::~MemoryAllocator() {
    // The list also holds the pools' blocks and the dedicated ones, so this one loop frees
    // everything. It does not call releaseBlock, which would remove entries from the list being
    // walked.
    for (auto& block : blocks) {
        if (block->mapped != nullptr) {
            vkUnmapMemory(device, block->memory);
        }
        vkFreeMemory(device, block->memory, nullptr);
    }
}

bool MemoryAllocator::isHostVisible(uint32_t memoryType) const {
    return memoryType < properties.memoryTypeCount &&
           (properties.memoryTypes[memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
}

// A heap of 1 GiB or more gets 64 MiB blocks, a 256 MiB heap gets 32 MiB, and a 4 MiB heap gets
// the 1 MiB minimum. Unlike isHostVisible, this does not check memoryType, which must be a valid
// index.
VkDeviceSize MemoryAllocator::blockSizeFor(uint32_t memoryType) const {
    constexpr VkDeviceSize largeBlock = 64ull << 20;
    const VkDeviceSize heapSize = properties.memoryHeaps[properties.memoryTypes[memoryType].heapIndex].size;
    return heapSize >= (1ull << 30) ? largeBlock : std::max<VkDeviceSize>(1ull << 20, heapSize / 8);
}

size_t MemoryAllocator::blockCount() const {
    std::lock_guard lock(mutex);
    return blocks.size();
}

VkResult MemoryAllocator::allocateDeviceMemory(VkDeviceSize size, uint32_t memoryType,
                                               VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                               VkDeviceMemory* memory) {
    VkMemoryAllocateInfo allocateInfo =
        vulkanStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    VkMemoryAllocateFlagsInfo flagsInfo =
        vulkanStruct<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
    VkMemoryDedicatedAllocateInfo dedicatedInfo =
        vulkanStruct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    // Points at the pNext slot to fill next. With both extras the chain runs from allocateInfo to
    // flagsInfo to dedicatedInfo; without device addresses, dedicatedInfo hangs directly on
    // allocateInfo. Both structs live at function scope because the driver follows the chain
    // during vkAllocateMemory.
    const void** next = &allocateInfo.pNext;
    if (deviceAddresses) {
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        *next = &flagsInfo;
        next = &flagsInfo.pNext;
    }
    if (dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE) {
        dedicatedInfo.buffer = dedicatedBuffer;
        dedicatedInfo.image = dedicatedImage;
        *next = &dedicatedInfo;
    }
    return vkAllocateMemory(device, &allocateInfo, nullptr, memory);
}

// Makes an empty block and registers it with the allocator and, if given, the pool. On failure it
// returns null with the reason in result and has registered nothing.
MemoryBlock* MemoryAllocator::newBlock(uint32_t memoryType, VkDeviceSize size, bool linear, MemoryPool* pool,
                                       VkResult* result) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    *result = allocateDeviceMemory(size, memoryType, VK_NULL_HANDLE, VK_NULL_HANDLE, &memory);
    if (*result != VK_SUCCESS) {
        return nullptr;
    }
    auto block = std::make_unique<MemoryBlock>();
    block->memory = memory;
    block->size = size;
    block->memoryType = memoryType;
    block->pool = pool;
    block->linear = linear;
    block->freeRanges.push_back({0, size});
    blocks.push_back(std::move(block));
    if (pool != nullptr) {
        // The local pointer is empty after the move, so the address is taken from the list.
        pool->blocks.push_back(blocks.back().get());
    }
    return blocks.back().get();
}

void MemoryAllocator::releaseBlock(MemoryBlock* block) {
    if (block->mapped != nullptr) {
        vkUnmapMemory(device, block->memory);
    }
    vkFreeMemory(device, block->memory, nullptr);
    // The pool's pointer has to go before the list entry, since removing the entry destroys the
    // block and its pool field with it.
    if (block->pool != nullptr) {
        std::erase(block->pool->blocks, block);
    }
    blocks.remove_if([block](const std::unique_ptr<MemoryBlock>& entry) { return entry.get() == block; });
}

namespace {

// Places size bytes at the given alignment in the block; returns false when they do not fit.
bool placeInBlock(MemoryBlock& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset) {
    // A linear block only moves forward. With linearTop 100, alignment 256 and size 300, the
    // allocation takes 256 to 556; the bytes from 100 to 256 stay unused until the block is empty.
    if (block.linear) {
        const VkDeviceSize start = roundUp(block.linearTop, alignment);
        if (start + size > block.size) {
            return false;
        }
        *offset = start;
        block.linearTop = start + size;
        return true;
    }
    for (auto it = block.freeRanges.begin(); it != block.freeRanges.end(); ++it) {
        const VkDeviceSize rangeStart = it->offset;
        const VkDeviceSize rangeEnd = it->offset + it->size;
        const VkDeviceSize start = roundUp(rangeStart, alignment);
        if (start + size > rangeEnd) {
            continue;
        }
        const bool gapBefore = start > rangeStart;
        const bool gapAfter = start + size < rangeEnd;
        // What is left on either side of the allocation stays free. Taking 1000 bytes at alignment
        // 256 from the range 100 to 4100 leaves 100 to 256 and 1256 to 4100. The range is
        // shortened before the insert, which may move the vector's elements and invalidate the
        // iterator.
        if (gapBefore && gapAfter) {
            it->size = start - rangeStart;
            block.freeRanges.insert(it + 1, {start + size, rangeEnd - (start + size)});
        } else if (gapBefore) {
            it->size = start - rangeStart;
        } else if (gapAfter) {
            *it = {start + size, rangeEnd - (start + size)};
        } else {
            block.freeRanges.erase(it);
        }
        *offset = start;
        return true;
    }
    return false;
}

void returnToBlock(MemoryBlock& block, VkDeviceSize offset, VkDeviceSize size) {
    // Space in a linear block comes back only when its last allocation goes, so the caller must
    // have lowered liveAllocations already.
    if (block.linear) {
        if (block.liveAllocations == 0) {
            block.linearTop = 0;
        }
        return;
    }
    // Finds the first free range behind the returned one, then merges with whichever neighbours
    // touch it. With 0 to 256 and 1024 to 1536 free, returning 256 to 1024 leaves the single range
    // 0 to 1536.
    auto next =
        std::lower_bound(block.freeRanges.begin(), block.freeRanges.end(), offset,
                         [](const FreeRange& range, VkDeviceSize value) { return range.offset < value; });
    const bool joinsPrevious =
        next != block.freeRanges.begin() && std::prev(next)->offset + std::prev(next)->size == offset;
    const bool joinsNext = next != block.freeRanges.end() && offset + size == next->offset;
    if (joinsPrevious && joinsNext) {
        std::prev(next)->size += size + next->size;
        block.freeRanges.erase(next);
    } else if (joinsPrevious) {
        std::prev(next)->size += size;
    } else if (joinsNext) {
        next->offset = offset;
        next->size += size;
    } else {
        block.freeRanges.insert(next, {offset, size});
    }
}

} // namespace

VkResult MemoryAllocator::allocate(const VkMemoryRequirements& requirements, const MemoryRequest& request,
                                   bool dedicated, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                   MemoryPool* pool, MemoryAllocation& allocation) {
    std::lock_guard lock(mutex);
    const int memoryType =
        chooseMemoryType(properties, requirements.memoryTypeBits, pool != nullptr ? pool->request : request);
    if (memoryType < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    const uint32_t type = uint32_t(memoryType);
    const VkDeviceSize blockSize = blockSizeFor(type);
    // A resource above half a block gets memory of its own, since two such could not share a
    // block: with 64 MiB blocks, 40 MiB goes alone. Pool resources stay in the pool's blocks, and
    // one larger than a block fails.
    const bool ownMemory = pool == nullptr && (dedicated || requirements.size > blockSize / 2);
    if (ownMemory || (pool != nullptr && requirements.size > blockSize)) {
        if (pool != nullptr) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkResult result =
            allocateDeviceMemory(requirements.size, type, dedicated ? dedicatedBuffer : VK_NULL_HANDLE,
                                 dedicated ? dedicatedImage : VK_NULL_HANDLE, &memory);
        if (result != VK_SUCCESS) {
            return result;
        }
        auto block = std::make_unique<MemoryBlock>();
        block->memory = memory;
        block->size = requirements.size;
        block->memoryType = type;
        block->dedicated = true;
        block->liveAllocations = 1;
        allocation = {memory, 0, requirements.size, type, block.get()};
        blocks.push_back(std::move(block));
        return VK_SUCCESS;
    }

    const VkDeviceSize alignment = std::max(requirements.alignment, granularity);
    const bool linear = pool != nullptr && pool->linear;
    for (auto& block : blocks) {
        VkDeviceSize offset = 0;
        // placeInBlock has to be tested last, because it claims the space as soon as it succeeds.
        if (block->dedicated || block->pool != pool || block->memoryType != type ||
            !placeInBlock(*block, requirements.size, alignment, &offset)) {
            continue;
        }
        block->liveAllocations++;
        allocation = {block->memory, offset, requirements.size, type, block.get()};
        return VK_SUCCESS;
    }
    if (pool != nullptr && pool->maxBlockCount != 0 && pool->blocks.size() >= pool->maxBlockCount) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkResult result = VK_SUCCESS;
    MemoryBlock* block = newBlock(type, blockSize, linear, pool, &result);
    if (block == nullptr) {
        return result;
    }
    VkDeviceSize offset = 0;
    // This cannot fail: the size was checked against the block size above, and offset 0 of an
    // empty block suits every alignment.
    placeInBlock(*block, requirements.size, alignment, &offset);
    block->liveAllocations++;
    allocation = {block->memory, offset, requirements.size, type, block};
    return VK_SUCCESS;
}

void MemoryAllocator::free(MemoryAllocation& allocation) {
    if (!allocation.valid()) {
        return;
    }
    std::lock_guard lock(mutex);
    MemoryBlock* block = allocation.block;
    // Must come before returnToBlock, which reads the count to decide whether a linear block can
    // start over.
    block->liveAllocations--;
    if (block->dedicated) {
        releaseBlock(block);
    } else {
        returnToBlock(*block, allocation.offset, allocation.size);
        // Keep one empty block per memory type (and a pool's minimum) so that churn does not reach the
        // driver.
        if (block->liveAllocations == 0) {
            // The block itself is still counted, hence the <=: with a minimum of 2, a pool of two
            // blocks keeps both, while a pool of three may lose this one if another of its type is
            // empty.
            const bool keepForPool =
                block->pool != nullptr && block->pool->blocks.size() <= block->pool->minBlockCount;
            const bool anotherEmpty = std::any_of(blocks.begin(), blocks.end(), [block](const auto& other) {
                return other.get() != block && !other->dedicated && other->pool == block->pool &&
                       other->memoryType == block->memoryType && other->liveAllocations == 0;
            });
            if (!keepForPool && anotherEmpty) {
                releaseBlock(block);
            }
        }
    }
    // Clearing the caller's copy makes a second free of it return at the validity check.
    allocation = MemoryAllocation();
}

VkResult MemoryAllocator::bindBuffer(const MemoryAllocation& allocation, VkBuffer buffer) {
    std::lock_guard lock(mutex);
    return vkBindBufferMemory(device, buffer, allocation.memory, allocation.offset);
}

VkResult MemoryAllocator::bindImage(const MemoryAllocation& allocation, VkImage image) {
    std::lock_guard lock(mutex);
    return vkBindImageMemory(device, image, allocation.memory, allocation.offset);
}

VkResult MemoryAllocator::map(const MemoryAllocation& allocation, void** data) {
    *data = nullptr;
    if (!allocation.valid()) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    if (!isHostVisible(allocation.memoryType)) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(mutex);
    MemoryBlock* block = allocation.block;
    if (block->mapCount == 0) {
        // Vulkan does not allow mapping a memory object that is already mapped, so the whole block
        // is mapped once and each caller gets its own offset into it. After a failure mapCount is
        // still 0, and the next call tries again.
        const VkResult result = vkMapMemory(device, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    block->mapCount++;
    *data = static_cast<uint8_t*>(block->mapped) + allocation.offset;
    return VK_SUCCESS;
}

void MemoryAllocator::unmap(const MemoryAllocation& allocation) {
    if (!allocation.valid()) {
        return;
    }
    std::lock_guard lock(mutex);
    MemoryBlock* block = allocation.block;
    // An unmap without a matching map is ignored; otherwise the unsigned count would wrap around.
    if (block->mapCount == 0) {
        return;
    }
    if (--block->mapCount == 0) {
        vkUnmapMemory(device, block->memory);
        block->mapped = nullptr;
    }
}

VkResult MemoryAllocator::createPool(const MemoryRequest& request, uint32_t minBlockCount,
                                     uint32_t maxBlockCount, bool linear, MemoryPool** pool) {
    *pool = nullptr;
    std::lock_guard lock(mutex);
    // The blocks made in advance are of the type the request prefers when a resource allows any.
    const int memoryType = chooseMemoryType(properties, 0xFFFFFFFFu, request);
    if (memoryType < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    auto created = std::make_unique<MemoryPool>();
    created->request = request;
    created->minBlockCount = minBlockCount;
    created->maxBlockCount = maxBlockCount;
    created->linear = linear;
    for (uint32_t i = 0; i < minBlockCount; i++) {
        VkResult result = VK_SUCCESS;
        if (newBlock(uint32_t(memoryType), blockSizeFor(uint32_t(memoryType)), linear, created.get(),
                     &result) == nullptr) {
            // Walks a copy, because releaseBlock erases from the pool's own vector. The half-made
            // pool must stay alive until the loop ends, as each block still points to it.
            for (MemoryBlock* block : std::vector<MemoryBlock*>(created->blocks)) {
                releaseBlock(block);
            }
            return result;
        }
    }
    pools.push_back(std::move(created));
    *pool = pools.back().get();
    return VK_SUCCESS;
}

void MemoryAllocator::destroyPool(MemoryPool* pool) {
    if (pool == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    for (MemoryBlock* block : std::vector<MemoryBlock*>(pool->blocks)) {
        releaseBlock(block);
    }
    // Comes after the blocks are released, since releaseBlock reaches the pool through each of
    // them.
    pools.remove_if([pool](const std::unique_ptr<MemoryPool>& entry) { return entry.get() == pool; });
}

} // namespace quarn::vulkan
