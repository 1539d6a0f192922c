// Moves per-frame CPU data into GPU buffers. The CPU copy into an upload buffer runs on the
// uploader's own "Lumarc Buffer" thread while the caller prepares the frame; the GPU copy, with its
// barriers, is recorded by the caller on a render worker's command list.
//
// One frame: submit; other work; on the open list recordBarriersBefore, recordCopies,
// recordBarriersAfter (with several uploaders all "before" barriers first, then all copies, then all
// "after" barriers); end the list; wait on every uploader; only then execute the list.
#pragma once

#include "lumarc/render_worker.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace Lumarc {

// An upload buffer and a GPU buffer of the same size, with typed views of the GPU buffer.
struct BufferPair {
    BufferPair() = default;
    BufferPair(BufferPair&&) noexcept = default;
    // The views of the buffer given up go before it (member by member, the buffer would go first).
    BufferPair& operator=(BufferPair&& other) noexcept {
        formattedViews = std::move(other.formattedViews);
        uploadBuffer = std::move(other.uploadBuffer);
        gpuBuffer = std::move(other.gpuBuffer);
        allocatedSize = other.allocatedSize;
        return *this;
    }

    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
    std::unique_ptr<quarn::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<quarn::RenderBufferFormattedView>> formattedViews;
    uint64_t allocatedSize = 0;
};

// Elements [begin, end) of stride bytes go from data to the same byte offsets of the pair; the pair
// must hold elements 0 to end - 1.
struct BufferUpload {
    const void* data = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t stride = 0;
    quarn::RenderBufferFlags bufferFlags = 0;
    std::vector<quarn::RenderFormat> formats;
    BufferPair* bufferPair = nullptr;

    bool active() const { return data != nullptr && begin < end; }
};

// The size both buffers of a pair get for `bytesNeeded`: half again as much, at least 256 bytes, in
// steps of 256.
uint64_t bufferPairAllocationSize(uint64_t bytesNeeded);

class BufferUploader {
public:
    explicit BufferUploader(quarn::RenderDevice* device);
    ~BufferUploader();

    // Grows the destinations that cannot take their upload and hands the list to the thread; waits
    // only while the thread still copies an earlier list.
    void submit(RenderWorker& worker, const std::vector<BufferUpload>& uploads);
    // Returns when the last submitted list is in the upload buffers.
    void wait();
    void recordBarriersBefore(RenderWorker& worker);
    void recordCopies(RenderWorker& worker);
    void recordBarriersAfter(RenderWorker& worker);

private:
    void threadLoop();
    void copyUploads();
    void recordBarriers(RenderWorker& worker, quarn::RenderBarrierStages stages,
                        quarn::RenderBufferAccess access);

    std::thread thread;
    std::atomic<bool> running{true};
    bool pending = false;
    std::mutex listMutex;
    std::mutex doneMutex;
    std::condition_variable workCondition;
    std::condition_variable doneCondition;
    quarn::RenderDevice* device;
    std::vector<BufferUpload> uploads;
};

} // namespace Lumarc
