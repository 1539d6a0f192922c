#include "vulkan_memory.hpp"

#include <gtest/gtest.h>

namespace quarn::vulkan {
namespace {

constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

struct Type {
    VkMemoryPropertyFlags flags;
    uint32_t heap;
};

VkPhysicalDeviceMemoryProperties table(std::initializer_list<Type> types,
                                       std::initializer_list<VkDeviceSize> heapSizes) {
    VkPhysicalDeviceMemoryProperties properties = {};
    for (const Type& type : types) {
        properties.memoryTypes[properties.memoryTypeCount++] = {type.flags, type.heap};
    }
    for (VkDeviceSize size : heapSizes) {
        properties.memoryHeaps[properties.memoryHeapCount++] = {size, 0};
    }
    return properties;
}

struct Expectation {
    const char* device;
    VkPhysicalDeviceMemoryProperties properties;
    int defaultType, uploadType, readbackType, gpuUploadType;
};

TEST(VulkanMemoryTypes, ChoiceOnSyntheticDevices) {
    const Expectation devices[] = {
        // Discrete: VRAM, system memory write-combined and cached, and a 256 MiB BAR window.
        {"discrete",
         table({{DL, 0}, {HV | HC, 1}, {HV | HC | CA, 1}, {DL | HV | HC, 2}},
               {8ull << 30, 16ull << 30, 256ull << 20}),
         0, 1, 2, 3},
        // Resizable BAR: the whole of VRAM is host-visible, upload still prefers system memory.
        {"resizable BAR",
         table({{DL, 0}, {DL | HV | HC, 0}, {HV | HC, 1}, {HV | HC | CA, 1}}, {8ull << 30, 16ull << 30}), 0,
         2, 3, 1},
        // Unified memory: everything is device-local.
        {"unified", table({{DL, 0}, {DL | HV | HC, 0}, {DL | HV | HC | CA, 0}}, {16ull << 30}), 0, 1, 2, 1},
        // A CPU device with one memory type, like lavapipe.
        {"single type", table({{DL | HV | HC | CA, 0}}, {16ull << 30}), 0, 0, 0, 0},
        // No device-local host-visible memory: GPU upload has nothing to offer.
        {"no BAR", table({{DL, 0}, {HV | HC, 1}}, {8ull << 30, 16ull << 30}), 0, 1, 1, -1},
    };
    for (const Expectation& device : devices) {
        const std::pair<RenderHeapType, int> choices[] = {{RenderHeapType::DEFAULT, device.defaultType},
                                                          {RenderHeapType::UPLOAD, device.uploadType},
                                                          {RenderHeapType::READBACK, device.readbackType},
                                                          {RenderHeapType::GPU_UPLOAD, device.gpuUploadType}};
        for (const auto& [heap, expected] : choices) {
            EXPECT_EQ(chooseMemoryType(device.properties, ~0u, memoryRequestFor(heap)), expected)
                << device.device << ", heap type " << uint32_t(heap);
        }
    }
}

TEST(VulkanMemoryTypes, ResourceTypeBitsAndHostVisibleRequirement) {
    const VkPhysicalDeviceMemoryProperties discrete =
        table({{DL, 0}, {HV | HC, 1}, {HV | HC | CA, 1}}, {8ull << 30, 16ull << 30});
    // A resource that only allows the cached type still gets it for uploads.
    EXPECT_EQ(chooseMemoryType(discrete, 0b100, memoryRequestFor(RenderHeapType::UPLOAD)), 2);
    // A resource that only allows device-local memory cannot be read back: no silent fallback.
    EXPECT_EQ(chooseMemoryType(discrete, 0b001, memoryRequestFor(RenderHeapType::READBACK)), -1);
    EXPECT_EQ(chooseMemoryType(discrete, 0b001, memoryRequestFor(RenderHeapType::UPLOAD)), -1);
    // Default memory falls back to host memory when that is all the resource allows.
    EXPECT_EQ(chooseMemoryType(discrete, 0b010, memoryRequestFor(RenderHeapType::DEFAULT)), 1);
    EXPECT_EQ(chooseMemoryType(discrete, 0, memoryRequestFor(RenderHeapType::DEFAULT)), -1);
    // Upload and readback always need host-visible, coherent memory.
    for (RenderHeapType heap : {RenderHeapType::UPLOAD, RenderHeapType::READBACK}) {
        const MemoryRequest request = memoryRequestFor(heap);
        EXPECT_EQ(request.required & (HV | HC), HV | HC);
    }
}

} // namespace
} // namespace quarn::vulkan
