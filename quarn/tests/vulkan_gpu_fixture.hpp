// A device on lavapipe with the Khronos validation layer (synchronisation validation included) for each
// test; any message of warning or error severity fails the test.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan.hpp>
#include <string>
#include <vector>

namespace quarn::testing {

class VulkanGpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the interface and device; the swap-chain tests bring SDL's video up first.
    void createDevice();
    std::unique_ptr<RenderBuffer> makeBuffer(uint64_t size, RenderHeapType heapType,
                                             RenderBufferFlags flags = 0);
    // An upload-heap buffer holding a copy of the bytes.
    std::unique_ptr<RenderBuffer> uploadBuffer(const void* data, uint64_t size, RenderBufferFlags flags);
    std::unique_ptr<RenderShader> makeShader(const unsigned char* bytes, unsigned long size);
    // Ends the list, submits it alone and waits for it.
    void submitAndWait();
    std::vector<std::string> validationMessages();
    // Returns the messages so far and forgets them (for tests that provoke one on purpose).
    std::vector<std::string> takeValidationMessages();

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;

private:
    static void onMessage(void* user, uint32_t severity, const char* message);
    std::mutex messagesMutex;
    std::vector<std::string> messages;
};

} // namespace quarn::testing
