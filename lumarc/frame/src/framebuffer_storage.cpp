/*
 * Moves framebuffer rows between guest memory and GPU images, with compute programs converting in
 * both directions. Going up, rows are read from guest memory, copied through a mapped buffer and
 * written to a value and a mask texture, optionally counting what differs from earlier rows. Going
 * down, an image is converted into the newest buffer and copied to a read-back item, which is
 * mapped once the worker has run. Both directions share one chain of entries per framebuffer, so
 * an upload can be compared against rows just written back. advance() starts a new pass with the
 * newest entry as reference.
 */
#include "lumarc/frame/framebuffer_storage.hpp"

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Lumarc {
namespace {

namespace RenderBarrierStage = quarn::RenderBarrierStage;
using quarn::RenderBufferAccess;
using quarn::RenderBufferBarrier;
using quarn::RenderTextureBarrier;
using quarn::RenderTextureLayout;

// Pixels take 4 bits at siz 0 and double with each step, so the shift counts half bytes: 320
// pixels at siz 2 give (320 << 2) / 2 = 640. The 64-bit operand keeps the shift from wrapping.
uint64_t rowBytesOf(uint32_t width, uint8_t siz) {
    return (uint64_t{width} << siz) / 2;
}

quarn::RenderFormat viewFormat(uint8_t siz) {
    return siz <= 1 ? quarn::RenderFormat::R8_UINT
                    : (siz == 2 ? quarn::RenderFormat::R16_UINT : quarn::RenderFormat::R32_UINT);
}

std::unique_ptr<quarn::RenderBuffer> makeBuffer(quarn::RenderDevice* device, uint64_t size,
                                                quarn::RenderHeapType heap, quarn::RenderBufferFlags flags) {
    quarn::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return device->createBuffer(desc);
}

// Workgroups along one axis at 8 pixels each, rounded up so that a partial group still runs: 320
// gives 40, 321 gives 41.
uint32_t groups(uint32_t count) {
    return (count + 7) / 8;
}

} // namespace

FramebufferStorage::UploadEntry::~UploadEntry() = default;
FramebufferStorage::ReadbackItem::ReadbackItem() = default;
FramebufferStorage::ReadbackItem::ReadbackItem(ReadbackItem&&) noexcept = default;
FramebufferStorage::ReadbackItem::~ReadbackItem() = default;
FramebufferStorage::FramebufferStorage() = default;
FramebufferStorage::~FramebufferStorage() = default;

void FramebufferStorage::makeCounter(quarn::RenderDevice* device) {
    // Each upload calls this, but the counter and its set are made once and shared by all entries.
    if (counterBuffer != nullptr) {
        return;
    }
    counterBuffer = makeBuffer(device, 4, quarn::RenderHeapType::DEFAULT,
                               quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::UNORDERED_ACCESS);
    counterReadback = makeBuffer(device, 4, quarn::RenderHeapType::READBACK, quarn::RenderBufferFlag::NONE);
    countSet = std::make_unique<FramebufferChangesCountDescriptorSet>(device);
    const quarn::RenderBufferStructuredView word = {4, 0};
    countSet->set->setBuffer(countSet->gOutputCount, counterBuffer.get(), 4, &word);
}

bool FramebufferStorage::makeBuffers(quarn::RenderDevice* device, UploadEntry& entry, uint32_t capacity) {
    // The views refer to the buffer about to be replaced, so they go first. Its contents are lost
    // too; a caller that needs them has to copy from another entry.
    entry.views[0].reset();
    entry.views[1].reset();
    entry.viewSiz[0] = entry.viewSiz[1] = 0xFF;
    entry.buffer = makeBuffer(device, capacity, quarn::RenderHeapType::DEFAULT,
                              quarn::RenderBufferFlag::FORMATTED | quarn::RenderBufferFlag::STORAGE |
                                  quarn::RenderBufferFlag::UNORDERED_ACCESS);
    entry.uploadBuffer =
        makeBuffer(device, capacity, quarn::RenderHeapType::UPLOAD, quarn::RenderBufferFlag::NONE);
    // Capacity is nonzero only when both buffers exist; after a failure it is 0, so the next use
    // of the entry tries again.
    entry.capacity = entry.buffer != nullptr && entry.uploadBuffer != nullptr ? capacity : 0;
    if (entry.capacity == 0) {
        entry.buffer.reset();
        entry.uploadBuffer.reset();
        std::fprintf(stderr, "Framebuffer storage buffers of %u bytes could not be created.\n", capacity);
    }
    return entry.capacity != 0;
}

// Slot 0 views an entry as the rows being written, slot 1 as the reference of the next upload.
// With separate slots, a new pixel size in one role does not destroy the view bound in the other.
quarn::RenderBufferFormattedView* FramebufferStorage::viewFor(UploadEntry& entry, int slot, uint8_t siz) {
    if (entry.views[slot] == nullptr || entry.viewSiz[slot] != siz) {
        entry.views[slot] = entry.buffer->createBufferFormattedView(viewFormat(siz));
        entry.viewSiz[slot] = siz;
    }
    return entry.views[slot].get();
}

// Records the conversion of tightly packed rows into the target's textures. Without a comparison
// the caller still has to run the worker; with one, the worker is run and waited for here. The
// command list must be open on entry. A result of 0 means no change, an empty range or a failed
// buffer.
uint32_t FramebufferStorage::upload(RenderWorker& worker, FramebufferStorageEntry& target, uint32_t width,
                                    uint32_t rows, uint8_t siz, uint8_t fmt, const uint8_t* data,
                                    bool skipCount, const ShaderLibrary& library) {
    const uint64_t length = rowBytesOf(width, siz) * rows;
    // Capacities are 32-bit, so a longer run is refused before the cast below could truncate it.
    if (length == 0 || length > UINT32_MAX) {
        return 0;
    }
    quarn::RenderDevice* device = worker.device;
    quarn::RenderCommandList* list = worker.commandList.get();
    makeCounter(device);
    // Decided before entriesUsed grows: the first upload of a chain has no earlier rows to compare
    // with.
    const bool noCompare = skipCount || entriesUsed == 0;
    if (uploadEntries.size() <= entriesUsed) {
        uploadEntries.push_back(std::make_unique<UploadEntry>());
    }
    // With entriesUsed at 1, this upload takes index 1, the count becomes 2, and the reference is
    // found at 2 - 2 = 0.
    UploadEntry& entry = *uploadEntries[entriesUsed];
    entriesUsed++;
    if (entry.capacity < length && !makeBuffers(device, entry, static_cast<uint32_t>(length))) {
        return 0;
    }
    // Each entry owns its input set, because several uploads can be recorded before the list runs
    // and rebinding a shared set would disturb the earlier ones.
    if (entry.inputSet == nullptr) {
        entry.inputSet = std::make_unique<FramebufferChangesInputDescriptorSet>(device);
    }
    quarn::RenderDescriptorSet* inputSet = entry.inputSet->set.get();
    inputSet->setBuffer(entry.inputSet->gNewInput, entry.buffer.get(), 0, nullptr, viewFor(entry, 0, siz));
    const quarn::RenderBufferStructuredView word = {4, 0};
    inputSet->setBuffer(entry.inputSet->gOutputCount, counterBuffer.get(), 4, &word);
    if (!noCompare) {
        UploadEntry& previous = *uploadEntries[entriesUsed - 2];
        // The earlier rows are viewed with the new pixel size, so that both inputs split into
        // elements the same way.
        inputSet->setBuffer(entry.inputSet->gCurInput, previous.buffer.get(), 0, nullptr,
                            viewFor(previous, 1, siz));
    }

    void* mapped = entry.uploadBuffer->map();
    if (mapped == nullptr) {
        return 0;
    }
    std::memcpy(mapped, data, length);
    entry.uploadBuffer->unmap();

    // The counter still holds the last comparison's total. The second barrier makes the reset
    // finish before the compare program uses the counter.
    if (!noCompare) {
        const RenderBufferBarrier counterWrite = {counterBuffer.get(), RenderBufferAccess::WRITE};
        list->barriers(RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
        list->setPipeline(library.fbChangesReset.pipeline.get());
        list->setComputePipelineLayout(library.fbChangesReset.pipelineLayout.get());
        list->setComputeDescriptorSet(countSet->set.get(), 0);
        list->dispatch(1, 1, 1);
        list->barriers(RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
    }
    const RenderBufferBarrier copyDestination = {entry.buffer.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COPY, &copyDestination, 1, nullptr, 0);
    list->copyBufferRegion(entry.buffer.get(), entry.uploadBuffer.get(), length);
    // The copy has to finish before the program reads the rows. The counter is listed even without
    // a comparison, since the input set binds it either way.
    const RenderBufferBarrier readInputs[] = {{entry.buffer.get(), RenderBufferAccess::READ},
                                              {counterBuffer.get(), RenderBufferAccess::WRITE}};
    const RenderTextureBarrier writeOutputs[] = {{target.valueTexture.get(), RenderTextureLayout::GENERAL},
                                                 {target.maskTexture.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, readInputs, 2, writeOutputs, 2);

    const FramebufferConversionCB constants = {
        {0, 0}, {width, rows}, fmt, siz, 0, 0, library.usesHDR ? 1u : 0u};
    const ShaderLibrary::PipelineEntry& program =
        noCompare ? library.fbChangesDecode : library.fbChangesCompare;
    list->setPipeline(program.pipeline.get());
    list->setComputePipelineLayout(program.pipelineLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(inputSet, 0);
    list->setComputeDescriptorSet(target.outputSet->set.get(), 1);
    list->dispatch(groups(width), groups(rows), 1);
    // Returns the textures to the layout with which the pool's draw set binds them.
    const RenderTextureBarrier readOutputs[] = {{target.valueTexture.get(), RenderTextureLayout::SHADER_READ},
                                                {target.maskTexture.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(RenderBarrierStage::ALL, nullptr, 0, readOutputs, 2);

    // All pixels count as changed, for example 240 * 320 = 76800, with no wait for the GPU. The
    // nonzero result also tells uploadRAM that the upload was recorded.
    if (noCompare) {
        return rows * width;
    }
    // The CPU needs the count now, so the list is ended, run and waited for, then opened again for
    // the caller. Work recorded earlier in the same list is submitted with it.
    const RenderBufferBarrier countCopy[] = {{counterBuffer.get(), RenderBufferAccess::READ},
                                             {counterReadback.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COPY, countCopy, 2, nullptr, 0);
    list->copyBufferRegion(counterReadback.get(), counterBuffer.get(), 4);
    list->end();
    worker.execute();
    worker.wait();
    list->begin();
    uint32_t changed = 0;
    if (const void* count = counterReadback->map()) {
        std::memcpy(&changed, count, sizeof(changed));
        counterReadback->unmap();
    }
    return changed;
}

// Records the conversion of rows firstRow to endRow - 1 and their copy to host-readable memory.
// The result goes into the newest entry, so that a later upload compares against what was written
// back. Nothing runs here: the rows can be mapped only after the worker has executed the list and
// finished.
void FramebufferStorage::readback(RenderWorker& worker, quarn::RenderTexture* texture, uint32_t sampleCount,
                                  uint32_t width, uint32_t firstRow, uint32_t endRow, uint8_t siz,
                                  uint8_t fmt, uint32_t ditherMode, uint32_t extraValue,
                                  const ShaderLibrary& library) {
    // Every read-back takes its item, so that the copies to guest memory find theirs in order; one
    // that is not recorded leaves its item without rows.
    if (readbackItems.size() <= readbackCount) {
        readbackItems.emplace_back();
    }
    ReadbackItem& item = readbackItems[readbackCount++];
    item.recordedBytes = 0;
    const uint64_t rowBytes = rowBytesOf(width, siz);
    // Measured from row 0, so that a row has the same offset as in a full upload. Rows 10 to 19 at
    // 640 bytes need 12800 bytes, though only 6400 are written.
    const uint64_t length = rowBytes * endRow;
    if (firstRow >= endRow || length == 0 || length > UINT32_MAX) {
        return;
    }
    quarn::RenderDevice* device = worker.device;
    quarn::RenderCommandList* list = worker.commandList.get();
    const ShaderLibrary::PipelineEntry& program = fmt != depth_image_fmt ? library.fbToRamColor
                                                  : sampleCount >= 2     ? library.fbToRamDepthMS
                                                                         : library.fbToRamDepth;
    if (uploadEntries.empty()) {
        uploadEntries.push_back(std::make_unique<UploadEntry>());
    }
    // Counting the entry as used makes the next upload compare against the rows written here.
    entriesUsed = std::max<uint32_t>(entriesUsed, 1);

    UploadEntry* entry = uploadEntries[entriesUsed - 1].get();
    if (entry->capacity < length) {
        UploadEntry* old = entry;
        if (old->buffer != nullptr) {
            // A larger buffer in the next entry, starting with the old rows.
            if (uploadEntries.size() <= entriesUsed) {
                uploadEntries.push_back(std::make_unique<UploadEntry>());
            }
            entry = uploadEntries[entriesUsed].get();
            entriesUsed++;
            old = uploadEntries[entriesUsed - 2].get();
        }
        // An entry that had no buffer gets one in place; the next entry may already be large
        // enough from an earlier pass.
        if (entry->capacity < length && !makeBuffers(device, *entry, static_cast<uint32_t>(length))) {
            return;
        }
        // Rows outside the converted range have to survive the move to the larger buffer. The copy
        // fits, because the old capacity was below length and the new one is not.
        if (old != entry) {
            const RenderBufferBarrier copyBarriers[] = {{old->buffer.get(), RenderBufferAccess::READ},
                                                        {entry->buffer.get(), RenderBufferAccess::WRITE}};
            list->barriers(RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
            list->copyBufferRegion(entry->buffer.get(), old->buffer.get(), old->capacity);
        }
    }
    if (item.capacity < length) {
        item.buffer =
            makeBuffer(device, length, quarn::RenderHeapType::READBACK, quarn::RenderBufferFlag::NONE);
        item.capacity = item.buffer != nullptr ? length : 0;
        if (item.buffer == nullptr) {
            std::fprintf(stderr, "A framebuffer read-back buffer of %llu bytes could not be created.\n",
                         static_cast<unsigned long long>(length));
            return;
        }
    }
    // The sets belong to the item, so read-backs recorded in one list keep their own bindings.
    if (item.outputSet == nullptr) {
        item.outputSet = std::make_unique<FramebufferToRamOutputDescriptorSet>(device);
    }
    item.outputSet->set->setBuffer(item.outputSet->gOutput, entry->buffer.get(), 0, nullptr,
                                   viewFor(*entry, 0, siz));
    if (item.inputSet == nullptr) {
        item.inputSet = std::make_unique<FramebufferToRamInputDescriptorSet>(device);
    }
    item.inputSet->set->setTexture(item.inputSet->gInput, texture, RenderTextureLayout::SHADER_READ);

    const RenderTextureBarrier source = {texture, RenderTextureLayout::SHADER_READ};
    const RenderBufferBarrier output = {entry->buffer.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COMPUTE, &output, 1, &source, 1);
    const FramebufferConversionCB constants = {
        {0, firstRow}, {width, endRow - firstRow}, fmt, siz, ditherMode,
        extraValue,    library.usesHDR ? 1u : 0u};
    list->setPipeline(program.pipeline.get());
    list->setComputePipelineLayout(program.pipelineLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(item.outputSet->set.get(), 0);
    list->setComputeDescriptorSet(item.inputSet->set.get(), 1);
    list->dispatch(groups(width), groups(endRow - firstRow), 1);
    const RenderBufferBarrier copyBarriers[] = {{entry->buffer.get(), RenderBufferAccess::READ},
                                                {item.buffer.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
    // Both sides use the same offset: for rows 10 to 19 at 640 bytes it is 6400, and 12800 - 6400
    // = 6400 bytes are copied.
    const uint64_t offset = rowBytes * firstRow;
    list->copyBufferRegion(quarn::RenderBufferReference(item.buffer.get(), offset),
                           quarn::RenderBufferReference(entry->buffer.get(), offset), length - offset);
    // Set last, so that a read-back which stopped early still shows 0 bytes to mapRows.
    item.recordedBytes = length;
}

// Hands out read-backs in the order they were recorded, without waiting for the GPU. A null result
// has already moved past its item; a pointer leaves the item mapped and current until finishRows.
const uint8_t* FramebufferStorage::mapRows(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz) {
    if (readbackCursor >= readbackCount) {
        return nullptr;
    }
    const ReadbackItem& item = readbackItems[readbackCursor];
    const uint64_t rowBytes = rowBytesOf(width, siz);
    // Asking for more rows than were recorded gives null rather than bytes left from an older
    // pass.
    const auto* mapped = item.recordedBytes >= rowBytes * endRow && firstRow < endRow
                             ? static_cast<const uint8_t*>(item.buffer->map())
                             : nullptr;
    if (mapped == nullptr) {
        readbackCursor++;
        return nullptr;
    }
    return mapped + rowBytes * firstRow;
}

// Call once after each non-null mapRows. After a null the cursor is already on the next item,
// which this would wrongly unmap and skip.
void FramebufferStorage::finishRows() {
    readbackItems[readbackCursor].buffer->unmap();
    readbackCursor++;
}

// Run this after the pass's read-backs have been copied out, since their cursor and count restart
// at 0; buffers are kept for reuse. With three entries used, index 2 trades places with 0 and
// entriesUsed becomes 1, so the next upload writes index 1 and compares with 0.
void FramebufferStorage::advance() {
    // The entry written last leads, so the next pass compares against the newest contents.
    if (entriesUsed > 1) {
        std::swap(uploadEntries[0], uploadEntries[entriesUsed - 1]);
    }
    entriesUsed = std::min<uint32_t>(1, static_cast<uint32_t>(uploadEntries.size()));
    readbackCursor = 0;
    readbackCount = 0;
}

// Storage is made on first use. The cast relies on no other type being put into
// framebuffer.storage.
FramebufferStorage& framebufferStorage(Framebuffer& framebuffer) {
    if (framebuffer.storage == nullptr) {
        framebuffer.storage = std::make_unique<FramebufferStorage>();
    }
    return static_cast<FramebufferStorage&>(*framebuffer.storage);
}

uint32_t uploadRAMChanges(Framebuffer& framebuffer, RenderWorker& worker, FramebufferStorageEntry& entry,
                          const GuestWordRun& source, uint32_t firstRow, uint32_t rows, uint8_t fmt,
                          bool skipCount, const ShaderLibrary& library) {
    FramebufferStorage& storage = framebufferStorage(framebuffer);
    const uint64_t rowBytes = rowBytesOf(framebuffer.width, framebuffer.siz);
    const uint64_t length = rowBytes * rows;
    if (length == 0 || length > UINT32_MAX) {
        return 0;
    }
    // One buffer serves all uploads of this framebuffer; it can be overwritten each time because
    // upload copies the bytes before it returns.
    storage.streamBuffer.resize(length);
    readGuestBytes(source, framebuffer.addressStart + rowBytes * firstRow, storage.streamBuffer.data(),
                   length);
    return storage.upload(worker, entry, framebuffer.width, rows, framebuffer.siz, fmt,
                          storage.streamBuffer.data(), skipCount, library);
}

FramebufferStorageEntry* uploadRAM(Framebuffer& framebuffer, RenderWorker& worker,
                                   FramebufferStoragePool& pool, ModifierKind kind, uint8_t fmt,
                                   const GuestWordRun& source, uint32_t firstRow, uint32_t rows,
                                   const ShaderLibrary& library) {
    FramebufferStorageEntry* entry =
        pool.acquire(worker.device, kind == ModifierKind::Depth, framebuffer.width, rows, library.usesHDR);
    if (entry == nullptr) {
        return nullptr;
    }
    // With the comparison skipped, 0 can only mean an empty range or a failure, so the entry goes
    // back to the pool. Otherwise it stays in use until released by id.
    if (uploadRAMChanges(framebuffer, worker, *entry, source, firstRow, rows, fmt, true, library) == 0) {
        pool.release(entry->id);
        return nullptr;
    }
    return entry;
}

FramebufferStorageEntry* uploadRAMCopy(Framebuffer& framebuffer, RenderWorker& worker,
                                       const RDRAMCopyBuffer& copies, FramebufferStoragePool& pool,
                                       ModifierKind kind, uint8_t fmt, uint32_t fenceId, uint32_t firstRow,
                                       uint32_t rows, const ShaderLibrary& library) {
    const std::optional<RDRAMCopy> copy = copies.find(fenceId, framebuffer.addressStart);
    if (!copy) {
        return nullptr;
    }
    // The run is described from the word boundary at or below the start, so 0x1002 becomes 0x1000;
    // the read itself still uses the exact address.
    const GuestWordRun source = {copies.data(*copy), framebuffer.addressStart & ~3u, copy->length};
    return uploadRAM(framebuffer, worker, pool, kind, fmt, source, firstRow, rows, library);
}

// Takes one read-back item per call. copyStorageToRAM consumes them in the same order, so both
// need matching sequences, with the worker run in between.
void readbackTarget(Framebuffer& framebuffer, RenderWorker& worker, quarn::RenderTexture* texture,
                    uint32_t sampleCount, uint32_t width, uint32_t firstRow, uint32_t endRow, uint8_t fmt,
                    uint32_t extraValue, const ShaderLibrary& library) {
    framebufferStorage(framebuffer)
        .readback(worker, texture, sampleCount, width, firstRow, endRow, framebuffer.siz, fmt,
                  framebuffer.dominantDitherMode(), extraValue, library);
}

void copyStorageToRAM(Framebuffer& framebuffer, uint8_t* rdram, uint32_t width, uint32_t firstRow,
                      uint32_t endRow) {
    FramebufferStorage& storage = framebufferStorage(framebuffer);
    const uint8_t* rows = storage.mapRows(firstRow, endRow, width, framebuffer.siz);
    if (rows == nullptr) {
        return;
    }
    const uint64_t rowBytes = rowBytesOf(width, framebuffer.siz);
    writeGuestBytes(rdram, framebuffer.addressStart + rowBytes * firstRow, rows,
                    rowBytes * (endRow - firstRow));
    storage.finishRows();
}

void advanceStorage(Framebuffer& framebuffer) {
    if (framebuffer.storage != nullptr) {
        static_cast<FramebufferStorage&>(*framebuffer.storage).advance();
    }
}

// Returns how much of the guest image differs from the reference rows, or its full pixel count
// when there are none. storageId names the entry with the converted result even if nothing
// changed, and is 0 if none could be acquired.
uint32_t FramebufferManagerGpu::uploadChanges(Framebuffer& framebuffer, const uint8_t* rdram,
                                              uint64_t& storageId) {
    storageId = 0;
    FramebufferStorageEntry* entry = pool.acquire(worker.device, framebuffer.fmt == depth_image_fmt,
                                                  framebuffer.width, framebuffer.height, library.usesHDR);
    if (entry == nullptr) {
        return 0;
    }
    storageId = entry->id;
    // A write-back leaves its rows in the storage of the image it was read from.
    Framebuffer* written = writtenBack != nullptr ? writtenBack->find(framebuffer.addressStart) : nullptr;
    // Rows are compared at equal offsets, so width and pixel size must match; otherwise the
    // framebuffer's own storage is the reference.
    Framebuffer& compared =
        written != nullptr && written->width == framebuffer.width && written->siz == framebuffer.siz
            ? *written
            : framebuffer;
    // The upload before this one stays the reference; older ones give their buffers to the next.
    advanceStorage(compared);
    return uploadRAMChanges(compared, worker, *entry, GuestWordRun::block(rdram), 0, framebuffer.height,
                            framebuffer.fmt, false, library);
}

void FramebufferManagerGpu::uploadRAM(FramebufferManager& framebuffers, const std::vector<Framebuffer*>& list,
                                      const uint8_t* rdram, bool checkReload,
                                      std::vector<FramebufferOperation>& operations,
                                      std::vector<uint32_t>& reload) {
    // The manager holds this pointer only during the call; the inner scope destroys the execution
    // object before the pointer is cleared.
    framebuffers.setGpu(this);
    {
        RenderWorkerExecution execution(&worker);
        framebuffers.uploadRAM(list, rdram, checkReload, operations, reload);
    }
    framebuffers.setGpu(nullptr);
}

} // namespace Lumarc
