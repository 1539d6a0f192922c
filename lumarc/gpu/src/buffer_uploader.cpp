/*
 * Copies element ranges from CPU memory to GPU buffers, splitting the work between a background
 * thread and the caller. A submit stores the list, makes or enlarges the buffers and wakes the
 * thread, which fills the upload buffers. Meanwhile the caller can record the barriers and GPU
 * copies, as these need the buffers but not yet their bytes. The caller must wait before it
 * executes that command list and before the next submit, which replaces the shared list.
 */
#include "lumarc/buffer_uploader.hpp"

#include "lumarc/thread_names.hpp"

#include <cstdio>
#include <cstring>

namespace Lumarc {
namespace {

// Both buffers exist: a pair whose creation failed (the interface said so) takes no copy.
bool copyable(const BufferUpload& upload) {
    return upload.active() && upload.bufferPair->uploadBuffer != nullptr &&
           upload.bufferPair->gpuBuffer != nullptr;
}

// Keeps an existing GPU buffer if it is large enough or the upload is inactive, and otherwise
// replaces both buffers; a missing one is made even for an inactive upload. With end 2048 and
// stride 4 the need is 8192 bytes, so a 512-byte pair is rebuilt at 12288.
void ensurePair(quarn::RenderDevice* device, BufferUpload& upload) {
    BufferPair& pair = *upload.bufferPair;
    uint64_t bytesNeeded = upload.end * upload.stride;
    if (pair.gpuBuffer != nullptr && !(upload.active() && pair.allocatedSize < bytesNeeded)) {
        return;
    }
    // The views refer to the old GPU buffer, so they must go before it is replaced.
    pair.formattedViews.clear();
    pair.allocatedSize = bufferPairAllocationSize(bytesNeeded);
    pair.uploadBuffer = device->createBuffer({pair.allocatedSize, quarn::RenderHeapType::UPLOAD, 0, false});
    pair.gpuBuffer =
        device->createBuffer({pair.allocatedSize, quarn::RenderHeapType::DEFAULT, upload.bufferFlags, false});
    if (pair.gpuBuffer != nullptr) {
        for (quarn::RenderFormat format : upload.formats) {
            pair.formattedViews.push_back(pair.gpuBuffer->createBufferFormattedView(format));
        }
    }
    // New buffers hold nothing yet: everything up to end is copied.
    upload.begin = 0;
}

thread_local std::vector<quarn::RenderBufferBarrier> barriersBefore;
thread_local std::vector<quarn::RenderBufferBarrier> barriersAfter;

} // namespace

// The extra half lets the data grow for a while without a rebuild. 172 bytes give 258, rounded up
// to 512; 171 give 256 by integer division and stay there.
uint64_t bufferPairAllocationSize(uint64_t bytesNeeded) {
    uint64_t size = std::max<uint64_t>(256, bytesNeeded * 3 / 2);
    return (size + 255) / 256 * 256;
}

BufferUploader::BufferUploader(quarn::RenderDevice* device) : device(device) {
    thread = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        // Changing the flag under the mutex keeps the thread from checking it just before the
        // change and then sleeping through the notification.
        std::lock_guard lock(listMutex);
        running = false;
    }
    workCondition.notify_all();
    thread.join();
}

void BufferUploader::submit(RenderWorker& worker, const std::vector<BufferUpload>& newUploads) {
    {
        std::lock_guard lock(listMutex);
        uploads = newUploads;
        for (BufferUpload& upload : uploads) {
            ensurePair(worker.device, upload);
        }
        // Both mutexes are held, because the thread checks the flag under the list mutex and wait
        // checks it under this one. The thread locks them in the same order.
        std::lock_guard done(doneMutex);
        pending = true;
    }
    workCondition.notify_all();
}

void BufferUploader::wait() {
    std::unique_lock lock(doneMutex);
    doneCondition.wait(lock, [this] { return !pending; });
}

void BufferUploader::threadLoop() {
    setCurrentThreadName("Lumarc Buffer");
    while (running) {
        std::unique_lock lock(listMutex);
        workCondition.wait(lock, [this] { return !running || pending; });
        if (!running) {
            break;
        }
        // The list mutex stays locked during the copy, so a submit arriving now blocks until the
        // list is no longer read.
        copyUploads();
        {
            std::lock_guard done(doneMutex);
            pending = false;
        }
        doneCondition.notify_all();
    }
}

void BufferUploader::copyUploads() {
    for (const BufferUpload& upload : uploads) {
        if (!copyable(upload)) {
            continue;
        }
        quarn::RenderBuffer& buffer = *upload.bufferPair->uploadBuffer;
        auto* mapped = static_cast<uint8_t*>(buffer.map(0, nullptr));
        if (mapped == nullptr) {
            std::fprintf(stderr, "Failed to map an upload buffer; its upload is skipped.\n");
            continue;
        }
        uint64_t first = upload.begin * upload.stride;
        uint64_t last = upload.end * upload.stride;
        // The data pointer stands for element zero, not for begin, so the same offset applies on
        // both sides. The source must stay readable until wait returns.
        std::memcpy(mapped + first, static_cast<const uint8_t*>(upload.data) + first, last - first);
        quarn::RenderRange written{first, last};
        buffer.unmap(0, &written);
    }
}

void BufferUploader::recordBarriers(RenderWorker& worker, quarn::RenderBarrierStages stages,
                                    quarn::RenderBufferAccess access) {
    std::vector<quarn::RenderBufferBarrier>& barriers =
        access == quarn::RenderBufferAccess::WRITE ? barriersBefore : barriersAfter;
    barriers.clear();
    for (const BufferUpload& upload : uploads) {
        if (copyable(upload)) {
            barriers.push_back({upload.bufferPair->gpuBuffer.get(), access});
        }
    }
    if (!barriers.empty()) {
        worker.commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordBarriersBefore(RenderWorker& worker) {
    recordBarriers(worker, quarn::RenderBarrierStage::COPY, quarn::RenderBufferAccess::WRITE);
}

void BufferUploader::recordCopies(RenderWorker& worker) {
    for (const BufferUpload& upload : uploads) {
        if (!copyable(upload)) {
            continue;
        }
        // Elements 100 to 199 at stride 4 become 400 bytes at offset 400 in both buffers.
        uint64_t offset = upload.begin * upload.stride;
        worker.commandList->copyBufferRegion({upload.bufferPair->gpuBuffer.get(), offset},
                                             {upload.bufferPair->uploadBuffer.get(), offset},
                                             (upload.end - upload.begin) * upload.stride);
    }
}

void BufferUploader::recordBarriersAfter(RenderWorker& worker) {
    recordBarriers(worker, quarn::RenderBarrierStage::ALL, quarn::RenderBufferAccess::READ);
}

} // namespace Lumarc
