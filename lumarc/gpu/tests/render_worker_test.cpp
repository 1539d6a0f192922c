// Render workers on lavapipe under the validation layers.
#include "forwarding_device.hpp"
#include "lumarc/render_worker.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>

namespace Lumarc {
namespace {

using quarn::RenderCommandListType;

// Creates a fresh device for each test; the tests make their own workers from it.
class RenderWorkerTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
};

// Opens and closes a scope without recording anything, on both a direct and a copy queue. The
// scope's destructor must still close the list, submit it and return from its wait.
TEST_F(RenderWorkerTest, AnEmptyScopeStillSubmitsAndWaits) {
    for (auto type : {RenderCommandListType::DIRECT, RenderCommandListType::COPY}) {
        RenderWorker worker(device.get(), "Texture Copy", type);
        ASSERT_TRUE(worker.valid());
        EXPECT_EQ(worker.name, "Texture Copy");
        EXPECT_EQ(worker.device, device.get());
        { RenderWorkerExecution execution(&worker); }
    }
}

// Sends 16 bytes from an upload buffer through a GPU buffer to a read-back buffer, one copy in
// each scope. The pointers taken first show that the worker keeps its list and fence between
// scopes.
TEST_F(RenderWorkerTest, ConsecutiveScopesReuseTheListAndFence) {
    RenderWorker worker(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.valid());
    const quarn::RenderCommandList* list = worker.commandList.get();
    const quarn::RenderCommandFence* fence = worker.commandFence.get();
    auto source = uploadBuffer("0123456789abcdef", 16, 0);
    auto middle = makeBuffer(16, quarn::RenderHeapType::DEFAULT);
    auto readback = makeBuffer(16, quarn::RenderHeapType::READBACK);
    {
        RenderWorkerExecution execution(&worker);
        // The source is read and the middle buffer written by the copy, so each gets its access
        // before the copy is recorded.
        quarn::RenderBufferBarrier toWrite[] = {{source.get(), quarn::RenderBufferAccess::READ},
                                                {middle.get(), quarn::RenderBufferAccess::WRITE}};
        worker.commandList->barriers(quarn::RenderBarrierStage::COPY, toWrite, 2, nullptr, 0);
        worker.commandList->copyBuffer(middle.get(), source.get());
    }
    {
        // The second scope sees the first one's result: it began only after the fence was reached.
        RenderWorkerExecution execution(&worker);
        // The middle buffer was last written, so it has to change to read access before it can
        // serve as a source.
        quarn::RenderBufferBarrier toRead[] = {{middle.get(), quarn::RenderBufferAccess::READ},
                                               {readback.get(), quarn::RenderBufferAccess::WRITE}};
        worker.commandList->barriers(quarn::RenderBarrierStage::COPY, toRead, 2, nullptr, 0);
        worker.commandList->copyBuffer(readback.get(), middle.get());
    }
    EXPECT_EQ(worker.commandList.get(), list);
    EXPECT_EQ(worker.commandFence.get(), fence);
    // The scope above has ended and so has its wait, which means the copy is complete when the
    // buffer is mapped.
    const void* bytes = readback->map();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "0123456789abcdef", 16), 0);
    readback->unmap();
}

// The real device, except that queues or fences can be refused.
struct RefusingDevice : quarn::testing::ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;
    // Takes the place of the real call only while the flag is set, so one device object can go
    // from refusing to working within a test.
    std::unique_ptr<quarn::RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return refuseQueues ? nullptr : real.createCommandQueue(type);
    }
    std::unique_ptr<quarn::RenderCommandFence> createCommandFence() override {
        return refuseFences ? nullptr : real.createCommandFence();
    }

    bool refuseQueues = false;
    bool refuseFences = false;
};

// Refuses first the queue, then the fence, then nothing, and makes a new worker each time. The
// inner blocks destroy the incomplete workers, so this also runs the destructor with null members.
TEST_F(RenderWorkerTest, AWorkerWithoutItsQueueOrFenceSaysSo) {
    RefusingDevice refusing(*device);
    refusing.refuseQueues = true;
    {
        RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
        EXPECT_FALSE(worker.valid());
        // The list is made by the queue, so a refused queue leaves it null too.
        EXPECT_EQ(worker.commandList, nullptr);
    }
    refusing.refuseQueues = false;
    refusing.refuseFences = true;
    {
        RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
        EXPECT_FALSE(worker.valid());
        // A refused fence does not stop the queue and list from being made, yet the worker is
        // still invalid because all three are required.
        EXPECT_NE(worker.commandList, nullptr);
    }
    refusing.refuseFences = false;
    RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
    EXPECT_TRUE(worker.valid());
}

// Each wait returns only once the list submitted last has run: the read-back buffer holds its copy.
TEST_F(RenderWorkerTest, ExecuteAndWaitByHand) {
    RenderWorker worker(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.valid());
    auto readback = makeBuffer(4, quarn::RenderHeapType::READBACK);
    // Each round copies a different number, so a value left over from the round before would be
    // noticed.
    for (uint32_t round = 1; round <= 3; round++) {
        // The source lives for one round only; the wait below has to finish before it is destroyed
        // at the end of the body.
        auto source = uploadBuffer(&round, sizeof(round), 0);
        worker.commandList->begin();
        quarn::RenderBufferBarrier toCopy[] = {{source.get(), quarn::RenderBufferAccess::READ},
                                               {readback.get(), quarn::RenderBufferAccess::WRITE}};
        worker.commandList->barriers(quarn::RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        worker.commandList->copyBuffer(readback.get(), source.get());
        // The list must be closed before execute, a step the scope class otherwise takes care of.
        worker.commandList->end();
        worker.execute();
        worker.wait();
        const void* bytes = readback->map();
        ASSERT_NE(bytes, nullptr);
        uint32_t copied = 0;
        std::memcpy(&copied, bytes, sizeof(copied));
        readback->unmap();
        EXPECT_EQ(copied, round);
    }
}

} // namespace
} // namespace Lumarc
