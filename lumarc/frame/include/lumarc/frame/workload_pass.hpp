// What the workload thread does with one workload: settles the output scaling from the shared
// settings (dropping every render target and cached framebuffer after a swap-chain resize or when
// the user asks to discard framebuffers), finds the image that shows interpolated frames, plans the
// workload's display frames with the present thread and records each of them: every framebuffer
// pair's colour and depth images get their render targets at the output scale, brought up to date
// from guest memory and from the other kind of target, the pair's framebuffer operations run before
// and after its draws, and what the pair drew is recorded in its framebuffers for the next pass.
//
// Frame interpolation plugs in through WorkloadPass::Interpolation; without one every workload is one
// display frame at weight 1. The workload's draw data goes into its ring slot's GPU buffers, and the
// pairs' draws are made by the framebuffer renderer: its passes are built before the list opens
// (addPairDraws) and recorded in pair order on the open list (recordPairDraws).
//
// Workload thread only. Locks: the SharedResources configuration mutex for the settings, released
// while the thread waits for the present thread to show the frames it reported ready; its target-list
// mutex for the list of drawn images; its handshake mutex for the display-frame hand-over; for each
// display frame its framebuffer mutex, with the queue's gpuWorkMutex inside it.
#pragma once

#include "lumarc/frame/display_schedule.hpp"
#include "lumarc/frame/framebuffer_commands.hpp"
#include "lumarc/frame/framebuffer_operations.hpp"
#include "lumarc/frame/framebuffer_renderer.hpp"
#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/frame/output_scaling.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/frame/rsp_processor.hpp"
#include "lumarc/frame/workload_queue.hpp"
#include "lumarc/interpolation/frame_transform_set.hpp"

#include <memory>
#include <vector>

namespace Lumarc {

struct SharedResources;

class RenderWorker;
class ShaderLibrary;
class TextureCache;
class BufferUploader;

// The framebuffers and targets of one framebuffer pair at the scale it is drawn at.
struct PreparedPair {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    uint32_t framebufferWidth = 0;
    uint32_t framebufferHeight = 0;
    RenderFramebufferDescription description{};
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    int32_t horizontalMisalignment = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
};

// Finds a pair's framebuffers and targets in the shared managers and sets the targets' scale.
class FramebufferPairPreparer {
public:
    FramebufferPairPreparer(const Workload& workload, const OutputScaling& scaling,
                            FramebufferManager& framebuffers, RenderTargetManager& targets,
                            const RenderTarget* blendedTarget, uint32_t targetNumber)
        : workload(workload), scaling(scaling), framebuffers(framebuffers), targets(targets),
          blendedTarget(blendedTarget), targetNumber(targetNumber) {}
    // False when the pair drew no colour area.
    bool prepare(uint32_t pairIndex, PreparedPair& out) const;

private:
    const Workload& workload;
    const OutputScaling& scaling;
    FramebufferManager& framebuffers;
    RenderTargetManager& targets;
    const RenderTarget* blendedTarget;
    uint32_t targetNumber;
};

class WorkloadPass : public WorkloadQueue::Processor {
public:
    // What frame interpolation does in the pass; implemented by its owner.
    class Interpolation {
    public:
        using Flags = InterpolationFlags;
        virtual ~Interpolation() = default;
        // Once per workload while the target refresh rate is not 0: matches the workload's transforms
        // against the previous game frame's.
        virtual Flags prepare(Workload& workload) = 0;
        // Once per display frame, before its draws: builds and uploads the draw data blended at the
        // weights, appending the uploaders the frame must wait for.
        virtual void blend(Workload& workload, float weight, float previousWeight, const Flags& flags,
                           std::vector<BufferUploader*>& uploaders) = 0;
        // Whether the previous game frame's transforms were matched against the one before it: then
        // each display frame also gets its world-space vertices.
        virtual bool previousFramePrepared() const { return false; }
    };

    struct Setup {
        quarn::RenderDevice* device = nullptr;
        WorkloadQueue* queue = nullptr;
        SharedResources* sharedResources = nullptr;
        RenderWorker* worker = nullptr;
        RenderPipelineChooser* pipelines = nullptr;
        // The layout of every raster pipeline and the post-blend noise pipelines; without it the
        // pairs' clears are recorded but none of their draws.
        const RasterShaderUber* ubershader = nullptr;
        // The uploaders of the workloads' draw data and of their GPU tiles; the pass makes its own
        // where none is given.
        BufferUploader* drawDataUploader = nullptr;
        BufferUploader* tileUploader = nullptr;
        // Without a library no guest memory is uploaded, no operation runs and nothing is drawn.
        const ShaderLibrary* library = nullptr;
        TextureCache* textureCache = nullptr;
        Interpolation* interpolation = nullptr;
    };

    explicit WorkloadPass(const Setup& setup);
    ~WorkloadPass() override;

    void processWorkload(uint32_t slot, Workload& workload) override;
    // Render to RAM: the front's own drawing of a workload at the game's resolution (the pass's
    // default output scaling), its images written back into guest memory before the game reads
    // them. Gfx Thread, on a pass of its own over shared resources of its own and without frame
    // interpolation: beginToRAM once per workload (its draw data into the slot's buffers), then
    // renderToRAM for consecutive ranges of its pairs.
    void beginToRAM(uint32_t slot, Workload& workload);
    void renderToRAM(Workload& workload, uint32_t firstPair, uint32_t endPair, uint8_t* rdram);
    // Settles the output scaling for a frame of that VI size and publishes the scale and the target
    // refresh rate.
    void updateOutputScaling(uint32_t viWidth, uint32_t viHeight);

    // After a change of the sample count, while no workload is processed: drops the targets and
    // framebuffers made for the old count and takes the shader cache's new ubershader and chooser.
    void updateMultisampling(RenderPipelineChooser* pipelines, const RasterShaderUber* ubershader);

    // Milliseconds of each display frame's recording and submission, of its GPU work between the
    // first and the last command, and of each workload's transform matching; for the inspector.
    ProfilingTimer passTime{WorkloadQueue::timerSampleCount};
    ProfilingTimer gpuTime{WorkloadQueue::timerSampleCount};
    ProfilingTimer interpolationTime{WorkloadQueue::timerSampleCount};

    const OutputScaling& outputScaling() const { return scaling; }
    RenderFramebufferCache& framebufferCache() { return cache; }
    // The key of the image that shows the last workload's interpolated frames (empty: none), and its pair.
    const RenderTargetKey& displayedKey() const { return displayed; }
    int32_t displayedPair() const { return displayedPairIndex; }

private:
    struct DisplayFrame {
        float weight = 1.0f;
        float previousWeight = 0.0f;
        RenderTarget* target = nullptr; // the shared blended-frame target drawn into, or none
        uint32_t targetNumber = 0;
        Interpolation::Flags flags;
        // The inspector's view of a display frame (render to RAM draws everything): the last draw
        // call drawn (-1: all), and its ubershader toggles.
        int32_t viewDrawCall = -1;
        bool ubershadersOnly = false;
        bool ubershadersVisible = false;
    };
    // A prepared pair and the framebuffer its draws go into.
    struct PairDraw {
        uint32_t pairIndex = 0;
        PreparedPair prepared;
        const RenderFramebufferEntry* framebuffer = nullptr;
        uint32_t passIndex = noPass; // the framebuffer renderer's pass
        // Read back for guest memory (render to RAM).
        bool colorReadBack = false;
        bool depthReadBack = false;
    };
    static constexpr uint32_t noPass = UINT32_MAX;

    void findDisplayedImage(const Workload& workload);
    // Records and submits one display frame of the workload's pairs [firstPair, endPair); with
    // `writeBack`, the pairs' images are then written into that guest memory.
    void renderWorkload(Workload& workload, const DisplayFrame& frame, uint32_t firstPair, uint32_t endPair,
                        uint8_t* writeBack);
    // Records the conversion of what the pair drew into the console's formats, for writeBack.
    void recordReadBack(const Workload& workload, PairDraw& draw);
    void writeBack(PairDraw& draw, uint8_t* rdram);
    // Sizes the pair's targets; the grown ones go to `grown`.
    void sizePairTargets(const Workload& workload, PairDraw& draw);
    // Brings one image of a pair into its target: cleared, or from the other kind of target, then
    // the rows not yet loaded from the pass's guest memory. True when rows were uploaded.
    bool loadImage(Workload& workload, uint32_t pairIndex, Framebuffer& framebuffer, RenderTarget& target,
                   ModifierKind kind, uint8_t fmt, bool clearFirst);
    // Records in the pair's framebuffers what it drew.
    void recordPairDrawn(const Workload& workload, const PairDraw& draw, bool depthRowsUploaded,
                         ModifierKind depthModifierBefore);
    // The pair's draws: made before the list opens, recorded on it in pair order.
    void addPairDraws(const Workload& workload, const DisplayFrame& frame, PairDraw& draw);
    void recordPairDraws(PairDraw& draw);
    // The workload's draw data into its slot's buffers, once per workload.
    void uploadDrawData(uint32_t slot, Workload& workload);
    // On the open list, before the pairs: the renderer's buffers and sets, the uploaders' copies (with
    // the workload's own first when ownCopies) and the vertex passes.
    void prepareDraws(Workload& workload, const DisplayFrame& frame, bool ownCopies);
    FramebufferOperations::Context operationContext(const Workload& workload, uint32_t pairIndex);
    RenderTarget* spareDepth(uint32_t width, uint32_t height);
    // Under the framebuffer mutex: every render target and framebuffer made so far.
    void releaseTargets();

    Setup setup;
    OutputScaling scaling;
    RenderFramebufferCache cache;
    DisplaySchedule schedule;
    RenderTargetKey displayed;
    int32_t displayedPairIndex = -1;
    std::vector<uint32_t> candidatePairs;
    uint64_t lastPresentId = 0;
    // The storage of rows loaded from guest memory in one pass.
    FramebufferStoragePool storagePool;
    FramebufferStoragePool* changes = nullptr; // the CPU's changes of the slot being processed
    std::unique_ptr<RenderTarget> spareDepthTarget;
    // Kept from pass to pass so that a pass allocates nothing once they have grown.
    std::vector<PairDraw> pairDraws;
    uint32_t pairDrawCount = 0;
    std::vector<RenderTarget*> grown;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> couples;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<RSPWorldProcessor> rspWorldProcessor;
    std::unique_ptr<quarn::RenderQueryPool> gpuTimer; // two timestamps around a display frame
    // The uploaders of the setup, or the pass's own.
    BufferUploader* drawDataUploader = nullptr;
    BufferUploader* tileUploader = nullptr;
    std::vector<std::unique_ptr<BufferUploader>> ownUploaders;
    WorkloadBuffers* buffers = nullptr; // of the slot being processed
    bool drawDataPending = false;       // its copies are not recorded yet
    std::vector<BufferUploader*> uploaders;
    std::vector<quarn::RenderTextureBarrier> barriers;
};

} // namespace Lumarc
