// The RSP vertex passes on lavapipe under the validation layers: every vertex not yet processed gets a
// screen position (one group of 64 threads per 64 vertices), the vertex edits land on top, and a
// second setup without a cursor reset has nothing left to process.
#include "lumarc/buffer_uploader.hpp"
#include "lumarc/frame/rsp_processor.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using Vec4 = std::array<float, 4>;

// N vertices at the model origin under identity matrices: each lands on the viewport's translation.
Workload originVertices(uint32_t count) {
    Workload workload;
    DrawData& d = workload.drawData;
    d.positions.assign(3 * count, 0);
    d.positionDeltas.assign(3 * count, 0);
    d.texcoords.assign(2 * count, 0.0f);
    d.texcoordDeltas.assign(2 * count, 0.0f);
    d.normalColors.assign(4 * count, 255);
    for (std::vector<uint16_t>* indices :
         {&d.vertexViewProjIndices, &d.vertexWorldIndices, &d.vertexFogIndices, &d.vertexLightIndices,
          &d.vertexLookAtIndices}) {
        indices->assign(count, 0);
    }
    d.vertexLightCounts.assign(count, 0);
    d.rspViewports[0] = {{1.0f, 1.0f, 1.0f}, {10.0f, 20.0f, 30.0f}};
    d.rspFogs.push_back({1.0f, 0.0f});
    d.rspLights.push_back({});
    d.lookAts.push_back({});
    return workload;
}

class RSPProcessorGpuTest : public testing::WorkerGpuTest {
protected:
    // Uploads the workload, fills the screen positions with a marker, records the passes and reads the
    // positions back.
    std::vector<Vec4> process(const Workload& workload, WorkloadBuffers& buffers, RSPProcessor& processor) {
        BufferUploader uploader(device.get());
        uploader.submit(*worker, buffers.drawDataUploads(workload, false));
        buffers.ensureVertexOutputs(device.get(), workload, false);
        VertexOutputBuffer& positions = buffers.output(VertexOutput::ScreenPositions);
        const std::vector<uint8_t> marker(positions.capacity, 0xFF);
        std::unique_ptr<quarn::RenderBuffer> markerBuffer = uploadBuffer(marker.data(), marker.size(), 0);
        const quarn::RenderBufferBarrier toCopy = {positions.buffer.get(), quarn::RenderBufferAccess::WRITE};
        worker->commandList->barriers(quarn::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(positions.buffer.get(), markerBuffer.get(), positions.capacity);
        uploader.wait();
        uploader.recordBarriersBefore(*worker);
        uploader.recordCopies(*worker);
        uploader.recordBarriersAfter(*worker);
        processor.setup(workload, buffers, 0.0f, 1.0f);
        processor.recordDispatches(worker.get(), library.get(), buffers);
        std::unique_ptr<quarn::RenderBuffer> readback =
            makeBuffer(positions.capacity, quarn::RenderHeapType::READBACK);
        const quarn::RenderBufferBarrier barrier = {positions.buffer.get(), quarn::RenderBufferAccess::READ};
        worker->commandList->barriers(quarn::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(readback.get(), positions.buffer.get(), positions.capacity);
        flush();
        std::vector<Vec4> values(positions.capacity / sizeof(Vec4));
        const void* mapped = readback->map();
        std::memcpy(values.data(), mapped, positions.capacity);
        readback->unmap();
        return values;
    }
};

TEST_F(RSPProcessorGpuTest, EveryVertexIsProcessedInGroupsOf64AndEditsLandOnTop) {
    makeLibrary(1);
    for (uint32_t count : {64u, 65u}) {
        Workload workload = originVertices(count);
        // Vertex 7 sits at (4, 8, 12): the viewport flips y. Vertex 3 gets depth 0x8000 / 65536; vertex 5
        // the position (8, -4) in quarter pixels.
        workload.drawData.positions[21] = 4;
        workload.drawData.positions[22] = 8;
        workload.drawData.positions[23] = 12;
        workload.drawData.vertexModifications = {(3u << 1) | 1u, 0x8000u, 5u << 1, (8u << 16) | 0xFFFCu};
        WorkloadBuffers buffers;
        RSPProcessor processor(device.get());
        const std::vector<Vec4> positions = process(workload, buffers, processor);
        EXPECT_EQ(processor.constants.vertexCount, count);
        ASSERT_GT(positions.size(), count);
        for (uint32_t i = 0; i < count; i++) {
            Vec4 expected = {10.0f, 20.0f, 30.0f, 1.0f};
            if (i == 3) {
                expected[2] = 0.5f;
            } else if (i == 5) {
                expected[0] = 2.0f;
                expected[1] = -1.0f;
            } else if (i == 7) {
                expected = {14.0f, 12.0f, 42.0f, 1.0f};
            }
            EXPECT_EQ(positions[i], expected) << count << " vertices, vertex " << i;
        }
        Vec4 marker;
        std::memset(marker.data(), 0xFF, sizeof(marker));
        EXPECT_EQ(std::memcmp(&positions[count], marker.data(), sizeof(marker)), 0) << count;

        // Without a reset of the cursors a second setup finds every vertex processed.
        processor.setup(workload, buffers, 0.0f, 1.0f);
        EXPECT_EQ(processor.constants.vertexStart, count);
        EXPECT_EQ(processor.constants.vertexCount, 0u);
    }
}

} // namespace
} // namespace Lumarc
