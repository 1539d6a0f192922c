/*
 * Gives a Vulkan test its interface, device, queue, command list and fence, and fails it for
 * validation messages left over at the end. SetUp chooses the driver through environment variables
 * and has to run before createDevice, which makes the Vulkan interface. Messages arrive through
 * onMessage and gather in one vector behind a mutex; TearDown reads it once the fixture's own
 * objects are gone. The make and upload helpers report a null result as a non-fatal failure and
 * still return it.
 */
#include "vulkan_gpu_fixture.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace quarn::testing {

// The fixture comes back through user, which createDevice set to this. The lock is needed because
// the callback runs on whichever thread made the Vulkan call being checked.
void VulkanGpuTest::onMessage(void* user, uint32_t, const char* message) {
    auto* test = static_cast<VulkanGpuTest*>(user);
    std::lock_guard lock(test->messagesMutex);
    test->messages.emplace_back(message);
}

void VulkanGpuTest::SetUp() {
    // Only lavapipe, whatever else the machine has.
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::filesystem::exists(lavapipe)) {
        setenv("VK_ICD_FILENAMES", lavapipe, 1);
        setenv("VK_DRIVER_FILES", lavapipe, 1);
    }
}

// A failed ASSERT returns from here only, but it counts as fatal, so a test whose SetUp called
// this does not run its body.
void VulkanGpuTest::createDevice() {
    VulkanDebugOptions options;
    options.validation = true;
    options.synchronizationValidation = true;
    options.validationRequired = true;
    options.messageCallback = onMessage;
    options.messageCallbackUser = this;
    renderInterface = createVulkanInterface(options);
    ASSERT_NE(renderInterface, nullptr);
    ASSERT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    device = renderInterface->createDevice();
    ASSERT_NE(device, nullptr);
    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    ASSERT_NE(queue, nullptr);
    list = queue->createCommandList();
    ASSERT_NE(list, nullptr);
    fence = device->createCommandFence();
    ASSERT_NE(fence, nullptr);
}

void VulkanGpuTest::TearDown() {
    // Objects go in reverse order of creation, and the messages are read last so that those raised
    // by the destruction count too.
    fence.reset();
    list.reset();
    queue.reset();
    device.reset();
    renderInterface.reset();
    for (const std::string& message : validationMessages()) {
        ADD_FAILURE() << "Validation: " << message;
    }
}

std::vector<std::string> VulkanGpuTest::validationMessages() {
    std::lock_guard lock(messagesMutex);
    return messages;
}

std::vector<std::string> VulkanGpuTest::takeValidationMessages() {
    std::lock_guard lock(messagesMutex);
    // Leaves an empty list behind, so TearDown does not fail the test for messages already taken.
    return std::exchange(messages, {});
}

std::unique_ptr<RenderBuffer> VulkanGpuTest::makeBuffer(uint64_t size, RenderHeapType heapType,
                                                        RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heapType;
    desc.flags = flags;
    auto buffer = device->createBuffer(desc);
    EXPECT_NE(buffer, nullptr);
    return buffer;
}

std::unique_ptr<RenderBuffer> VulkanGpuTest::uploadBuffer(const void* data, uint64_t size,
                                                          RenderBufferFlags flags) {
    auto buffer = makeBuffer(size, RenderHeapType::UPLOAD, flags);
    if (buffer != nullptr) {
        void* mapped = buffer->map();
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            memcpy(mapped, data, size);
            buffer->unmap();
        }
    }
    return buffer;
}

std::unique_ptr<RenderShader> VulkanGpuTest::makeShader(const unsigned char* bytes, unsigned long size) {
    auto shader = device->createShader(bytes, size, "main", RenderShaderFormat::SPIRV);
    EXPECT_NE(shader, nullptr);
    return shader;
}

void VulkanGpuTest::submitAndWait() {
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

} // namespace quarn::testing
