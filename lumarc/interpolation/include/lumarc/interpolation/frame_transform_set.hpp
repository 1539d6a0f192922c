// The transforms of one game frame and their pairing with the game frame before it, so that the
// display frames between the two can blend them.
//
// build groups the frame's perspective and orthographic projections into camera groups (same
// images, same view and projection). prepareInterpolation then pairs the frame with the previous
// one: world transforms carrying the same group id pair in index order; camera groups pair
// cheapest first by how far their cameras moved; inside each pair of camera groups, draw calls
// with equal render state, triangle count and group-id sequence (one 64-bit key each) pair the
// transforms, texture tiles and LookAts they use, transforms cheapest first by how far they would
// have moved. What it leaves behind, per workload, are the interpolation states of every view-
// projection and world transform, the scroll of every texture tile, the change of every LookAt, and
// the vertex-position and texture-coordinate deltas of the paired transforms' vertices.
//
// Every index the game's data supplies (draw calls' transform and tile ranges, vertex starts,
// faces, LookAt indices, group records) is checked against its array: an element out of range
// is left unpaired and drawn without interpolation.
//
// Workload thread only. The previous frame's workloads must stay intact while the current frame is
// paired (the workload ring keeps them until the next workload is processed).
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/interpolation/transform_interpolation.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace Lumarc {

// The workload ring, indexed by ring slot.
using WorkloadSlots = std::array<Workload*, 4>;

struct ProjectionRef {
    uint32_t workload = 0; // ring slot
    uint32_t pair = 0;
    uint32_t projection = 0;
};

// Projections that share one camera; the first member stands for the group.
using CameraGroup = std::vector<ProjectionRef>;

struct TileScrollState {
    float offset[4] = {}; // scroll step of uls, ult, lrs, lrt
    float base[4] = {};   // where the display frames start from
    uint8_t done = 0;
};

struct LookAtDelta {
    Float4 x; // current minus previous X direction
    Float4 y;
    uint8_t done = 0;
};

// Which deltas of a workload's vertices were written.
struct DeltaFlags {
    uint8_t positions = 0;
    uint8_t texcoords = 0;

    bool any() const { return positions != 0 || texcoords != 0; }
};

struct WorkloadTransformStates {
    std::vector<TransformInterpolationState> viewStates;  // per view-projection
    std::vector<TransformInterpolationState> worldStates; // per world transform
    std::vector<TileScrollState> tileScroll;              // per RDP tile
    std::vector<LookAtDelta> lookAtDeltas;                // per LookAt
    // Elements of the previous workload already paired: none is paired twice.
    std::vector<bool> usedPreviousWorld;
    std::vector<bool> usedPreviousTiles;
    std::vector<bool> usedPreviousLookAts;
    uint32_t previousWorkload = 0; // ring slot of the paired workload of the previous set
    bool valid = false;            // prepared against a previous workload
};

// What pairing reports to the display frames.
struct InterpolationFlags {
    bool deltasUploaded = false;      // set by whoever uploads deltaUploads()
    bool tileDeltasChanged = false;   // some texture tile moved
    bool lookAtDeltasWritten = false; // some LookAt was paired
};

class FrameTransformSet {
public:
    // Regroups the set for these workloads (ring slots) and drops every state.
    void build(const WorkloadSlots& slots, const uint32_t* workloadIndices, uint32_t count);
    // Pairs this set with `previous` (the set of the game frame before, read only).
    void prepareInterpolation(const WorkloadSlots& slots, const FrameTransformSet& previous,
                              InterpolationFlags& flags);
    bool freeCameraEnabled(const WorkloadSlots& slots) const;
    static bool sameCamera(const WorkloadSlots& slots, const CameraGroup& group, const ProjectionRef& ref);

    // Pairs the draws of two matched camera groups; public for the tests.
    void matchCameraGroup(const WorkloadSlots& slots, const FrameTransformSet& previous,
                          const CameraGroup& current, const CameraGroup& previousGroup,
                          InterpolationFlags& flags);

    const std::vector<uint32_t>& workloads() const { return workloads_; }
    const std::vector<CameraGroup>& kind1Groups() const { return kind1Groups_; }
    const std::vector<CameraGroup>& kind2Groups() const { return kind2Groups_; }
    const WorkloadTransformStates& states(uint32_t slot) const { return workloadStates_[slot]; }
    WorkloadTransformStates& states(uint32_t slot) { return workloadStates_[slot]; }
    bool prepared() const { return prepared_; }
    // Ring slot -> the deltas written in that workload, for the uploads after pairing.
    const std::map<uint32_t, DeltaFlags>& deltaUploads() const { return deltaUploads_; }

private:
    // The previous set's states of a slot when that set was prepared and the slot valid.
    static const WorkloadTransformStates* previousStates(const FrameTransformSet& previous, uint32_t slot);
    void matchGroups(const WorkloadSlots& slots, const FrameTransformSet& previous,
                     const std::vector<CameraGroup>& current, const std::vector<CameraGroup>& previousGroups,
                     InterpolationFlags& flags);
    void addDeltaFlags(uint32_t slot, const DeltaFlags& flags);

    std::array<WorkloadTransformStates, 4> workloadStates_;
    std::vector<CameraGroup> kind1Groups_;
    std::vector<CameraGroup> kind2Groups_;
    std::vector<uint32_t> workloads_;
    std::map<uint32_t, DeltaFlags> deltaUploads_;
    bool prepared_ = false;
};

// Fills the workload's groupTransforms (id -> transform, order 0 only) and ungroupedTransforms.
void indexTransformGroups(Workload& workload);

// Pairs world transform `currentIndex` of `current` with `previousIndex` of `previous`: the state
// takes the partner's history, decides its components and pushes the matrix; changed vertex
// positions and texture coordinates of the transforms' vertices are written as deltas into
// `current` and flagged. False (nothing paired) when an index or vertex range is out of range.
bool applyTransformMatch(Workload& current, const Workload& previous, WorkloadTransformStates& states,
                         const WorkloadTransformStates* previousStates, uint32_t currentIndex,
                         uint32_t previousIndex, DeltaFlags& flags);

// How far a transform would have moved from its candidate partner.
struct TransformMatchCost {
    static constexpr float none = 3.4028235e38f;
    float translationDistance = none;
    float orientationDifference = none;
    float screenDistance = none;
    bool valid = false;
};
TransformMatchCost transformMatchCost(const Matrix& currentWorld, const Matrix& currentViewProj,
                                      const Matrix& previousWorld, const Matrix& previousViewProj,
                                      const TransformInterpolationState* previousState);

// The value kept with a draw call's match key: where the draw is, and what its transforms allow.
struct DrawMatchEntry {
    uint32_t member = 0;       // group member (projection) holding the draw
    uint32_t drawIndex = 0;    // draw call in that projection
    bool ordered = false;      // some transform is in the automatic group or a group paired by draw order
    bool tiles = false;        // some transform's group matches tiles
    bool tileTextures = false; // ... and requires the same texture
};

// The XXH3-64 match key of a draw call and its entry; false when its transform range is outside the
// workload.
bool drawMatchKey(const Workload& workload, const DrawCall& draw, uint64_t& key, DrawMatchEntry& entry);

} // namespace Lumarc
