// Pairing two game frames built by the fixture: camera groups, transforms by id and by draw order,
// vertex and texture-coordinate deltas, tiles and LookAts, and game indices out of range.
#include "lumarc/interpolation/frame_transform_set.hpp"
#include "support/workload_builder.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using testing::DrawSpec;
using testing::makeGroup;
using testing::WorkloadBuilder;

Matrix at(float x, float y, float z) {
    return translationMatrix({x, y, z, 0});
}

// Two game frames in ring slots 0 (previous) and 1 (current), each with its set.
struct TwoFrames : testing::WorkloadRing {
    FrameTransformSet previousSet;
    FrameTransformSet currentSet;
    InterpolationFlags flags;

    Workload& previous() { return *workloads[0]; }
    Workload& current() { return *workloads[1]; }
    void pair() { testing::pairFrames(slots, previousSet, {0}, currentSet, {1}, flags); }
    const WorkloadTransformStates& states() { return currentSet.states(1); }
    const TransformInterpolationState& world(uint32_t i) { return states().worldStates.at(i); }
};

// A frame with one perspective camera and one pair.
uint32_t addCamera(WorkloadBuilder& builder, float cameraX = 0.0f, uint32_t viewGroup = 0) {
    const uint32_t viewProj = builder.viewProj(at(cameraX, 0, -10), Matrix::identity(), viewGroup);
    builder.pair();
    builder.projection(ProjectionKind::Perspective, viewProj);
    return viewProj;
}

TEST(FrameTransformSet, CameraGroupsFollowImagesAndMatrices) {
    Workload workload;
    WorkloadBuilder builder(workload);
    const uint32_t camera = builder.viewProj(at(0, 0, -10), Matrix::identity());
    Matrix nearlySame = at(0, 0, -10);
    nearlySame[3][0] = 1e-6f; // a difference of exactly 1e-6 is still the same camera
    const uint32_t nearly = builder.viewProj(nearlySame, Matrix::identity());
    Matrix moved = at(0, 0, -10);
    moved[3][0] = 3e-6f;
    const uint32_t other = builder.viewProj(moved, Matrix::identity());

    builder.pair(0x100000, 0x200000);
    builder.projection(ProjectionKind::Perspective, camera);
    builder.projection(ProjectionKind::Perspective, nearly);
    builder.projection(ProjectionKind::Perspective, other);
    builder.projection(ProjectionKind::Orthographic, camera);
    builder.projection(ProjectionKind::Rectangle, camera);
    builder.pair(0x180000, 0x200000); // another colour image
    builder.projection(ProjectionKind::Perspective, camera);
    builder.pair(0x100000, 0x280000); // another depth image, both pairs use depth
    builder.projection(ProjectionKind::Perspective, camera);
    builder.pair(0x100000, 0x300000); // another depth image, which this pair does not use
    workload.fbPairs[3].depthRead = 0;
    workload.fbPairs[3].depthWrite = 2; // only a depth write of exactly 1 counts as using depth
    builder.projection(ProjectionKind::Orthographic, camera);

    WorkloadSlots slots = {&workload};
    FrameTransformSet set;
    const uint32_t slot = 0;
    set.build(slots, &slot, 1);
    ASSERT_EQ(set.kind1Groups().size(), 4u);
    EXPECT_EQ(set.kind1Groups()[0].size(), 2u); // camera and nearly
    EXPECT_EQ(set.kind1Groups()[1].size(), 1u); // other
    EXPECT_EQ(set.kind1Groups()[2].front().pair, 1u);
    EXPECT_EQ(set.kind1Groups()[3].front().pair, 2u);
    ASSERT_EQ(set.kind2Groups().size(), 1u);
    EXPECT_EQ(set.kind2Groups()[0].size(), 2u); // pairs 0 and 3 share the orthographic camera
    EXPECT_FALSE(set.prepared());
}

TEST(FrameTransformSet, GroupIdsPairInIndexOrder) {
    TwoFrames frames;
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? frames.current() : frames.previous());
        const uint32_t seven = builder.group(makeGroup(7, 1));
        const uint32_t eight = builder.group(makeGroup(8, 1));
        const uint32_t nine = builder.group(makeGroup(9, 1));
        const uint32_t none = builder.group(makeGroup(0, 1));
        builder.world(at(0, 0, 0), seven); // 1
        builder.world(at(1, 0, 0), seven); // 2
        if (current) {
            builder.world(at(2, 0, 0), seven); // 3: a third carrier of 7, unpaired
            builder.world(at(3, 0, 0), nine);  // 4: 9 exists only now
            builder.world(at(4, 0, 0), none);  // 5: never paired
        } else {
            builder.world(at(5, 0, 0), eight); // 3: 8 exists only before
        }
        addCamera(builder);
    }
    frames.pair();
    EXPECT_EQ(frames.world(1).matched, 1);
    EXPECT_EQ(frames.world(1).previousIndex, 1u);
    EXPECT_EQ(frames.world(2).matched, 1);
    EXPECT_EQ(frames.world(2).previousIndex, 2u);
    EXPECT_EQ(frames.world(3).matched, 0);
    EXPECT_EQ(frames.world(4).matched, 0);
    EXPECT_EQ(frames.world(5).matched, 0);
    EXPECT_EQ(frames.current().ungroupedTransforms, std::vector<uint32_t>{5});
    EXPECT_TRUE(frames.states().valid);
    EXPECT_EQ(frames.states().previousWorkload, 0u);
    // The previous frame was prepared against nothing: its workload has no partner and is not valid.
    EXPECT_FALSE(frames.previousSet.states(0).valid);
}

TEST(FrameTransformSet, VertexAndTexcoordDeltas) {
    struct Case {
        const char* name;
        uint8_t vertex, texcoord;
        int16_t move;          // vertex positions of the current frame move by this
        float texcoordShift;   // texture coordinates move by this
        uint32_t extraVertex;  // the current transform has this many more vertices
        int16_t positionDelta; // expected deltas of the first vertex
        float texcoordDelta;
        uint8_t positionsFlag, texcoordsFlag;
    };
    const Case cases[] = {
        {"moved vertices", 1, 0, 3, 0, 0, 3, 0, 1, 0},
        {"still vertices", 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"texture scroll", 0, 1, 0, 2.5f, 0, 0, 2.5f, 0, 1},
        {"wrapped by 250", 0, 1, 0, 250.0f, 0, 0, -6.0f, 0, 1},
        {"exactly 128 stays", 0, 1, 0, 128.0f, 0, 0, 128.0f, 0, 1},
        {"tc 2 with moved vertices", 0, 2, 3, 2.5f, 0, 0, 0.0f, 0, 1},
        {"tc 2 with still vertices", 0, 2, 0, 2.5f, 0, 0, 2.5f, 0, 1},
        {"one vertex more", 1, 1, 3, 2.5f, 1, 0, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFrames frames;
        for (const bool current : {false, true}) {
            WorkloadBuilder builder(current ? frames.current() : frames.previous());
            TransformGroup group = makeGroup(5, 1);
            group.vertex = c.vertex;
            group.texcoord = c.texcoord;
            const uint32_t index = builder.group(group);
            builder.world(at(0, 0, 0), index, 4 + (current ? c.extraVertex : 0), current ? c.move : 0,
                          current ? c.texcoordShift : 0.0f);
            addCamera(builder);
        }
        frames.pair();
        EXPECT_EQ(frames.world(1).matched, 1); // paired whatever the vertices do
        const DrawData& data = frames.current().drawData;
        EXPECT_EQ(data.positionDeltas[0], c.positionDelta);
        EXPECT_EQ(data.positionDeltas[3 * 3 + 2], c.positionDelta);
        EXPECT_EQ(data.texcoordDeltas[0], c.texcoordDelta);
        EXPECT_EQ(data.texcoordDeltas[7], c.texcoordDelta);
        const auto& uploads = frames.currentSet.deltaUploads();
        const bool flagged = c.positionsFlag || c.texcoordsFlag;
        ASSERT_EQ(uploads.size(), flagged ? 1u : 0u);
        if (flagged) {
            EXPECT_EQ(uploads.at(1).positions, c.positionsFlag);
            EXPECT_EQ(uploads.at(1).texcoords, c.texcoordsFlag);
        }
    }
}

TEST(FrameTransformSet, OutOfRangeGameIndicesPairNothing) {
    TwoFrames frames;
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? frames.current() : frames.previous());
        TransformGroup group = makeGroup(5, 1);
        group.vertex = 1;
        const uint32_t index = builder.group(group);
        builder.world(at(0, 0, 0), index, 4, current ? 1 : 0);
        builder.world(at(0, 0, 0), 99); // a group record that does not exist
        addCamera(builder);
        // The automatic group's draw whose transforms run past the end.
        builder.draw({.minWorld = 2, .maxWorld = 40});
    }
    // The first vertex start lies past the vertex count.
    frames.current().drawData.worldTransformVertexStarts[1] = 1000;
    frames.pair();
    EXPECT_EQ(frames.world(1).matched, 1);
    EXPECT_EQ(frames.world(2).matched, 0);
    for (const int16_t delta : frames.current().drawData.positionDeltas) {
        EXPECT_EQ(delta, 0);
    }
    EXPECT_TRUE(frames.currentSet.deltaUploads().empty());

    uint64_t key;
    DrawMatchEntry entry;
    DrawCall draw = makeDrawCall();
    draw.minModelMatrix = 0;
    draw.maxModelMatrix = 3;
    EXPECT_FALSE(drawMatchKey(frames.current(), draw, key, entry));
    draw.maxModelMatrix = 1;
    EXPECT_TRUE(drawMatchKey(frames.current(), draw, key, entry));
}

TEST(FrameTransformSet, CameraGroupsPairCheapestFirst) {
    // Three orthographic cameras now, two before: the two closest disjoint pairs match.
    TwoFrames frames;
    const float previousCameras[] = {0.0f, 10.0f};
    const float currentCameras[] = {9.5f, 0.5f, 30.0f};
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? frames.current() : frames.previous());
        const uint32_t automatic = 0;
        builder.pair();
        const float* cameras = current ? currentCameras : previousCameras;
        for (int i = 0; i < (current ? 3 : 2); i++) {
            const uint32_t viewProj = builder.viewProj(at(cameras[i], 0, 0), Matrix::identity(), automatic);
            builder.projection(ProjectionKind::Orthographic, viewProj);
        }
    }
    frames.pair();
    const auto& views = frames.states().viewStates;
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[1].matched, 1);
    EXPECT_EQ(views[1].previousIndex, 2u); // 9.5 with 10
    EXPECT_EQ(views[2].matched, 1);
    EXPECT_EQ(views[2].previousIndex, 1u); // 0.5 with 0
    EXPECT_EQ(views[3].matched, 0);
    EXPECT_EQ(views[1].decompose, 0); // the automatic group blends rows
}

TEST(FrameTransformSet, AViewInGroupZeroLeavesTheNextMemberToPair) {
    TwoFrames frames;
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? frames.current() : frames.previous());
        const uint32_t none = builder.group(makeGroup(0, 1));
        const uint32_t camera = builder.group(makeGroup(3, 1));
        const uint32_t first = builder.viewProj(at(0, 0, -10), Matrix::identity(), none);
        const uint32_t second = builder.viewProj(at(0, 0, -10), Matrix::identity(), camera);
        const uint32_t third = builder.viewProj(at(0, 0, -10), Matrix::identity(), camera);
        builder.pair();
        builder.projection(ProjectionKind::Perspective, first);
        builder.projection(ProjectionKind::Perspective, second);
        builder.projection(ProjectionKind::Perspective, third);
    }
    frames.pair();
    const auto& views = frames.states().viewStates;
    EXPECT_EQ(views[1].matched, 0);
    EXPECT_EQ(views[2].matched, 1);
    EXPECT_EQ(views[2].previousIndex, 2u);
    // The later member shares the camera's state whole.
    EXPECT_EQ(views[3].matched, 1);
    EXPECT_EQ(views[3].previousIndex, 2u);
}

// One perspective camera; draws of the automatic group over the given world matrices.
void automaticFrame(Workload& workload, std::initializer_list<Matrix> worlds) {
    WorkloadBuilder builder(workload);
    for (const Matrix& world : worlds) {
        builder.world(world, 0);
    }
    addCamera(builder);
    for (uint16_t i = 1; i <= worlds.size(); i++) {
        builder.draw({.minWorld = i, .maxWorld = i});
    }
}

TEST(DrawCallMatching, LookAlikeDrawsPairTheClosestTransformsOnce) {
    TwoFrames frames;
    automaticFrame(frames.previous(), {at(0, 0, 0), at(10, 0, 0)});
    automaticFrame(frames.current(), {at(10.5f, 0, 0), at(0.5f, 0, 0)});
    frames.pair();
    EXPECT_EQ(frames.world(1).previousIndex, 2u);
    EXPECT_EQ(frames.world(2).previousIndex, 1u);
    EXPECT_EQ(frames.world(1).matched + frames.world(2).matched, 2);
    EXPECT_TRUE(frames.states().usedPreviousWorld[1] && frames.states().usedPreviousWorld[2]);
}

TEST(DrawCallMatching, MirroredTransformsAndIdPairedOnesAreNotCandidates) {
    TwoFrames frames;
    Matrix mirrored = at(0, 0, 0);
    mirrored[0][0] = -1.0f;
    automaticFrame(frames.previous(), {mirrored, at(5, 0, 0)});
    automaticFrame(frames.current(), {at(0, 0, 0), at(5, 0, 0)});
    frames.pair();
    EXPECT_EQ(frames.world(1).matched, 0); // its only look-alike partner is mirrored
    EXPECT_EQ(frames.world(2).matched, 1);
    EXPECT_EQ(frames.world(2).previousIndex, 2u);

    // A transform that the first camera paired is skipped by the second camera's cheaper candidate.
    TwoFrames shared;
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? shared.current() : shared.previous());
        builder.world(at(current ? 50.0f : 0.0f, 0, 0), 0);
        builder.world(at(50, 0, 0), 0);
        const uint32_t first = builder.viewProj(at(0, 0, -10), Matrix::identity());
        const uint32_t second = builder.viewProj(at(0, 0, -20), Matrix::identity());
        builder.pair();
        builder.projection(ProjectionKind::Perspective, first);
        builder.draw({.minWorld = 1, .maxWorld = 1});
        builder.projection(ProjectionKind::Perspective, second);
        const uint16_t drawn = current ? 1 : 2;
        builder.draw({.minWorld = drawn, .maxWorld = drawn});
    }
    shared.pair();
    EXPECT_EQ(shared.world(1).previousIndex, 1u);
    EXPECT_FALSE(shared.states().usedPreviousWorld[2]);
}

TEST(DrawCallMatching, MembersPastAThousandKeepTheirOwnDraws) {
    // 1030 projections of one camera; only the last draws with this combiner. An entry that kept
    // ten bits of the member would read member 6's draw.
    TwoFrames frames;
    for (const bool current : {false, true}) {
        WorkloadBuilder builder(current ? frames.current() : frames.previous());
        const uint32_t camera = builder.viewProj(at(0, 0, -10), Matrix::identity());
        builder.world(at(0, 0, 0), 0); // 1, drawn by member 6
        builder.world(at(1, 0, 0), 0); // 2, drawn by member 1030
        builder.pair();
        for (uint32_t member = 0; member <= 1030; member++) {
            builder.projection(ProjectionKind::Perspective, camera);
            if (member == 6) {
                builder.draw({.minWorld = 1, .maxWorld = 1, .combine = 0x77});
            } else if (member == 1030) {
                builder.draw({.minWorld = 2, .maxWorld = 2, .combine = 0x55});
            }
        }
    }
    frames.pair();
    ASSERT_EQ(frames.currentSet.kind1Groups().size(), 1u);
    EXPECT_EQ(frames.world(1).previousIndex, 1u);
    EXPECT_EQ(frames.world(2).matched, 1);
    EXPECT_EQ(frames.world(2).previousIndex, 2u);
}

RDPTile wrappingTile(float uls, uint32_t masks = 64, uint32_t cms = 0) {
    RDPTile tile{};
    tile.masks = masks;
    tile.cms = cms;
    tile.cmt = 2; // the T axis clamps and has no mask
    tile.uls = uls;
    tile.lrs = uls + 124;
    tile.ult = 8;
    tile.lrt = 64;
    return tile;
}

// Frames whose one draw samples the given tiles; the automatic group matches tiles (tile 2).
void tiledFrame(Workload& workload, const RDPTile& tile, uint64_t hash = 0x99) {
    WorkloadBuilder builder(workload);
    builder.world(at(0, 0, 0), 0);
    addCamera(builder);
    const uint32_t index = builder.tile(tile, hash);
    builder.draw({.tileIndex = index, .tileCount = 1});
}

TEST(DrawCallMatching, WrappingTilesScrollWithoutAJump) {
    // A scroll of 8 per frame on a 64-texel wrap: 244, 252, then 4.
    TwoFrames frames;
    tiledFrame(frames.previous(), wrappingTile(244));
    tiledFrame(frames.current(), wrappingTile(252));
    frames.pair();
    TileScrollState scroll = frames.states().tileScroll[0];
    EXPECT_EQ(scroll.done, 1);
    EXPECT_EQ(scroll.offset[0], 8.0f);
    EXPECT_EQ(scroll.base[0], 252.0f); // the first step starts from the current value
    EXPECT_TRUE(frames.flags.tileDeltasChanged);

    // The next frame pairs against that one: at the wrap the offset stays.
    Workload third;
    tiledFrame(third, wrappingTile(4));
    frames.slots[2] = &third;
    const uint32_t slot = 2;
    FrameTransformSet next;
    next.build(frames.slots, &slot, 1);
    next.prepareInterpolation(frames.slots, frames.currentSet, frames.flags);
    scroll = next.states(2).tileScroll[0];
    EXPECT_EQ(scroll.offset[0], 8.0f);
    EXPECT_EQ(scroll.base[0], -4.0f);
    EXPECT_EQ(scroll.offset[1], 0.0f); // the T axis has no mask: never an offset
    EXPECT_EQ(scroll.base[1], 8.0f);
}

TEST(DrawCallMatching, TilePairingCases) {
    struct Case {
        const char* name;
        RDPTile previous, current;
        uint64_t previousHash, currentHash;
        bool paired;
        float offset;
    };
    RDPTile otherFormat = wrappingTile(20);
    otherFormat.fmt = 2;
    const Case cases[] = {
        {"a step", wrappingTile(10), wrappingTile(14), 0x99, 0x99, true, 4},
        {"half the wrap or more", wrappingTile(10), wrappingTile(10 + 128), 0x99, 0x99, true, 0},
        {"another texture", wrappingTile(10), wrappingTile(14), 0x99, 0x98, false, 0},
        {"another layout", wrappingTile(10), otherFormat, 0x99, 0x99, false, 0},
        {"clamped axis", wrappingTile(10, 64, 2), wrappingTile(14, 64, 2), 0x99, 0x99, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFrames frames;
        tiledFrame(frames.previous(), c.previous, c.previousHash);
        tiledFrame(frames.current(), c.current, c.currentHash);
        frames.pair();
        const TileScrollState& scroll = frames.states().tileScroll[0];
        EXPECT_EQ(scroll.done, c.paired ? 1 : 0);
        EXPECT_EQ(scroll.offset[0], c.offset);
        EXPECT_EQ(frames.flags.tileDeltasChanged, c.paired);
    }

    // A draw whose tile range runs past the tiles pairs none of them.
    TwoFrames frames;
    for (Workload* workload : {&frames.previous(), &frames.current()}) {
        tiledFrame(*workload, wrappingTile(10));
        workload->fbPairs[0].projections[0].drawCalls[0].tileCount = 3;
    }
    frames.pair();
    EXPECT_EQ(frames.states().tileScroll[0].done, 0);
}

TEST(DrawCallMatching, LookAtsPairOnlyForLitTextureGenerationDraws) {
    struct Case {
        uint32_t geometryMode;
        bool faceInRange;
        bool paired;
    };
    const Case cases[] = {
        {0x60000, true, true}, {0x20000, true, false}, {0x40000, true, false}, {0x60000, false, false}};
    for (const Case& c : cases) {
        TwoFrames frames;
        for (const bool current : {false, true}) {
            WorkloadBuilder builder(current ? frames.current() : frames.previous());
            builder.world(at(0, 0, 0), 0);
            addCamera(builder);
            builder.lookAt(0.0f, 0.0f);
            const uint32_t lookAt = builder.lookAt(current ? 1.0f : 0.5f, current ? 0.25f : 1.0f);
            const uint32_t face = builder.litFace(lookAt);
            builder.draw({.geometryMode = c.geometryMode, .faceStart = c.faceInRange ? face : 1000});
        }
        frames.pair();
        const LookAtDelta& delta = frames.states().lookAtDeltas[1];
        EXPECT_EQ(delta.done, c.paired ? 1 : 0) << std::hex << c.geometryMode;
        EXPECT_EQ(frames.flags.lookAtDeltasWritten, c.paired);
        if (c.paired) {
            EXPECT_EQ(delta.x, (Float4{0.5f, 0, 0, 0}));
            EXPECT_EQ(delta.y, (Float4{0, -0.75f, 0, 0}));
        }
    }
}

TEST(DrawCallMatching, MatchCostPredictsFromTheLastMotion) {
    TransformInterpolationState moving;
    moving.translationDelta = {2, 0, 0, 0};
    const TransformMatchCost predicted =
        transformMatchCost(at(4, 0, 0), Matrix::identity(), at(2, 0, 0), Matrix::identity(), &moving);
    EXPECT_TRUE(predicted.valid);
    EXPECT_FLOAT_EQ(predicted.translationDistance, 0.0f);
    EXPECT_FLOAT_EQ(predicted.orientationDifference, 0.0f);
    EXPECT_FLOAT_EQ(predicted.screenDistance, 2.0f); // screen positions are not predicted

    const TransformMatchCost turned =
        transformMatchCost(multiply(rotationMatrixY(1.5707964f), at(1, 0, 0)), Matrix::identity(),
                           at(0, 0, 0), Matrix::identity(), nullptr);
    EXPECT_NEAR(turned.orientationDifference, 2.0f, 1e-6f); // x and z turned a quarter, y stayed
    EXPECT_FLOAT_EQ(turned.translationDistance, 1.0f);
}

} // namespace
} // namespace Lumarc
