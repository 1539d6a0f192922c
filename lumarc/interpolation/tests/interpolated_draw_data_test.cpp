// The blended draw data of display frames over two paired game frames built by the fixture.
#include "lumarc/interpolation/interpolated_draw_data.hpp"
#include "support/workload_builder.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using testing::makeGroup;
using testing::WorkloadBuilder;

Matrix at(float x, float y, float z) {
    return translationMatrix({x, y, z, 0});
}

// Element i is row i / 4, column i % 4, so "element 13" in a failure is row 3, column 1. EXPECT
// rather than ASSERT lets one run report each differing element, and a tolerance of 0 demands
// equal values.
void expectMatrixNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.m[i / 4][i % 4], expected.m[i / 4][i % 4], tolerance) << "element " << i;
    }
}

// The right edge keeps a distance of 124 from uls, so both edges move together and the tile
// scrolls without changing size. The vertical edges are the same in both frames, which gives the
// tests an axis without movement.
RDPTile scrollingTile(float uls) {
    RDPTile tile{};
    tile.masks = 64;
    tile.cmt = 2;
    tile.uls = uls;
    tile.lrs = uls + 124;
    tile.lrt = 60;
    return tile;
}

// Ring slot 0 holds the previous game frame, slot 1 the current one; both drawn by one perspective
// camera whose view is in an id group, one world matrix of an id group that moves from x = 0 to
// x = 8, one scrolling tile and one LookAt of a lit, texture-generating draw.
struct Frames : testing::WorkloadRing {
    FrameTransformSet previousSet;
    FrameTransformSet currentSet;
    DrawDataContext context;

    // The index a builder call returns is what a later call takes, so groups come before the
    // matrices that name them, and the tile, LookAt and face before the draw. Reset leaves one
    // entry in some arrays: the model group is index 1, the camera group 2, and the moving world
    // matrix and the camera are both index 1.
    Frames() {
        for (const bool current : {false, true}) {
            WorkloadBuilder builder(*workloads[current ? 1 : 0]);
            const uint32_t model = builder.group(makeGroup(5, 1));
            const uint32_t camera = builder.group(makeGroup(9, 1));
            builder.world(at(current ? 8.0f : 0.0f, 0, 0), model);
            const uint32_t viewProj =
                builder.viewProj(at(current ? 2.0f : 0.0f, 0, -10), Matrix::identity(), camera);
            builder.pair();
            builder.projection(ProjectionKind::Perspective, viewProj);
            const uint32_t tile = builder.tile(scrollingTile(current ? 20.0f : 12.0f));
            // This one takes LookAt index 0 and no draw refers to it, so it stays unpaired; the
            // LookAt of the draw gets index 1.
            builder.lookAt(0, 0);
            const uint32_t lookAt = builder.lookAt(current ? 1.0f : 0.5f, 1.0f);
            builder.draw({.minWorld = 1,
                          .maxWorld = 1,
                          .tileIndex = tile,
                          .tileCount = 1,
                          .geometryMode = 0x60000,
                          .faceStart = builder.litFace(lookAt)});
            // The draw's tiles pair through the world matrix's group.
            workloads[current ? 1 : 0]->drawData.transformGroups[model].tile = 1;
        }
        InterpolationFlags flags;
        testing::pairFrames(slots, previousSet, {0}, currentSet, {1}, flags);
        // The context points at members of this same object, so a Frames has to stay where it was
        // constructed for as long as the context is used.
        context.slots = &slots;
        context.transformSet = &currentSet;
        context.previousSet = &previousSet;
    }
    // The blended arrays are written into the current frame's own draw data, slot 1, beside the
    // source arrays they come from.
    DrawData& data() { return workloads[1]->drawData; }
    // A weight of 0 gives the previous game frame and 1 the current one. The second weight fills
    // the interp and display arrays, the first the prev arrays.
    void weights(float previousWeight, float weight) {
        context.previousWeight = previousWeight;
        context.weight = weight;
    }
};

TEST(InterpolatedDrawData, TilesAndLookAtsBlendFromTheirStart) {
    Frames frames;
    // Without a finished pairing the value checks below would only see unblended data, so the test
    // stops here.
    ASSERT_EQ(frames.currentSet.states(1).tileScroll[0].done, 1);
    ASSERT_EQ(frames.currentSet.states(1).lookAtDeltas[1].done, 1);
    frames.weights(0.0f, 1.0f);
    interpolateTiles(frames.context);
    interpolateLookAts(frames.context);
    EXPECT_EQ(frames.data().interpRdpTiles[0].uls, 20.0f);
    EXPECT_EQ(frames.data().interpLookAts[1].x[0], 1.0f);

    frames.weights(0.0f, 0.0f);
    interpolateTiles(frames.context);
    interpolateLookAts(frames.context);
    // The start is read from the pairing state instead of being written as a number, so the check
    // holds for whichever start the pairing settled on.
    const TileScrollState& scroll = frames.currentSet.states(1).tileScroll[0];
    EXPECT_EQ(frames.data().interpRdpTiles[0].uls, scroll.base[0]);
    EXPECT_EQ(frames.data().interpRdpTiles[0].lrt, 60.0f); // an axis that did not move
    EXPECT_EQ(frames.data().interpLookAts[1].x[0], 0.5f);  // current minus the delta
    EXPECT_EQ(frames.data().interpLookAts[0].x[0], 0.0f);  // not paired: as it is

    // A tile whose scroll is not done keeps its coordinates.
    frames.currentSet.states(1).tileScroll[0].done = 0;
    // The weight is still 0, so a blend would return the start; 20 can only be the current frame's
    // own coordinate.
    interpolateTiles(frames.context);
    EXPECT_EQ(frames.data().interpRdpTiles[0].uls, 20.0f);
}

TEST(InterpolatedDrawData, WorldMatricesAtBothWeights) {
    Frames frames;
    // The matrix moves from x = 0 to x = 8, so 0.25 gives x = 2 for the prev array and 0.5 gives x
    // = 4 for the displayed one.
    frames.weights(0.25f, 0.5f);
    interpolateWorldTransforms(frames.context);
    const DrawData& data = frames.data();
    ASSERT_EQ(data.interpWorldTransforms.size(), 2u);
    expectMatrixNear(data.interpWorldTransforms[1], at(4, 0, 0), 1e-5f);
    expectMatrixNear(data.prevWorldTransforms[1], at(2, 0, 0), 1e-5f);
    // The inverse transpose belongs to the displayed matrix at x = 4, not to the current game
    // frame's matrix at x = 8.
    expectMatrixNear(data.invTWorldTransforms[1], inverseTranspose(at(4, 0, 0)), 1e-5f);
    // Not paired (the identity at index 0): the same matrix in both arrays.
    EXPECT_EQ(data.interpWorldTransforms[0], data.worldTransforms[0]);
    EXPECT_EQ(data.prevWorldTransforms[0], data.worldTransforms[0]);
}

TEST(InterpolatedDrawData, NothingBlendsWithoutAPreviousFrame) {
    Frames frames;
    // The pairing states stay valid here; the null pointer alone has to stop the blending.
    frames.context.previousSet = nullptr;
    frames.weights(0.0f, 0.5f);
    interpolateTiles(frames.context);
    interpolateLookAts(frames.context);
    interpolateWorldTransforms(frames.context);
    interpolateViewProjections(frames.context);
    const DrawData& data = frames.data();
    EXPECT_TRUE(data.interpRdpTiles.empty());
    EXPECT_TRUE(data.interpLookAts.empty());
    EXPECT_TRUE(data.interpWorldTransforms.empty());
    EXPECT_TRUE(data.prevWorldTransforms.empty());
    // The inverse transposes are filled even when no blended matrices exist, one for each world
    // matrix, and the display views fall back to copies of the frame's own.
    ASSERT_EQ(data.invTWorldTransforms.size(), 2u);
    EXPECT_EQ(data.displayViewTransforms[1], data.viewTransforms[1]);
    EXPECT_EQ(data.displayViewProjTransforms[1], data.viewProjTransforms[1]);

    // A workload of an interpolated frame without a counterpart (its states are not valid) alike.
    Frames unpaired;
    const uint32_t slot = 1;
    // Building again without preparing leaves the states without a pairing, while the context
    // still has a previous set, so this reaches the other condition that prevents blending.
    unpaired.currentSet.build(unpaired.slots, &slot, 1);
    unpaired.weights(0.0f, 0.5f);
    interpolateWorldTransforms(unpaired.context);
    EXPECT_TRUE(unpaired.data().interpWorldTransforms.empty());
}

TEST(InterpolatedDrawData, ViewsBlendAndProjectionsFollow) {
    Frames frames;
    frames.weights(0.0f, 0.5f);
    interpolateViewProjections(frames.context);
    const DrawData& data = frames.data();
    // The camera moves from x = 0 to x = 2, so weight 0.5 shows x = 1, and the previous weight of
    // 0 shows x = 0.
    expectMatrixNear(data.displayViewTransforms[1], at(1, 0, -10), 1e-5f);
    expectMatrixNear(data.prevDisplayViewTransforms[1], at(0, 0, -10), 1e-5f);
    // With a tolerance of 0, the view-projection has to be the product of the displayed view and
    // projection, not a blend of its own.
    expectMatrixNear(data.displayViewProjTransforms[1],
                     multiply(data.displayViewTransforms[1], data.displayProjTransforms[1]), 0.0f);
}

TEST(InterpolatedDrawData, AspectWidening) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint16_t origin;
        FixedPointRect scissor; // of the projection
        float factor;
    };
    const FixedPointRect whole = {0, 0, 320 * 4, 240 * 4};
    const Case cases[] = {
        {"mode 2", 2, 2048, whole, 0.75f},
        {"mode 1", 1, 2048, whole, 1.0f},
        {"automatic, whole width", 0, 2048, whole, 0.75f},
        {"automatic, with an origin", 0, 160, whole, 1.0f},
        {"automatic, taller than wide", 0, 2048, {0, 0, 320 * 4, 400 * 4}, 1.0f},
        {"automatic, not the whole width", 0, 2048, {40, 0, 320 * 4, 240 * 4}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites groups, origins and rectangles, so it starts from a newly built
        // fixture.
        Frames frames;
        DrawData& data = frames.data();
        // Index 2 is the camera's group, added after the model's.
        data.transformGroups[2].aspect = c.mode;
        data.viewportOrigins[1] = c.origin;
        frames.workloads[1]->fbPairs[0].projections[0].scissorRect = c.scissor;
        // The viewport is centred on row 200 and reaches 200 either way, so it covers rows 0 to
        // 400; the builder's default ends at row 240.
        if (c.scissor.lry > 240 * 4) {
            // The viewport reaches as far down as the scissor.
            data.rspViewports[1] = {{160.0f, 200.0f, 1.0f}, {160.0f, 200.0f, 0.0f}};
            frames.workloads[1]->fbPairs[0].scissorRect = c.scissor;
        }
        // The projection is the identity, so its first element shows the factor directly: 1 / (4 /
        // 3) = 0.75 where the picture is widened, and 1 where it is left alone.
        frames.context.aspectScale = 4.0f / 3.0f;
        frames.weights(1.0f, 1.0f);
        interpolateViewProjections(frames.context);
        EXPECT_FLOAT_EQ(data.displayProjTransforms[1][0][0], c.factor);
        EXPECT_FLOAT_EQ(data.displayProjTransforms[1][1][1], 1.0f);
    }
}

TEST(InterpolatedDrawData, NullScissorAndFreeCamera) {
    Frames frames;
    // A projection without a scissor is left out of the blending: the view stays at x = 2, where
    // weight 0.5 would give x = 1.
    frames.workloads[1]->fbPairs[0].projections[0].scissorRect.reset();
    frames.weights(0.0f, 0.5f);
    interpolateViewProjections(frames.context);
    EXPECT_EQ(frames.data().displayViewTransforms[1], frames.data().viewTransforms[1]); // the plain copy

    // The free camera replaces the group's perspective matrices, and nothing of the view blends.
    for (const uint32_t group : {0u, 1u}) {
        Frames free;
        FreeCamera& camera = free.workloads[1]->freeCamera;
        camera.enabled = 1;
        camera.group = group;
        camera.view = at(0, 5, 0);
        camera.projection = rotationMatrixY(0.3f);
        free.weights(0.0f, 0.5f);
        interpolateViewProjections(free.context);
        const Matrix expectedView = group == 0 ? camera.view : free.data().viewTransforms[1];
        EXPECT_EQ(free.data().displayViewTransforms[1], expectedView) << group;
        EXPECT_EQ(free.data().prevDisplayViewTransforms[1], expectedView) << group;
    }
    Frames enabled;
    // The flag is set after the pairing, so the set has to read it from the workloads when asked.
    // Only slot 1 has it, hence the different answer of the previous set.
    enabled.workloads[1]->freeCamera.enabled = 1;
    EXPECT_TRUE(enabled.currentSet.freeCameraEnabled(enabled.slots));
    EXPECT_FALSE(enabled.previousSet.freeCameraEnabled(enabled.slots));
}

} // namespace
} // namespace Lumarc
