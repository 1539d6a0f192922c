// Frame interpolation over the workload queue's ring on lavapipe: two game frames paired, a display
// frame blended halfway, and the blended matrices and the vertex deltas in the draw buffers'
// upload memory once the uploaders are done.
#include "lumarc/frame/frame_interpolation.hpp"
#include "support/workload_builder.hpp"
#include "worker_gpu_fixture.hpp"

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

} // namespace
} // namespace Lumarc
