// What the workload thread does with one workload: settles the output scaling from the shared
// settings (dropping every render target and cached framebuffer after a swap-chain resize or when
// the user asks to discard framebuffers) and records the workload's display frame: each framebuffer
// pair's colour image gets its render target at the output scale, and the pair's fills are cleared
// into it. The pair's other draws need the framebuffer renderer and are not drawn yet.
//
// Workload thread only. Locks: the SharedResources configuration mutex for the settings, released
// while the thread waits for the present thread to show the frames it reported ready; then the
// framebuffer mutex around the targets.
#pragma once

#include "lumarc/frame/framebuffer_commands.hpp"
#include "lumarc/frame/output_scaling.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/frame/workload_queue.hpp"

#include <memory>

namespace Lumarc {

struct SharedResources;

class RenderWorker;

class WorkloadPass : public WorkloadQueue::Processor {
public:
    struct Setup {
        quarn::RenderDevice* device = nullptr;
        WorkloadQueue* queue = nullptr;
        SharedResources* sharedResources = nullptr;
        RenderWorker* worker = nullptr;
        RenderPipelineChooser* pipelines = nullptr;
    };

    explicit WorkloadPass(const Setup& setup);

    void processWorkload(uint32_t slot, Workload& workload) override;
    // Settles the output scaling for a frame of that VI size and publishes the scale and the target
    // refresh rate.
    void updateOutputScaling(uint32_t viWidth, uint32_t viHeight);

    const OutputScaling& outputScaling() const { return scaling; }
    RenderFramebufferCache& framebufferCache() { return cache; }

private:
    // Records the pair's fills as clears of its colour target on the worker's open list; under the
    // framebuffer mutex.
    void drawPairFills(const Workload& workload, uint32_t pairIndex);

    Setup setup;
    std::vector<RenderCommand> commands;
    std::vector<RenderIndices> renderIndices;
    std::vector<uint32_t> indexList;
    OutputScaling scaling;
    RenderFramebufferCache cache;
};

} // namespace Lumarc
