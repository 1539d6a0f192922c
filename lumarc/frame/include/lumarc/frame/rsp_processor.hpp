// The RSP's vertex work on the GPU: the process pass turns every vertex not yet processed into a
// screen position, texture coordinate and colour, the modify pass applies the display lists' later
// vertex edits, and the world pass writes world-space positions, normals and velocities. setup binds
// the workload's buffers and advances the output cursors; the dispatches are recorded after the
// buffer copies.
#pragma once

#include "lumarc/frame/workload_buffers.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"

#include <cstdint>
#include <memory>

namespace Lumarc {

class RenderWorker;
class ShaderLibrary;

struct RSPProcessConstants {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};
static_assert(sizeof(RSPProcessConstants) == 16 && offsetof(RSPProcessConstants, curFrameWeight) == 12);

class RSPProcessor {
public:
    explicit RSPProcessor(quarn::RenderDevice* device);

    void setup(const Workload& workload, WorkloadBuffers& buffers, float prevFrameWeight,
               float curFrameWeight);
    void recordDispatches(RenderWorker* worker, const ShaderLibrary* library, WorkloadBuffers& buffers);

    RSPProcessConstants constants;
    uint32_t modifyCount = 0;
    std::unique_ptr<RSPProcessDescriptorSet> processSet;
    std::unique_ptr<RSPModifyDescriptorSet> modifySet;
};

class RSPWorldProcessor {
public:
    explicit RSPWorldProcessor(quarn::RenderDevice* device);

    void setup(const Workload& workload, WorkloadBuffers& buffers, float prevFrameWeight,
               float curFrameWeight);
    void recordDispatch(RenderWorker* worker, const ShaderLibrary* library, WorkloadBuffers& buffers);

    RSPProcessConstants constants;
    std::unique_ptr<RSPWorldDescriptorSet> worldSet;
};

} // namespace Lumarc
