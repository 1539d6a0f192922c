// Frame interpolation over the workload queue's ring on lavapipe: two game frames paired, a display
// frame blended halfway, and the blended matrices and the vertex deltas in the draw buffers'
// upload memory once the uploaders are done; in the workload pass, the world-space vertices of a
// game frame paired with the one before it.
#include "lumarc/frame/frame_interpolation.hpp"
#include "lumarc/shared_resources.hpp"
#include "support/workload_builder.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using testing::makeGroup;
using testing::WorkloadBuilder;

class FrameInterpolationGpuTest : public testing::WorkerGpuTest {};

// A game frame with one world matrix of id group 5 at x and its four vertices at `position`, drawn by
// one camera.
void fillFrame(Workload& workload, uint64_t id, float x, int16_t position) {
    WorkloadBuilder builder(workload);
    TransformGroup group = makeGroup(5, 1);
    group.vertex = 1;
    builder.world(translationMatrix({x, 0, 0, 0}), builder.group(group), 4, position);
    const uint32_t viewProj = builder.viewProj(Matrix::identity(), Matrix::identity());
    builder.pair();
    builder.projection(ProjectionKind::Perspective, viewProj);
    workload.workloadId = id;
}

template <typename T>
std::vector<T> uploaded(BufferPair& pair, size_t count) {
    std::vector<T> result(count);
    const void* mapped = pair.uploadBuffer->map(0, nullptr);
    std::memcpy(result.data(), mapped, count * sizeof(T));
    pair.uploadBuffer->unmap(0, nullptr);
    return result;
}

TEST_F(FrameInterpolationGpuTest, PairedFramesBlendAndUpload) {
    WorkloadQueue queue;
    BufferUploader deltaUploader(device.get());
    FrameInterpolation interpolation({device.get(), &queue, worker.get(), &deltaUploader});
    fillFrame(queue.slot(0), 1, 0.0f, 10);
    fillFrame(queue.slot(1), 2, 8.0f, 13);
    interpolation.prepare(queue.slot(0));
    const InterpolationFlags flags = interpolation.prepare(queue.slot(1));
    EXPECT_TRUE(flags.deltasUploaded);
    EXPECT_EQ(interpolation.currentSet().workloads(), std::vector<uint32_t>{1});
    EXPECT_EQ(interpolation.previousSet().workloads(), std::vector<uint32_t>{0});

    std::vector<BufferUploader*> uploaders;
    interpolation.blend(queue.slot(1), 0.5f, 0.25f, flags, uploaders);
    ASSERT_EQ(uploaders.size(), 3u); // deltas, view-projections, world matrices
    for (BufferUploader* uploader : uploaders) {
        uploader->wait();
    }
    const DrawData& data = queue.slot(1).drawData;
    WorkloadBuffers& buffers = queue.buffers(1);
    const std::vector<Matrix> worlds = uploaded<Matrix>(buffers.draw(DrawBufferSlot::WorldTransforms), 2);
    EXPECT_FLOAT_EQ(worlds[1][3][0], 4.0f);
    EXPECT_EQ(worlds[1], data.interpWorldTransforms[1]);
    const std::vector<Matrix> previous =
        uploaded<Matrix>(buffers.draw(DrawBufferSlot::PrevWorldTransforms), 2);
    EXPECT_FLOAT_EQ(previous[1][3][0], 2.0f);
    const std::vector<int16_t> deltas = uploaded<int16_t>(buffers.draw(DrawBufferSlot::PositionDeltas), 12);
    EXPECT_EQ(deltas, std::vector<int16_t>(12, 3));

    // The GPU copies record on the worker's list and run.
    for (BufferUploader* uploader : uploaders) {
        uploader->recordBarriersBefore(*worker);
        uploader->recordCopies(*worker);
        uploader->recordBarriersAfter(*worker);
    }
    flush();

    // The same workload again as a paused repeat keeps the sets.
    queue.slot(1).paused = 1;
    queue.slot(1).workloadId = 3;
    interpolation.prepare(queue.slot(1));
    EXPECT_EQ(interpolation.currentSet().workloads(), std::vector<uint32_t>{1});
    EXPECT_EQ(interpolation.previousSet().workloads(), std::vector<uint32_t>{0});
}

// Two game frames through the workload pass at a 60 Hz target: once the previous frame's transforms
// were matched, the display frame also writes every vertex's world-space position, blended like its
// screen position (weight 1: the current matrix on the current position) and its velocity since the
// previous game frame.
TEST_F(FrameInterpolationGpuTest, PairedFramesGetTheirWorldSpaceVerticesInTheWorkloadPass) {
    makeLibrary(1);
    worker->commandList->end(); // the pass records and submits its own list
    SharedResources shared;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.idleWorkActive = false;
    WorkloadQueue queue;
    BufferUploader deltaUploader(device.get());
    FrameInterpolation interpolation({device.get(), &queue, worker.get(), &deltaUploader});
    WorkloadPass::Setup passSetup{device.get(), &queue, &shared, worker.get(), nullptr};
    passSetup.library = library.get();
    passSetup.interpolation = &interpolation;
    auto pass = std::make_unique<WorkloadPass>(passSetup);

    constexpr uint32_t vertices = 4;
    fillFrame(queue.slot(0), 1, 0.0f, 10);
    fillFrame(queue.slot(1), 2, 8.0f, 13);
    for (uint32_t slot = 0; slot < 2; slot++) {
        queue.slot(slot).gameFrameRate = 30;
        pass->processWorkload(slot, queue.slot(slot));
        EXPECT_EQ(interpolation.previousFramePrepared(), slot == 1);
    }
    WorkloadBuffers& buffers = queue.buffers(1);
    EXPECT_EQ(buffers.output(VertexOutput::WorldPositions).used, uint64_t{16} * vertices);

    using Vec4 = std::array<float, 4>;
    const auto read = [&](VertexOutput output) {
        quarn::RenderBuffer* buffer = buffers.output(output).buffer.get();
        std::unique_ptr<quarn::RenderBuffer> readback =
            makeBuffer(sizeof(Vec4) * vertices, quarn::RenderHeapType::READBACK);
        worker->commandList->begin();
        const quarn::RenderBufferBarrier toCopy = {buffer, quarn::RenderBufferAccess::READ};
        worker->commandList->barriers(quarn::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(readback.get(), buffer, sizeof(Vec4) * vertices);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        std::vector<Vec4> values(vertices);
        std::memcpy(values.data(), readback->map(0, nullptr), sizeof(Vec4) * vertices);
        readback->unmap(0, nullptr);
        return values;
    };
    // Vertex i at 13 + i moved by 3 since the frame before, under a translation by 8 that was 0 before.
    std::vector<Vec4> positions;
    for (uint32_t i = 0; i < vertices; i++) {
        const float p = 13.0f + static_cast<float>(i);
        positions.push_back({p + 8.0f, p, p, 1.0f});
    }
    EXPECT_EQ(read(VertexOutput::WorldPositions), positions);
    EXPECT_EQ(read(VertexOutput::WorldVelocities), std::vector<Vec4>(vertices, Vec4{11, 3, 3, 0}));
    worker->commandList->begin();
    pass.reset();
    queue.releaseBuffers();
}

} // namespace
} // namespace Lumarc
