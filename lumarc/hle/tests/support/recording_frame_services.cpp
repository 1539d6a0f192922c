/*
 * Stands in for the queues and the GPU by writing down each request instead of carrying it out.
 * Commits copy the current slot into a growing list and move a cursor round a ring of four, and
 * waits return at once after logging. Uploads for the RAM check go through a CPU comparison that
 * remembers the last rows seen at each address, so its answers depend on the uploads made before.
 */
#include "recording_frame_services.hpp"

#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/guest_range.hpp"

#include <algorithm>

namespace Lumarc::testing {

uint32_t ComparingFramebufferGpu::uploadChanges(Framebuffer& framebuffer, const uint8_t* rdram,
                                                uint64_t& storageId) {
    storageId = ++uploads;
    // A texel size of 0 is raised to 1, since the loop below would never advance with a step of 0.
    const uint32_t bytesPerPixel = std::max(1u, framebuffer.bytesPerTexel());
    std::vector<uint8_t> rows(uint64_t{framebuffer.imageRowBytes(framebuffer.width)} * framebuffer.height);
    readGuestBytes(GuestWordRun::block(rdram), framebuffer.addressStart, rows.data(), rows.size());
    std::vector<uint8_t>& last = lastUploads[framebuffer.addressStart];
    uint32_t changed = 0;
    for (size_t pixel = 0; pixel * bytesPerPixel < rows.size(); pixel++) {
        const size_t at = pixel * bytesPerPixel;
        // The size test comes first: on a first upload or after a resize every pixel counts, and
        // `last` is not read past its end. Otherwise a pixel counts once, however many of its
        // bytes differ.
        changed += last.size() != rows.size() ||
                   !std::equal(rows.begin() + at, rows.begin() + at + bytesPerPixel, last.begin() + at);
    }
    last = std::move(rows);
    return changed;
}

void RecordingFrameServices::commitWorkload() {
    // The slot is copied and logged before the cursor moves. From slot 3 the cursor wraps to 0,
    // and the previous index, (0 + 3) % 4, names the slot just committed.
    committedWorkloads.push_back(workloads[workloadWrite]);
    log.push_back("commit workload " + std::to_string(workloads[workloadWrite].workloadId));
    workloadWrite = (workloadWrite + 1) % 4;
}

void RecordingFrameServices::waitForWorkloadId(uint64_t id) {
    log.push_back("wait workload " + std::to_string(id));
}

void RecordingFrameServices::commitPresent() {
    committedPresents.push_back(presents[presentWrite]);
    log.push_back("commit present " + std::to_string(presents[presentWrite].presentId));
    presentWrite = (presentWrite + 1) % 4;
}

void RecordingFrameServices::waitForPresentId(uint64_t id) {
    log.push_back("wait present " + std::to_string(id));
}

bool RecordingFrameServices::evictTextures(uint64_t, std::vector<uint64_t>& evictedHashes) {
    // The hashes are handed over once: the next call returns false unless the test fills `toEvict`
    // again.
    evictedHashes = toEvict;
    toEvict.clear();
    return !evictedHashes.empty();
}

void RecordingFrameServices::beginRenderToRAM(Workload&) {
    log.push_back("begin");
}

void RecordingFrameServices::renderPairs(Workload&, uint32_t first, uint32_t last) {
    log.push_back("render " + std::to_string(first) + "-" + std::to_string(last));
}

void RecordingFrameServices::uploadChangedFramebuffers(FramebufferManager& framebuffers,
                                                       const std::vector<Framebuffer*>& changed,
                                                       const uint8_t* rdram,
                                                       std::vector<FramebufferOperation>& operations,
                                                       std::vector<uint32_t>& discards) {
    log.push_back("upload changes " + std::to_string(changed.size()));
    // The comparing GPU is lent for this one call, and the manager is left with none. `ramUploads`
    // itself lives on, so the next check compares with these rows.
    framebuffers.setGpu(&ramUploads);
    framebuffers.uploadRAM(changed, rdram, true, operations, discards);
    framebuffers.setGpu(nullptr);
}

void RecordingFrameServices::uploadDisplayedFramebuffer(FramebufferManager&, Framebuffer& framebuffer,
                                                        const uint8_t*,
                                                        std::vector<FramebufferOperation>& operations) {
    // Failed uploads count too, so storage ids can skip numbers between the operations appended.
    displayedUploads++;
    if (uploadSucceeds) {
        FramebufferOperation operation{};
        operation.kind = FramebufferOperationKind::WriteChanges;
        operation.writeChanges.address = framebuffer.addressStart;
        operation.writeChanges.storageId = displayedUploads;
        operations.push_back(operation);
    }
}

void RecordingFrameServices::queueGPUUploadTMEM(uint64_t hash, uint64_t, const uint8_t*, int32_t, uint32_t,
                                                uint32_t, uint32_t, const TileDescriptor&, bool) {
    log.push_back("upload " + std::to_string(hash));
}

} // namespace Lumarc::testing
