// Builds small workloads the way the front fills them: world transforms with their group records
// and vertices, view-projections, framebuffer pairs, projections, draw calls, tiles and LookAts.
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/interpolation/frame_transform_set.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace Lumarc::testing {

// A group record with one mode for every component.
TransformGroup makeGroup(uint32_t id, uint8_t modes, uint8_t ordering = 0, uint8_t decompose = 1);

struct DrawSpec {
    uint16_t minWorld = 1;
    uint16_t maxWorld = 1;
    uint64_t combine = 0x1234;
    uint32_t triangles = 2;
    uint32_t tileIndex = 0;
    uint32_t tileCount = 0;
    uint32_t geometryMode = 0;
    uint32_t faceStart = 0;
};

class WorkloadBuilder {
public:
    // Resets the workload: it keeps the front's defaults (identity matrices at index 0, the automatic
    // group at group index 0).
    explicit WorkloadBuilder(Workload& workload);

    uint32_t group(const TransformGroup& group);
    // A world transform in group record `groupIndex` with `vertices` vertices, each at `position` + its
    // index, texture coordinates (s, s + 1).
    uint32_t world(const Matrix& matrix, uint32_t groupIndex, uint32_t vertices = 0, int16_t position = 0,
                   float s = 0.0f);
    // view, projection and their product, with the default viewport.
    uint32_t viewProj(const Matrix& view, const Matrix& projection, uint32_t groupIndex = 0);
    // A 320-pixel wide pair that reads and writes depth.
    uint32_t pair(uint32_t colorAddress = 0x100000, uint32_t depthAddress = 0x200000);
    // A projection of the last pair, its scissor the whole 320 x 240 image.
    uint32_t projection(ProjectionKind kind, uint32_t viewProjIndex);
    void draw(const DrawSpec& spec);
    uint32_t tile(const RDPTile& tile, uint64_t hash = 0);
    uint32_t lookAt(float x, float y);
    // A triangle of three vertices (the first carrying `lookAtIndex`), returns its first face index.
    uint32_t litFace(uint32_t lookAtIndex);

    Workload& workload;
};

// Four workloads standing for the ring's slots.
struct WorkloadRing {
    std::unique_ptr<Workload> workloads[4];
    WorkloadSlots slots{};

    WorkloadRing();
};

// Builds `previous` for `previousSlots` and prepares it against nothing (the game frame before it
// had no set), then builds `current` for `currentSlots` and pairs it with `previous`.
void pairFrames(const WorkloadSlots& slots, FrameTransformSet& previous,
                std::initializer_list<uint32_t> previousSlots, FrameTransformSet& current,
                std::initializer_list<uint32_t> currentSlots, InterpolationFlags& flags);

} // namespace Lumarc::testing
