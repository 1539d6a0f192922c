/*
 * Draws a workload's framebuffer pairs into render targets, once for each display frame the
 * schedule plans, and can copy the results back to RAM. processWorkload updates the scaling,
 * starts the draw data upload, picks the image to interpolate and then calls renderWorkload per
 * frame, trading progress with the present thread through a handshake. The RAM path is beginToRAM
 * followed by renderToRAM, which uses the same renderWorkload. There, targets are sized first,
 * draws are collected next, and only then is the command list recorded, executed and waited for.
 * The framebuffer mutex is held through the whole of renderWorkload, because the framebuffer and
 * target managers are shared.
 */
#include "lumarc/frame/workload_pass.hpp"

#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/timing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

namespace Lumarc {
namespace {

// Where the pass has no pipelines: draws get none and are not recorded.
class NoPipelines final : public RenderPipelineChooser {
public:
    const quarn::RenderPipeline* specialized(const ShaderDescription&) override { return nullptr; }
    const quarn::RenderPipeline* uber(bool, bool, bool) override { return nullptr; }
};
// It holds no state, so one instance serves any pass that was set up without pipelines.
NoPipelines noPipelines;

// The kind is part of the key, so one image in memory can have a colour target and a depth target
// side by side. loadImage relies on this to find the other one.
RenderTargetKey keyOf(const Framebuffer& framebuffer, RenderTargetKind kind) {
    return RenderTargetKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz, kind);
}

// The division drops the remainder: 1999 ns count as 1 microsecond.
int64_t microsecondsSince(int64_t start) {
    return (steadyNanoseconds() - start) / 1000;
}

// Null values are dropped and the order of first insertion is kept. The search is linear, which
// suits the short lists of targets used here.
template <typename T>
void addOnce(std::vector<T*>& list, T* value) {
    if (value != nullptr && std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

// Grows the target to the size; a grown target joins `grown`.
bool growTarget(RenderTarget* target, RenderWorker* worker, uint32_t width, uint32_t height,
                std::vector<RenderTarget*>& grown) {
    // A null target counts as not grown, so callers may pass the missing colour target of a pair
    // that draws only depth.
    if (target == nullptr || !target->resize(worker, width, height)) {
        return false;
    }
    addOnce(grown, target);
    return true;
}

} // namespace

// Looks up the images and targets of a pair and works out their size and scale without resizing
// anything. It returns false, with the result reset, when the pair draws nothing. renderWorkload
// calls it twice per pair, since the pointers found the first time may no longer hold after
// framebuffers are discarded.
bool FramebufferPairPreparer::prepare(uint32_t pairIndex, PreparedPair& out) const {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    out = PreparedPair{};
    // A copy, because the halving below applies to this pair alone and must not alter the scaling
    // shared by the others.
    float scale[2] = {scaling.resolutionScale[0], scaling.resolutionScale[1]};
    if (pair.drawColorRect.isEmpty()) {
        return false;
    }
    const uint32_t width = pair.colorWidth;
    const uint32_t height = static_cast<uint32_t>(std::max(0, pair.drawColorRect.bottom(true)));
    out.framebufferWidth = width;
    out.framebufferHeight = height;

    // An image much taller than the VI's (a double-height image shown in halves) is drawn at half
    // the vertical scale, and downsampled half as much.
    uint32_t downsampleMultiplier = scaling.downsampleMultiplier;
    // A VI height of 240 gives a threshold of 360, the same as the fallback for an unknown height.
    // A 480-row image at scale 4 with downsampling 4 is then drawn at scale 2 with downsampling 2.
    // The scale does not drop below 1.
    const uint32_t tallHeight = workload.viHeight != 0 ? (3 * workload.viHeight) / 2 : 360;
    if (height >= tallHeight && scale[1] >= 2.0f) {
        scale[0] = std::max(scale[0] / 2.0f, 1.0f);
        scale[1] = std::max(scale[1] / 2.0f, 1.0f);
        downsampleMultiplier = downsampleMultiplier >= 2 ? downsampleMultiplier / 2 : 1;
    }
    // When depth is drawn as colour, the depth image lies at the pair's colour address and no
    // colour framebuffer is looked up below. Each non-empty pair therefore has at least one of the
    // two images.
    if (pair.depthRead != 0 || pair.depthWrite != 0 || pair.depthAsColor != 0) {
        out.depth = &framebuffers.get(pair.depthAsColor != 0 ? pair.colorAddress : pair.depthAddress, 2,
                                      width, height);
        out.depth->usedAsDepth = 1;
    }
    if (pair.depthAsColor == 0) {
        out.color = &framebuffers.get(pair.colorAddress, pair.colorSiz, width, height);
    }
    if (out.color != nullptr) {
        const RenderTargetKey key = keyOf(*out.color, RenderTargetKind::Color);
        // The description is what the framebuffer cache is asked with: the colour key first, the
        // depth key after it and the target number last. The offsets in the three copies must stay
        // in step.
        std::memcpy(out.description.data(), &key, sizeof(key));
        out.colorTarget = targets.get(key);
        // Several blended targets take turns behind the same colour key. The number keeps their
        // descriptions apart, so a framebuffer made for one of them is not taken for another.
        if (out.colorTarget == blendedTarget) {
            std::memcpy(out.description.data() + 2 * sizeof(key), &targetNumber, sizeof(targetNumber));
        }
    }
    // The scale has to be settled before the size is derived from it and before it is stored in
    // the targets.
    RenderTarget::computeFixedResolutionScale(width, scale);
    RenderTarget::computeScaledSize(width, height, scale, out.targetWidth, out.targetHeight,
                                    out.horizontalMisalignment);
    if (out.depth != nullptr) {
        const RenderTargetKey key = keyOf(*out.depth, RenderTargetKind::Depth);
        std::memcpy(out.description.data() + sizeof(key), &key, sizeof(key));
        out.depthTarget = targets.get(key);
        out.depthTarget->resolutionScale[0] = scale[0];
        out.depthTarget->resolutionScale[1] = scale[1];
        // Existing targets only push the size up. If 960 x 720 is needed and the depth target is
        // already 1280 x 960, the pair asks for 1280 x 960, which brings colour and depth to a
        // common size.
        out.targetWidth = std::max(out.targetWidth, out.depthTarget->width);
        out.targetHeight = std::max(out.targetHeight, out.depthTarget->height);
    }
    if (out.colorTarget != nullptr) {
        out.targetWidth = std::max(out.targetWidth, out.colorTarget->width);
        out.targetHeight = std::max(out.targetHeight, out.colorTarget->height);
    }
    // Not null, because a pair without a colour image has a depth image. The colour target carries
    // the downsampling values when both exist.
    RenderTarget* main = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    main->resolutionScale[0] = scale[0];
    main->resolutionScale[1] = scale[1];
    main->downsampleMultiplier = downsampleMultiplier;
    main->horizontalMisalignment = out.horizontalMisalignment;
    // With a vertical scale of 4 and a misalignment of 1 this gives 3. An aligned image keeps 0
    // instead of a full step of 4.
    main->downsampleMisalignment =
        out.horizontalMisalignment != 0
            ? static_cast<int32_t>(std::lround(scale[1])) - out.horizontalMisalignment
            : 0;
    out.resolutionScale[0] = scale[0];
    out.resolutionScale[1] = scale[1];
    return true;
}

// Without a worker or a shader library the pass has no renderer, uploaders or timer. The other
// methods test for a null renderer before they touch any of these.
WorkloadPass::WorkloadPass(const Setup& setup) : setup(setup), cache(setup.device) {
    if (setup.worker != nullptr && setup.library != nullptr) {
        renderer = std::make_unique<FramebufferRenderer>(setup.worker, setup.library);
        rspProcessor = std::make_unique<RSPProcessor>(setup.device);
        rspWorldProcessor = std::make_unique<RSPWorldProcessor>(setup.device);
        gpuTimer = setup.device->createQueryPool(2);
        // Uploaders from the setup are borrowed. Only those made here are owned, through
        // ownUploaders, while the pass works with plain pointers to either sort.
        const auto uploaderOf = [this](BufferUploader* given) {
            if (given != nullptr) {
                return given;
            }
            // The member is named through this, because the lambda does not capture the
            // constructor parameter of the same name.
            ownUploaders.push_back(std::make_unique<BufferUploader>(this->setup.device));
            return ownUploaders.back().get();
        };
        drawDataUploader = uploaderOf(setup.drawDataUploader);
        tileUploader = uploaderOf(setup.tileUploader);
    }
}

WorkloadPass::~WorkloadPass() = default;

// Runs on the workload's side of the present handshake. The steps before the loop build on one
// another: the scaling gives the refresh rate, the displayed image decides whether interpolation
// is possible, and the plan that follows from both fixes the number of frames and targets.
void WorkloadPass::processWorkload(uint32_t slot, Workload& workload) {
    const int64_t workloadStart = steadyNanoseconds();
    // Comes first because it can release all targets and because the refresh rate read below is
    // computed here.
    updateOutputScaling(workload.viWidth, workload.viHeight);
    changes = &setup.queue->changesStorage(slot);
    uploadDrawData(slot, workload);
    findDisplayedImage(workload);
    SharedResources& shared = *setup.sharedResources;

    // Without frame interpolation every workload is one display frame.
    const uint32_t targetRate = setup.interpolation != nullptr ? scaling.refreshRate : 0;
    const uint32_t gameRate = workload.gameFrameRate;
    Interpolation::Flags flags;
    if (setup.interpolation != nullptr && drawDataUploader != nullptr) {
        // The interpolation's uploads go through the staging memory of some of the buffers the
        // workload's own draw data fills (deltas, transforms): the own data must be written there
        // first, or its copy lands after the blended one and the frame is drawn unblended.
        drawDataUploader->wait();
    }
    if (targetRate != 0) {
        interpolationTime.clear();
        interpolationTime.start();
        flags = setup.interpolation->prepare(workload);
        interpolationTime.end();
        interpolationTime.log();
    }
    // The plan takes into account whether an image to interpolate was found, so findDisplayedImage
    // must have run for this workload.
    const DisplaySchedule::Plan plan =
        schedule.plan(targetRate, gameRate, workload.paused != 0, !displayed.isEmpty());
    {
        std::lock_guard lock(shared.configurationMutex);
        shared.gameFrameRate = gameRate;
    }

    PresentHandshake* previous = nullptr;
    PresentHandshake* handshake = nullptr;
    {
        std::unique_lock lock(shared.handshakeMutex);
        // A new present id switches to the other of two handshakes (index 0 to 1, or 1 to 0), so
        // the present thread can finish the previous one undisturbed. With the same id the
        // handshake is reused, and resetting it has to wait for the frames already reported.
        if (workload.presentId != lastPresentId) {
            previous = &shared.currentHandshake();
            shared.handshakeIndex ^= 1;
            lastPresentId = workload.presentId;
        } else if (plan.interpolating) {
            // The present thread is still showing the frames of the previous workload.
            shared.handshakeCondition.wait(lock, [&] {
                // With 3 frames ready and 2 presented this waits, and it goes on at 3. It also
                // goes on when none has been presented yet. A stopped queue ends the wait, so
                // shutdown does not hang here.
                const PresentHandshake& h = shared.currentHandshake();
                return h.presented == 0 || h.presented >= h.ready || !setup.queue->isRunning();
            });
        }
        handshake = &shared.currentHandshake();
        *handshake = PresentHandshake{};
        handshake->frameCount = plan.frameCount;
    }
    const uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
    if (plan.interpolating) {
        // Without multisampling the first frame is drawn into the image's regular target, so 3
        // frames need 2 extra targets. With multisampling each frame is resolved into a target of
        // its own, which takes 3.
        const uint32_t needed = sampleCount < 2 ? plan.frameCount - 1 : plan.frameCount;
        std::lock_guard lock(shared.targetListMutex);
        // The list only grows here and holds its targets by pointer, so a target's address stays
        // valid when more are added.
        while (shared.interpolatedTargets.size() < needed) {
            shared.interpolatedTargets.push_back(std::make_unique<RenderTarget>(
                displayed.address, RenderTargetKind::Color, quarn::RenderMultisampling{},
                shared.renderTargetManager.usesHDR));
        }
    }

    // At 30 game frames per second the frame time is 33333 microseconds. If 3333 are already
    // spent, 30000 remain, and 3 display frames get 10000 each. An unknown game rate gives 0,
    // which turns the frame skipping below off.
    const int64_t gameFrameTime = gameRate != 0 ? 1'000'000 / gameRate : 0;
    const int64_t remaining = gameFrameTime - microsecondsSince(workloadStart);
    const int64_t frameBudget = remaining / std::max<uint32_t>(1, plan.frameCount);
    const int64_t budgetStart = steadyNanoseconds();
    int64_t frameTimeSum = 0;
    int64_t framesTimed = 0;
    bool skipped = false;
    bool done = false;
    uint32_t targetNumber = 0;
    for (uint32_t i = 0; i < plan.frameCount && !done; i++) {
        if (gameFrameTime != 0 && i > 0) {
            const int64_t elapsed = microsecondsSince(budgetStart);
            // A frame is dropped when it starts late or when an average frame would overrun the
            // rest of the time. With the 10000 budget, frame 1 is dropped if 16000 microseconds
            // have passed. The first frame is not subject to this, so each workload is drawn at
            // least once.
            if (elapsed > i * frameBudget ||
                (framesTimed != 0 && elapsed + frameTimeSum / framesTimed > remaining)) {
                // The schedule still has to be told, since the call that yields the next weights
                // is not reached for this frame.
                schedule.skipFrame();
                skipped = true;
                continue;
            }
        }
        DisplayFrame frame;
        frame.flags = flags;
        frame.viewDrawCall = workload.debuggerView.viewDrawCall;
        frame.ubershadersOnly = (setup.queue->ubershadersOnly.load() & 1) != 0;
        frame.ubershadersVisible = (setup.queue->ubershadersVisible.load() & 1) != 0;
        // A paused workload is drawn at the weight the inspector chose when it was sent.
        schedule.nextWeights(workload.paused != 0, workload.debuggerView.interpolationWeight,
                             frame.previousWeight, frame.weight);
        if (plan.interpolating && !(i == 0 && sampleCount < 2)) {
            // Counts drawn frames rather than planned ones. A skipped frame leaves no gap, so the
            // target index equals the handshake's ready count at this point.
            const uint32_t n = targetNumber++;
            {
                std::lock_guard lock(shared.targetListMutex);
                frame.target = shared.interpolatedTargets[n].get();
            }
            // Already incremented, so the numbers given to blended targets start at 1.
            frame.targetNumber = targetNumber;
            if (previous != nullptr) {
                // Wait until the present thread showed what the previous workload drew into this target.
                std::unique_lock lock(shared.handshakeMutex);
                // If the previous workload reported 2 frames and 1 has been presented, target 0 is
                // free and target 1 must wait until the count reaches 2. Drawing earlier would
                // overwrite an image still due on screen.
                if (previous->ready != 0 && n < previous->ready && previous->presented <= n) {
                    schedule.setPresentsBehind();
                    shared.handshakeCondition.wait(
                        lock, [&] { return previous->presented > n || !setup.queue->isRunning(); });
                }
            }
        }
        const int64_t frameStart = steadyNanoseconds();
        // The inspector may view the image of an earlier pair: the later ones are not drawn.
        renderWorkload(workload, frame, 0,
                       inspectorPairLimit(workload.fbPairCount, workload.debuggerView.viewFramebuffer),
                       nullptr);
        // The time includes the wait for the GPU, as renderWorkload returns only after the
        // commands have finished.
        frameTimeSum += microsecondsSince(frameStart);
        framesTimed++;
        if (i == 0) {
            setup.queue->firstFrameRecorded(workload);
        }
        // Reported only after renderWorkload has returned, so a ready frame has finished drawing.
        // The first frame without multisampling used the regular target and is not counted.
        if (plan.interpolating && (sampleCount >= 2 || i > 0)) {
            const bool newer = setup.queue->hasWaitingWorkload();
            const bool more = i + 1 < plan.frameCount;
            std::lock_guard lock(shared.handshakeMutex);
            // The remaining frames are given up when a newer workload is waiting. The flag is set
            // under the same lock as the count, so the present thread sees both change together.
            handshake->done = more && newer ? 1 : 0;
            handshake->ready++;
            shared.handshakeCondition.notify_all();
            if (handshake->done != 0) {
                // With 4 planned frames and i at 1, the 2 frames that follow are given up.
                schedule.giveUpFrames(plan.frameCount - i - 1);
                done = true;
            }
        }
    }
    // Skipped frames keep the ready count below what was planned, so the end has to be announced
    // explicitly unless the loop has already done so.
    if (skipped) {
        std::lock_guard lock(shared.handshakeMutex);
        if (handshake->done == 0) {
            handshake->done = 1;
            shared.handshakeCondition.notify_all();
        }
    }
}

// Leaves an empty key and index -1 when no image qualifies, and the schedule is then told there is
// nothing to interpolate. The target list lock is released before the framebuffer lock is taken,
// so the two are not held together here.
void WorkloadPass::findDisplayedImage(const Workload& workload) {
    SharedResources& shared = *setup.sharedResources;
    displayed = RenderTargetKey();
    displayedPairIndex = -1;
    // The images drawn without reading their old colour, most recent first, each once.
    candidatePairs.clear();
    {
        std::lock_guard lock(shared.targetListMutex);
        shared.drawnColorAddresses.clear();
        shared.seenColorAddresses.clear();
        // Counts down from the last pair. The test comes before the decrement, so an unsigned
        // index works and a workload without pairs skips the loop.
        for (uint32_t k = workload.fbPairCount; k-- > 0;) {
            const FramebufferPair& pair = workload.fbPairs[k];
            // The address is recorded as seen before the colour test. If the latest pair on an
            // image reads its old colour, an earlier pair on the same image is therefore not
            // considered either. Empty pairs are passed over without marking their address.
            if (pair.drawColorRect.isEmpty() || !shared.seenColorAddresses.insert(pair.colorAddress).second ||
                !pair.rectanglesIgnoreMemoryColor()) {
                continue;
            }
            shared.drawnColorAddresses.push_back(pair.colorAddress);
            candidatePairs.push_back(k);
        }
    }
    // The first of them the present thread shows interpolated frames of.
    std::lock_guard framebufferLock(shared.framebufferMutex);
    for (uint32_t k : candidatePairs) {
        const FramebufferPair& pair = workload.fbPairs[k];
        const Framebuffer* framebuffer = shared.framebufferManager.find(pair.colorAddress);
        if (framebuffer != nullptr && framebuffer->showsInterpolatedFrames != 0) {
            displayed =
                RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorSiz, RenderTargetKind::Color);
            displayedPairIndex = static_cast<int32_t>(k);
            return;
        }
    }
}

// The context borrows the workload's RAM copies, the storage pool and the change storage of the
// current slot. It is built per pair because the pair index serves as the fence id.
FramebufferOperations::Context WorkloadPass::operationContext(const Workload& workload, uint32_t pairIndex) {
    SharedResources& shared = *setup.sharedResources;
    FramebufferOperations::Context context;
    context.worker = setup.worker;
    context.library = setup.library;
    context.targets = &shared.renderTargetManager;
    context.resolutionScale[0] = scaling.resolutionScale[0];
    context.resolutionScale[1] = scaling.resolutionScale[1];
    context.storage = &storagePool;
    context.changes = changes;
    context.rdramCopies = &workload.rdramCopies;
    context.fenceId = pairIndex;
    context.textureCache = setup.textureCache;
    context.submissionFrame = workload.submissionFrame;
    return context;
}

// Cached framebuffers refer to targets, so the cache is emptied before the targets are destroyed.
// Taking the framebuffer mutex keeps this from running in the middle of renderWorkload, which
// holds it throughout.
void WorkloadPass::releaseTargets() {
    SharedResources& shared = *setup.sharedResources;
    std::lock_guard framebufferLock(shared.framebufferMutex);
    cache.reset();
    spareDepthTarget.reset();
    if (renderer != nullptr) {
        renderer->releaseDummyTargets();
    }
    shared.renderTargetManager.destroyAll();
    shared.framebufferManager.destroyTileCopies();
}

// The targets are released before the new pipelines are stored, so targets made for the former
// sample count are not used with them.
void WorkloadPass::updateMultisampling(RenderPipelineChooser* pipelines, const RasterShaderUber* ubershader) {
    releaseTargets();
    setup.pipelines = pipelines;
    setup.ubershader = ubershader;
}

// One depth target shared by all pairs that have a colour image but no depth image. The size
// matters only when it is created; for later pairs the caller grows it.
RenderTarget* WorkloadPass::spareDepth(uint32_t width, uint32_t height) {
    if (spareDepthTarget == nullptr) {
        const RenderTargetManager& targets = setup.sharedResources->renderTargetManager;
        spareDepthTarget = std::make_unique<RenderTarget>(0, RenderTargetKind::Depth, targets.multisampling,
                                                          targets.usesHDR);
        spareDepthTarget->setupDepth(setup.worker, width, height);
    }
    return spareDepthTarget.get();
}

// Brings the pair's targets to the size found by the preparer and collects those that grew.
// Nothing is drawn yet, since a later pair may still enlarge the same targets.
void WorkloadPass::sizePairTargets(const Workload& workload, PairDraw& draw) {
    PreparedPair& prepared = draw.prepared;
    const FramebufferPair& pair = workload.fbPairs[draw.pairIndex];
    for (Framebuffer* framebuffer : {prepared.color, prepared.depth}) {
        if (framebuffer != nullptr) {
            advanceStorage(*framebuffer);
        }
    }
    // A target that grew needs its image again, so the count of loaded rows goes back to 0 and
    // loadImage fetches them all.
    if (growTarget(prepared.colorTarget, setup.worker, prepared.targetWidth, prepared.targetHeight, grown) &&
        prepared.color != nullptr) {
        prepared.color->loadedRows = 0;
    }
    if (prepared.depth != nullptr) {
        if (growTarget(prepared.depthTarget, setup.worker, prepared.targetWidth, prepared.targetHeight,
                       grown)) {
            prepared.depth->loadedRows = 0;
        }
    } else if (pair.depthAsColor == 0) {
        prepared.depthTarget = spareDepth(prepared.targetWidth, prepared.targetHeight);
        growTarget(prepared.depthTarget, setup.worker, prepared.targetWidth, prepared.targetHeight, grown);
    }
    if (prepared.colorTarget != nullptr && prepared.depthTarget != nullptr) {
        // Remembered because a later pair can enlarge the colour target alone. renderWorkload
        // brings the depth targets level once all pairs are sized.
        couples.emplace_back(prepared.colorTarget, prepared.depthTarget);
    }
    if (setup.library != nullptr) {
        SharedResources& shared = *setup.sharedResources;
        const FramebufferOperations::Context context = operationContext(workload, draw.pairIndex);
        shared.framebufferOperations.setup(context, pair.startOperations, grown);
        shared.framebufferOperations.setup(context, pair.endOperations, grown);
    }
}

// Brings a target up to date before the pair draws: it is cleared, or takes over what was drawn to
// the same memory as the other kind, and then missing rows are loaded from the RAM copies. The
// result is true only when such rows were copied in.
bool WorkloadPass::loadImage(Workload& workload, uint32_t pairIndex, Framebuffer& framebuffer,
                             RenderTarget& target, ModifierKind kind, uint8_t fmt, bool clearFirst) {
    if (target.isEmpty()) {
        return false;
    }
    SharedResources& shared = *setup.sharedResources;
    if (clearFirst) {
        framebuffer.clearModified();
        if (kind == ModifierKind::Depth) {
            target.clearDepth(setup.worker);
        } else {
            target.clearColor(setup.worker);
        }
        framebuffer.loadedRows = 0;
    } else if (framebuffer.modifiedByOther(kind)) {
        // The image was last drawn as the other kind, for example as colour and now used as depth.
        // The modified area is converted from that target. If it is empty or there is no library,
        // the mark stays in place.
        RenderTarget* other = shared.renderTargetManager.get(
            keyOf(framebuffer, static_cast<RenderTargetKind>(framebuffer.modifierKind)));
        if (!other->isEmpty() && setup.library != nullptr) {
            const FixedPointRect& rect = framebuffer.modifiedRect;
            target.copyFromTarget(setup.worker, other, static_cast<uint32_t>(std::max(0, rect.left(false))),
                                  rect.top(false), rect.width(false, true), rect.height(false, true),
                                  setup.library);
            framebuffer.clearModified();
        }
    }
    // Only rows not loaded yet are fetched: with 200 loaded rows and a height of 240, the copy
    // starts at row 200 and covers 40 rows.
    if (framebuffer.loadedRows >= framebuffer.height || setup.library == nullptr) {
        return false;
    }
    const uint32_t firstRow = framebuffer.loadedRows;
    const uint32_t rows = framebuffer.height - firstRow;
    // Set before the upload is attempted, so rows for which no storage entry comes back are not
    // requested again on the next draw.
    framebuffer.loadedRows = framebuffer.height;
    FramebufferStorageEntry* entry =
        uploadRAMCopy(framebuffer, *setup.worker, workload.rdramCopies, storagePool, kind, fmt, pairIndex,
                      firstRow, rows, *setup.library);
    if (entry == nullptr) {
        return false;
    }
    target.copyFromStorage(setup.worker, entry->valueTexture.get(), entry->maskTexture.get(),
                           entry->drawSet.get(), framebuffer.width, rows, firstRow, setup.library);
    return true;
}

// Notes which area of each image now lives in the target, and in which kind of target, for later
// loads and copies. The areas are kept in scaled target pixels, not in the pixels of the original
// image.
void WorkloadPass::recordPairDrawn(const Workload& workload, const PairDraw& draw, bool depthRowsUploaded,
                                   ModifierKind depthModifierBefore) {
    const FramebufferPair& pair = workload.fbPairs[draw.pairIndex];
    const PreparedPair& prepared = draw.prepared;
    FramebufferManager& manager = setup.sharedResources->framebufferManager;
    // Taken once per pair, so its colour and depth images carry the same draw id.
    const uint64_t generation = manager.nextGeneration();
    const float sx = prepared.resolutionScale[0];
    const float sy = prepared.resolutionScale[1];
    if (Framebuffer* color = prepared.color) {
        color->modifiedRect.merge(pair.drawColorRect.scaled(sx, sy));
        color->modifierKind = ModifierKind::Color;
        color->fmt = pair.colorFmt;
        color->drawId = generation;
    }
    // A colour pass that neither loaded nor wrote depth leaves the depth image as it was.
    const bool depthUntouched = prepared.color != nullptr && !depthRowsUploaded &&
                                depthModifierBefore != ModifierKind::Color && pair.depthWrite == 0;
    if (depthUntouched || prepared.depth == nullptr) {
        return;
    }
    // Without a colour image the pair drew straight into the depth image, and the colour rectangle
    // is then the area covered.
    const FixedPointRect& drawn = prepared.color != nullptr ? pair.drawDepthRect : pair.drawColorRect;
    if (drawn.isNull()) {
        return;
    }
    prepared.depth->modifiedRect.merge(drawn.scaled(sx, sy));
    prepared.depth->modifierKind = ModifierKind::Depth;
    prepared.depth->fmt = depth_image_fmt;
    prepared.depth->drawId = generation;
}

// Starts the copy of the draw arrays and makes the vertex output buffers large enough. It only
// submits: the commands are recorded by the first renderWorkload that follows, which must also
// wait for the uploader before executing.
void WorkloadPass::uploadDrawData(uint32_t slot, Workload& workload) {
    if (renderer == nullptr) {
        return;
    }
    const bool raytracing = setup.device->getCapabilities().raytracing;
    // Stays the current set of buffers until the next call, so all display frames of the workload
    // draw from the same slot.
    buffers = &setup.queue->buffers(slot);
    // Every draw-call tile has its GPU tile, even when the front did not size them.
    workload.drawData.gpuTiles.resize(workload.drawData.drawCallTiles.size());
    drawDataUploader->submit(*setup.worker, buffers->drawDataUploads(workload, raytracing));
    buffers->ensureVertexOutputs(setup.device, workload, raytracing);
    // Cleared by the first display frame, so the later frames of the workload do not copy the same
    // arrays again.
    drawDataPending = true;
}

// Turns the pair into a render pass of the renderer and keeps its index. Without a renderer or
// framebuffer the index stays at noPass, and recordPairDraws then records nothing.
void WorkloadPass::addPairDraws(const Workload& workload, const DisplayFrame& frame, PairDraw& draw) {
    draw.passIndex = noPass;
    if (renderer == nullptr || draw.framebuffer == nullptr) {
        return;
    }
    FramebufferPairArgs args;
    args.worker = setup.worker;
    args.framebuffer = draw.framebuffer;
    args.buffers = buffers;
    if (setup.ubershader != nullptr) {
        args.useUbershader(*setup.ubershader);
    }
    FramebufferCommandArgs& commands = args.commands;
    commands.workload = &workload;
    commands.pairIndex = draw.pairIndex;
    commands.framebufferWidth = draw.prepared.framebufferWidth;
    commands.framebufferHeight = draw.prepared.framebufferHeight;
    commands.targetWidth = draw.prepared.targetWidth;
    commands.targetHeight = draw.prepared.targetHeight;
    // The target's real size replaces the prepared one, because a target may have been enlarged
    // further for another pair. The viewport has to match the texture actually drawn to.
    const RenderTarget* target =
        draw.prepared.colorTarget != nullptr ? draw.prepared.colorTarget : draw.prepared.depthTarget;
    if (target != nullptr) {
        commands.targetWidth = target->width;
        commands.targetHeight = target->height;
    }
    commands.resolutionScale[0] = draw.prepared.resolutionScale[0];
    commands.resolutionScale[1] = draw.prepared.resolutionScale[1];
    commands.viAspect = scaling.viAspect;
    commands.targetAspect = scaling.targetAspect;
    commands.extAspectBlend = scaling.extAspectBlend;
    commands.horizontalMisalignment = static_cast<float>(draw.prepared.horizontalMisalignment);
    // Without a pipeline chooser only ubershaders can be used, whatever the frame asks for.
    commands.ubershadersOnly = setup.pipelines == nullptr || frame.ubershadersOnly;
    commands.fixLRWithScissor = scaling.fixLRWithScissor;
    commands.postBlendNoise = scaling.postBlendNoise;
    commands.postBlendNoiseNegative = scaling.postBlendNoiseNegative;
    commands.pipelines = setup.pipelines != nullptr ? setup.pipelines : &noPipelines;
    // The inspector's draw-call limit counts over the whole workload.
    uint64_t drawsBefore = 0;
    // If the first two pairs hold 10 and 5 draw calls, pair 2 starts after 15, which turns the
    // limit for the workload into one for this pair.
    for (uint32_t k = 0; k < draw.pairIndex; k++) {
        drawsBefore += workload.fbPairs[k].drawCallCount;
    }
    commands.maxDrawCalls =
        inspectorDrawLimit(workload.fbPairs[draw.pairIndex].drawCallCount, frame.viewDrawCall, drawsBefore);
    renderer->addFramebufferPair(args);
    // The pass just added is the last one, so its index is the count minus one.
    draw.passIndex = renderer->passCount() - 1;
}

// Records the work that must precede the render passes: processors set up at the frame's weights,
// the workload's own copies, then the blended copies and the vertex passes. The command list must
// already be open.
void WorkloadPass::prepareDraws(Workload& workload, const DisplayFrame& frame, bool ownCopies) {
    if (renderer == nullptr) {
        return;
    }
    // The vertex pass starts again for every display frame at its weights.
    for (const VertexOutput output :
         {VertexOutput::ScreenPositions, VertexOutput::ScreenTexcoords, VertexOutput::ScreenColors}) {
        buffers->output(output).used = 0;
    }
    rspProcessor->setup(workload, *buffers, frame.previousWeight, frame.weight);
    RSPWorldProcessor* world = nullptr;
    // World positions and velocities are processed only when the interpolation prepared a previous
    // frame. Otherwise the world processor is passed as null.
    if (setup.interpolation != nullptr && setup.interpolation->previousFramePrepared()) {
        for (const VertexOutput output :
             {VertexOutput::WorldPositions, VertexOutput::WorldNormals, VertexOutput::WorldVelocities}) {
            buffers->output(output).used = 0;
        }
        rspWorldProcessor->setup(workload, *buffers, frame.previousWeight, frame.weight);
        world = rspWorldProcessor.get();
    }
    renderer->updateBuffers(setup.worker, *buffers);
    if (ownCopies) {
        // The blended draw data replaces some of the workload's own arrays in the same buffers: the
        // workload's copies are finished, barriers and all, before the blended ones start.
        drawDataUploader->recordBarriersBefore(*setup.worker);
        drawDataUploader->recordCopies(*setup.worker);
        drawDataUploader->recordBarriersAfter(*setup.worker);
    }
    renderer->upload(setup.worker, uploaders, rspProcessor.get(), world, *buffers);
}

void WorkloadPass::recordPairDraws(PairDraw& draw) {
    if (draw.passIndex != noPass) {
        renderer->recordRenderPasses(setup.worker, draw.passIndex);
    }
}

// Must run before renderToRAM for the same slot, since it selects the change storage and the
// buffers used there. Several pair ranges can then be drawn, and only the first of them copies the
// draw data.
void WorkloadPass::beginToRAM(uint32_t slot, Workload& workload) {
    changes = &setup.queue->changesStorage(slot);
    uploadDrawData(slot, workload);
}

// An end beyond the workload is cut to its pair count. The default display frame names no blended
// target, so the pairs draw into their regular ones.
void WorkloadPass::renderToRAM(Workload& workload, uint32_t firstPair, uint32_t endPair, uint8_t* rdram) {
    renderWorkload(workload, DisplayFrame{}, firstPair, std::min(endPair, workload.fbPairCount), rdram);
}

// Records the conversions from target to readable storage and notes which were recorded. writeBack
// follows these two flags once the GPU has finished. Depth is read back only if the pair wrote it.
void WorkloadPass::recordReadBack(const Workload& workload, PairDraw& draw) {
    const PreparedPair& prepared = draw.prepared;
    const FramebufferPair& pair = workload.fbPairs[draw.pairIndex];
    draw.colorReadBack = prepared.color != nullptr && prepared.colorTarget != nullptr &&
                         !prepared.colorTarget->isEmpty() && setup.library != nullptr;
    draw.depthReadBack = prepared.depth != nullptr && prepared.depthTarget != nullptr &&
                         !prepared.depthTarget->isEmpty() && pair.depthWrite != 0 && setup.library != nullptr;
    if (draw.colorReadBack) {
        // The conversion reads one sample per pixel: a multisampled image is resolved first.
        RenderTarget& target = *prepared.colorTarget;
        target.resolveTarget(setup.worker, setup.library);
        // A target without a resolved texture was already moved to the shader-read layout by the
        // caller, so only a freshly resolved one needs this barrier.
        if (target.resolvedTexture != nullptr) {
            const quarn::RenderTextureBarrier barrier{target.resolvedTexture.get(),
                                                      quarn::RenderTextureLayout::SHADER_READ};
            setup.worker->commandList->barriers(quarn::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        }
        readbackTarget(*prepared.color, *setup.worker, target.getResolvedTexture(), 1, prepared.color->width,
                       0, prepared.color->height, pair.colorFmt, 0, *setup.library);
    }
    if (draw.depthReadBack) {
        // Depth is not resolved first, so the conversion is given the real sample count, unlike
        // the colour above, which always passes 1.
        readbackTarget(*prepared.depth, *setup.worker, prepared.depthTarget->texture.get(),
                       prepared.depthTarget->multisampling.sampleCount, prepared.depth->width, 0,
                       prepared.depth->height, depth_image_fmt, 0, *setup.library);
    }
}

// Call it only after the worker has finished the recorded commands, since the storage holds no
// results before that. The flags are cleared at the end, so a second call copies nothing.
void WorkloadPass::writeBack(PairDraw& draw, uint8_t* rdram) {
    const PreparedPair& prepared = draw.prepared;
    if (draw.colorReadBack) {
        copyStorageToRAM(*prepared.color, rdram, prepared.color->width, 0, prepared.color->height);
    }
    if (draw.depthReadBack) {
        copyStorageToRAM(*prepared.depth, rdram, prepared.depth->width, 0, prepared.depth->height);
    }
    draw.colorReadBack = draw.depthReadBack = false;
}

// Draws the pairs from firstPair up to, but not including, endPair as one display frame, and
// returns after the GPU has finished. The framebuffer mutex is held all along and the GPU work
// mutex from the start of recording. Without a worker it does nothing, not even the write-back.
void WorkloadPass::renderWorkload(Workload& workload, const DisplayFrame& frame, uint32_t firstPair,
                                  uint32_t endPair, uint8_t* writeBackTo) {
    if (setup.worker == nullptr) {
        return;
    }
    SharedResources& shared = *setup.sharedResources;
    std::lock_guard framebufferLock(shared.framebufferMutex);
    passTime.clear();
    passTime.start();
    // Collects the uploads of this frame from the interpolation and the tiles. They are waited for
    // together before the commands are executed.
    uploaders.clear();
    if (setup.interpolation != nullptr) {
        setup.interpolation->blend(workload, frame.weight, frame.previousWeight, frame.flags, uploaders);
    }
    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const uint32_t sampleCount = targets.multisampling.sampleCount;
    manager.resetTracking();
    // Without multisampling the blended target stands in for the displayed image's own target, so
    // the pairs draw straight into it. With multisampling the regular target is drawn and resolved
    // into it later.
    const bool overrides = frame.target != nullptr && sampleCount < 2;
    if (overrides) {
        targets.setOverride(displayed, frame.target);
    }

    // Sizes first: a target that grows loses its cached framebuffers before any is used.
    const FramebufferPairPreparer preparer(workload, scaling, manager, targets, frame.target,
                                           frame.targetNumber);
    grown.clear();
    couples.clear();
    pairDrawCount = 0;
    for (uint32_t k = firstPair; k < endPair; k++) {
        // The list is kept between calls to reuse its memory. Only the first pairDrawCount entries
        // belong to this frame, and the others are leftovers.
        if (pairDraws.size() <= pairDrawCount) {
            pairDraws.emplace_back();
        }
        PairDraw& draw = pairDraws[pairDrawCount];
        draw.pairIndex = k;
        draw.framebuffer = nullptr;
        draw.passIndex = noPass;
        draw.colorReadBack = draw.depthReadBack = false;
        if (preparer.prepare(k, draw.prepared)) {
            // The write-back dithers by the mode most of the image's draws used, as the console did.
            if (draw.prepared.color != nullptr) {
                draw.prepared.color->addDrawStats(workload.fbPairs[k].ditherCounts);
            }
            sizePairTargets(workload, draw);
            // Counted only if there is something to draw, so the next pair reuses the slot of an
            // empty one. The entries stay in pair order, which the recording loop depends on.
            pairDrawCount++;
        }
    }
    // If pair 0 sizes colour and depth to 640 x 480 and pair 1 raises the same colour target to
    // 640 x 960, the depth target is brought to 960 rows here.
    for (const auto& [color, depth] : couples) {
        growTarget(depth, setup.worker, color->width, color->height, grown);
    }
    for (RenderTarget* target : grown) {
        cache.removeTarget(target);
    }
    if (setup.textureCache != nullptr) {
        // Matched by decrementLock near the end. An early return placed between the two would
        // leave the texture cache locked.
        setup.textureCache->incrementLock();
        if (renderer != nullptr) {
            renderer->updateTextureCache(*setup.textureCache);
        }
    }
    // Comes after the sizing, so the framebuffer pointers prepared above may be stale from here
    // on.
    for (uint32_t k = firstPair; k < endPair; k++) {
        manager.destroyFramebuffers(workload.fbPairs[k].discardedAddresses);
    }
    // The previous call waited for its commands, so no GPU work is still using these entries.
    storagePool.releaseAll();
    shared.framebufferOperations.resetReinterpretPool();
    if (renderer != nullptr) {
        renderer->resetFramebuffers(setup.worker, frame.ubershadersVisible, workload.ditherNoiseStrength,
                                    targets.multisampling);
    }
    for (uint32_t d = 0; d < pairDrawCount; d++) {
        PairDraw& draw = pairDraws[d];
        // The pair's framebuffers may have been discarded by a later pair.
        if (!preparer.prepare(draw.pairIndex, draw.prepared) ||
            (draw.prepared.colorTarget != nullptr && draw.prepared.colorTarget->isEmpty())) {
            continue;
        }
        // The second prepare has reset the depth target, so the spare one chosen during sizing is
        // put back under the same condition.
        if (draw.prepared.depth == nullptr && workload.fbPairs[draw.pairIndex].depthAsColor == 0) {
            draw.prepared.depthTarget = spareDepthTarget.get();
        }
        draw.framebuffer = cache.getFramebuffer(draw.prepared.description, draw.prepared.colorTarget,
                                                draw.prepared.depthTarget);
        addPairDraws(workload, frame, draw);
    }
    // The workload's own copies go with its first display frame.
    const bool ownCopies = renderer != nullptr && drawDataPending;
    drawDataPending = false;
    if (renderer != nullptr) {
        std::vector<GPUTile>& gpuTiles = workload.drawData.gpuTiles;
        if (!gpuTiles.empty()) {
            // Without a texture cache the tiles sample the placeholder of slot 0.
            if (setup.textureCache != nullptr) {
                // Fills in the GPU tiles from the current state of the framebuffers and textures,
                // so it must come before their upload is submitted. This is repeated for each
                // display frame.
                renderer->updateTileTextures(workload.drawData.drawCallTiles, gpuTiles.size(), gpuTiles,
                                             manager, tileCopyTexture, *setup.textureCache,
                                             workload.submissionFrame);
            }
            BufferUpload tiles;
            tiles.data = gpuTiles.data();
            tiles.end = gpuTiles.size();
            tiles.stride = sizeof(GPUTile);
            tiles.bufferFlags = quarn::RenderBufferFlag::STORAGE;
            tiles.bufferPair = &buffers->draw(DrawBufferSlot::GPUTiles);
            tileUploader->submit(*setup.worker, {tiles});
            uploaders.push_back(tileUploader);
        }
    }

    // Held until the function returns, so it covers recording, execution and the wait.
    std::lock_guard gpuLock(setup.queue->gpuWorkMutex);
    quarn::RenderCommandList* list = setup.worker->commandList.get();
    list->begin();
    if (gpuTimer != nullptr) {
        list->resetQueryPool(gpuTimer.get(), 0, 2);
        list->writeTimestamp(gpuTimer.get(), 0);
    }
    prepareDraws(workload, frame, ownCopies);
    uint32_t d = 0;
    for (uint32_t k = firstPair; k < endPair; k++) {
        const FramebufferPair& pair = workload.fbPairs[k];
        const FramebufferOperations::Context context = operationContext(workload, k);
        if (setup.library != nullptr) {
            shared.framebufferOperations.perform(context, pair.startOperations);
        }
        // Walks the drawn pairs in step with all pairs. If pair 1 of 4 is empty, the list holds 0,
        // 2 and 3: at k = 1 the entry says 2, so only the framebuffer operations of pair 1 run.
        if (d < pairDrawCount && pairDraws[d].pairIndex == k) {
            PairDraw& draw = pairDraws[d++];
            const PreparedPair& prepared = draw.prepared;
            if (prepared.color != nullptr && prepared.colorTarget != nullptr) {
                loadImage(workload, k, *prepared.color, *prepared.colorTarget, ModifierKind::Color,
                          pair.colorFmt, pair.clearColorFirst != 0);
            }
            bool depthRowsUploaded = false;
            // Read before the image is loaded, because loading can clear the modification mark
            // that recordPairDrawn needs to know about.
            const ModifierKind depthModifierBefore =
                prepared.depth != nullptr ? prepared.depth->modifierKind : ModifierKind::None;
            if (prepared.depth != nullptr && prepared.depthTarget != nullptr) {
                // A pair that draws depth as colour has its clear recorded as a colour clear, so
                // that flag is used when there is no colour image.
                const bool clearFirst =
                    prepared.color != nullptr ? pair.clearDepthFirst != 0 : pair.clearColorFirst != 0;
                depthRowsUploaded = loadImage(workload, k, *prepared.depth, *prepared.depthTarget,
                                              ModifierKind::Depth, depth_image_fmt, clearFirst);
            }
            // The render pass has to come after both images are loaded, since it draws on top of
            // their contents.
            recordPairDraws(draw);
            // Both targets are made readable after drawing, for the resolve, the read-back and the
            // operations that sample them.
            barriers.clear();
            for (RenderTarget* target : {prepared.colorTarget, prepared.depthTarget}) {
                if (target != nullptr && !target->isEmpty()) {
                    barriers.push_back({target->texture.get(), quarn::RenderTextureLayout::SHADER_READ});
                }
            }
            list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(),
                           static_cast<uint32_t>(barriers.size()));
            // Done right after the displayed pair, before a later pair can change the image. The
            // blended target takes the size of the colour target first.
            if (static_cast<int32_t>(k) == displayedPairIndex && sampleCount >= 2 &&
                frame.target != nullptr && prepared.colorTarget != nullptr && setup.library != nullptr) {
                frame.target->resize(setup.worker, prepared.colorTarget->width, prepared.colorTarget->height);
                frame.target->resolveFromTarget(setup.worker, prepared.colorTarget, setup.library);
            }
            recordPairDrawn(workload, draw, depthRowsUploaded, depthModifierBefore);
            if (writeBackTo != nullptr) {
                recordReadBack(workload, draw);
            }
        }
        // Runs for pairs that drew nothing as well, like the start operations.
        if (setup.library != nullptr) {
            shared.framebufferOperations.perform(context, pair.endOperations);
        }
    }
    if (gpuTimer != nullptr) {
        list->writeTimestamp(gpuTimer.get(), 1);
    }
    list->end();
    if (renderer != nullptr) {
        // The recorded copies read staging memory filled by the uploaders, so all of them must
        // have finished before the list is executed.
        renderer->waitForUploaders();
    }
    if (ownCopies) {
        drawDataUploader->wait();
    }
    setup.worker->execute();
    // The timestamps, the write-back to RAM and the reuse of the storage pool in the next frame
    // all depend on the commands having finished.
    setup.worker->wait();
    if (gpuTimer != nullptr) {
        gpuTimer->queryResults();
        const uint64_t* timestamps = gpuTimer->getResults();
        // A difference of 2,500,000 between the two timestamps is logged as 2.5.
        gpuTime.logValue(static_cast<double>(timestamps[1] - timestamps[0]) / 1e6);
    }
    if (writeBackTo != nullptr) {
        // Copied in pair order, so where the images of two pairs overlap in RAM the later pair's
        // contents remain.
        for (uint32_t i = 0; i < pairDrawCount; i++) {
            writeBack(pairDraws[i], writeBackTo);
        }
    }
    if (renderer != nullptr) {
        renderer->nextFrame();
    }
    if (setup.textureCache != nullptr) {
        setup.textureCache->decrementLock();
    }
    if (overrides) {
        // Removed before the framebuffer lock is released, so the displayed image leads to its
        // regular target again for the next user.
        targets.removeOverride(displayed);
    }
    passTime.end();
    passTime.log();
}

// Computes the scaling for the VI size from one consistent reading of the shared configuration and
// publishes the results for the other threads. If the window was resized or a discard was
// requested, it also waits for the present thread and releases all targets.
void WorkloadPass::updateOutputScaling(uint32_t viWidth, uint32_t viHeight) {
    SharedResources& shared = *setup.sharedResources;
    std::unique_lock configurationLock(shared.configurationMutex);
    // Read and cleared under the same lock, so one resize triggers one release, and a resize that
    // arrives later is seen by the next workload.
    const bool resized = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;
    OutputScalingInputs inputs;
    inputs.swapChainWidth = shared.swapChainWidth;
    inputs.swapChainHeight = shared.swapChainHeight;
    inputs.displayRefreshRate = shared.displayRefreshRate;
    inputs.user = shared.userConfig;
    inputs.enhancement = shared.enhancementConfig;
    inputs.emulator = shared.emulatorConfig;
    inputs.viWidth = viWidth;
    inputs.viHeight = viHeight;
    scaling = computeOutputScaling(inputs);
    shared.resolutionScale[0] = scaling.resolutionScale[0];
    shared.resolutionScale[1] = scaling.resolutionScale[1];
    shared.targetRefreshRate = scaling.refreshRate;
    // These values are copied because they are used after the configuration mutex has been
    // released.
    const bool discard = shared.discardFramebuffersOnChange;
    const bool configurationChanged = shared.userConfigChanged;
    const bool idleWorkActive = shared.userConfig.idleWorkActive;
    if (discard || resized) {
        // The present thread needs the configuration mutex to finish presenting, so it is not held
        // while waiting for the frames reported ready to be shown.
        configurationLock.unlock();
        {
            std::unique_lock handshakeLock(shared.handshakeMutex);
            // With 2 frames ready and 1 presented this waits, since the second is still to be
            // shown from a target about to be released. A stopped queue ends the wait.
            shared.handshakeCondition.wait(handshakeLock, [&] {
                const PresentHandshake& handshake = shared.currentHandshake();
                return handshake.presented >= handshake.ready || !setup.queue->isRunning();
            });
        }
        releaseTargets();
        {
            // The present thread has shown every blended frame reported ready.
            std::lock_guard targetListLock(shared.targetListMutex);
            shared.interpolatedTargets.clear();
        }
        configurationLock.lock();
        // Cleared only after the targets are gone, and with the configuration mutex held again.
        shared.discardFramebuffersOnChange = false;
    }
    // Released before the queue is called, so the call does not run under the configuration mutex.
    configurationLock.unlock();
    if (configurationChanged) {
        setup.queue->setIdleWorkActive(idleWorkActive);
    }
}

} // namespace Lumarc
