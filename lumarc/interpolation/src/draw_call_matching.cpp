// Pairing inside two matched camera groups. Transforms without an id of their own (the automatic
// group, groups paired by draw order) pair through the draw calls that use them: draws of equal
// key draw the same thing, so their transforms, tiles and LookAts pair by position. The previous
// draws are indexed by key, so only draws of equal key are compared; transform candidates are then
// assigned cheapest first, each current and previous transform once.
#include "lumarc/interpolation/frame_transform_set.hpp"
#include "lumarc/interpolation/pairing_order.hpp"
#include "workload_access.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
// Keys are 28 bytes: the hash is inlined rather than called.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Lumarc {

namespace {

// A draw's LookAt pairs only when this bit and textureGenBit are both set in the geometry mode of
// the current and the previous draw, tested in addDrawPairs as one mask, 0x60000.
constexpr uint32_t lightingBit = 0x20000;
constexpr uint32_t textureGenBit = 0x40000;

// A draw's key with what the pairing reads of it, so that the walk need not reach the draw again.
struct KeyedDraw {
    // Hash of render state, triangle count and group ids. Two draws are compared further only when
    // this value is equal.
    uint64_t key;
    DrawMatchEntry entry;
    // minWorld to maxWorld is an inclusive range of world transforms, so 4 to 6 names three. A
    // maximum below the minimum means an empty range and pairs no transform.
    uint16_t minWorld;
    uint16_t maxWorld;
    uint32_t tileIndex;
    uint32_t tileCount;
    uint32_t geometryMode;
    uint32_t faceIndicesStart;
};

// Two bare indices, one into an array of the current workload and one into the same array of the
// previous workload. Which array it is (transforms, tiles or LookAts) depends on the list holding
// the pair.
struct IndexPair {
    uint32_t current;
    uint32_t previous;

    bool operator==(const IndexPair&) const = default;
    // Orders by current index first, so {2, 9} comes before {3, 1}. The cost loop in
    // matchCameraGroup relies on this to find all candidates of one current transform next to each
    // other.
    bool operator<(const IndexPair& other) const {
        return current != other.current ? current < other.current : previous < other.previous;
    }
};

struct CostCandidate {
    uint32_t current;
    uint32_t previous;
    float cost;
};

// What the match cost reads of one side of a candidate pair, so that a transform in several
// candidates of a camera group is measured once.
struct CostSide {
    // Only the sign matters: matchCost rejects a pair whose two determinants have opposite signs.
    float determinant;
    // Kept squared so that matchCost takes a single square root, of the product of two lengths,
    // for each row.
    float rowLengths[3]; // squared lengths of rows 0-2 (x, y, z)
    float position[3];   // row 3; on the previous side moved on by the last motion
    float screen[3];     // row 3 (not moved on) on screen
};

// Scratch of one thread, kept with its capacity from call to call.
struct MatchScratch {
    std::vector<KeyedDraw> currentDraws;
    std::vector<KeyedDraw> previousDraws;
    std::vector<uint64_t> previousKeys;
    EqualKeyIndex previousByKey;
    std::vector<IndexPair> transformPairs;
    std::vector<IndexPair> tilePairs;
    std::vector<IndexPair> lookAtPairs;
    std::vector<CostCandidate> costCandidates;
    // Second buffer of stableSortByCost, which may swap it with costCandidates. Its contents mean
    // nothing between calls.
    std::vector<CostCandidate> costBuffer;
    // matched of the current world states that are candidates, kept close at hand for the
    // assignment, which reaches them in cost order.
    std::vector<uint8_t> currentMatched;
    // Cost sides of previous transforms, valid where their stamp is this call's.
    std::vector<CostSide> previousSides;
    // A side may be read only while its stamp equals `stamp`. Raising `stamp` therefore discards
    // all sides of the last call without clearing the array.
    std::vector<uint32_t> previousSideStamps;
    uint32_t stamp = 0;
};

// Each thread gets one scratch, and every caller on that thread shares it. A nested use would
// overwrite the lists of the outer one, so nothing called during the pairing may ask for it again.
MatchScratch& matchScratch() {
    thread_local MatchScratch scratch;
    return scratch;
}

// States are large and the assignment reaches them in cost order, where the hardware cannot guess
// the next one: their cache lines are asked for this many candidates ahead.
constexpr size_t lookAhead = 8;

template <typename T>
void prefetchElement(const std::vector<T>& array, uint64_t index) {
    // The candidate's indices may be out of range for this array, and forming a reference past the
    // end is not allowed even for a prefetch.
    if (index < array.size()) {
        __builtin_prefetch(&array[index]);
    }
}

void prefetchState(const std::vector<TransformInterpolationState>& states, uint64_t index) {
    if (index < states.size()) {
        const char* bytes = reinterpret_cast<const char*>(&states[index]);
        // One request per 64 bytes, because a state holds two decompositions and is larger than a
        // single cache line.
        for (size_t offset = 0; offset < sizeof(TransformInterpolationState); offset += 64) {
            __builtin_prefetch(bytes + offset);
        }
    }
}

// A draw call spans several cache lines, of which keying reads four.
void prefetchDrawFields(const DrawCall& draw) {
    const char* bytes = reinterpret_cast<const char*>(&draw);
    for (const size_t offset : {offsetof(DrawCall, triangleCount), offsetof(DrawCall, otherMode),
                                offsetof(DrawCall, geometryMode), offsetof(DrawCall, faceIndicesStart)}) {
        __builtin_prefetch(bytes + offset);
    }
}

// Several draws often use the same transform or tile, which yields the same pair repeatedly.
// std::unique drops only neighbouring duplicates, so the list must be sorted first: {3, 5}, {4,
// 6}, {3, 5} becomes {3, 5}, {4, 6}.
void sortUnique(std::vector<IndexPair>& pairs) {
    // Draws mostly come in transform order, and so do the pairs they make.
    if (!std::is_sorted(pairs.begin(), pairs.end())) {
        std::sort(pairs.begin(), pairs.end());
    }
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The three indices are used unchecked, so the reference must name a projection that still exists
// in the slot's workload.
const Projection& projectionOf(const WorkloadSlots& slots, const ProjectionRef& ref) {
    return slots[ref.workload]->fbPairs[ref.pair].projections[ref.projection];
}

// Appends one entry for each draw of the projection that can be keyed. A draw for which
// drawMatchKey returns false is left out of the list and so takes no part in pairing.
void addDrawMatchKeys(uint32_t member, const Workload& workload, const Projection& projection,
                      std::vector<KeyedDraw>& draws) {
    for (uint32_t d = 0; d < projection.drawCallCount; d++) {
        const DrawCall& draw = projection.drawCalls[d];
        if (d + lookAhead < projection.drawCallCount) {
            prefetchDrawFields(projection.drawCalls[d + lookAhead]);
        }
        KeyedDraw keyed;
        if (drawMatchKey(workload, draw, keyed.key, keyed.entry)) {
            // drawMatchKey resets the whole entry, so the member and draw index must be filled in
            // after it returns.
            keyed.entry.member = member;
            keyed.entry.drawIndex = d;
            keyed.minWorld = draw.minModelMatrix;
            keyed.maxWorld = draw.maxModelMatrix;
            keyed.tileIndex = draw.tileIndex;
            keyed.tileCount = draw.tileCount;
            keyed.geometryMode = draw.geometryMode;
            keyed.faceIndicesStart = draw.faceIndicesStart;
            draws.push_back(keyed);
        }
    }
}

float length3(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Row 3 of a world matrix on screen: times the view-projection, divided by w unless w is about 0.
void screenPosition(const Matrix& world, const Matrix& viewProj, float out[3]) {
    float v[4];
    for (int column = 0; column < 4; column++) {
        v[column] = world[3][0] * viewProj[0][column] + world[3][1] * viewProj[1][column] +
                    world[3][2] * viewProj[2][column] + world[3][3] * viewProj[3][column];
    }
    // Dividing by a w near zero would throw the position towards infinity or give NaN. With 1 in
    // its place the undivided coordinates are used, which keeps the screen distance usable.
    const float w = std::fabs(v[3]) >= 1e-6f ? v[3] : 1.0f;
    out[0] = v[0] / w;
    out[1] = v[1] / w;
    out[2] = v[2] / w;
}

// Measures one side of a candidate pair. `motion` is given for the previous side only; null leaves
// the position where the matrix puts it.
CostSide costSide(const Matrix& world, const Matrix& viewProj, const TransformInterpolationState* motion) {
    CostSide side;
    side.determinant = determinant3(world);
    for (int row = 0; row < 3; row++) {
        const float* r = world[row];
        side.rowLengths[row] = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    }
    side.position[0] = world[3][0];
    side.position[1] = world[3][1];
    side.position[2] = world[3][2];
    // Predicts where the previous transform should be now if it kept its last motion. One at x =
    // 10 that last moved by 2 is expected at 12, so a current transform at x = 12 has translation
    // distance 0 while one still at 10 has distance 2.
    if (motion != nullptr) {
        side.position[0] += motion->translationDelta.x;
        side.position[1] += motion->translationDelta.y;
        side.position[2] += motion->translationDelta.z;
    }
    screenPosition(world, viewProj, side.screen);
    return side;
}

TransformMatchCost matchCost(const Matrix& currentWorld, const CostSide& current, const Matrix& previousWorld,
                             const CostSide& previous) {
    TransformMatchCost cost;
    // A negative product means that one matrix mirrors and the other does not, and no blend
    // between them is sensible. The cost is returned with `valid` false. A zero determinant on
    // either side passes.
    if (current.determinant * previous.determinant < 0.0f) {
        return cost;
    }
    cost.translationDistance =
        length3(current.position[0] - previous.position[0], current.position[1] - previous.position[1],
                current.position[2] - previous.position[2]);
    float orientation = 0.0f;
    for (int row = 0; row < 3; row++) {
        const float* a = currentWorld[row];
        const float* b = previousWorld[row];
        // Adds 1 minus the cosine of the angle between the two rows: 0 for the same direction, 1
        // for perpendicular, 2 for opposite, hence about 0 to 6 over three rows. Scale cancels
        // out. A row of zero length gives 0/0, a NaN that the summing in matchCameraGroup leaves
        // out.
        orientation += 1.0f - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                                  std::sqrt(current.rowLengths[row] * previous.rowLengths[row]);
    }
    cost.orientationDifference = orientation;
    cost.screenDistance =
        length3(current.screen[0] - previous.screen[0], current.screen[1] - previous.screen[1],
                current.screen[2] - previous.screen[2]);
    cost.valid = true;
    return cost;
}

// The % operator keeps the sign of the dividend, so a negative remainder is lifted into 0 to
// period - 1: wrapped(-3, 16) gives -3, then 13. The period must not be zero.
int64_t wrapped(int64_t value, int64_t period) {
    const int64_t remainder = value % period;
    return remainder < 0 ? remainder + period : remainder;
}

// The tile's coordinates are not compared, since their difference is the very scroll to be
// measured. Everything compared here must agree for that difference to be meaningful.
bool sameTileLayout(const RDPTile& a, const RDPTile& b) {
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks &&
           a.maskt == b.maskt && a.cms == b.cms && a.cmt == b.cmt && a.shifts == b.shifts &&
           a.shiftt == b.shiftt;
}

// Moves the tile's scroll state on by the step from `previous` to `current`; true when it moved.
bool updateTileScroll(TileScrollState& scroll, const RDPTile& current, const RDPTile& previous) {
    // Same order as TileScrollState's arrays: even positions lie on the S axis and odd ones on the
    // T axis, which is how the loop picks the mask and mode.
    const float now[4] = {current.uls, current.ult, current.lrs, current.lrt};
    const float before[4] = {previous.uls, previous.ult, previous.lrs, previous.lrt};
    bool moved = false;
    for (int c = 0; c < 4; c++) {
        const bool axisS = c % 2 == 0;
        const uint32_t mask = axisS ? current.masks : current.maskt;
        const uint32_t mode = axisS ? current.cms : current.cmt;
        const float delta = now[c] - before[c];
        // A wrapping axis that came round to where the last step led keeps its step.
        bool samePhase = false;
        if (mode == 0) {
            int64_t x = std::llround(now[c]);
            // Where the coordinate would be had the last step been repeated. With mask 32 the
            // period is 128: from 124 with a step of 8 the prediction is 132, which wraps to 4. If
            // the coordinate now is 4 the phases agree, and the step stays 8 although the raw
            // difference is -120.
            int64_t y = std::llround(before[c] + scroll.offset[c]);
            if (mask != 0) {
                x = wrapped(x, 4 * int64_t{mask});
                y = wrapped(y, 4 * int64_t{mask});
            }
            samePhase = x == y;
        }
        scroll.base[c] = now[c] - scroll.offset[c];
        // A difference of twice the mask or more is taken for a jump and does not replace the
        // step. With mask 32, a difference of 20 becomes the new step, while one of -70 leaves the
        // old step in place.
        if (!samePhase && std::fabs(delta) < 2.0f * static_cast<float>(mask)) {
            scroll.offset[c] = delta;
        }
        // Looks at the raw difference, so a tile that wrapped round and kept its step still counts
        // as moved.
        moved |= delta != 0.0f;
    }
    scroll.done = 1;
    return moved;
}

// The draw's tile range lies inside the workload's tiles.
bool tilesInRange(const Workload& workload, const KeyedDraw& draw) {
    const DrawData& data = workload.drawData;
    // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass the test. Both
    // arrays are checked because the same index reads the texture hash from one and the tile from
    // the other.
    const uint64_t end = uint64_t{draw.tileIndex} + draw.tileCount;
    return end <= data.rdpTiles.size() && end <= data.drawCallTiles.size();
}

// The LookAt index of the first vertex of a draw's first face, or none.
bool lookAtIndexOf(const Workload& workload, const KeyedDraw& draw, uint32_t& index) {
    // Follows face index to vertex to the vertex's LookAt entry, and gives up as soon as one
    // lookup has no element. The resulting index is not checked against the LookAts here;
    // matchCameraGroup does that before using it.
    const DrawData& data = workload.drawData;
    const uint32_t* vertex = elementAt(data.faceIndices, draw.faceIndicesStart);
    const uint16_t* lookAt = vertex != nullptr ? elementAt(data.vertexLookAtIndices, *vertex) : nullptr;
    if (lookAt == nullptr) {
        return false;
    }
    // The index sits above the two lowest bits: a stored 13 gives 3.
    index = *lookAt >> 2;
    return true;
}

// The transforms, tiles and LookAt that two draws of equal key pair by position.
void addDrawPairs(const Workload& nowWorkload, const KeyedDraw& nowDraw, const Workload& beforeWorkload,
                  const KeyedDraw& beforeDraw, MatchScratch& scratch) {
    // One less than the number of transforms, hence the <= in the loop. It is meaningless when the
    // maximum is below the minimum, so the condition below tests both ranges before relying on it.
    const uint32_t span = nowDraw.maxWorld - nowDraw.minWorld;
    if (nowDraw.entry.ordered && beforeDraw.entry.ordered && nowDraw.maxWorld >= nowDraw.minWorld &&
        beforeDraw.maxWorld >= beforeDraw.minWorld &&
        span == uint32_t{beforeDraw.maxWorld} - beforeDraw.minWorld) {
        for (uint32_t k = 0; k <= span; k++) {
            const uint32_t a = nowDraw.minWorld + k;
            const uint32_t b = beforeDraw.minWorld + k;
            const TransformGroup* groupA = worldGroup(nowWorkload, a);
            const TransformGroup* groupB = worldGroup(beforeWorkload, b);
            // The key holds only a hash of the ids, so each pair of ids is compared again. Groups
            // that are neither automatic nor paired by draw order are left out here, because cost
            // and draw position do not decide their partners.
            if (groupA != nullptr && groupB != nullptr && groupA->id == groupB->id &&
                (groupA->id == automaticGroupId || (groupA->id != 0 && groupA->ordering == 1))) {
                scratch.transformPairs.push_back({a, b});
            }
        }
    }
    if (nowDraw.entry.tiles && beforeDraw.entry.tiles && nowDraw.tileCount != 0 &&
        nowDraw.tileCount == beforeDraw.tileCount && tilesInRange(nowWorkload, nowDraw) &&
        tilesInRange(beforeWorkload, beforeDraw)) {
        // Hashes must agree only when both draws ask for the same texture. If just one asks, the
        // tiles pair by position alone.
        const bool sameTexture = nowDraw.entry.tileTextures && beforeDraw.entry.tileTextures;
        const std::vector<DrawCallTile>& tilesA = nowWorkload.drawData.drawCallTiles;
        const std::vector<DrawCallTile>& tilesB = beforeWorkload.drawData.drawCallTiles;
        for (uint32_t i = 0; i < nowDraw.tileCount; i++) {
            const uint32_t a = nowDraw.tileIndex + i;
            const uint32_t b = beforeDraw.tileIndex + i;
            if (!sameTexture || tilesA[a].hash == tilesB[b].hash) {
                scratch.tilePairs.push_back({a, b});
            }
        }
    }
    const uint32_t lookAtBits = lightingBit | textureGenBit;
    // Set by the two lookups at the end of the condition and read only when both succeeded.
    uint32_t a, b;
    if ((nowDraw.geometryMode & lookAtBits) == lookAtBits &&
        (beforeDraw.geometryMode & lookAtBits) == lookAtBits && lookAtIndexOf(nowWorkload, nowDraw, a) &&
        lookAtIndexOf(beforeWorkload, beforeDraw, b)) {
        scratch.lookAtPairs.push_back({a, b});
    }
}

} // namespace

bool drawMatchKey(const Workload& workload, const DrawCall& draw, uint64_t& key, DrawMatchEntry& entry) {
    // Cleared first because the flags below are only ever switched on: one transform with the
    // property is enough to set it for the whole draw.
    entry = {};
    uint32_t groupHash = 0;
    // A draw with an empty transform range still gets a key, with group hash 0 and no flags set.
    // It can then pair its LookAt but neither transforms nor tiles.
    if (draw.maxModelMatrix >= draw.minModelMatrix) {
        for (uint32_t t = draw.minModelMatrix; t <= draw.maxModelMatrix; t++) {
            const TransformGroup* group = worldGroup(workload, t);
            if (group == nullptr) {
                return false;
            }
            // Depends on the order of the ids, so draws using the same groups in another order get
            // different keys: ids 1, 2 give 1 and then 33 ^ 2 = 35, while ids 2, 1 give 2 and then
            // 66 ^ 1 = 67.
            groupHash = (groupHash * 33) ^ group->id;
            entry.ordered |= group->id == automaticGroupId || (group->id != 0 && group->ordering == 1);
            entry.tiles |= group->tile != 0;
            entry.tileTextures |= group->tile == 2;
        }
    }
    // Combiner words, other-mode low and high, geometry mode, triangle count, group-id hash.
    uint8_t bytes[28];
    // The fields are copied one by one into a packed array (8 + 4 + 4 + 4 + 4 + 4 = 28 bytes).
    // Hashing a struct instead could take in padding bytes, and equal draws would then get
    // different keys.
    const auto otherModeLow = static_cast<uint32_t>(draw.otherMode);
    const auto otherModeHigh = static_cast<uint32_t>(draw.otherMode >> 32);
    std::memcpy(bytes, &draw.combine, 8);
    std::memcpy(bytes + 8, &otherModeLow, 4);
    std::memcpy(bytes + 12, &otherModeHigh, 4);
    std::memcpy(bytes + 16, &draw.geometryMode, 4);
    std::memcpy(bytes + 20, &draw.triangleCount, 4);
    std::memcpy(bytes + 24, &groupHash, 4);
    key = XXH3_64bits(bytes, sizeof(bytes));
    return true;
}

// Takes the same path as matchCameraGroup, but measures both sides afresh instead of reusing them.
// A null `previousState` means no known motion.
TransformMatchCost transformMatchCost(const Matrix& currentWorld, const Matrix& currentViewProj,
                                      const Matrix& previousWorld, const Matrix& previousViewProj,
                                      const TransformInterpolationState* previousState) {
    return matchCost(currentWorld, costSide(currentWorld, currentViewProj, nullptr), previousWorld,
                     costSide(previousWorld, previousViewProj, previousState));
}

// Settles the views first, then collects index pairs from draws of equal key, and finally assigns
// transforms, tiles and LookAts from those pairs. The matched, done and used marks live in the
// states rather than in the scratch, so what an earlier camera group took stays taken. The states'
// arrays must already have their sizes, as an index beyond them is skipped.
void FrameTransformSet::matchCameraGroup(const WorkloadSlots& slots, const FrameTransformSet& previous,
                                         const CameraGroup& current, const CameraGroup& previousGroup,
                                         InterpolationFlags& flags) {
    // The front members are read below, and front() on an empty group is undefined.
    if (current.empty() || previousGroup.empty()) {
        return;
    }
    MatchScratch& scratch = matchScratch();
    scratch.currentDraws.clear();
    scratch.previousDraws.clear();
    // The front member's slot supplies the states and the arrays that the index pairs below are
    // looked up in.
    const uint32_t currentSlot = current.front().workload;
    const uint32_t previousSlot = previousGroup.front().workload;
    WorkloadTransformStates& states = workloadStates_[currentSlot];
    // Null when the previous set has no usable states for the slot. Pairing still works then, but
    // without history or last motion.
    const WorkloadTransformStates* partnerStates = previousStates(previous, previousSlot);

    // The camera's own view: the first member that pairs sets it, later members share it.
    std::optional<uint32_t> cameraView;
    for (uint32_t g = 0; g < current.size(); g++) {
        const Workload& workload = *slots[current[g].workload];
        const Projection& projection = projectionOf(slots, current[g]);
        // Done before any of the exits below, so a member whose view finds no partner still has
        // its draws paired.
        addDrawMatchKeys(g, workload, projection, scratch.currentDraws);
        const uint32_t v = projection.transformIndex;
        if (v >= states.viewStates.size()) {
            continue;
        }
        TransformInterpolationState& view = states.viewStates[v];
        if (cameraView.has_value()) {
            view = states.viewStates[*cameraView];
            continue;
        }
        // Views pair by position in the two groups, so a member beyond the end of the previous
        // group has no counterpart of its own.
        if (g >= previousGroup.size()) {
            continue;
        }
        // Another camera group has already paired this view. Pushing the matrix a second time
        // would move the newest entry into the previous one's place and lose the real previous
        // entry, so the state is only shared onwards.
        if (view.matched != 0) {
            cameraView = v;
            continue;
        }
        const Workload& partnerWorkload = *slots[previousGroup[g].workload];
        const uint32_t u = projectionOf(slots, previousGroup[g]).transformIndex;
        const TransformGroup* group = viewProjGroup(workload, v);
        const TransformGroup* partnerGroup = viewProjGroup(partnerWorkload, u);
        const Matrix* now = elementAt(workload.drawData.viewTransforms, v);
        const Matrix* before = elementAt(partnerWorkload.drawData.viewTransforms, u);
        TransformGroup modes;
        bool matched = false;
        if (group != nullptr && now != nullptr && before != nullptr) {
            if (group->id == automaticGroupId) {
                matched = true;
                // With `decompose` 0, push stores an invalid decomposition and interpolateMatrix
                // blends the matrix rows. Mode 1 for the components skips the motion test of
                // automatic mode.
                modes.decompose = 0;
                modes.position = modes.rotation = modes.scale = modes.skew = 1;
            } else if (group->id != 0) {
                // A group with an id of its own pairs only with the same id at the same position.
                // Id 0, unless it is the automatic one, stays unmatched.
                matched = partnerGroup != nullptr && partnerGroup->id == group->id;
                modes = *group;
            }
        }
        if (!matched) {
            // cameraView stays empty, so a later member may still become the one that sets the
            // camera's view.
            view = TransformInterpolationState();
            continue;
        }
        view.matched = 1;
        if (partnerStates != nullptr && u < partnerStates->viewStates.size()) {
            // Must come before the decisions and the push: the motion test compares against the
            // partner's last motion, and push turns the partner's newest entry into the previous
            // one. The copy leaves `matched` and `previousIndex` alone.
            view.copyHistoryFrom(partnerStates->viewStates[u]);
        }
        view.decideTranslation(*before, *now, modes.position);
        view.decideRotation(modes.rotation, modes.scale, modes.skew);
        view.push(*now, modes.decompose);
        view.previousIndex = u;
        cameraView = v;
    }
    for (uint32_t g = 0; g < previousGroup.size(); g++) {
        addDrawMatchKeys(g, *slots[previousGroup[g].workload], projectionOf(slots, previousGroup[g]),
                         scratch.previousDraws);
    }
    // Every current draw against every previous draw of the same key.
    scratch.previousKeys.clear();
    // Keys are added in the order of previousDraws, so an element number from the index is also
    // the draw's position there. The index refers to this list without copying it, so the list
    // must not change until the lookups are done.
    for (const KeyedDraw& draw : scratch.previousDraws) {
        scratch.previousKeys.push_back(draw.key);
    }
    scratch.previousByKey.build(scratch.previousKeys);
    scratch.transformPairs.clear();
    scratch.tilePairs.clear();
    scratch.lookAtPairs.clear();
    for (const KeyedDraw& nowDraw : scratch.currentDraws) {
        const Workload& nowWorkload = *slots[current[nowDraw.entry.member].workload];
        // Equal keys multiply: two current and three previous draws of one key make six calls. The
        // duplicates and rival pairs this creates are dealt with by the sorting and the assignment
        // below.
        scratch.previousByKey.forEach(nowDraw.key, [&](uint32_t candidate) {
            const KeyedDraw& beforeDraw = scratch.previousDraws[candidate];
            addDrawPairs(nowWorkload, nowDraw, *slots[previousGroup[beforeDraw.entry.member].workload],
                         beforeDraw, scratch);
        });
    }
    sortUnique(scratch.transformPairs);
    sortUnique(scratch.tilePairs);
    sortUnique(scratch.lookAtPairs);

    Workload& currentWorkload = *slots[currentSlot];
    const Workload& previousWorkload = *slots[previousSlot];
    const DrawData& now = currentWorkload.drawData;
    const DrawData& prior = previousWorkload.drawData;

    // Transforms, cheapest first.
    const Matrix* viewProj =
        elementAt(now.viewProjTransforms, projectionOf(slots, current.front()).transformIndex);
    const Matrix* previousViewProj =
        elementAt(prior.viewProjTransforms, projectionOf(slots, previousGroup.front()).transformIndex);
    scratch.costCandidates.clear();
    // Old values may remain, but the assignment reads only elements of current transforms that
    // became candidates, and each of those is written when its candidate is made.
    scratch.currentMatched.resize(states.worldStates.size());
    // Without both view-projections there is no screen distance, so no transform is paired here.
    // Tiles and LookAts do not need one and go on.
    if (viewProj != nullptr && previousViewProj != nullptr) {
        const std::vector<IndexPair>& pairs = scratch.transformPairs;
        scratch.previousSides.resize(prior.worldTransforms.size());
        scratch.previousSideStamps.resize(prior.worldTransforms.size());
        // New stamps start at 0, so 0 must not be a live value. When the counter wraps, old stamps
        // could equal new ones, hence the full reset and the restart at 1.
        if (++scratch.stamp == 0) {
            std::fill(scratch.previousSideStamps.begin(), scratch.previousSideStamps.end(), 0);
            scratch.stamp = 1;
        }
        CostSide currentSide{};
        // All 64 bits set cannot equal a 32-bit index, so the first usable pair is sure to measure
        // its side.
        uint64_t measured = ~uint64_t{0}; // the current transform currentSide belongs to
        for (size_t i = 0; i < pairs.size(); i++) {
            const IndexPair& pair = pairs[i];
            if (partnerStates != nullptr && i + lookAhead < pairs.size()) {
                const TransformInterpolationState* ahead =
                    elementAt(partnerStates->worldStates, pairs[i + lookAhead].previous);
                if (ahead != nullptr) {
                    __builtin_prefetch(&ahead->translationDelta);
                }
            }
            const Matrix* world = elementAt(now.worldTransforms, pair.current);
            const Matrix* previousWorld = elementAt(prior.worldTransforms, pair.previous);
            // This check also guards the arrays of previous sides and stamps, which have one
            // element for each previous world transform and are indexed unchecked below.
            if (world == nullptr || previousWorld == nullptr) {
                continue;
            }
            // Pairs come in current order: each current side is measured once; previous sides
            // are kept by index for this call.
            if (measured != pair.current) {
                currentSide = costSide(*world, *viewProj, nullptr);
                measured = pair.current;
            }
            if (scratch.previousSideStamps[pair.previous] != scratch.stamp) {
                const TransformInterpolationState* partner =
                    partnerStates != nullptr ? elementAt(partnerStates->worldStates, pair.previous) : nullptr;
                scratch.previousSides[pair.previous] = costSide(*previousWorld, *previousViewProj, partner);
                scratch.previousSideStamps[pair.previous] = scratch.stamp;
            }
            const TransformMatchCost cost =
                matchCost(*world, currentSide, *previousWorld, scratch.previousSides[pair.previous]);
            if (!cost.valid || pair.current >= states.worldStates.size()) {
                continue;
            }
            float total = 0.0f;
            for (const float part :
                 {cost.translationDistance, cost.orientationDifference, cost.screenDistance}) {
                // False for NaN and infinity as well as for the marker, so a part that could not
                // be computed adds nothing. This matters because stableSortByCost must not be
                // given a NaN.
                if (part < TransformMatchCost::none) {
                    total += part;
                }
            }
            scratch.costCandidates.push_back({pair.current, pair.previous, total});
            // Pairs come in current order, so these reads run through the states in order.
            scratch.currentMatched[pair.current] = states.worldStates[pair.current].matched;
        }
    }
    // Cheapest first; equal costs in pair order, as the candidates were made (a stable sort by cost).
    stableSortByCost(scratch.costCandidates, scratch.costBuffer,
                     [](const CostCandidate& candidate) { return candidate.cost; });
    DeltaFlags deltaFlags;
    const std::vector<CostCandidate>& candidates = scratch.costCandidates;
    for (size_t i = 0; i < candidates.size(); i++) {
        const CostCandidate& candidate = candidates[i];
        if (i + lookAhead < candidates.size()) {
            const CostCandidate& ahead = candidates[i + lookAhead];
            prefetchState(states.worldStates, ahead.current);
            prefetchElement(now.worldTransforms, ahead.current);
            prefetchElement(prior.worldTransforms, ahead.previous);
            if (partnerStates != nullptr) {
                prefetchState(partnerStates->worldStates, ahead.previous);
            }
        }
        // The tests for a free current and a free previous transform come before
        // applyTransformMatch, which changes the state. With pairs {1, 7} at cost 2, {2, 7} at 3
        // and {2, 8} at 4, the first is taken, the second fails because 7 is used, and 2 gets 8.
        // If applyTransformMatch returns false, the current transform stays free for a dearer
        // candidate.
        if (scratch.currentMatched[candidate.current] == 0 &&
            candidate.previous < states.usedPreviousWorld.size() &&
            !states.usedPreviousWorld[candidate.previous] &&
            applyTransformMatch(currentWorkload, previousWorkload, states, partnerStates, candidate.current,
                                candidate.previous, deltaFlags)) {
            scratch.currentMatched[candidate.current] = 1;
        }
    }
    if (deltaFlags.any()) {
        addDeltaFlags(currentSlot, deltaFlags);
    }

    // Tiles have no cost: the first pair in index order wins. Of {4, 2}, {4, 3} and {5, 2} with
    // equal layouts, only {4, 2} is taken, which uses up both current tile 4 and previous tile 2.
    for (const IndexPair& pair : scratch.tilePairs) {
        const RDPTile* tile = elementAt(now.rdpTiles, pair.current);
        const RDPTile* previousTile = elementAt(prior.rdpTiles, pair.previous);
        if (tile == nullptr || previousTile == nullptr || pair.current >= states.tileScroll.size() ||
            states.tileScroll[pair.current].done != 0 || pair.previous >= states.usedPreviousTiles.size() ||
            states.usedPreviousTiles[pair.previous] || !sameTileLayout(*tile, *previousTile)) {
            continue;
        }
        TileScrollState& scroll = states.tileScroll[pair.current];
        // Brings over the partner's last step, which updateTileScroll needs to recognise a wrapped
        // coordinate. Without a partner state the step starts at zero.
        if (partnerStates != nullptr && pair.previous < partnerStates->tileScroll.size()) {
            scroll = partnerStates->tileScroll[pair.previous];
        }
        // The compound assignment calls updateTileScroll for every tile that gets here. A
        // short-circuiting || would skip the update once one tile had moved.
        flags.tileDeltasChanged |= updateTileScroll(scroll, *tile, *previousTile);
        states.usedPreviousTiles[pair.previous] = true;
    }

    // Same first-come rule as for tiles. Draws that share a LookAt give the same pair, which
    // sortUnique has already reduced to one.
    for (const IndexPair& pair : scratch.lookAtPairs) {
        const RSPLookAt* lookAt = elementAt(now.lookAts, pair.current);
        const RSPLookAt* previousLookAt = elementAt(prior.lookAts, pair.previous);
        if (lookAt == nullptr || previousLookAt == nullptr || pair.current >= states.lookAtDeltas.size() ||
            states.lookAtDeltas[pair.current].done != 0 ||
            pair.previous >= states.usedPreviousLookAts.size() || states.usedPreviousLookAts[pair.previous]) {
            continue;
        }
        LookAtDelta& delta = states.lookAtDeltas[pair.current];
        delta.x = {lookAt->x[0] - previousLookAt->x[0], lookAt->x[1] - previousLookAt->x[1],
                   lookAt->x[2] - previousLookAt->x[2], 0.0f};
        delta.y = {lookAt->y[0] - previousLookAt->y[0], lookAt->y[1] - previousLookAt->y[1],
                   lookAt->y[2] - previousLookAt->y[2], 0.0f};
        // Set even when both directions are unchanged: it records that a partner was found, not
        // that the LookAt moved.
        delta.done = 1;
        states.usedPreviousLookAts[pair.previous] = true;
        flags.lookAtDeltasWritten = true;
    }
}

} // namespace Lumarc
