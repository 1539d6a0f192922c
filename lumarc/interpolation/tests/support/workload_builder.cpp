/*
 * Fills workloads by hand with small frames and pairs two of them for interpolation. The adding
 * calls append to the draw data's parallel arrays and mostly return the new index, which later
 * calls take: a group goes into a matrix, a camera into a projection, a tile or face into a draw.
 * Projections and draws go to the current framebuffer pair, so a pair has to be opened before
 * them. Once the frames are filled, pairFrames prepares the previous one and then the current one
 * against it.
 */
#include "support/workload_builder.hpp"

namespace Lumarc::testing {

// One mode value goes to all five matrix components. Vertex, texcoord and tile stay 0, so a test
// that wants those paired sets them on the stored group afterwards.
TransformGroup makeGroup(uint32_t id, uint8_t modes, uint8_t ordering, uint8_t decompose) {
    TransformGroup group;
    group.id = id;
    group.decompose = decompose;
    group.position = group.rotation = group.scale = group.skew = group.perspective = modes;
    group.vertex = 0;
    group.texcoord = 0;
    group.tile = 0;
    group.ordering = ordering;
    return group;
}

// The reset drops what the workload held, so a second builder on the same workload starts over
// instead of adding to it.
WorkloadBuilder::WorkloadBuilder(Workload& workload) : workload(workload) {
    workload.reset();
}

uint32_t WorkloadBuilder::group(const TransformGroup& group) {
    workload.drawData.transformGroups.push_back(group);
    return static_cast<uint32_t>(workload.drawData.transformGroups.size() - 1);
}

// The vertices count upwards from the given values: two vertices with position 10 and s = 4 give
// positions 10, 10, 10, 11, 11, 11 and texcoords 4, 5, 5, 6. With no vertices only the matrix is
// added.
uint32_t WorkloadBuilder::world(const Matrix& matrix, uint32_t groupIndex, uint32_t vertices,
                                int16_t position, float s) {
    DrawData& data = workload.drawData;
    const auto index = static_cast<uint32_t>(data.worldTransforms.size());
    data.worldTransforms.push_back(matrix);
    data.worldTransformGroups.push_back(groupIndex);
    // Recorded before the loop appends anything, so it is the index of this matrix's first vertex.
    data.worldTransformVertexStarts.push_back(static_cast<uint32_t>(data.vertexWorldIndices.size()));
    for (uint32_t v = 0; v < vertices; v++) {
        for (int k = 0; k < 3; k++) {
            data.positions.push_back(static_cast<int16_t>(position + v));
            data.positionDeltas.push_back(0);
        }
        data.texcoords.push_back(s + static_cast<float>(v));
        data.texcoords.push_back(s + static_cast<float>(v) + 1.0f);
        data.texcoordDeltas.push_back(0.0f);
        data.texcoordDeltas.push_back(0.0f);
        data.vertexWorldIndices.push_back(static_cast<uint16_t>(index));
        data.vertexLookAtIndices.push_back(0);
    }
    return index;
}

// Each camera gets one entry in every per-camera array and four clip ratios, so the returned index
// fits them all. The viewport, 160 and 120 either way from its centre, covers 320 by 240.
uint32_t WorkloadBuilder::viewProj(const Matrix& view, const Matrix& projection, uint32_t groupIndex) {
    DrawData& data = workload.drawData;
    data.viewTransforms.push_back(view);
    data.projTransforms.push_back(projection);
    data.viewProjTransforms.push_back(multiply(view, projection));
    data.viewProjTransformGroups.push_back(groupIndex);
    data.rspViewports.push_back({{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}});
    for (int16_t ratio : {1, 1, -1, -1}) {
        data.viewportClipRatios.push_back(ratio);
    }
    data.viewportOrigins.push_back(2048);
    return static_cast<uint32_t>(data.viewTransforms.size() - 1);
}

uint32_t WorkloadBuilder::pair(uint32_t colorAddress, uint32_t depthAddress) {
    // Always a new pair: the workload's own call reuses a last pair that has no draw call yet.
    if (workload.fbPairs.size() <= workload.fbPairCount) {
        workload.fbPairs.emplace_back();
    }
    FramebufferPair& pair = workload.fbPairs[workload.fbPairCount++];
    // The array can hold more entries than are in use, so the one taken here may carry content
    // from earlier use.
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
    pair.depthAddress = depthAddress;
    pair.depthRead = 1;
    pair.depthWrite = 1;
    pair.scissorRect = {0, 0, 320 * 4, 240 * 4};
    return workload.currentFramebufferPairIndex();
}

uint32_t WorkloadBuilder::projection(ProjectionKind kind, uint32_t viewProjIndex) {
    FramebufferPair& pair = workload.fbPairs[workload.currentFramebufferPairIndex()];
    const uint32_t index = pair.addProjection(viewProjIndex, kind);
    // The edges are in quarter pixels. Without a scissor the projection's view would not be
    // blended.
    pair.projections[index].scissorRect = {0, 0, 320 * 4, 240 * 4};
    return index;
}

// Only indices are stored, so the matrices, tiles and faces they name have to be in the draw data.
// The world range includes both ends: 1 to 1 is a single matrix.
void WorkloadBuilder::draw(const DrawSpec& spec) {
    DrawCall draw = makeDrawCall();
    draw.minModelMatrix = spec.minWorld;
    draw.maxModelMatrix = spec.maxWorld;
    draw.combine = spec.combine;
    draw.otherMode = 0;
    draw.geometryMode = spec.geometryMode;
    draw.triangleCount = spec.triangles;
    draw.tileIndex = spec.tileIndex;
    draw.tileCount = spec.tileCount;
    draw.faceIndicesStart = spec.faceStart;
    workload.fbPairs[workload.currentFramebufferPairIndex()].addDrawCall(draw);
}

// Both arrays grow together, so one index finds the tile and its hash. A draw with several tiles
// needs them added in consecutive calls.
uint32_t WorkloadBuilder::tile(const RDPTile& tile, uint64_t hash) {
    workload.drawData.rdpTiles.push_back(tile);
    DrawCallTile drawTile{};
    drawTile.hash = hash;
    workload.drawData.drawCallTiles.push_back(drawTile);
    return static_cast<uint32_t>(workload.drawData.rdpTiles.size() - 1);
}

uint32_t WorkloadBuilder::lookAt(float x, float y) {
    workload.drawData.lookAts.push_back({{x, 0.0f, 0.0f}, {0.0f, y, 0.0f}});
    return static_cast<uint32_t>(workload.drawData.lookAts.size() - 1);
}

// Adds three new vertices and returns the position of their first entry in faceIndices, which is
// what a draw takes as its face start, not a triangle number.
uint32_t WorkloadBuilder::litFace(uint32_t lookAtIndex) {
    DrawData& data = workload.drawData;
    const auto face = static_cast<uint32_t>(data.faceIndices.size());
    const auto vertex = static_cast<uint32_t>(data.vertexLookAtIndices.size());
    for (uint32_t v = 0; v < 3; v++) {
        // The LookAt index sits above the two lowest bits, so index 1 is stored as 1 << 2 | 1 = 5.
        data.vertexLookAtIndices.push_back(static_cast<uint16_t>(lookAtIndex << 2 | 1));
        data.faceIndices.push_back(vertex + v);
    }
    return face;
}

// The ring owns the workloads and the slots only point at them, in the same order, so the slots
// are valid no longer than the ring.
WorkloadRing::WorkloadRing() {
    for (uint32_t i = 0; i < 4; i++) {
        workloads[i] = std::make_unique<Workload>();
        slots[i] = workloads[i].get();
    }
}

// The previous frame is prepared against an empty set, as nothing precedes it. This has to happen
// before the current frame is prepared, which takes the finished previous set as its counterpart.
void pairFrames(const WorkloadSlots& slots, FrameTransformSet& previous,
                std::initializer_list<uint32_t> previousSlots, FrameTransformSet& current,
                std::initializer_list<uint32_t> currentSlots, InterpolationFlags& flags) {
    const FrameTransformSet none;
    previous.build(slots, previousSlots.begin(), static_cast<uint32_t>(previousSlots.size()));
    previous.prepareInterpolation(slots, none, flags);
    current.build(slots, currentSlots.begin(), static_cast<uint32_t>(currentSlots.size()));
    current.prepareInterpolation(slots, previous, flags);
}

} // namespace Lumarc::testing
