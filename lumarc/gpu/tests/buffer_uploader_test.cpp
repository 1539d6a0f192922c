// Buffer uploaders on lavapipe under the validation layers: sizes, rebuilds, skipped uploads and the
// bytes that reach the GPU buffers.
#include "lumarc/buffer_uploader.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

namespace Lumarc {
namespace {

using quarn::RenderBufferAccess;
using quarn::RenderHeapType;

// Gives each test a device, one direct worker and as many uploaders and buffer pairs as it asks
// for. The helpers run whole frames and read the GPU buffers back, so a test can compare the bytes
// that arrived.
class BufferUploaderTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        worker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics",
                                                quarn::RenderCommandListType::DIRECT);
        ASSERT_TRUE(worker->valid());
    }

    void TearDown() override {
        // Destroying the uploaders joins their threads, which must end before the pairs they may
        // use. The pairs and the worker then go before the base fixture's teardown, since they
        // were made from its device.
        uploaders.clear();
        pairs.clear();
        worker.reset();
        VulkanGpuTest::TearDown();
    }

    // Makes uploaders on demand up to the index, so asking for index 1 first also creates index 0.
    // Later calls return the same ones, which lets a test run several frames through one thread.
    BufferUploader& uploader(size_t index = 0) {
        while (uploaders.size() <= index) {
            uploaders.push_back(std::make_unique<BufferUploader>(device.get()));
        }
        return *uploaders[index];
    }

    // Begin and end count elements, with end exclusive, and data points at element zero. Formats
    // are not set here; a test that wants views adds them to the result.
    static BufferUpload upload(const void* data, uint64_t begin, uint64_t end, uint64_t stride,
                               BufferPair& pair) {
        BufferUpload result;
        result.data = data;
        result.begin = begin;
        result.end = end;
        result.stride = stride;
        result.bufferFlags = quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::FORMATTED;
        result.bufferPair = &pair;
        return result;
    }

    // One frame as the renderer records it: submit to every uploader, record, wait, execute.
    void frame(const std::vector<std::vector<BufferUpload>>& lists) {
        for (size_t i = 0; i < lists.size(); i++) {
            uploader(i).submit(*worker, lists[i]);
        }
        worker->commandList->begin();
        for (size_t i = 0; i < lists.size(); i++) {
            uploader(i).recordBarriersBefore(*worker);
        }
        for (size_t i = 0; i < lists.size(); i++) {
            uploader(i).recordCopies(*worker);
        }
        for (size_t i = 0; i < lists.size(); i++) {
            uploader(i).recordBarriersAfter(*worker);
        }
        worker->commandList->end();
        for (size_t i = 0; i < lists.size(); i++) {
            // The copies were recorded while the threads could still be filling the upload
            // buffers. The GPU reads those buffers once the list runs, so every thread has to be
            // done before execute.
            uploader(i).wait();
        }
        worker->execute();
        // With the GPU finished, the next frame may replace a pair's buffers without pulling them
        // from under a running copy.
        worker->wait();
    }

    // The first `size` bytes of the pair's GPU buffer.
    std::vector<uint8_t> gpuBytes(BufferPair& pair, uint64_t size) {
        auto readback = makeBuffer(size, RenderHeapType::READBACK);
        worker->commandList->begin();
        // Only the read-back buffer needs a barrier, because the frame's closing barriers left the
        // pair's buffer readable at all stages.
        quarn::RenderBufferBarrier barrier = {readback.get(), RenderBufferAccess::WRITE};
        worker->commandList->barriers(quarn::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        worker->commandList->copyBufferRegion({readback.get()}, {pair.gpuBuffer.get()}, size);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        std::vector<uint8_t> bytes(size);
        const void* mapped = readback->map();
        // A fatal assertion cannot be used in a function that returns a value, so a failed map is
        // reported here and the bytes stay zero.
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            std::memcpy(bytes.data(), mapped, size);
            readback->unmap();
        }
        return bytes;
    }

    // Each step adds 31 modulo 256, so seed 1 starts 1, 32, 63. Patterns with seeds 1 and 2 differ
    // at every index, which makes a byte from the wrong frame show up wherever it lands.
    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++) {
            bytes[i] = uint8_t(i * 31 + seed);
        }
        return bytes;
    }

    std::unique_ptr<RenderWorker> worker;
    std::vector<std::unique_ptr<BufferUploader>> uploaders;
    // Held by pointer so that the references handed out by newPair stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<BufferPair>> pairs;

    BufferPair& newPair() { return *pairs.emplace_back(std::make_unique<BufferPair>()); }
};

TEST_F(BufferUploaderTest, PairsAreSizedHalfAgainInStepsOf256AndGetTheirViews) {
    const std::pair<uint64_t, uint64_t> cases[] = {{100, 256}, {1000, 1536}, {171, 256}, {172, 512}};
    // One source serves all the cases, so it has to be as long as the largest, 1000 bytes.
    std::vector<uint8_t> data(1000, 7);
    std::vector<BufferUpload> list;
    for (auto [bytes, size] : cases) {
        list.push_back(upload(data.data(), 0, bytes, 1, newPair()));
        list.back().formats = {quarn::RenderFormat::R32_UINT, quarn::RenderFormat::R32_FLOAT};
    }
    frame({list});
    // The pairs were added in the order of the cases, so one index serves both.
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(pairs[i]->allocatedSize, cases[i].second) << cases[i].first;
        ASSERT_NE(pairs[i]->uploadBuffer, nullptr);
        ASSERT_NE(pairs[i]->gpuBuffer, nullptr);
        EXPECT_EQ(pairs[i]->formattedViews.size(), 2u);
    }
}

// A pair given another's contents (a ring slot's buffers dropped) releases its views before the
// buffer they view; the sanitizers report the read of the freed buffer otherwise.
TEST_F(BufferUploaderTest, APairAssignedOverReleasesItsViewsBeforeItsBuffer) {
    std::vector<uint8_t> data(64, 7);
    BufferPair& pair = newPair();
    std::vector<BufferUpload> list = {upload(data.data(), 0, data.size(), 1, pair)};
    list.back().formats = {quarn::RenderFormat::R32_UINT};
    frame({list});
    ASSERT_EQ(pair.formattedViews.size(), 1u);
    pair = BufferPair{};
    EXPECT_TRUE(pair.formattedViews.empty());
    EXPECT_EQ(pair.gpuBuffer, nullptr);
}

// The first frame fills 1024 elements of 4 bytes. The second needs only 800 bytes of the 6144
// allocated, so the pair is kept and its old contents can be checked around the changed range.
TEST_F(BufferUploaderTest, BytesReachTheGpuBufferAndOnlyTheChangedRangeIsCopied) {
    BufferPair& pair = newPair();
    std::vector<uint8_t> first = pattern(4096, 1);
    frame({{upload(first.data(), 0, 1024, 4, pair)}});
    EXPECT_EQ(gpuBytes(pair, 4096), first);

    // Elements 100 to 199 change; the rest of the buffer keeps the first frame's bytes.
    std::vector<uint8_t> second = pattern(4096, 2);
    frame({{upload(second.data(), 100, 200, 4, pair)}});
    std::vector<uint8_t> expected = first;
    // Element 100 starts at byte 400 and element 200 at byte 800.
    std::copy(second.begin() + 400, second.begin() + 800, expected.begin() + 400);
    EXPECT_EQ(gpuBytes(pair, 4096), expected);
}

// The first 256 bytes allocate 512. The next upload ends at byte 8192, which forces a rebuild at
// 12288 and resets begin from 1000 to 0; otherwise the first 4000 bytes of the new buffer would
// never be written.
TEST_F(BufferUploaderTest, ARebuiltPairIsCopiedFromElementZero) {
    BufferPair& pair = newPair();
    std::vector<uint8_t> small = pattern(256, 3);
    frame({{upload(small.data(), 0, 64, 4, pair)}});
    ASSERT_EQ(pair.allocatedSize, 512u);
    std::vector<uint8_t> large = pattern(8192, 4);
    frame({{upload(large.data(), 1000, 2048, 4, pair)}});
    EXPECT_EQ(pair.allocatedSize, 12288u);
    EXPECT_EQ(gpuBytes(pair, 8192), large);

    // Large enough: a smaller upload leaves the pair alone.
    const quarn::RenderBuffer* gpuBuffer = pair.gpuBuffer.get();
    frame({{upload(small.data(), 0, 64, 4, pair)}});
    EXPECT_EQ(pair.gpuBuffer.get(), gpuBuffer);
    EXPECT_EQ(pair.allocatedSize, 12288u);
}

// Covers null data and a begin past end on pairs without buffers, and the same empty range on a
// pair that already has them.
TEST_F(BufferUploaderTest, InactiveUploadsAreNotCopiedButMissingPairsAreMade) {
    BufferPair& nullData = newPair();
    BufferPair& emptyRange = newPair();
    BufferPair& existing = newPair();
    std::vector<uint8_t> bytes = pattern(1024, 5);
    frame({{upload(bytes.data(), 0, 256, 4, existing)}});

    std::vector<uint8_t> other = pattern(1024, 6);
    frame({{upload(nullptr, 0, 256, 4, nullData), upload(other.data(), 300, 200, 4, emptyRange),
            upload(other.data(), 300, 200, 4, existing)}});
    EXPECT_NE(nullData.gpuBuffer, nullptr);
    // The size comes from end and stride alone, even with null data: 1024 bytes needed give 1536.
    EXPECT_EQ(nullData.allocatedSize, 1536u);
    // The new pair gets elements 0 to end - 1 although begin was past end.
    ASSERT_NE(emptyRange.gpuBuffer, nullptr);
    EXPECT_EQ(gpuBytes(emptyRange, 800), std::vector<uint8_t>(other.begin(), other.begin() + 800));
    // The existing pair is untouched.
    EXPECT_EQ(gpuBytes(existing, 1024), bytes);
}

TEST_F(BufferUploaderTest, AListWithoutActiveUploadsRecordsNothingAndWaitReturns) {
    // Nothing has been submitted to this uploader yet, so wait has to return at once.
    uploader().wait();
    BufferPair& pair = newPair();
    std::vector<uint8_t> bytes = pattern(64, 7);
    frame({{upload(bytes.data(), 0, 16, 4, pair)}});
    // One uploader gets only a null upload and the other an empty list. Neither records a barrier
    // or a copy, yet both threads must still clear their pending state for the waits to return.
    frame({{upload(nullptr, 0, 16, 4, pair)}, {}});
    uploader().wait();
    uploader(1).wait();
    EXPECT_EQ(gpuBytes(pair, 64), bytes);
}

// Sizes grow from 256 to 1472 bytes in steps of 64. The pairs start at 512 bytes and are rebuilt
// when the need reaches 576 and again at 1088, so the rounds mix kept and replaced buffers.
TEST_F(BufferUploaderTest, SeveralUploadersShareOneListAcrossManyFrames) {
    constexpr int uploaderCount = 3;
    std::vector<BufferPair*> targets;
    for (int i = 0; i < uploaderCount; i++) {
        targets.push_back(&newPair());
    }
    // Declared outside the loop because the last round's bytes are compared after it.
    std::vector<std::vector<uint8_t>> data(uploaderCount);
    for (int round = 0; round < 20; round++) {
        std::vector<std::vector<BufferUpload>> lists;
        for (int i = 0; i < uploaderCount; i++) {
            data[i] = pattern(size_t(256 + round * 64), uint8_t(round * 3 + i));
            lists.push_back({upload(data[i].data(), 0, data[i].size() / 4, 4, *targets[i])});
        }
        frame(lists);
    }
    for (int i = 0; i < uploaderCount; i++) {
        EXPECT_EQ(gpuBytes(*targets[i], data[i].size()), data[i]) << i;
    }
}

// An upload buffer whose memory cannot be mapped.
struct UnmappableBuffer : quarn::RenderBuffer {
    void* map(uint32_t, const quarn::RenderRange*) override { return nullptr; }
    // A null map must skip the upload entirely, so reaching unmap is a test failure.
    void unmap(uint32_t, const quarn::RenderRange*) override {
        ADD_FAILURE() << "unmapped what was never mapped";
    }
    std::unique_ptr<quarn::RenderBufferFormattedView>
    createBufferFormattedView(quarn::RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }
};

TEST_F(BufferUploaderTest, AnUploadBufferThatCannotBeMappedIsSkippedWithOneLine) {
    BufferPair& broken = newPair();
    broken.uploadBuffer = std::make_unique<UnmappableBuffer>();
    broken.gpuBuffer = makeBuffer(1024, RenderHeapType::DEFAULT);
    // With a GPU buffer present and 1024 bytes recorded against the 512 needed, submit keeps this
    // pair and does not replace the unmappable buffer.
    broken.allocatedSize = 1024;
    BufferPair& fine = newPair();
    std::vector<uint8_t> bytes = pattern(512, 8);
    ::testing::internal::CaptureStderr();
    // The broken upload comes first, so the second one is copied only if the loop carries on. No
    // commands are recorded, which is why the check below reads the upload buffer and not the GPU
    // buffer.
    uploader().submit(*worker,
                      {upload(bytes.data(), 0, 128, 4, broken), upload(bytes.data(), 0, 128, 4, fine)});
    uploader().wait();
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("map"), std::string::npos) << output;
    // The other upload of the list still reaches its buffer.
    const void* mapped = fine.uploadBuffer->map();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
    fine.uploadBuffer->unmap();
}

TEST_F(BufferUploaderTest, UploadersMadeAndDestroyedAtOnceStopCleanly) {
    for (int i = 0; i < 20; i++) {
        // Destroyed right after its construction, so the stop may come before the thread has
        // reached its first wait.
        BufferUploader stopped(device.get());
    }
    // A thread-safe hand-over even when the submitter is another thread than the maker.
    BufferPair& pair = newPair();
    std::vector<uint8_t> bytes = pattern(512, 9);
    // The lambda borrows the test's locals by reference, so the thread is joined before they are
    // read or go away.
    std::thread submitter([&] { frame({{upload(bytes.data(), 0, 128, 4, pair)}}); });
    submitter.join();
    EXPECT_EQ(gpuBytes(pair, 512), bytes);
}

} // namespace
} // namespace Lumarc
