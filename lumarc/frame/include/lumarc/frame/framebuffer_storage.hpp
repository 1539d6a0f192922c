// Moving a guest framebuffer's pixels between guest memory and the GPU. Uploads convert the rows of
// guest memory into a storage entry's textures, counting the pixels that differ from the previous
// upload; read-backs convert a render target into the console's pixel format in a buffer, which
// copyStorageToRAM then places in guest memory.
//
// Pixels travel as the console's byte stream (guest byte A first), taken from and put back into
// guest memory by absolute address through lumarc/guest_range.hpp, so any width and row range works.
// A framebuffer and its storage are used by the threads of one manager under its locking.
#pragma once

#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/guest_range.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class RenderWorker;
class ShaderLibrary;
struct FramebufferChangesCountDescriptorSet;
struct FramebufferChangesInputDescriptorSet;
struct FramebufferToRamOutputDescriptorSet;
struct FramebufferToRamInputDescriptorSet;

// The push constants of the conversion programs.
struct FramebufferConversionCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t extraValue;
    uint32_t usesHDR;
};
static_assert(sizeof(FramebufferConversionCB) == 36);

class FramebufferStorage : public FramebufferAttachment {
public:
    FramebufferStorage();
    ~FramebufferStorage() override;

    // Converts `rows` rows of `width` pixels (the console's byte stream) into the entry, recording
    // on the worker's open list. Returns the pixels that differ from the previous upload since the
    // last advance, or every pixel with skipCount or when there was none; counting submits the list
    // and waits for it, then opens it again.
    uint32_t upload(RenderWorker& worker, FramebufferStorageEntry& entry, uint32_t width, uint32_t rows,
                    uint8_t siz, uint8_t fmt, const uint8_t* data, bool skipCount,
                    const ShaderLibrary& library);
    // Records the conversion of rows [firstRow, endRow) of a (resolved) render-target texture into
    // the console's format and their copy into the next read-back buffer.
    void readback(RenderWorker& worker, quarn::RenderTexture* texture, uint32_t sampleCount, uint32_t width,
                  uint32_t firstRow, uint32_t endRow, uint8_t siz, uint8_t fmt, uint32_t ditherMode,
                  uint32_t extraValue, const ShaderLibrary& library);
    // After the GPU finished: rows [firstRow, endRow) of the next read-back, as the console's byte
    // stream. Null, and the read-back passed over, when there is none, it was not recorded or does
    // not hold those rows, or it cannot be mapped. Call finishRows after using them.
    const uint8_t* mapRows(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz);
    void finishRows();
    // The start of the next pass: the last entry becomes the reference for the next comparison.
    void advance();
    uint32_t uploadEntryCount() const { return static_cast<uint32_t>(uploadEntries.size()); }

    std::vector<uint8_t> streamBuffer; // the rows of an upload in the console's byte order

private:
    struct UploadEntry {
        std::unique_ptr<quarn::RenderBuffer> buffer;
        std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
        uint32_t capacity = 0;
        std::unique_ptr<quarn::RenderBufferFormattedView> views[2];
        uint8_t viewSiz[2] = {0xFF, 0xFF};
        std::unique_ptr<FramebufferChangesInputDescriptorSet> inputSet;
        ~UploadEntry();
    };
    // One per read-back of a recording, reused once the list has finished: a set bound by an
    // earlier dispatch of the same list must not be updated, so each item has its own input set too.
    struct ReadbackItem {
        std::unique_ptr<FramebufferToRamOutputDescriptorSet> outputSet;
        std::unique_ptr<FramebufferToRamInputDescriptorSet> inputSet;
        std::unique_ptr<quarn::RenderBuffer> buffer;
        uint64_t capacity = 0;
        // The bytes from the buffer's start that the recorded copy fills; 0 when it was not recorded.
        uint64_t recordedBytes = 0;
        ReadbackItem();
        ReadbackItem(ReadbackItem&&) noexcept;
        ~ReadbackItem();
    };

    void makeCounter(quarn::RenderDevice* device);
    static bool makeBuffers(quarn::RenderDevice* device, UploadEntry& entry, uint32_t capacity);
    static quarn::RenderBufferFormattedView* viewFor(UploadEntry& entry, int slot, uint8_t siz);

    std::unique_ptr<quarn::RenderBuffer> counterBuffer;
    std::unique_ptr<quarn::RenderBuffer> counterReadback;
    std::unique_ptr<FramebufferChangesCountDescriptorSet> countSet;
    std::vector<std::unique_ptr<UploadEntry>> uploadEntries;
    uint32_t entriesUsed = 0;
    std::vector<ReadbackItem> readbackItems;
    uint32_t readbackCount = 0;
    uint32_t readbackCursor = 0;
    uint64_t mappedOffset = 0;
};

// The framebuffer's storage, made on first use.
FramebufferStorage& framebufferStorage(Framebuffer& framebuffer);

// Uploads rows [firstRow, firstRow + rows) of the framebuffer from `source` into `entry`; returns the
// changed pixels.
uint32_t uploadRAMChanges(Framebuffer& framebuffer, RenderWorker& worker, FramebufferStorageEntry& entry,
                          const GuestWordRun& source, uint32_t firstRow, uint32_t rows, uint8_t fmt,
                          bool skipCount, const ShaderLibrary& library);
// The same into an entry of the pool, which is returned, or null when nothing was uploaded.
FramebufferStorageEntry* uploadRAM(Framebuffer& framebuffer, RenderWorker& worker,
                                   FramebufferStoragePool& pool, ModifierKind kind, uint8_t fmt,
                                   const GuestWordRun& source, uint32_t firstRow, uint32_t rows,
                                   const ShaderLibrary& library);
// From the copy of guest memory taken under the fence id; null when there is none.
FramebufferStorageEntry* uploadRAMCopy(Framebuffer& framebuffer, RenderWorker& worker,
                                       const RDRAMCopyBuffer& copies, FramebufferStoragePool& pool,
                                       ModifierKind kind, uint8_t fmt, uint32_t fenceId, uint32_t firstRow,
                                       uint32_t rows, const ShaderLibrary& library);
// Records the conversion of the target texture's rows into the framebuffer's format; the extra
// value reaches the program unchanged.
void readbackTarget(Framebuffer& framebuffer, RenderWorker& worker, quarn::RenderTexture* texture,
                    uint32_t sampleCount, uint32_t width, uint32_t firstRow, uint32_t endRow, uint8_t fmt,
                    uint32_t extraValue, const ShaderLibrary& library);
// After the GPU finished: writes the next read-back's rows into guest memory at their place, exactly
// those bytes, inside the guest block.
void copyStorageToRAM(Framebuffer& framebuffer, uint8_t* rdram, uint32_t width, uint32_t firstRow,
                      uint32_t endRow);
void advanceStorage(Framebuffer& framebuffer);

// The manager's guest-memory uploads on a worker: each framebuffer into an entry of the pool,
// compared with its previous upload. Given the manager that render to RAM drew with, a framebuffer
// it holds at the same address, width and pixel size is compared with what was written back from it
// instead: the count is then of the CPU's changes since the write-back.
class FramebufferManagerGpu : public FramebufferGpu {
public:
    FramebufferManagerGpu(RenderWorker& worker, FramebufferStoragePool& pool, const ShaderLibrary& library,
                          FramebufferManager* writtenBack = nullptr)
        : worker(worker), pool(pool), library(library), writtenBack(writtenBack) {}
    uint32_t uploadChanges(Framebuffer& framebuffer, const uint8_t* rdram, uint64_t& storageId) override;
    void releaseStorage() override { pool.releaseAll(); }
    // FramebufferManager::uploadRAM of the listed framebuffers through this side, in one recording of
    // the worker, which is executed and waited for.
    void uploadRAM(FramebufferManager& framebuffers, const std::vector<Framebuffer*>& list,
                   const uint8_t* rdram, bool checkReload, std::vector<FramebufferOperation>& operations,
                   std::vector<uint32_t>& reload);

private:
    RenderWorker& worker;
    FramebufferStoragePool& pool;
    const ShaderLibrary& library;
    FramebufferManager* writtenBack;
};

} // namespace Lumarc
