// Render workers on lavapipe under the validation layers.
#include "lumarc/render_worker.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>

namespace Lumarc {
namespace {

using quarn::RenderCommandListType;

class RenderWorkerTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }
};

TEST_F(RenderWorkerTest, AnEmptyScopeStillSubmitsAndWaits) {
    for (auto type : {RenderCommandListType::DIRECT, RenderCommandListType::COPY}) {
        RenderWorker worker(device.get(), "Texture Copy", type);
        ASSERT_TRUE(worker.valid());
        EXPECT_EQ(worker.name, "Texture Copy");
        EXPECT_EQ(worker.device, device.get());
        { RenderWorkerExecution execution(&worker); }
    }
}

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
        quarn::RenderBufferBarrier toWrite[] = {{source.get(), quarn::RenderBufferAccess::READ},
                                                {middle.get(), quarn::RenderBufferAccess::WRITE}};
        worker.commandList->barriers(quarn::RenderBarrierStage::COPY, toWrite, 2, nullptr, 0);
        worker.commandList->copyBuffer(middle.get(), source.get());
    }
    {
        // The second scope sees the first one's result: it began only after the fence was reached.
        RenderWorkerExecution execution(&worker);
        quarn::RenderBufferBarrier toRead[] = {{middle.get(), quarn::RenderBufferAccess::READ},
                                               {readback.get(), quarn::RenderBufferAccess::WRITE}};
        worker.commandList->barriers(quarn::RenderBarrierStage::COPY, toRead, 2, nullptr, 0);
        worker.commandList->copyBuffer(readback.get(), middle.get());
    }
    EXPECT_EQ(worker.commandList.get(), list);
    EXPECT_EQ(worker.commandFence.get(), fence);
    const void* bytes = readback->map();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "0123456789abcdef", 16), 0);
    readback->unmap();
}

// The real device, except that queues or fences can be refused.
struct RefusingDevice : quarn::RenderDevice {
    explicit RefusingDevice(quarn::RenderDevice& real) : real(real) {}
    std::unique_ptr<quarn::RenderDescriptorSet>
    createDescriptorSet(const quarn::RenderDescriptorSetDesc& d) override {
        return real.createDescriptorSet(d);
    }
    std::unique_ptr<quarn::RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                                      quarn::RenderShaderFormat format) override {
        return real.createShader(data, size, entry, format);
    }
    std::unique_ptr<quarn::RenderSampler> createSampler(const quarn::RenderSamplerDesc& d) override {
        return real.createSampler(d);
    }
    std::unique_ptr<quarn::RenderPipeline>
    createComputePipeline(const quarn::RenderComputePipelineDesc& d) override {
        return real.createComputePipeline(d);
    }
    std::unique_ptr<quarn::RenderPipeline>
    createGraphicsPipeline(const quarn::RenderGraphicsPipelineDesc& d) override {
        return real.createGraphicsPipeline(d);
    }
    std::unique_ptr<quarn::RenderPipeline>
    createRaytracingPipeline(const quarn::RenderRaytracingPipelineDesc& d,
                             const quarn::RenderPipeline* previous) override {
        return real.createRaytracingPipeline(d, previous);
    }
    std::unique_ptr<quarn::RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return refuseQueues ? nullptr : real.createCommandQueue(type);
    }
    std::unique_ptr<quarn::RenderBuffer> createBuffer(const quarn::RenderBufferDesc& d) override {
        return real.createBuffer(d);
    }
    std::unique_ptr<quarn::RenderTexture> createTexture(const quarn::RenderTextureDesc& d) override {
        return real.createTexture(d);
    }
    std::unique_ptr<quarn::RenderAccelerationStructure>
    createAccelerationStructure(const quarn::RenderAccelerationStructureDesc& d) override {
        return real.createAccelerationStructure(d);
    }
    std::unique_ptr<quarn::RenderPool> createPool(const quarn::RenderPoolDesc& d) override {
        return real.createPool(d);
    }
    std::unique_ptr<quarn::RenderPipelineLayout>
    createPipelineLayout(const quarn::RenderPipelineLayoutDesc& d) override {
        return real.createPipelineLayout(d);
    }
    std::unique_ptr<quarn::RenderCommandFence> createCommandFence() override {
        return refuseFences ? nullptr : real.createCommandFence();
    }
    std::unique_ptr<quarn::RenderCommandSemaphore> createCommandSemaphore() override {
        return real.createCommandSemaphore();
    }
    std::unique_ptr<quarn::RenderFramebuffer>
    createFramebuffer(const quarn::RenderFramebufferDesc& d) override {
        return real.createFramebuffer(d);
    }
    std::unique_ptr<quarn::RenderQueryPool> createQueryPool(uint32_t count) override {
        return real.createQueryPool(count);
    }
    void setBottomLevelASBuildInfo(quarn::RenderBottomLevelASBuildInfo& info,
                                   const quarn::RenderBottomLevelASMesh* meshes, uint32_t count,
                                   bool fastBuild, bool fastTrace) override {
        real.setBottomLevelASBuildInfo(info, meshes, count, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(quarn::RenderTopLevelASBuildInfo& info,
                                const quarn::RenderTopLevelASInstance* instances, uint32_t count,
                                bool fastBuild, bool fastTrace) override {
        real.setTopLevelASBuildInfo(info, instances, count, fastBuild, fastTrace);
    }
    void setShaderBindingTableInfo(quarn::RenderShaderBindingTableInfo& info,
                                   const quarn::RenderShaderBindingGroups& groups,
                                   const quarn::RenderPipeline* pipeline, quarn::RenderDescriptorSet** sets,
                                   uint32_t count) override {
        real.setShaderBindingTableInfo(info, groups, pipeline, sets, count);
    }
    const quarn::RenderDeviceCapabilities& getCapabilities() const override { return real.getCapabilities(); }
    const quarn::RenderDeviceDescription& getDescription() const override { return real.getDescription(); }
    quarn::RenderSampleCounts getSampleCountsSupported(quarn::RenderFormat format) const override {
        return real.getSampleCountsSupported(format);
    }

    quarn::RenderDevice& real;
    bool refuseQueues = false;
    bool refuseFences = false;
};

TEST_F(RenderWorkerTest, AWorkerWithoutItsQueueOrFenceSaysSo) {
    RefusingDevice refusing(*device);
    refusing.refuseQueues = true;
    {
        RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
        EXPECT_FALSE(worker.valid());
        EXPECT_EQ(worker.commandList, nullptr);
    }
    refusing.refuseQueues = false;
    refusing.refuseFences = true;
    {
        RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
        EXPECT_FALSE(worker.valid());
        EXPECT_NE(worker.commandList, nullptr);
    }
    refusing.refuseFences = false;
    RenderWorker worker(&refusing, "Texture Direct", RenderCommandListType::DIRECT);
    EXPECT_TRUE(worker.valid());
}

TEST_F(RenderWorkerTest, ExecuteAndWaitByHand) {
    RenderWorker worker(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    for (int i = 0; i < 3; i++) {
        worker.commandList->begin();
        worker.commandList->end();
        worker.execute();
        worker.wait();
    }
}

} // namespace
} // namespace Lumarc
