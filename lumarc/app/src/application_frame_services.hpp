// The display-list state's frame services on the application's real objects: the workload and
// present queues, the shader cache and its ubershader, the texture cache, and the "Framebuffer
// Graphics" worker, which renders workloads back into guest memory (a workload pass of its own, over
// render targets and framebuffers of its own, at the game's resolution) and uploads the framebuffers
// the CPU changed: for the RAM check into the write slot's storage, for the screen update into the
// present queue's.
#pragma once

#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/frame_services.hpp"
#include "lumarc/shared_resources.hpp"

#include <memory>

namespace Lumarc {

class Application;

class ApplicationFrameServices final : public FrameServices {
public:
    // The application's queues, caches and workers must exist for as long as the services do.
    explicit ApplicationFrameServices(Application& application);
    ~ApplicationFrameServices() override;
    // After the application rebuilt its pipelines for a new sample count: render to RAM's targets
    // go, and its draws take the new pipelines.
    void updateMultisampling();

    Workload& workloadSlot(uint32_t index) override;
    uint32_t workloadWriteIndex() override;
    uint32_t workloadPreviousWriteIndex() override;
    void commitWorkload() override;
    void repeatPreviousWorkload() override;
    void waitForWorkloadId(uint64_t id) override;
    void waitUntilWorkloadQueueIdle() override;

    Present& presentSlot(uint32_t index) override;
    uint32_t presentWriteIndex() override;
    uint32_t presentPreviousWriteIndex() override;
    void commitPresent() override;
    void repeatPreviousPresent() override;
    void waitForPresentId(uint64_t id) override;
    void waitUntilPresentQueueIdle() override;
    bool developerPause() override;
    void drawGameEditor() override;

    void submitShader(const RenderParams& description) override;
    void waitForUbershaderPipelines() override;
    bool evictTextures(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) override;

    void beginRenderToRAM(Workload& workload) override;
    void renderPairs(Workload& workload, uint32_t first, uint32_t last) override;

    void uploadChangedFramebuffers(FramebufferManager& framebuffers, const std::vector<Framebuffer*>& changed,
                                   const uint8_t* rdram, std::vector<FramebufferOperation>& operations,
                                   std::vector<uint32_t>& discards) override;
    void uploadDisplayedFramebuffer(FramebufferManager& framebuffers, Framebuffer& framebuffer,
                                    const uint8_t* rdram,
                                    std::vector<FramebufferOperation>& operations) override;

private:
    Application& app;
    SharedResources toRAMResources;
    std::unique_ptr<WorkloadPass> toRAMPass;
    std::vector<uint32_t> noReloads; // the displayed framebuffer's upload never reloads
};

} // namespace Lumarc
