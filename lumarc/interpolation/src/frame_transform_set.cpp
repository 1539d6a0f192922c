/*
 * Groups the projections of one game frame by camera and pairs cameras and world transforms with
 * those of the game frame before, so that blending knows where each one started. build collects
 * the workloads, forms the camera groups and resets the per-slot states. prepareInterpolation runs
 * after it and enters matches by id through applyTransformMatch, then pairs camera groups by
 * matrix distance. The id index it reads for the older workloads was left there by the previous
 * set's own run. Results are kept in workloadStates_, indexed by workload slot, and in
 * deltaUploads_.
 */
#include "lumarc/interpolation/frame_transform_set.hpp"

#include "workload_access.hpp"

#include <algorithm>
#include <cmath>
#include <xxhash.h>

namespace Lumarc {

namespace {

// The depth address of a pair only counts in sameCamera when this holds for both pairs compared.
bool usesDepth(const FramebufferPair& pair) {
    return pair.depthRead != 0 || pair.depthWrite == 1;
}

// Vertices [start, end) of world transform `transform`: up to the next transform's first vertex,
// the last one's up to the vertex count. False when the game's starts do not describe a range
// inside the per-vertex arrays.
bool vertexRange(const Workload& workload, uint32_t transform, uint32_t& start, uint32_t& end) {
    const DrawData& data = workload.drawData;
    const std::vector<uint32_t>& starts = data.worldTransformVertexStarts;
    const auto vertexCount = static_cast<uint32_t>(data.vertexWorldIndices.size());
    // Also guards the lookup below: with starts {0, 4, 10} and 12 vertices, transform 1 gives [4,
    // 10), transform 2 gives [10, 12), and transform 3 is refused here.
    if (transform >= starts.size()) {
        return false;
    }
    start = starts[transform];
    end = transform + 1 < starts.size() ? starts[transform + 1] : vertexCount;
    // An empty range passes, so callers must cope with a count of 0. Positions hold three values
    // per vertex and texture coordinates two; the products are formed in size_t so that a large
    // end cannot wrap in 32 bits and slip through.
    return start <= end && end <= vertexCount && data.positions.size() >= 3 * size_t{end} &&
           data.texcoords.size() >= 2 * size_t{end} && data.positionDeltas.size() >= 3 * size_t{end} &&
           data.texcoordDeltas.size() >= 2 * size_t{end};
}

// Round half away from zero.
float roundAway(float value) {
    // 1.5 becomes 2 and -1.5 becomes -2, so a delta and its negative are unwrapped symmetrically.
    return std::round(value);
}

// Both ranges must have been accepted by vertexRange and hold count vertices each, because nothing
// is checked here. The deltas go to the same offsets as the current positions.
void writePositionDeltas(Workload& current, const Workload& previous, uint32_t currentStart,
                         uint32_t previousStart, uint32_t count) {
    const int16_t* now = current.drawData.positions.data() + 3 * size_t{currentStart};
    const int16_t* before = previous.drawData.positions.data() + 3 * size_t{previousStart};
    int16_t* deltas = current.drawData.positionDeltas.data() + 3 * size_t{currentStart};
    for (uint32_t i = 0; i < 3 * count; i++) {
        // The difference is kept modulo 65536, so adding it to the old value in 16 bits gives the
        // new one again even when the true distance does not fit. From -32768 to 32767 the
        // distance is 65535 and the stored delta is -1.
        deltas[i] = static_cast<int16_t>(static_cast<uint16_t>(now[i]) - static_cast<uint16_t>(before[i]));
    }
}

// A texture coordinate that moved by more than half of 256 texels wrapped around: the shortest way
// is kept.
void writeTexcoordDeltas(Workload& current, const Workload& previous, uint32_t currentStart,
                         uint32_t previousStart, uint32_t count) {
    const float* now = current.drawData.texcoords.data() + 2 * size_t{currentStart};
    const float* before = previous.drawData.texcoords.data() + 2 * size_t{previousStart};
    float* deltas = current.drawData.texcoordDeltas.data() + 2 * size_t{currentStart};
    for (uint32_t i = 0; i < 2 * count; i++) {
        float delta = now[i] - before[i];
        // A step from 3 to 253 gives 250; 250 / 256 rounds to 1, so the delta becomes -6. Exactly
        // 128 in either direction is left as it is.
        if (std::fabs(delta) > 128.0f) {
            delta -= 256.0f * roundAway(delta / 256.0f);
        }
        deltas[i] = delta;
    }
}

uint64_t hashRange(const void* data, size_t bytes) {
    return XXH3_64bits(data, bytes);
}

} // namespace

// Takes the workloads in the given order, which matters later: prepareInterpolation pairs the i-th
// workload of this set with the i-th of the previous one.
void FrameTransformSet::build(const WorkloadSlots& slots, const uint32_t* workloadIndices, uint32_t count) {
    // Until prepareInterpolation runs, previousStates hands out nothing from this set, so
    // half-built states are not used as history.
    prepared_ = false;
    kind1Groups_.clear();
    kind2Groups_.clear();
    workloads_.assign(workloadIndices, workloadIndices + count);
    for (const uint32_t slot : workloads_) {
        const Workload& workload = *slots[slot];
        for (uint32_t pair = 0; pair < workload.fbPairCount; pair++) {
            const FramebufferPair& framebufferPair = workload.fbPairs[pair];
            for (uint32_t projection = 0; projection < framebufferPair.projectionCount; projection++) {
                const ProjectionKind kind = framebufferPair.projections[projection].kind;
                // Projections of other kinds join no group, so they get neither a camera match nor
                // an aspect change and are shown with the game's own matrices.
                if (kind != ProjectionKind::Perspective && kind != ProjectionKind::Orthographic) {
                    continue;
                }
                std::vector<CameraGroup>& groups =
                    kind == ProjectionKind::Perspective ? kind1Groups_ : kind2Groups_;
                const ProjectionRef ref = {slot, pair, projection};
                // A linear search that takes the first fitting group. Candidates are compared with
                // a group's first member only, so a chain of tiny differences cannot make a group
                // drift away from the camera that opened it.
                const auto found = std::find_if(groups.begin(), groups.end(), [&](const CameraGroup& group) {
                    return sameCamera(slots, group, ref);
                });
                if (found != groups.end()) {
                    found->push_back(ref);
                } else {
                    groups.push_back({ref});
                }
            }
        }
    }
    // All slots are reset, not just those in workloads_, because a slot may still carry states
    // from an earlier use. Clearing valid is what makes previousStates return null for it.
    for (WorkloadTransformStates& states : workloadStates_) {
        states.viewStates.clear();
        states.worldStates.clear();
        states.tileScroll.clear();
        states.lookAtDeltas.clear();
        states.usedPreviousWorld.clear();
        states.usedPreviousTiles.clear();
        states.usedPreviousLookAts.clear();
        states.previousWorkload = 0;
        states.valid = false;
    }
}

// Two projections share a camera when they draw to the same color target, do not use different
// depth buffers, and have nearly equal view and projection matrices.
bool FrameTransformSet::sameCamera(const WorkloadSlots& slots, const CameraGroup& group,
                                   const ProjectionRef& ref) {
    const ProjectionRef& first = group.front();
    const Workload& firstWorkload = *slots[first.workload];
    const Workload& workload = *slots[ref.workload];
    const FramebufferPair& firstPair = firstWorkload.fbPairs[first.pair];
    const FramebufferPair& pair = workload.fbPairs[ref.pair];
    // Two projections of the same framebuffer pair share its targets by definition, so only their
    // matrices need comparing.
    if (first.workload != ref.workload || first.pair != ref.pair) {
        // Differing depth addresses separate two pairs only if both use depth; a pair that neither
        // reads nor writes it may carry any address.
        if (usesDepth(firstPair) && usesDepth(pair) && firstPair.depthAddress != pair.depthAddress) {
            return false;
        }
        if (firstPair.colorAddress != pair.colorAddress || firstPair.colorFmt != pair.colorFmt ||
            firstPair.colorSiz != pair.colorSiz || firstPair.colorWidth != pair.colorWidth) {
            return false;
        }
    }
    const uint32_t firstIndex = firstPair.projections[first.projection].transformIndex;
    const uint32_t index = pair.projections[ref.projection].transformIndex;
    const Matrix* firstView = elementAt(firstWorkload.drawData.viewTransforms, firstIndex);
    const Matrix* view = elementAt(workload.drawData.viewTransforms, index);
    const Matrix* firstProjection = elementAt(firstWorkload.drawData.projTransforms, firstIndex);
    const Matrix* projection = elementAt(workload.drawData.projTransforms, index);
    // A missing matrix makes the answer false. A projection without matrices therefore opens a
    // group of its own, and since it is that group's first member, nothing can join it later.
    return firstView != nullptr && view != nullptr && firstProjection != nullptr && projection != nullptr &&
           matrixDifference(*firstView, *view) <= 1e-6f &&
           matrixDifference(*firstProjection, *projection) <= 1e-6f;
}

bool FrameTransformSet::freeCameraEnabled(const WorkloadSlots& slots) const {
    return std::any_of(workloads_.begin(), workloads_.end(),
                       [&](uint32_t slot) { return slots[slot]->freeCamera.enabled != 0; });
}

// Gives the states a slot had in the previous set, or null if that set was never prepared or the
// slot had no counterpart then. Null means that a match starts without history.
const WorkloadTransformStates* FrameTransformSet::previousStates(const FrameTransformSet& previous,
                                                                 uint32_t slot) {
    const WorkloadTransformStates& states = previous.workloadStates_[slot];
    return previous.prepared_ && states.valid ? &states : nullptr;
}

// Flags are merged with OR, so a slot can be reported several times without losing an earlier
// request.
void FrameTransformSet::addDeltaFlags(uint32_t slot, const DeltaFlags& flags) {
    DeltaFlags& entry = deltaUploads_[slot];
    entry.positions |= flags.positions;
    entry.texcoords |= flags.texcoords;
}

// Fills the states of each workload that has a counterpart in the previous set. The slots of both
// sets must still hold their workloads, since matrices and vertices of both frames are read here.
void FrameTransformSet::prepareInterpolation(const WorkloadSlots& slots, const FrameTransformSet& previous,
                                             InterpolationFlags& flags) {
    flags = {};
    prepared_ = true;
    deltaUploads_.clear();
    // Every workload is indexed, also one without a counterpart yet, so that the next game frame
    // finds its ids.
    for (const uint32_t slot : workloads_) {
        indexTransformGroups(*slots[slot]);
    }
    // With three workloads now and two before, the third is left without a partner: its states
    // stay empty and valid stays false, as build set them.
    const size_t paired = std::min(workloads_.size(), previous.workloads_.size());
    for (size_t i = 0; i < paired; i++) {
        const uint32_t slot = workloads_[i];
        const uint32_t previousSlot = previous.workloads_[i];
        Workload& workload = *slots[slot];
        const Workload& previousWorkload = *slots[previousSlot];
        WorkloadTransformStates& states = workloadStates_[slot];
        states.previousWorkload = previousSlot;
        states.valid = true;
        const DrawData& data = workload.drawData;
        const DrawData& previousData = previousWorkload.drawData;
        states.viewStates.assign(data.viewProjTransforms.size(), TransformInterpolationState());
        states.worldStates.assign(data.worldTransforms.size(), TransformInterpolationState());
        states.tileScroll.assign(data.rdpTiles.size(), TileScrollState());
        states.lookAtDeltas.assign(data.lookAts.size(), LookAtDelta());
        // The used lists are sized by the previous frame's data because they are indexed by the
        // partner's index, while the state lists above follow the current frame.
        states.usedPreviousWorld.assign(previousData.worldTransforms.size(), false);
        states.usedPreviousTiles.assign(previousData.rdpTiles.size(), false);
        states.usedPreviousLookAts.assign(previousData.lookAts.size(), false);
        const WorkloadTransformStates* partnerStates = previousStates(previous, previousSlot);

        // The k-th transform carrying an id in this frame pairs with the k-th carrying it before.
        DeltaFlags deltaFlags;
        // A merge walk that relies on both containers yielding ids in ascending order. With ids 3,
        // 3, 7 now and 3, 5, 7 before, the first 3 pairs with 3, the second 3 and the 5 are
        // skipped as the smaller side, and 7 pairs with 7.
        auto now = workload.groupTransforms.begin();
        auto before = previousWorkload.groupTransforms.begin();
        while (now != workload.groupTransforms.end() && before != previousWorkload.groupTransforms.end()) {
            if (now->first < before->first) {
                ++now;
            } else if (before->first < now->first) {
                ++before;
            } else {
                applyTransformMatch(workload, previousWorkload, states, partnerStates, now->second,
                                    before->second, deltaFlags);
                ++now;
                ++before;
            }
        }
        if (deltaFlags.any()) {
            addDeltaFlags(slot, deltaFlags);
        }
        // Transforms with id 0 keep the default, unmatched state, so they are drawn with the
        // current matrix and no blend.
        for (const uint32_t index : workload.ungroupedTransforms) {
            states.worldStates[index] = TransformInterpolationState();
        }
    }
    // Runs after the id matches, so usedPreviousWorld already marks the transforms they have
    // taken. The two kinds are matched separately; a perspective camera cannot be paired with an
    // orthographic one.
    matchGroups(slots, previous, kind1Groups_, previous.kind1Groups_, flags);
    matchGroups(slots, previous, kind2Groups_, previous.kind2Groups_, flags);
}

// Pairs groups greedily, closest first: every current group is scored against every previous one,
// the scores are sorted, and a pair is accepted if both sides are still free. With costs A-X 0.1,
// B-X 0.15 and B-Y 0.9, A takes X and B is left with Y. Surplus groups on either side stay
// unmatched.
void FrameTransformSet::matchGroups(const WorkloadSlots& slots, const FrameTransformSet& previous,
                                    const std::vector<CameraGroup>& current,
                                    const std::vector<CameraGroup>& previousGroups,
                                    InterpolationFlags& flags) {
    struct Candidate {
        uint32_t current;
        uint32_t previous;
        float cost;
    };
    // The buffers survive between calls to save allocations, so each must be cleared or reassigned
    // before use. As matchCameraGroup is called while candidates is being iterated, it must not
    // lead back into this function on the same thread.
    thread_local std::vector<Candidate> candidates;
    thread_local std::vector<bool> currentUsed;
    thread_local std::vector<bool> previousUsed;
    candidates.clear();
    // The camera of a group's first member; a group whose matrices are missing is never matched.
    const auto camera = [&](const CameraGroup& group, const Matrix*& view, const Matrix*& projection) {
        const ProjectionRef& first = group.front();
        const Workload& workload = *slots[first.workload];
        const uint32_t index = workload.fbPairs[first.pair].projections[first.projection].transformIndex;
        view = elementAt(workload.drawData.viewTransforms, index);
        projection = elementAt(workload.drawData.projTransforms, index);
        return view != nullptr && projection != nullptr;
    };
    for (uint32_t i = 0; i < current.size(); i++) {
        const Matrix *view, *projection;
        if (!camera(current[i], view, projection)) {
            continue;
        }
        for (uint32_t j = 0; j < previousGroups.size(); j++) {
            const Matrix *previousView, *previousProjection;
            if (camera(previousGroups[j], previousView, previousProjection)) {
                candidates.push_back({i, j,
                                      matrixDifference(*view, *previousView) +
                                          matrixDifference(*projection, *previousProjection)});
            }
        }
    }
    // The stable sort settles equal costs by creation order: the lower current index first, then
    // the lower previous index. This keeps the pairing repeatable for identical cameras.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    currentUsed.assign(current.size(), false);
    previousUsed.assign(previousGroups.size(), false);
    for (const Candidate& candidate : candidates) {
        if (currentUsed[candidate.current] || previousUsed[candidate.previous]) {
            continue;
        }
        currentUsed[candidate.current] = true;
        previousUsed[candidate.previous] = true;
        matchCameraGroup(slots, previous, current[candidate.current], previousGroups[candidate.previous],
                         flags);
    }
}

// Sorts world transforms by how they may be matched. Those without a group or with the automatic
// id enter neither list, and neither do those with a real id but a nonzero ordering. Both lists
// are cleared first, so indexing a workload again is harmless.
void indexTransformGroups(Workload& workload) {
    workload.groupTransforms.clear();
    workload.ungroupedTransforms.clear();
    const DrawData& data = workload.drawData;
    for (uint32_t i = 0; i < data.worldTransforms.size(); i++) {
        const TransformGroup* group = worldGroup(workload, i);
        if (group == nullptr || group->id == automaticGroupId) {
            continue;
        }
        if (group->id == 0) {
            workload.ungroupedTransforms.push_back(i);
        } else if (group->ordering == 0) {
            // Indices are added in ascending order, which the pairing of the k-th transform with
            // the k-th of the same id depends on.
            workload.groupTransforms.emplace(group->id, i);
        }
    }
}

// Records that two world transforms are the same object in consecutive frames and, if its group
// asks for it, writes per-vertex deltas. False means that nothing was changed because a group,
// matrix or state entry is missing; true means the transforms are matched, even if no deltas could
// be written.
bool applyTransformMatch(Workload& current, const Workload& previous, WorkloadTransformStates& states,
                         const WorkloadTransformStates* previousStates, uint32_t currentIndex,
                         uint32_t previousIndex, DeltaFlags& flags) {
    const TransformGroup* group = worldGroup(current, currentIndex);
    const Matrix* currentMatrix = elementAt(current.drawData.worldTransforms, currentIndex);
    const Matrix* previousMatrix = elementAt(previous.drawData.worldTransforms, previousIndex);
    if (group == nullptr || currentMatrix == nullptr || previousMatrix == nullptr ||
        currentIndex >= states.worldStates.size() || previousIndex >= states.usedPreviousWorld.size()) {
        return false;
    }
    TransformInterpolationState& state = states.worldStates[currentIndex];
    // History is loaded before the decisions and the push, since they all work on this same state
    // object.
    if (previousStates != nullptr && previousIndex < previousStates->worldStates.size()) {
        state.copyHistoryFrom(previousStates->worldStates[previousIndex]);
    }
    state.decideTranslation(*previousMatrix, *currentMatrix, group->position);
    state.decideRotation(group->rotation, group->scale, group->skew);
    state.decidePerspective(group->perspective);
    state.push(*currentMatrix, group->decompose);
    // These two fields are what interpolateWorldTransforms reads to find the partner matrix.
    state.previousIndex = previousIndex;
    state.matched = 1;
    states.usedPreviousWorld[previousIndex] = true;

    if (group->vertex == 0 && group->texcoord == 0) {
        return true;
    }
    uint32_t currentStart, currentEnd, previousStart, previousEnd;
    // Deltas need a one-to-one vertex correspondence. If the counts differ or a range is invalid,
    // the match of the matrices still stands and only the deltas are left out.
    if (!vertexRange(current, currentIndex, currentStart, currentEnd) ||
        !vertexRange(previous, previousIndex, previousStart, previousEnd) ||
        currentEnd - currentStart != previousEnd - previousStart) {
        return true;
    }
    const uint32_t count = currentEnd - currentStart;
    const DrawData& now = current.drawData;
    const DrawData& before = previous.drawData;
    bool positionsEqual = true;
    // Texture mode 2 depends on whether the positions changed, so they are compared for it even
    // when no position deltas are wanted.
    if (group->vertex != 0 || group->texcoord == 2) {
        // Six bytes per vertex are three 16-bit coordinates; the 8 used further down are two
        // floats. Four vertices thus hash 24 and 32 bytes.
        positionsEqual = hashRange(now.positions.data() + 3 * size_t{currentStart}, 6 * size_t{count}) ==
                         hashRange(before.positions.data() + 3 * size_t{previousStart}, 6 * size_t{count});
        if (group->vertex != 0 && !positionsEqual) {
            writePositionDeltas(current, previous, currentStart, previousStart, count);
            flags.positions = 1;
        }
    }
    if (group->texcoord != 0) {
        const bool texcoordsEqual =
            hashRange(now.texcoords.data() + 2 * size_t{currentStart}, 8 * size_t{count}) ==
            hashRange(before.texcoords.data() + 2 * size_t{previousStart}, 8 * size_t{count});
        if ((group->texcoord != 2 || positionsEqual) && !texcoordsEqual && count > 0) {
            writeTexcoordDeltas(current, previous, currentStart, previousStart, count);
        }
        flags.texcoords = 1;
    }
    return true;
}

} // namespace Lumarc
