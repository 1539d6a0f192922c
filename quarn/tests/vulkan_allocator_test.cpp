// The backend's allocator on a real device: placement, alignment, reuse of freed space, dedicated
// allocations, linear pools and block limits.
#include "vulkan_gpu_fixture.hpp"
#include "vulkan_objects.hpp"

#include <algorithm>
#include <random>

namespace quarn::testing {
namespace {

using vulkan::MemoryAllocation;
using vulkan::MemoryAllocator;
using vulkan::MemoryPool;

// Drives the Vulkan device's allocator directly: allocations are made and freed by hand, and
// blockCount shows when memory is taken from the driver or given back. SetUp makes a fresh device
// for each test and borrows a raw pointer to its allocator, so that pointer holds only until the
// fixture's TearDown resets the device. The first three tests work on that allocator, one of them
// also through device->createBuffer; the last builds a second allocator over an altered list of
// memory types. Allocations are freed before their pool is destroyed and before the device goes.
class VulkanAllocatorTest : public VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        allocator = static_cast<vulkan::VulkanDevice&>(*device).allocator.get();
    }

    // Allows every memory type the device has, so the request alone picks one: with 3 types the
    // mask is (1 << 3) - 1 = 7, bits 0 to 2.
    VkMemoryRequirements requirements(VkDeviceSize size, VkDeviceSize alignment) const {
        return {size, alignment, (1u << allocator->memoryProperties().memoryTypeCount) - 1};
    }

    MemoryAllocator* allocator = nullptr;
};

TEST_F(VulkanAllocatorTest, SubAllocationsAreAlignedDisjointAndReused) {
    const size_t blocksBefore = allocator->blockCount();
    // The fixed seed gives the same sizes and alignments on every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    std::vector<MemoryAllocation> allocations;
    for (int i = 0; i < 200; i++) {
        // The exponent runs from 0 to 8, so alignments go from 1 to 256 bytes.
        const VkDeviceSize alignment = VkDeviceSize(1) << (random() % 9);
        MemoryAllocation allocation;
        ASSERT_EQ(allocator->allocate(requirements(1 + random() % 20000, alignment),
                                      vulkan::memoryRequestFor(RenderHeapType::DEFAULT), false,
                                      VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, allocation),
                  VK_SUCCESS);
        EXPECT_EQ(allocation.offset % alignment, 0u);
        allocations.push_back(allocation);
    }
    // Sorting a copy puts neighbours in the same memory side by side, so comparing adjacent pairs
    // is enough to rule out any overlap. The original order is kept for the frees below.
    auto sorted = allocations;
    std::sort(sorted.begin(), sorted.end(), [](const MemoryAllocation& a, const MemoryAllocation& b) {
        return a.memory != b.memory ? a.memory < b.memory : a.offset < b.offset;
    });
    for (size_t i = 1; i < sorted.size(); i++) {
        if (sorted[i].memory == sorted[i - 1].memory) {
            EXPECT_GE(sorted[i].offset, sorted[i - 1].offset + sorted[i - 1].size) << i;
        }
    }
    // Free every other one, then the space is found again without a new block.
    const size_t blocksFull = allocator->blockCount();
    for (size_t i = 0; i < allocations.size(); i += 2) {
        allocator->free(allocations[i]);
    }
    // The results go back into the even elements, so allocations again holds 200 live entries for
    // the shuffled frees.
    for (size_t i = 0; i < allocations.size(); i += 2) {
        ASSERT_EQ(allocator->allocate(requirements(1000, 16),
                                      vulkan::memoryRequestFor(RenderHeapType::DEFAULT), false,
                                      VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, allocations[i]),
                  VK_SUCCESS);
    }
    EXPECT_EQ(allocator->blockCount(), blocksFull);
    // A random order makes freed ranges meet free neighbours on one side, on both or on neither.
    std::shuffle(allocations.begin(), allocations.end(), random);
    for (MemoryAllocation& allocation : allocations) {
        allocator->free(allocation);
    }
    // Everything merged back: one empty block is kept for the next resource.
    EXPECT_LE(allocator->blockCount(), std::max<size_t>(blocksBefore, 1));
    MemoryAllocation whole;
    const VkDeviceSize blockSize = allocator->blockSizeFor(0);
    ASSERT_EQ(allocator->allocate(requirements(blockSize / 2, 256),
                                  vulkan::memoryRequestFor(RenderHeapType::DEFAULT), false, VK_NULL_HANDLE,
                                  VK_NULL_HANDLE, nullptr, whole),
              VK_SUCCESS);
    // Half a block fits at offset 0 only if the freed pieces at the start of the block have become
    // one range.
    EXPECT_EQ(whole.offset, 0u);
    allocator->free(whole);
}

TEST_F(VulkanAllocatorTest, LargeAndCommittedResourcesGetTheirOwnMemory) {
    const size_t blocksBefore = allocator->blockCount();
    MemoryAllocation large;
    const VkDeviceSize blockSize = allocator->blockSizeFor(0);
    // One byte over the half block that the test above still places in a block. The count rises by
    // one and drops again on free, so this memory is not kept for reuse as an empty block is.
    ASSERT_EQ(allocator->allocate(requirements(blockSize / 2 + 1, 256),
                                  vulkan::memoryRequestFor(RenderHeapType::DEFAULT), false, VK_NULL_HANDLE,
                                  VK_NULL_HANDLE, nullptr, large),
              VK_SUCCESS);
    EXPECT_EQ(large.offset, 0u);
    EXPECT_EQ(allocator->blockCount(), blocksBefore + 1);
    allocator->free(large);
    EXPECT_EQ(allocator->blockCount(), blocksBefore);

    RenderBufferDesc desc;
    desc.size = 4096;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.committed = true;
    auto committed = device->createBuffer(desc);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(allocator->blockCount(), blocksBefore + 1);
    EXPECT_NE(committed->map(), nullptr);
    committed->unmap();
    committed.reset();
    EXPECT_EQ(allocator->blockCount(), blocksBefore);
}

TEST_F(VulkanAllocatorTest, LinearPoolsStackAndRespectTheirBlockLimit) {
    MemoryPool* pool = nullptr;
    ASSERT_EQ(allocator->createPool(vulkan::memoryRequestFor(RenderHeapType::UPLOAD), 1, 1, true, &pool),
              VK_SUCCESS);
    const VkDeviceSize blockSize = allocator->blockSizeFor(0);
    MemoryAllocation first, second, third;
    const auto request = vulkan::memoryRequestFor(RenderHeapType::UPLOAD);
    ASSERT_EQ(allocator->allocate(requirements(100, 64), request, false, VK_NULL_HANDLE, VK_NULL_HANDLE, pool,
                                  first),
              VK_SUCCESS);
    ASSERT_EQ(allocator->allocate(requirements(100, 64), request, false, VK_NULL_HANDLE, VK_NULL_HANDLE, pool,
                                  second),
              VK_SUCCESS);
    EXPECT_EQ(first.offset, 0u);
    // 100 rounded up to the alignment of 64 is 128, so the second one starts there at the
    // earliest.
    EXPECT_GE(second.offset, 100u);
    EXPECT_EQ(second.memory, first.memory);
    // The one block is full: no second block beyond the pool's limit.
    EXPECT_EQ(allocator->allocate(requirements(blockSize - 64, 64), request, false, VK_NULL_HANDLE,
                                  VK_NULL_HANDLE, pool, third),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    allocator->free(first);
    allocator->free(second);
    // Emptied, the linear block starts over.
    ASSERT_EQ(allocator->allocate(requirements(blockSize - 64, 64), request, false, VK_NULL_HANDLE,
                                  VK_NULL_HANDLE, pool, third),
              VK_SUCCESS);
    // The same request was refused while the two small allocations lived; it fits now because
    // placement has returned to the start of the block.
    EXPECT_EQ(third.offset, 0u);
    void* data = nullptr;
    EXPECT_EQ(allocator->map(third, &data), VK_SUCCESS);
    EXPECT_NE(data, nullptr);
    allocator->unmap(third);
    allocator->free(third);
    allocator->destroyPool(pool);
}

// A pool's memory type is chosen among the types each resource allows: a device-local type that the
// resource cannot live in (listed here beside the device's own) does not make the allocation fail.
TEST_F(VulkanAllocatorTest, PoolMemoryFollowsTheResourcesAllowedTypes) {
    VkPhysicalDeviceMemoryProperties properties = allocator->memoryProperties();
    const uint32_t realTypes = (1u << properties.memoryTypeCount) - 1;
    // The added type gets the old count as its index, which realTypes leaves out: with 3 real
    // types the mask is 7 and the new type's bit is 8.
    properties.memoryTypes[properties.memoryTypeCount++] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    const auto& vulkanDevice = static_cast<vulkan::VulkanDevice&>(*device);
    // A local, so it is destroyed at the end of the test, before TearDown resets the device it
    // works on.
    MemoryAllocator withUnusableType(vulkanDevice.vk, properties,
                                     vulkanDevice.physicalDeviceProperties.limits.bufferImageGranularity,
                                     false);
    const auto request = vulkan::memoryRequestFor(RenderHeapType::DEFAULT);
    // Precondition of the test: with every type allowed the added one is preferred, so a pool that
    // fixed its type from the request alone would pick it.
    ASSERT_EQ(vulkan::chooseMemoryType(properties, ~0u, request), int(properties.memoryTypeCount - 1));
    MemoryPool* pool = nullptr;
    ASSERT_EQ(withUnusableType.createPool(request, 0, 0, false, &pool), VK_SUCCESS);
    MemoryAllocation allocation;
    ASSERT_EQ(withUnusableType.allocate({4096, 256, realTypes}, request, false, VK_NULL_HANDLE,
                                        VK_NULL_HANDLE, pool, allocation),
              VK_SUCCESS);
    EXPECT_TRUE(realTypes & (1u << allocation.memoryType));
    withUnusableType.free(allocation);
    // A resource that allows no type at all is refused as such, not as a failed allocation.
    EXPECT_EQ(withUnusableType.allocate({4096, 256, 0}, request, false, VK_NULL_HANDLE, VK_NULL_HANDLE, pool,
                                        allocation),
              VK_ERROR_FEATURE_NOT_PRESENT);
    withUnusableType.destroyPool(pool);
}

} // namespace
} // namespace quarn::testing
