// Draw-call matching on random look-alike frames against the rule read plainly: every current draw
// against every previous draw, the pairs in ordered sets, transform candidates stable-sorted by
// cost and assigned greedily, tiles assigned in pair order.
#include "lumarc/interpolation/frame_transform_set.hpp"
#include "lumarc/interpolation/pairing_order.hpp"
#include "support/workload_builder.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace Lumarc {
namespace {

using testing::makeGroup;
using testing::WorkloadBuilder;

using IndexPairs = std::set<std::pair<uint32_t, uint32_t>>;

// A draw that takes part in matching, with the key and entry drawMatchKey gave it. The pointer
// leads into the workload, whose draw lists must not change while it is in use.
struct DrawAt {
    const DrawCall* draw;
    uint64_t key;
    DrawMatchEntry entry;
};

// The draws of every projection of the workload's first pair (one camera), in draw order.
std::vector<DrawAt> drawsOf(const Workload& workload) {
    std::vector<DrawAt> draws;
    const FramebufferPair& pair = workload.fbPairs[0];
    for (uint32_t p = 0; p < pair.projectionCount; p++) {
        for (uint32_t d = 0; d < pair.projections[p].drawCallCount; d++) {
            DrawAt at{&pair.projections[p].drawCalls[d], 0, {}};
            // Draws that drawMatchKey turns down, such as those whose transforms run past the end,
            // never become candidates.
            if (drawMatchKey(workload, *at.draw, at.key, at.entry)) {
                draws.push_back(at);
            }
        }
    }
    return draws;
}

// Indexes without range checks, so it is only for transforms of draws that drawMatchKey accepted,
// in frames whose group indices exist.
const TransformGroup& groupOf(const Workload& workload, uint32_t transform) {
    return workload.drawData.transformGroups[workload.drawData.worldTransformGroups[transform]];
}

struct ReferencePairing {
    std::map<uint32_t, uint32_t> worlds; // current transform -> previous transform
    std::map<uint32_t, uint32_t> tiles;  // current tile -> previous tile
};

// Collects every allowed pair first and assigns afterwards, because a pair's success depends on
// all cheaper ones. partnerStates are the states of the previous workload, or null to compute
// costs without a last motion.
ReferencePairing referencePairing(const Workload& current, const Workload& previous,
                                  const WorkloadTransformStates* partnerStates) {
    // Sets drop the repeats that arise when several draws share a transform, and iterate by
    // current index, then previous index. That order settles equal costs and the tile assignment.
    IndexPairs transformPairs, tilePairs;
    for (const DrawAt& e : drawsOf(current)) {
        for (const DrawAt& f : drawsOf(previous)) {
            if (e.key != f.key) {
                continue;
            }
            const DrawCall& a = *e.draw;
            const DrawCall& b = *f.draw;
            // Transforms pair by their position within the draw, which needs spans of equal
            // length: 3..5 against 7..9 gives 3-7, 4-8 and 5-9.
            if (e.entry.ordered && f.entry.ordered &&
                a.maxModelMatrix - a.minModelMatrix == b.maxModelMatrix - b.minModelMatrix) {
                for (uint32_t k = 0; k <= uint32_t{a.maxModelMatrix} - a.minModelMatrix; k++) {
                    const TransformGroup& ga = groupOf(current, a.minModelMatrix + k);
                    const TransformGroup& gb = groupOf(previous, b.minModelMatrix + k);
                    // The automatic group always qualifies, id 0 never does, and other ids need an
                    // ordering of 1.
                    if (ga.id == gb.id && (ga.id == 0xFFFFFFFF || (ga.id != 0 && ga.ordering == 1))) {
                        transformPairs.insert({a.minModelMatrix + k, b.minModelMatrix + k});
                    }
                }
            }
            if (e.entry.tiles && f.entry.tiles && a.tileCount != 0 && a.tileCount == b.tileCount) {
                for (uint32_t i = 0; i < a.tileCount; i++) {
                    const uint32_t ta = a.tileIndex + i;
                    const uint32_t tb = b.tileIndex + i;
                    // Textures are compared only if both entries ask for it; if either does not,
                    // position in the draw is enough.
                    if (!(e.entry.tileTextures && f.entry.tileTextures) ||
                        current.drawData.drawCallTiles[ta].hash == previous.drawData.drawCallTiles[tb].hash) {
                        tilePairs.insert({ta, tb});
                    }
                }
            }
        }
    }
    struct Candidate {
        uint32_t a, b;
        float cost;
    };
    std::vector<Candidate> candidates;
    // The first projection's camera serves for all draws, since randomFrame gives both projections
    // the same one.
    const Matrix& viewProj =
        current.drawData.viewProjTransforms[current.fbPairs[0].projections[0].transformIndex];
    const Matrix& previousViewProj =
        previous.drawData.viewProjTransforms[previous.fbPairs[0].projections[0].transformIndex];
    for (const auto& [a, b] : transformPairs) {
        // The state is looked up by the previous transform's index b, as it holds the motion that
        // led up to the previous frame.
        const TransformMatchCost cost = transformMatchCost(
            current.drawData.worldTransforms[a], viewProj, previous.drawData.worldTransforms[b],
            previousViewProj, partnerStates != nullptr ? &partnerStates->worldStates[b] : nullptr);
        if (cost.valid) {
            float total = 0.0f;
            for (const float part :
                 {cost.translationDistance, cost.orientationDifference, cost.screenDistance}) {
                // A part that reaches the none value is left out of the sum instead of swamping
                // the others.
                if (part < TransformMatchCost::none) {
                    total += part;
                }
            }
            candidates.push_back({a, b, total});
        }
    }
    // Stability matters here: candidates of equal cost stay in the index order of the set, and the
    // code under test has to settle ties the same way.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.cost < y.cost; });
    ReferencePairing result;
    std::set<uint32_t> usedWorlds, usedTiles;
    // Cheapest first, each transform used once on either side. With costs 1-1: 0.2, 2-1: 0.3, 1-2:
    // 0.5 and 2-2: 0.9, the first is taken, the next two find a side used, and 2-2 pairs despite
    // its cost.
    for (const Candidate& c : candidates) {
        if (!result.worlds.contains(c.a) && !usedWorlds.contains(c.b)) {
            result.worlds[c.a] = c.b;
            usedWorlds.insert(c.b);
        }
    }
    // Tiles have no cost, so the lowest indices win: of 0-0, 0-1, 1-0 and 1-1, the pairs 0-0 and
    // 1-1 remain.
    for (const auto& [a, b] : tilePairs) {
        if (!result.tiles.contains(a) && !usedTiles.contains(b)) {
            result.tiles[a] = b;
            usedTiles.insert(b);
        }
    }
    return result;
}

// One camera seen by two projections; worlds on a coarse grid of positions and turns (so that
// costs tie), some mirrored, in the automatic group or an id group paired by draw order; draws
// of a few keys over one to three transforms, some with tiles of one of two textures.
void randomFrame(Workload& workload, std::mt19937& random, uint32_t worlds, uint32_t draws) {
    WorkloadBuilder builder(workload);
    const uint32_t ordered = builder.group(makeGroup(7, 2, 1));
    TransformGroup tiled = makeGroup(9, 2, 1);
    tiled.tile = 1;
    const uint32_t tiledGroup = builder.group(tiled);
    // Takes the raw generator output, whose sequence the standard fixes, unlike that of the
    // library distributions. n must not be zero.
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (uint32_t i = 0; i < worlds; i++) {
        Matrix m = rotationMatrixY(0.5f * static_cast<float>(pick(3)));
        m[3][0] = static_cast<float>(pick(4));
        m[3][2] = static_cast<float>(pick(3)) - 5.0f;
        // About one world in eight. A turn about Y has no y part in this row, so negating two
        // entries reverses the whole axis and with it the handedness.
        if (pick(8) == 0) {
            m[0][0] = -m[0][0];
            m[0][2] = -m[0][2];
        }
        // Half of the worlds go to the automatic group, a quarter to each id group.
        const uint32_t choice = pick(4);
        builder.world(m, choice < 2 ? 0 : choice == 2 ? ordered : tiledGroup);
    }
    for (uint32_t t = 0; t < 8; t++) {
        RDPTile tile{};
        tile.uls = static_cast<float>(pick(4));
        builder.tile(tile, 1 + pick(2));
    }
    const uint32_t camera = builder.viewProj(translationMatrix({0, 0, -10, 0}), Matrix::identity());
    builder.pair();
    for (uint32_t member = 0; member < 2; member++) {
        builder.projection(ProjectionKind::Perspective, camera);
        for (uint32_t d = 0; d < draws / 2; d++) {
            const uint32_t span = pick(3);
            // Worlds are numbered from 1 here, and the last one drawn is at most the world count:
            // with 4 worlds and a span of 2, first is 1 or 2 and the draw ends at 3 or 4.
            const auto first = static_cast<uint16_t>(1 + pick(worlds - span));
            const uint32_t tileCount = pick(3);
            builder.draw({.minWorld = first,
                          .maxWorld = static_cast<uint16_t>(first + span),
                          .combine = 0x10 + pick(3),
                          .triangles = 2 + 2 * pick(2),
                          .tileIndex = pick(8 - tileCount + 1),
                          .tileCount = tileCount});
        }
    }
}

TEST(DrawCallMatching, RandomFramesPairAsTheRuleReadPlainly) {
    for (uint32_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Over the 60 seeds this gives 4 to 43 worlds and 3 to 62 draws, so both sparse frames and
        // crowded ones with many look-alikes occur.
        const uint32_t worlds = 4 + seed % 40;
        const uint32_t draws = 2 + seed % 70;
        testing::WorkloadRing ring;
        FrameTransformSet sets[3];
        InterpolationFlags flags;
        const FrameTransformSet none;
        // Three frames are needed although only the last is compared: frame 0 has no partner,
        // frame 1 gains a motion from it, and frame 2 is then matched with costs that use that
        // motion.
        for (uint32_t frame = 0; frame < 3; frame++) {
            randomFrame(*ring.workloads[frame], random, worlds, draws);
            sets[frame].build(ring.slots, &frame, 1);
            sets[frame].prepareInterpolation(ring.slots, frame == 0 ? none : sets[frame - 1], flags);
        }
        const ReferencePairing expected =
            referencePairing(*ring.workloads[2], *ring.workloads[1], &sets[1].states(1));
        const WorkloadTransformStates& states = sets[2].states(2);
        // Walks all transforms, not just the expected pairs, so that a surplus match fails too.
        for (uint32_t a = 0; a < states.worldStates.size(); a++) {
            const auto found = expected.worlds.find(a);
            EXPECT_EQ(states.worldStates[a].matched, found != expected.worlds.end() ? 1 : 0) << "world " << a;
            if (found != expected.worlds.end()) {
                EXPECT_EQ(states.worldStates[a].previousIndex, found->second) << "world " << a;
            }
        }
        for (uint32_t a = 0; a < states.tileScroll.size(); a++) {
            EXPECT_EQ(states.tileScroll[a].done, expected.tiles.contains(a) ? 1 : 0) << "tile " << a;
        }
        // Tile states are compared by their done flag above; the previous side is checked through
        // its used marks.
        for (const auto& [a, b] : expected.tiles) {
            EXPECT_TRUE(states.usedPreviousTiles[b]) << "tile " << a;
        }
    }
}

TEST(PairingOrder, EqualKeysAreFoundAsByANestedLoop) {
    // Few distinct keys, many equal; keys equal in their low bits but not in the rest share
    // table slots.
    std::mt19937_64 random(3);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{300}, size_t{5000}}) {
        SCOPED_TRACE(size);
        std::vector<uint64_t> keys(size);
        for (uint64_t& key : keys) {
            // A shifted key has 40 zero low bits, so it starts its search at slot 0 whatever its
            // value, where it collides with the other shifted keys and with key 0. Key 0 itself is
            // an ordinary key.
            key = (random() % 40) << (random() % 2 == 0 ? 0 : 40);
        }
        EqualKeyIndex index;
        index.build(keys);
        // Keys are drawn below 40, so probes 40 and 41 are absent in both forms and must find
        // nothing.
        for (uint64_t probe = 0; probe < 42; probe++) {
            for (const uint64_t key : {probe, probe << 40}) {
                std::vector<uint32_t> expected, found;
                for (uint32_t i = 0; i < keys.size(); i++) {
                    if (keys[i] == key) {
                        expected.push_back(i);
                    }
                }
                index.forEach(key, [&](uint32_t i) { found.push_back(i); });
                // Comparing the lists as they are also checks the order: equal keys have to come
                // out by ascending index.
                EXPECT_EQ(found, expected) << "key " << key;
            }
        }
    }
}

TEST(PairingOrder, CostOrderIsTheStableSortByCost) {
    // The two zeros compare equal as floats, so differing keys would reorder items that a stable
    // sort leaves alone.
    EXPECT_EQ(floatOrderKey(-0.0f), floatOrderKey(0.0f));
    const float ordered[] = {-std::numeric_limits<float>::infinity(),
                             -3.0e38f,
                             -1.0f,
                             -1.0e-40f,
                             0.0f,
                             1.0e-40f,
                             1.0e-7f,
                             1.0f,
                             1.5f,
                             3.0e38f,
                             std::numeric_limits<float>::infinity()};
    for (size_t i = 1; i < std::size(ordered); i++) {
        EXPECT_LT(floatOrderKey(ordered[i - 1]), floatOrderKey(ordered[i])) << ordered[i];
    }

    // Costs of few values so that many tie, with signs, zeros of both signs and spans of every
    // byte; lists of both sides of the insertion limit.
    struct Item {
        float cost;
        // The position in the input, which tells items of equal cost apart.
        uint32_t order;
        bool operator==(const Item&) const = default;
    };
    std::mt19937 random(11);
    // 1.0000001f is the float right after 1, so these two costs differ in the lowest bit only.
    const float values[] = {0.0f,     -0.0f,    1.0f,    1.0000001f, 2.5f,
                            -1.0e-7f, 1.0e-30f, 6.0e20f, 7.0f,       std::numeric_limits<float>::infinity()};
    for (const uint32_t size : {0u, 5u, 64u, 65u, 1000u, 20000u}) {
        SCOPED_TRACE(size);
        std::vector<Item> items, buffer;
        for (uint32_t i = 0; i < size; i++) {
            // The largest list gets exponents spread over 60 powers of two, the others a handful
            // of repeated values.
            const float cost = size == 20000 ? std::ldexp(static_cast<float>(random() % 1000),
                                                          static_cast<int>(random() % 60) - 30)
                                             : values[random() % std::size(values)];
            items.push_back({cost, i});
        }
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.cost < b.cost; });
        stableSortByCost(items, buffer, [](const Item& item) { return item.cost; });
        // Stops here on a wrong size, since the loop below indexes both lists up to size.
        ASSERT_EQ(items.size(), expected.size());
        for (uint32_t i = 0; i < size; i++) {
            EXPECT_EQ(items[i].order, expected[i].order) << "position " << i;
        }
    }
}

} // namespace
} // namespace Lumarc
