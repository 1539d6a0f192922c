// The GPU side of a workload: the buffers its per-frame arrays are uploaded into, one slot per
// array, and the buffers the vertex passes write. The ring of the workload queue keeps one set per
// slot; they grow and never shrink.
#pragma once

#include "lumarc/buffer_uploader.hpp"
#include "lumarc/frame_records.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

// The draw-buffer slot of each uploaded array.
enum class DrawBufferSlot : uint32_t {
    Positions = 0,
    PositionDeltas = 1,
    Texcoords = 2,
    TexcoordDeltas = 3,
    NormalColors = 4,
    ViewProjIndices = 5,
    WorldIndices = 6,
    FogIndices = 7,
    LightIndices = 8,
    LightCounts = 9,
    LookAtIndices = 10,
    FaceIndices = 11,
    VertexModifications = 12,
    RDPParams = 13,
    RenderParams = 14,
    RenderIndices = 16,
    RDPTiles = 17,
    GPUTiles = 18,
    Viewports = 19,
    Fogs = 20,
    Lights = 21,
    LookAts = 22,
    WorldTransforms = 23,
    ViewProjTransforms = 24,
    PrevWorldTransforms = 25,
    InvTWorldTransforms = 26,
    RectPositions = 27,
    RectTexcoords = 28,
    RectColors = 29,
};
inline constexpr uint32_t drawBufferSlotCount = 30;

enum class VertexOutput : uint32_t {
    ScreenPositions = 0,
    ScreenTexcoords = 1,
    ScreenColors = 2,
    WorldPositions = 3,
    WorldNormals = 4,
    WorldVelocities = 5,
    TestZFaceIndices = 6,
};
inline constexpr uint32_t vertexOutputCount = 7;

struct VertexOutputBuffer {
    std::unique_ptr<quarn::RenderBuffer> buffer;
    uint64_t capacity = 0;
    // The byte cursor of the vertex passes, reset by the workload pass before each frame.
    uint64_t used = 0;
};

struct WorkloadBuffers {
    std::array<BufferPair, drawBufferSlotCount> drawBuffers;
    std::array<VertexOutputBuffer, vertexOutputCount> vertexOutputs;

    BufferPair& draw(DrawBufferSlot slot) { return drawBuffers[static_cast<uint32_t>(slot)]; }
    VertexOutputBuffer& output(VertexOutput which) { return vertexOutputs[static_cast<uint32_t>(which)]; }
    // The formatted view of a draw buffer (the first, or the second of the colour/normal buffer).
    const quarn::RenderBufferFormattedView* view(DrawBufferSlot slot, uint32_t index = 0) {
        const BufferPair& pair = draw(slot);
        return index < pair.formattedViews.size() ? pair.formattedViews[index].get() : nullptr;
    }

    // One upload per array the front fills, in slot order, of every element the array holds.
    std::vector<BufferUpload> drawDataUploads(const Workload& workload, bool raytracing);
    // Grows the vertex outputs to the workload's vertex count and depth-tested indices; a grown buffer
    // starts with its cursor at 0.
    void ensureVertexOutputs(quarn::RenderDevice* device, const Workload& workload, bool raytracing);
};

} // namespace Lumarc
