#include "recording_frame_services.hpp"

#include "lumarc/framebuffer_manager.hpp"

namespace Lumarc::testing {

void RecordingFrameServices::commitWorkload() {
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

void RecordingFrameServices::uploadDisplayedFramebuffer(FramebufferManager&, Framebuffer& framebuffer,
                                                        const uint8_t*,
                                                        std::vector<FramebufferOperation>& operations) {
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
