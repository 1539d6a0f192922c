// Frame services that record what the state asks of them, for the tests of full synchronisation,
// the RAM check and the screen update: four workload and four present slots with plain cursors (no
// thread takes them), the shader descriptions submitted, and one log of the calls whose order
// matters (texture uploads, render-to-RAM steps, RAM-check uploads, commits and repeats).
#pragma once

#include "lumarc/frame_services.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/texture_upload_tracker.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Lumarc::testing {

// The GPU side's change count done on the CPU: each upload compares a framebuffer's rows with its
// previous upload (every pixel counts the first time), and names a storage of its own.
class ComparingFramebufferGpu final : public FramebufferGpu {
public:
    uint32_t uploadChanges(Framebuffer& framebuffer, const uint8_t* rdram, uint64_t& storageId) override;
    void releaseStorage() override {}

    std::map<uint32_t, std::vector<uint8_t>> lastUploads; // by framebuffer address
    uint64_t uploads = 0;
};

class RecordingFrameServices : public FrameServices, public TextureUploadQueue {
public:
    Workload& workloadSlot(uint32_t index) override { return workloads[index]; }
    uint32_t workloadWriteIndex() override { return workloadWrite; }
    uint32_t workloadPreviousWriteIndex() override { return (workloadWrite + 3) % 4; }
    void commitWorkload() override;
    void repeatPreviousWorkload() override { log.push_back("repeat workload"); }
    void waitForWorkloadId(uint64_t id) override;
    void waitUntilWorkloadQueueIdle() override { log.push_back("workload idle"); }

    Present& presentSlot(uint32_t index) override { return presents[index]; }
    uint32_t presentWriteIndex() override { return presentWrite; }
    uint32_t presentPreviousWriteIndex() override { return (presentWrite + 3) % 4; }
    void commitPresent() override;
    void repeatPreviousPresent() override { log.push_back("repeat present"); }
    void waitForPresentId(uint64_t id) override;
    void waitUntilPresentQueueIdle() override { log.push_back("present idle"); }
    bool developerPause() override { return pause; }
    void drawGameEditor() override { log.push_back("game editor"); }

    void submitShader(const RenderParams& description) override { submitted.push_back(description); }
    void waitForUbershaderPipelines() override {}
    bool evictTextures(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) override;

    void beginRenderToRAM(Workload& workload) override;
    void renderPairs(Workload& workload, uint32_t first, uint32_t last) override;

    void uploadChangedFramebuffers(FramebufferManager& framebuffers, const std::vector<Framebuffer*>& changed,
                                   const uint8_t* rdram, std::vector<FramebufferOperation>& operations,
                                   std::vector<uint32_t>& discards) override;
    void uploadDisplayedFramebuffer(FramebufferManager& framebuffers, Framebuffer& framebuffer,
                                    const uint8_t* rdram,
                                    std::vector<FramebufferOperation>& operations) override;

    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& loadTile,
                            bool decodeTMEM) override;
    void waitForGPUUploads() override { log.push_back("wait uploads"); }

    // The committed workloads and presents in commit order (copies of their slots at commit).
    std::vector<Workload> committedWorkloads;
    std::vector<Present> committedPresents;
    std::array<Workload, 4> workloads;
    std::array<Present, 4> presents;
    uint32_t workloadWrite = 0;
    uint32_t presentWrite = 0;
    std::vector<RenderParams> submitted;
    std::vector<std::string> log;
    bool pause = false;
    // What the displayed framebuffer's upload appends: a WriteChanges, or nothing.
    bool uploadSucceeds = true;
    uint32_t displayedUploads = 0;
    ComparingFramebufferGpu ramUploads;
    // The hashes the next eviction reports.
    std::vector<uint64_t> toEvict;
};

// Frame services that keep nothing of what is committed but the count, so that a list of many
// frames stays small.
class ForgetfulFrameServices final : public RecordingFrameServices {
public:
    void commitWorkload() override {
        workloadWrite = (workloadWrite + 1) % 4;
        commits++;
        log.clear();
    }
    void commitPresent() override {
        presentWrite = (presentWrite + 1) % 4;
        log.clear();
    }
    void queueGPUUploadTMEM(uint64_t, uint64_t, const uint8_t*, int32_t, uint32_t, uint32_t, uint32_t,
                            const TileDescriptor&, bool) override {}

    uint64_t commits = 0;
};

} // namespace Lumarc::testing
