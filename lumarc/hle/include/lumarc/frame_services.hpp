// What the display-list state's frame steps (full synchronisation and the screen update) need of the
// layers above it: the workload and present rings, the shader cache, the texture cache, and the GPU
// work of rendering framebuffer pairs straight back into guest memory. The state runs on the Gfx
// Thread without a device; the application implements this on its real objects, tests on recorders.
//
// Every call comes from the Gfx Thread. The texture cache's upload queue reaches the state on its own
// (State::textureUploadQueue); only eviction and the render-to-RAM lock go through here.
#pragma once

#include "lumarc/draw_call.hpp"
#include "lumarc/frame_records.hpp"

#include <cstdint>
#include <vector>

namespace Lumarc {

class FramebufferManager;
struct Framebuffer;

class FrameServices {
public:
    virtual ~FrameServices() = default;

    // The workload ring: the slots, the one the front writes, the one it committed last.
    virtual Workload& workloadSlot(uint32_t index) = 0;
    virtual uint32_t workloadWriteIndex() = 0;
    virtual uint32_t workloadPreviousWriteIndex() = 0;
    // Hands the write slot to the workload thread; blocks while every other slot is pending.
    virtual void commitWorkload() = 0;
    virtual void repeatPreviousWorkload() = 0;
    virtual void waitForWorkloadId(uint64_t id) = 0;
    virtual void waitUntilWorkloadQueueIdle() = 0;

    // The present ring, likewise.
    virtual Present& presentSlot(uint32_t index) = 0;
    virtual uint32_t presentWriteIndex() = 0;
    virtual uint32_t presentPreviousWriteIndex() = 0;
    virtual void commitPresent() = 0;
    virtual void repeatPreviousPresent() = 0;
    virtual void waitForPresentId(uint64_t id) = 0;
    virtual void waitUntilPresentQueueIdle() = 0;
    // The present side's developer toggle: while it is set, nothing is presented early.
    virtual bool developerPause() = 0;
    // Developer mode: one frame of the inspector's "Game editor" window (nothing while it is closed),
    // over the workload slot the state noted last.
    virtual void drawGameEditor() = 0;

    // Queues the description's specialised shader for compilation (once per description).
    virtual void submitShader(const RenderParams& description) = 0;
    // Returns once the ubershader's pipelines exist.
    virtual void waitForUbershaderPipelines() = 0;

    // Drops the textures not used since well before the submission frame; true when any went.
    virtual bool evictTextures(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) = 0;

    // Render to RAM, the state's own rendering of a workload's pairs, written back to guest memory
    // before the DP interrupt: begin once per workload (its draw data on the GPU), then renderPairs
    // for consecutive ranges: pairs [first, last) are drawn at the game's resolution once the
    // texture uploads queued so far are done, and their colour and depth images are written into
    // guest memory.
    virtual void beginRenderToRAM(Workload& workload) = 0;
    virtual void renderPairs(Workload& workload, uint32_t first, uint32_t last) = 0;

    // The RAM check before a list found framebuffers the CPU changed in guest memory: in one
    // recording of the render worker their rows go into the storage of the workload being built
    // (FramebufferManager::uploadRAM with reloads checked), each named by a WriteChanges appended to
    // `operations`, or, once the CPU changed a quarter of what was drawn, its address appended to
    // `discards`.
    virtual void uploadChangedFramebuffers(FramebufferManager& framebuffers,
                                           const std::vector<Framebuffer*>& changed, const uint8_t* rdram,
                                           std::vector<FramebufferOperation>& operations,
                                           std::vector<uint32_t>& discards) = 0;

    // The screen update found the displayed framebuffer changed by the CPU in guest memory: its rows
    // go into the present queue's storage, named by a WriteChanges appended to `operations` (none
    // when nothing could be uploaded).
    virtual void uploadDisplayedFramebuffer(FramebufferManager& framebuffers, Framebuffer& framebuffer,
                                            const uint8_t* rdram,
                                            std::vector<FramebufferOperation>& operations) = 0;
};

} // namespace Lumarc
