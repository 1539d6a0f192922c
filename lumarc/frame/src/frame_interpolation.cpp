/*
 * Prepares the draw data of display frames that lie between two workloads. prepare builds the
 * workload's transform set, readies its interpolation from the previous set and submits the delta
 * uploads; blend then fills the draw data for one pair of weights, using the flags prepare
 * returned. Two sets take turns, so the one built last stays intact while the other is rebuilt.
 */
#include "lumarc/frame/frame_interpolation.hpp"

namespace Lumarc {

FrameInterpolation::FrameInterpolation(const Setup& setup) : setup(setup) {
    drawData.setup(setup.device);
}

WorkloadSlots FrameInterpolation::slots() const {
    WorkloadSlots result;
    for (uint32_t i = 0; i < result.size(); i++) {
        result[i] = &setup.queue->slot(i);
    }
    return result;
}

WorkloadBufferSlots FrameInterpolation::bufferSlots() const {
    WorkloadBufferSlots result;
    for (uint32_t i = 0; i < result.size(); i++) {
        result[i] = &setup.queue->buffers(i);
    }
    return result;
}

void FrameInterpolation::buildFor(const Workload& workload) {
    // Ring slots are reused, so the address alone can't tell two workloads apart; the id must
    // match too.
    if (builtWorkload == &workload && builtWorkloadId == workload.workloadId) {
        return;
    }
    const WorkloadSlots ring = slots();
    uint32_t slot = 0;
    while (slot + 1 < ring.size() && ring[slot] != &workload) {
        slot++;
    }
    const std::vector<uint32_t>& shown = sets[currentIndex].workloads();
    // A paused workload shown again from the same slot is rebuilt in place; switching sets here
    // would overwrite the frame before it.
    if (workload.paused == 0 || (!shown.empty() && shown.front() != slot)) {
        currentIndex = 1 - currentIndex;
    }
    sets[currentIndex].build(ring, &slot, 1);
    builtWorkload = &workload;
    builtWorkloadId = workload.workloadId;
}

InterpolationFlags FrameInterpolation::prepare(Workload& workload) {
    buildFor(workload);
    const WorkloadSlots ring = slots();
    InterpolationFlags flags;
    sets[currentIndex].prepareInterpolation(ring, previousSet(), flags);
    const std::vector<BufferUpload> uploads = deltaUploads(sets[currentIndex], ring, bufferSlots());
    if (!uploads.empty()) {
        setup.deltaUploader->submit(*setup.worker, uploads);
        flags.deltasUploaded = true;
    }
    return flags;
}

void FrameInterpolation::blend(Workload& workload, float weight, float previousWeight,
                               const InterpolationFlags& flags, std::vector<BufferUploader*>& uploaders) {
    // Returns at once when prepare has already built this workload, so the sets don't switch
    // between its display frames.
    buildFor(workload);
    const WorkloadSlots ring = slots();
    const FrameTransformSet& previous = previousSet();
    DrawDataContext context;
    context.slots = &ring;
    context.transformSet = &sets[currentIndex];
    context.previousSet = previous.prepared() ? &previous : nullptr;
    context.weight = weight;
    context.previousWeight = previousWeight;
    context.aspectScale = outputScaling != nullptr ? outputScaling->aspectFactor : 1.0f;
    if (flags.deltasUploaded) {
        uploaders.push_back(setup.deltaUploader);
    }
    const InterpolatedDrawData::Kinds kinds = InterpolatedDrawData::kindsFor(
        context.aspectScale, previous.prepared(), sets[currentIndex].freeCameraEnabled(ring), flags);
    drawData.prepare(*setup.worker, context, bufferSlots(), kinds, uploaders);
}

} // namespace Lumarc
