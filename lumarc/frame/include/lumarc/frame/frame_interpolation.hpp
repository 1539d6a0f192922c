// Frame interpolation in the workload pass: the two transform sets of the workload queue (the game
// frame being shown and the one before it), chosen and built for each workload, paired when the
// display runs faster than the game, and each display frame's blended draw data built from them
// and uploaded by four uploaders of its own (four "Lumarc Buffer" threads, made with it).
//
// Workload thread only (the pass calls it while it holds the workload).
#pragma once

#include "lumarc/frame/interpolated_draw_uploads.hpp"
#include "lumarc/frame/output_scaling.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/frame/workload_queue.hpp"

#include <vector>

namespace Lumarc {

class FrameInterpolation : public WorkloadPass::Interpolation {
public:
    struct Setup {
        quarn::RenderDevice* device = nullptr;
        WorkloadQueue* queue = nullptr;
        // The workload worker, whose device grows the draw buffers the uploads fill.
        RenderWorker* worker = nullptr;
        // The workload queue's uploader of the vertex deltas pairing writes.
        BufferUploader* deltaUploader = nullptr;
    };

    explicit FrameInterpolation(const Setup& setup);

    // The pass's output scaling, whose aspect factor widens the projections; none: 1.
    void setOutputScaling(const OutputScaling* scaling) { outputScaling = scaling; }

    InterpolationFlags prepare(Workload& workload) override;
    void blend(Workload& workload, float weight, float previousWeight, const InterpolationFlags& flags,
               std::vector<BufferUploader*>& uploaders) override;
    bool previousFramePrepared() const override { return previousSet().prepared(); }

    const FrameTransformSet& currentSet() const { return sets[currentIndex]; }
    const FrameTransformSet& previousSet() const { return sets[1 - currentIndex]; }

private:
    WorkloadSlots slots() const;
    WorkloadBufferSlots bufferSlots() const;
    // Makes the other set current (a paused repeat of the shown workload keeps the sets) and builds
    // it for the workload; once per workload.
    void buildFor(const Workload& workload);

    Setup setup;
    const OutputScaling* outputScaling = nullptr;
    FrameTransformSet sets[2];
    uint32_t currentIndex = 0;
    const Workload* builtWorkload = nullptr;
    uint64_t builtWorkloadId = 0;
    InterpolatedDrawData drawData;
};

} // namespace Lumarc
