// A device that forwards every call to a real one; tests override the calls they want to refuse or
// watch.
#pragma once

#include <quarn/render_interface.hpp>

namespace quarn::testing {

// Keeps no state besides the reference, so the objects it returns are the real device's own, not
// wrappers. An override can call the base version to pass a call on. If RenderDevice gains a pure
// virtual method, this type turns abstract until a forward for it is added here.
struct ForwardingDevice : RenderDevice {
    // In the initialiser the inner name is the parameter and the outer one the member.
    explicit ForwardingDevice(RenderDevice& real) : real(real) {}
    // Whatever the real device returns reaches the caller unchanged, null included. A test that
    // refuses a creation can return nullptr without touching the real device.
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& d) override {
        return real.createDescriptorSet(d);
    }
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                               RenderShaderFormat format) override {
        return real.createShader(data, size, entry, format);
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& d) override {
        return real.createSampler(d);
    }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& d) override {
        return real.createComputePipeline(d);
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& d) override {
        return real.createGraphicsPipeline(d);
    }
    // previous is passed on as it came. A test that hands out its own pipeline wrappers has to
    // unwrap them in an override before forwarding.
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& d,
                                                             const RenderPipeline* previous) override {
        return real.createRaytracingPipeline(d, previous);
    }
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return real.createCommandQueue(type);
    }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& d) override {
        return real.createBuffer(d);
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& d) override {
        return real.createTexture(d);
    }
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& d) override {
        return real.createAccelerationStructure(d);
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& d) override { return real.createPool(d); }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& d) override {
        return real.createPipelineLayout(d);
    }
    std::unique_ptr<RenderCommandFence> createCommandFence() override { return real.createCommandFence(); }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override {
        return real.createCommandSemaphore();
    }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& d) override {
        return real.createFramebuffer(d);
    }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t count) override {
        return real.createQueryPool(count);
    }
    // info is a mutable reference, so whatever the real device writes lands directly in the
    // caller's object. An override that wants to inspect the result must forward first and look
    // afterwards.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                                   uint32_t count, bool fastBuild, bool fastTrace) override {
        real.setBottomLevelASBuildInfo(info, meshes, count, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                                uint32_t count, bool fastBuild, bool fastTrace) override {
        real.setTopLevelASBuildInfo(info, instances, count, fastBuild, fastTrace);
    }
    // The pipeline and the sets array are forwarded untouched too, so wrapped objects need the
    // same unwrapping as in createRaytracingPipeline.
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& info,
                                   const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                   RenderDescriptorSet** sets, uint32_t count) override {
        real.setShaderBindingTableInfo(info, groups, pipeline, sets, count);
    }
    // Hands out the real device's reference, not a copy. An override that reports other
    // capabilities must return an object that outlives the call, such as a member of the subclass,
    // not a local.
    const RenderDeviceCapabilities& getCapabilities() const override { return real.getCapabilities(); }
    const RenderDeviceDescription& getDescription() const override { return real.getDescription(); }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override {
        return real.getSampleCountsSupported(format);
    }

    // Not owned: the real device must outlive this object.
    RenderDevice& real;
};

} // namespace quarn::testing
