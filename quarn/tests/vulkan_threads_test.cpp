// The backend used from several threads at once: under the validation layer's thread-safety checks in
// the normal build, and under ThreadSanitizer in the sanitizer build.
#include "vulkan_gpu_fixture.hpp"

#include <atomic>
#include <thread>

namespace quarn::testing {
namespace {

class VulkanThreadsTest : public VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
};

// Several threads, each with its own command queue and list, create buffers and submit copies at once.
// The command queues share the device's API queues, so the validation layer's thread-safety checks see
// any submission that is not serialised.
TEST_F(VulkanThreadsTest, ThreadsCreateAndSubmitConcurrently) {
    constexpr int threadCount = 4;
    constexpr int rounds = 25;
    std::vector<std::thread> threads;
    std::vector<int> failures(threadCount, 0);
    for (int t = 0; t < threadCount; t++) {
        threads.emplace_back([&, t] {
            auto threadQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
            auto threadList = threadQueue->createCommandList();
            auto threadFence = device->createCommandFence();
            for (int round = 0; round < rounds; round++) {
                RenderBufferDesc desc;
                desc.size = 4096;
                desc.heapType = RenderHeapType::UPLOAD;
                auto source = device->createBuffer(desc);
                desc.heapType = RenderHeapType::READBACK;
                auto destination = device->createBuffer(desc);
                auto* words = static_cast<uint32_t*>(source->map());
                for (uint32_t i = 0; i < 1024; i++) {
                    words[i] = uint32_t(t * 100000 + round * 1000) + i;
                }
                source->unmap();
                threadList->begin();
                const RenderBufferBarrier barriers[] = {{source.get(), RenderBufferAccess::READ},
                                                        {destination.get(), RenderBufferAccess::WRITE}};
                threadList->barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
                threadList->copyBuffer(destination.get(), source.get());
                threadList->end();
                const RenderCommandList* lists[] = {threadList.get()};
                threadQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, threadFence.get());
                threadQueue->waitForCommandFence(threadFence.get());
                const auto* copied = static_cast<const uint32_t*>(destination->map());
                for (uint32_t i = 0; i < 1024; i++) {
                    failures[t] += copied[i] != uint32_t(t * 100000 + round * 1000) + i;
                }
                destination->unmap();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

// One thread submits with a fence and another waits for it, as the renderer's queue threads do. The two
// threads hand the rounds over through relaxed atomics, which order nothing, so only the fence itself
// may carry the submission's state to the waiting thread; ThreadSanitizer reports any plain access.
TEST_F(VulkanThreadsTest, OneThreadSubmitsAndAnotherWaitsOnTheFence) {
    constexpr int rounds = 50;
    std::atomic<int> submitted = 0;
    std::atomic<int> waited = 0;
    std::thread submitter([&] {
        for (int round = 1; round <= rounds; round++) {
            while (waited.load(std::memory_order_relaxed) != round - 1) {
                std::this_thread::yield();
            }
            list->begin();
            list->end();
            const RenderCommandList* lists[] = {list.get()};
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            submitted.store(round, std::memory_order_relaxed);
        }
    });
    std::thread waiter([&] {
        for (int round = 1; round <= rounds; round++) {
            while (submitted.load(std::memory_order_relaxed) != round) {
                std::this_thread::yield();
            }
            queue->waitForCommandFence(fence.get());
            waited.store(round, std::memory_order_relaxed);
        }
    });
    submitter.join();
    waiter.join();
    EXPECT_EQ(waited.load(), rounds);
}

} // namespace
} // namespace quarn::testing
