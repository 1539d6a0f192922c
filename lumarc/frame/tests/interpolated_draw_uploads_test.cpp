// What the interpolation uploaders send for a display frame, checked on the upload lists (no GPU).
#include "lumarc/frame/interpolated_draw_uploads.hpp"
#include "support/workload_builder.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using testing::makeGroup;
using testing::WorkloadBuilder;

// Slot 0 the previous game frame, slot 1 the current one (paired against it), slot 2 a second
// workload of the current frame without a counterpart.
struct Frames : testing::WorkloadRing {
    // The buffers and sets live inside the object, and bufferSlots and context point at them, so a
    // Frames has to stay where it was built.
    WorkloadBuffers buffers[4];
    WorkloadBufferSlots bufferSlots{};
    FrameTransformSet previousSet;
    FrameTransformSet currentSet;
    DrawDataContext context;

    Frames() {
        for (uint32_t i = 0; i < 4; i++) {
            bufferSlots[i] = &buffers[i];
        }
        // All three workloads use the same group, which lets slot 1 find its counterpart in slot
        // 0. The world matrix moves by 4 in x between the frames, and the slot number passed as
        // the last argument sets the vertices one apart.
        for (const uint32_t slot : {0u, 1u, 2u}) {
            WorkloadBuilder builder(*workloads[slot]);
            TransformGroup group = makeGroup(5, 1);
            group.vertex = 1;
            builder.world(translationMatrix({slot == 0 ? 0.0f : 4.0f, 0, 0, 0}), builder.group(group), 3,
                          static_cast<int16_t>(slot));
            const uint32_t viewProj = builder.viewProj(Matrix::identity(), Matrix::identity());
            builder.pair();
            builder.projection(ProjectionKind::Perspective, viewProj);
            builder.tile(RDPTile{});
        }
        InterpolationFlags flags;
        // Pairing needs the finished workloads, so it comes after the loop. Slot 2 is in the
        // current set, but nothing in the previous set is left to match it.
        testing::pairFrames(slots, previousSet, {0}, currentSet, {1, 2}, flags);
        context.slots = &slots;
        context.transformSet = &currentSet;
        context.previousSet = &previousSet;
    }
};

TEST(InterpolatedDrawUploads, BlendedWorkloadsSendTheirCopiesOthersTheirOwnArrays) {
    Frames frames;
    // Has to run before the uploads are listed, since it fills the blended copies that they point
    // to.
    interpolateWorldTransforms(frames.context);
    const std::vector<BufferUpload> world = worldTransformUploads(frames.context, frames.bufferSlots);
    // Two current workloads with three arrays each, in the order current, previous and inverse
    // transpose.
    ASSERT_EQ(world.size(), 6u);
    const DrawData& blended = frames.workloads[1]->drawData;
    const DrawData& plain = frames.workloads[2]->drawData;
    EXPECT_EQ(world[0].data, blended.interpWorldTransforms.data());
    EXPECT_EQ(world[1].data, blended.prevWorldTransforms.data());
    EXPECT_EQ(world[2].data, blended.invTWorldTransforms.data());
    EXPECT_EQ(world[3].data, plain.worldTransforms.data());
    // Without a counterpart the current matrices also serve as the previous ones, so this workload
    // shows no movement between the two.
    EXPECT_EQ(world[4].data, plain.worldTransforms.data());
    EXPECT_EQ(world[5].data, plain.invTWorldTransforms.data());
    // Each upload goes to the buffers of its own workload's slot, here slot 1.
    EXPECT_EQ(world[1].bufferPair, &frames.buffers[1].draw(DrawBufferSlot::PrevWorldTransforms));
    for (const BufferUpload& upload : world) {
        // The end is counted in elements, not bytes: two matrices of 64 bytes, that is 4 by 4
        // floats.
        EXPECT_EQ(upload.end, 2u);
        EXPECT_EQ(upload.stride, 64u);
        EXPECT_EQ(upload.bufferFlags, quarn::RenderBufferFlag::STORAGE);
    }

    interpolateTiles(frames.context);
    const std::vector<BufferUpload> tiles = tileUploads(frames.context, frames.bufferSlots);
    ASSERT_EQ(tiles.size(), 1u); // the blended workload only
    EXPECT_EQ(tiles[0].data, blended.interpRdpTiles.data());
    EXPECT_EQ(tiles[0].bufferPair, &frames.buffers[1].draw(DrawBufferSlot::RDPTiles));

    // With no previous frame there is nothing to blend, so the tile and look-at lists are empty.
    // View projections are still sent.
    frames.context.previousSet = nullptr;
    EXPECT_TRUE(tileUploads(frames.context, frames.bufferSlots).empty());
    EXPECT_TRUE(lookAtUploads(frames.context, frames.bufferSlots).empty());
    EXPECT_EQ(viewProjectionUploads(frames.context, frames.bufferSlots).size(), 2u);
}

TEST(InterpolatedDrawUploads, DeltasOfThePairedWorkloadOnly) {
    Frames frames;
    const std::vector<BufferUpload> deltas =
        deltaUploads(frames.currentSet, frames.slots, frames.bufferSlots);
    // Slot 2 has no earlier vertices to subtract, so only slot 1 sends deltas.
    ASSERT_EQ(deltas.size(), 1u);
    const DrawData& data = frames.workloads[1]->drawData;
    EXPECT_EQ(data.positionDeltas[0], 1); // slot 1's vertices sit one above slot 0's
    // The upload points at the workload's own array and does not own a copy, so the workload has
    // to outlive it.
    EXPECT_EQ(deltas[0].data, data.positionDeltas.data());
    EXPECT_EQ(deltas[0].end, data.positionDeltas.size());
    // One delta component is a signed 16-bit integer, so the stride of 2 bytes has to agree with
    // the R16_SINT view.
    EXPECT_EQ(deltas[0].stride, 2u);
    EXPECT_EQ(deltas[0].formats, std::vector<quarn::RenderFormat>{quarn::RenderFormat::R16_SINT});
    EXPECT_EQ(deltas[0].bufferPair, &frames.buffers[1].draw(DrawBufferSlot::PositionDeltas));
}

TEST(InterpolatedDrawUploads, KindsOfADisplayFrame) {
    // Only the second flag is set, and of the four kinds it switches on the tiles alone.
    const InterpolationFlags moved = {false, true, false};
    const auto kinds = InterpolatedDrawData::kindsFor(1.0f, false, false, moved);
    EXPECT_FALSE(kinds.viewProjections);
    EXPECT_FALSE(kinds.worldTransforms);
    EXPECT_TRUE(kinds.tiles);
    EXPECT_FALSE(kinds.lookAts);
    // View projections are wanted as soon as the first argument differs from 1 or the third is
    // true, even with no flag set.
    EXPECT_TRUE(InterpolatedDrawData::kindsFor(4.0f / 3.0f, false, false, {}).viewProjections);
    EXPECT_TRUE(InterpolatedDrawData::kindsFor(1.0f, false, true, {}).viewProjections);
    // The second argument asks for view projections and world transforms together, again without
    // any flag.
    const auto prepared = InterpolatedDrawData::kindsFor(1.0f, true, false, {});
    EXPECT_TRUE(prepared.viewProjections && prepared.worldTransforms);
}

} // namespace
} // namespace Lumarc
