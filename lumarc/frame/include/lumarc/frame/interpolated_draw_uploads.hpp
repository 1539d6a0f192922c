// The GPU side of frame interpolation: the vertex deltas that pairing wrote, and each display
// frame's blended draw data (lumarc/interpolation/interpolated_draw_data.hpp), copied into the
// workloads' draw buffers by four uploaders, one per kind, whose copies run on their own threads
// while the workload thread goes on.
//
// Workload thread only. The blended arrays must not change until the uploaders that took them were
// waited for (the framebuffer renderer waits before the list is executed).
#pragma once

#include "lumarc/buffer_uploader.hpp"
#include "lumarc/frame/workload_buffers.hpp"
#include "lumarc/interpolation/interpolated_draw_data.hpp"

#include <array>
#include <memory>
#include <vector>

namespace Lumarc {

// The draw buffers of each ring slot.
using WorkloadBufferSlots = std::array<WorkloadBuffers*, 4>;

// The uploads of the position and texture-coordinate deltas of every workload pairing wrote them in.
std::vector<BufferUpload> deltaUploads(const FrameTransformSet& set, const WorkloadSlots& slots,
                                       const WorkloadBufferSlots& buffers);

// The uploads of one kind of blended draw data, for the workloads of the context's frame: the
// blended copies of a blended workload, the plain arrays (world matrices) or nothing (tiles,
// LookAts) otherwise.
std::vector<BufferUpload> tileUploads(const DrawDataContext& context, const WorkloadBufferSlots& buffers);
std::vector<BufferUpload> lookAtUploads(const DrawDataContext& context, const WorkloadBufferSlots& buffers);
std::vector<BufferUpload> worldTransformUploads(const DrawDataContext& context,
                                                const WorkloadBufferSlots& buffers);
std::vector<BufferUpload> viewProjectionUploads(const DrawDataContext& context,
                                                const WorkloadBufferSlots& buffers);

class InterpolatedDrawData {
public:
    // Which kinds a display frame blends (the other kinds keep what the front uploaded).
    struct Kinds {
        bool viewProjections = false;
        bool worldTransforms = false;
        bool tiles = false;
        bool lookAts = false;
    };

    // Makes the four uploaders, replacing any made before.
    void setup(quarn::RenderDevice* device);
    // The view-projections are rebuilt unless nothing can change them (no widening, no previous
    // frame, no free camera); world matrices with a previous frame; tiles and LookAts when pairing
    // moved some.
    static Kinds kindsFor(float aspectScale, bool previousPrepared, bool freeCamera,
                          const InterpolationFlags& flags);
    // Builds each chosen kind, then submits its uploads; appends the uploaders that took work, in the
    // order view-projections, world matrices, tiles, LookAts.
    void prepare(RenderWorker& worker, const DrawDataContext& context, const WorkloadBufferSlots& buffers,
                 const Kinds& kinds, std::vector<BufferUploader*>& waitFor);

private:
    std::unique_ptr<BufferUploader> viewProjections;
    std::unique_ptr<BufferUploader> worldTransforms;
    std::unique_ptr<BufferUploader> tiles;
    std::unique_ptr<BufferUploader> lookAts;
};

} // namespace Lumarc
