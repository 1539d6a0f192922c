// The per-display-frame step of frame interpolation: from the pairing of a game frame with the one
// before it (frame_transform_set.hpp), the blended copies of a display frame's draw data at its
// weight: texture-tile coordinates, LookAt directions, world matrices (with the matrices of the
// previous display frame for motion and the inverse-transposes for normals) and the view,
// projection and view-projection matrices, with projections widened for a wider output and the
// inspector's free camera. Uploading them is the GPU side's business.
//
// A workload is blended when a previous set is given and the workload was prepared against a
// previous workload. Every builder rewrites its arrays of every workload of the frame from scratch
// and keeps their capacity. Workload thread only.
#pragma once

#include "lumarc/interpolation/frame_transform_set.hpp"

#include <cstdint>

namespace Lumarc {

struct DrawDataContext {
    const WorkloadSlots* slots = nullptr;
    const FrameTransformSet* transformSet = nullptr; // the game frame being shown
    const FrameTransformSet* previousSet = nullptr;  // none: nothing is blended
    float weight = 1.0f;                             // 0: previous game frame, 1: current
    float previousWeight = 0.0f;                     // the weight of the previous display frame
    float aspectScale = 1.0f;                        // output aspect over the game's aspect

    bool blended(uint32_t slot) const { return previousSet != nullptr && transformSet->states(slot).valid; }
};

// interpRdpTiles of the blended workloads.
void interpolateTiles(const DrawDataContext& context);
// interpLookAts of the blended workloads.
void interpolateLookAts(const DrawDataContext& context);
// interpWorldTransforms, prevWorldTransforms and invTWorldTransforms of every workload (only the
// inverse-transposes for a workload that is not blended).
void interpolateWorldTransforms(const DrawDataContext& context);
// The six display view and projection arrays of every workload, then every camera group.
void interpolateViewProjections(const DrawDataContext& context);
// Aspect widening, free camera and blending of the projections of one camera group.
void interpolateCameraGroup(const DrawDataContext& context, const CameraGroup& group, uint64_t groupIndex);

} // namespace Lumarc
