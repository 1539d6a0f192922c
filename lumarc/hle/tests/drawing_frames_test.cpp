// The drawing cartridge's frames (N64Zorvek/tests/drawing_cartridge), encoded by its own C code
// built for the console's CPU and run under qemu-mips, walked by the interpreter without a GPU: each
// frame clears the depth and colour images, draws the LOADBLOCK-textured rectangle and the cube in
// its matrix group, whose matrix is the frame's turn (the cartridge's own sine and cosine, checked
// here against the standard ones across all four quadrants and the wrap past 360 degrees).
#include "drawing.h"
#include "support/drawing_frame.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace Lumarc {
namespace {

using namespace testing;

// Frames across all four quadrants of the turn and past the wrap at 360 degrees.
TEST(DrawingFrames, EachFrameClearsDrawsTheTexturedRectangleAndTheTurnedCube) {
    for (const uint32_t frame : {0u, 3u, 7u, 16u, 24u, 29u, 30u}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const uint32_t colorImage = frame % 2 == 0 ? DRAWING_COLOR_IMAGE_0 : DRAWING_COLOR_IMAGE_1;
        std::unique_ptr<Harness> harness = makeDrawingHarness();
        Workload workload;
        harness->state.workload = &workload;
        // Without its full synchronisation, which ends the frame: not what this walk tests.
        std::vector<uint32_t> list = placeDrawingFrame(*harness, frame, colorImage);
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(list[list.size() - 4], 0xE9000000u) << "the list ends with the full synchronisation";
        list.erase(list.end() - 4, list.end() - 2);
        harness->runTask(list);
        harness->state.flushDrawCall();
        EXPECT_TRUE(harness->state.displayListStack.empty());

        // The depth image cleared as a colour image, then the colour image's pair with its depth.
        ASSERT_EQ(workload.fbPairCount, 2u);
        const FixedPointRect screen{0, 0, DRAWING_WIDTH * 4 - 1, DRAWING_HEIGHT * 4 - 1};
        const FramebufferPair& clear = workload.fbPairs[0];
        EXPECT_EQ(clear.colorAddress, DRAWING_DEPTH_IMAGE);
        ASSERT_EQ(clear.projectionCount, 1u);
        ASSERT_EQ(clear.projections[0].drawCallCount, 1u);
        EXPECT_EQ(clear.projections[0].drawCalls[0].rect, screen);
        EXPECT_EQ(clear.projections[0].drawCalls[0].fillColor,
                  DRAWING_DEPTH_CLEAR << 16 | DRAWING_DEPTH_CLEAR);

        const FramebufferPair& pair = workload.fbPairs[1];
        EXPECT_EQ(pair.colorAddress, colorImage);
        EXPECT_EQ(pair.colorWidth, DRAWING_WIDTH);
        EXPECT_EQ(pair.depthAddress, DRAWING_DEPTH_IMAGE);
        ASSERT_EQ(pair.projectionCount, 2u);
        const Projection& rectangles = pair.projections[0];
        ASSERT_EQ(rectangles.kind, ProjectionKind::Rectangle);
        ASSERT_EQ(rectangles.drawCallCount, 2u);
        EXPECT_EQ(rectangles.drawCalls[0].rect, screen);
        EXPECT_EQ(rectangles.drawCalls[0].fillColor, DRAWING_CLEAR_COLOR << 16 | DRAWING_CLEAR_COLOR);
        // The rectangle samples the 32 x 32 texels of the one block load, one per pixel.
        const DrawCall& textured = rectangles.drawCalls[1];
        EXPECT_EQ(textured.rect, (FixedPointRect{DRAWING_RECT_X * 4, DRAWING_RECT_Y * 4,
                                                 (DRAWING_RECT_X + DRAWING_TEXTURE_SIZE) * 4,
                                                 (DRAWING_RECT_Y + DRAWING_TEXTURE_SIZE) * 4}));
        EXPECT_EQ(textured.loadCount, 1u);
        ASSERT_EQ(textured.tileCount, 1u);
        const DrawData& data = workload.drawData;
        const DrawCallTile& tile = data.drawCallTiles.at(textured.tileIndex);
        EXPECT_EQ(tile.descriptor.line, 8u);
        EXPECT_EQ(std::vector<int32_t>({tile.minS, tile.minT, tile.maxS, tile.maxT}),
                  (std::vector<int32_t>{0, 0, DRAWING_TEXTURE_SIZE, DRAWING_TEXTURE_SIZE}));

        // The cube: its 12 triangles in one draw call of the perspective projection, under the
        // frame's model view, in its matrix group with position, rotation and scale interpolated.
        const Projection& perspective = pair.projections[1];
        ASSERT_EQ(perspective.kind, ProjectionKind::Perspective);
        ASSERT_EQ(perspective.drawCallCount, 1u);
        const DrawCall& cube = perspective.drawCalls[0];
        EXPECT_EQ(cube.triangleCount, 12u);
        EXPECT_EQ(data.vertexWorldIndices.size(), 24u);
        ASSERT_EQ(cube.minModelMatrix, cube.maxModelMatrix);
        const uint32_t world = cube.minModelMatrix;
        ASSERT_LT(world, data.worldTransforms.size());
        const double radians = drawing_frame_angle(frame) * std::numbers::pi / 180.0;
        float modelView[16], projection[16];
        drawing_model_view(float(std::sin(radians)), float(std::cos(radians)), modelView);
        drawing_projection(projection);
        const Matrix& projected = data.projTransforms.at(perspective.transformIndex);
        for (int i = 0; i < 16; i++) {
            EXPECT_NEAR(data.worldTransforms[world].m[i / 4][i % 4], modelView[i], 4e-5) << "element " << i;
            EXPECT_NEAR(projected.m[i / 4][i % 4], projection[i], 4e-5) << "element " << i;
        }
        const TransformGroup& group = data.transformGroups.at(data.worldTransformGroups.at(world));
        EXPECT_EQ(group.id, uint32_t{DRAWING_GROUP_ID});
        EXPECT_EQ(std::vector<int>({group.decompose, group.position, group.rotation, group.scale}),
                  (std::vector<int>{1, 1, 1, 1}));
    }
}

} // namespace
} // namespace Lumarc
