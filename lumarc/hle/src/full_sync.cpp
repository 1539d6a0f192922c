// The end of a frame's drawing. Full synchronisation turns the workload the display lists filled into
// one the workload thread can draw: each draw call gets its shader description (the render-flag word
// decided here) and its place in the face-index and raw-vertex streams, the textures of its tiles
// are hashed and queued, and, with render to RAM, the state renders the pairs itself and writes
// their images into guest memory before the game sees the DP interrupt. The workload is committed
// exactly once, and the next one begun in the slot after it.
#include "lumarc/interpreter.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {
namespace {

constexpr uint32_t cycleTypeOf(uint32_t otherModeH) {
    return (otherModeH >> 20) & 3;
}
constexpr uint32_t cycle_fill = 3;

// The blender inputs of one cycle (P, A, M, B) and what they mean for a fast path.
struct BlenderCycle {
    uint32_t p, a, m, b;

    bool passthrough() const { return b == 3 || a == 3 || (p == m && b == 0); }
    bool overflows() const { return !passthrough() && b != 0; }
    bool readsMemory() const { return p == 1 || m == 1; }
};

BlenderCycle blenderCycle(uint32_t otherModeL, uint32_t cycle) {
    const uint32_t shift = cycle == 0 ? 0 : 2;
    return {(otherModeL >> (30 - shift)) & 3, (otherModeL >> (26 - shift)) & 3,
            (otherModeL >> (22 - shift)) & 3, (otherModeL >> (18 - shift)) & 3};
}

// A tile's addressing in the render flags: bit 0 mirror, bit 1 clamp (already counted for a tile
// without a mask or without texturing).
uint32_t addressing(uint32_t mode) {
    return mode & 3;
}

bool clampsS(const TileDescriptor& d) {
    return (d.cms & 2) != 0 || d.masks == 0;
}
bool clampsT(const TileDescriptor& d) {
    return (d.cmt & 2) != 0 || d.maskt == 0;
}

int32_t toInt32(double value) {
    return static_cast<int32_t>(std::clamp(value, double{INT32_MIN}, double{INT32_MAX}));
}

// The texels one axis of a tile samples between its coordinate bounds, as [first, last].
void sampledRange(int32_t minimum, int32_t maximum, uint8_t shift, uint16_t ul, uint16_t lr, uint8_t mask,
                  bool clamp, int32_t& first, int32_t& last) {
    if (minimum <= maximum) {
        const double scale = tileShiftScale(shift);
        first = toInt32(std::trunc(scale * minimum) - (ul >> 2));
        last = toInt32(std::ceil(scale * maximum) - (ul >> 2));
    } else {
        first = INT32_MIN;
        last = INT32_MAX;
    }
    if (clamp) {
        first = std::max(first, 0);
        last = std::min(last, (int32_t{lr} - int32_t{ul} + 3) >> 2);
    }
    if (mask != 0) {
        const int32_t masked = 1 << mask;
        if (first < 0) {
            last = masked;
        }
        last = std::min(masked, last);
    }
}

} // namespace

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    static constexpr uint32_t cyclesByType[] = {1, 2, 0, 0};
    BlenderAnalysis result;
    result.cyclesUsed = cyclesByType[cycleTypeOf(otherModeH)];
    const bool forceBlend = (otherModeL & 0x4000) != 0;
    result.cyclesComputed =
        forceBlend ? result.cyclesUsed : (result.cyclesUsed > 0 ? result.cyclesUsed - 1 : 0);
    const BlenderCycle inputs[2] = {blenderCycle(otherModeL, 0), blenderCycle(otherModeL, 1)};
    for (uint32_t c = 0; c < result.cyclesComputed; c++) {
        result.cycles[c] = {inputs[c].passthrough(), inputs[c].overflows(), inputs[c].readsMemory()};
    }
    const BlenderAnalysis::Cycle& c0 = result.cycles[0];
    const BlenderAnalysis::Cycle& c1 = result.cycles[1];
    if (result.cyclesComputed == 1) {
        result.simple = !(c0.numeratorCanOverflow && c0.usesFramebufferColor);
    } else if (result.cyclesComputed == 2) {
        result.simple = (!c0.usesFramebufferColor || c0.passthrough) &&
                        !(c1.numeratorCanOverflow && c1.usesFramebufferColor);
    }
    if (result.simple || result.cyclesComputed != 2) {
        return result;
    }
    const BlenderCycle& p0 = inputs[0];
    const BlenderCycle& p1 = inputs[1];
    const bool bothMemoryM = ((otherModeL >> 20) & 0xF) == 5;
    if (bothMemoryM && p0.p == 0 && p1.p == 0 && p0.b == 0 && p1.b == 0 && p0.a == 0 && p1.a == 0) {
        result.approximation = 1;
    } else if (bothMemoryM && ((otherModeL >> 16) & 3) == 0 && p0.p != 1 && p0.b == 0 && p1.p == 0) {
        result.approximation = 2;
    }
    return result;
}

uint32_t renderFlagsOf(const DrawCall& call, ProjectionKind kind, const RDPTile* tiles,
                       const DrawCallTile* callTiles, uint32_t blenderApproximation,
                       const RenderFlagSettings& settings) {
    const auto otherModeH = static_cast<uint32_t>(call.otherMode >> 32);
    const bool triangles = kind == ProjectionKind::Perspective || kind == ProjectionKind::Orthographic;
    const bool rectangle = kind == ProjectionKind::Rectangle;
    const bool textureLOD = (otherModeH & 0x10000) != 0;
    uint32_t flags = 0;
    const auto set = [&flags](uint32_t bit, bool on) { flags |= on ? 1u << bit : 0u; };
    set(0, rectangle);
    set(1, triangles ? call.noN != 0 : true);
    set(2, triangles && (call.geometryMode & call.cullBothMask) != 0);
    set(3, triangles ? (call.geometryMode & call.shadingSmoothMask) != 0 : true);
    const uint32_t forcedBilerp = (call.extendedFlags >> 1) & 3;
    set(4, !settings.threePointFiltering || forcedBilerp == 2 ||
               (forcedBilerp == 1 && ((otherModeH >> 12) & 3) == 2));
    flags |= (blenderApproximation & 3) << 5;

    if (call.tileCount > 0) {
        bool dynamicTiles = false;
        for (uint32_t i = 1; i < call.tileCount; i++) {
            dynamicTiles |= tiles[i].fmt != tiles[0].fmt || tiles[i].siz != tiles[0].siz ||
                            addressing(tiles[i].cms) != addressing(tiles[0].cms) ||
                            addressing(tiles[i].cmt) != addressing(tiles[0].cmt);
        }
        dynamicTiles &= textureLOD && call.tileCount >= 2;
        bool overflow = false;
        for (uint32_t i = 0; i < call.tileCount; i++) {
            overflow |= callTiles[i].tmemOverflow != 0;
        }
        set(7, dynamicTiles);
        set(8, overflow);
        if (!dynamicTiles) {
            // One tile, or levels of one kind: the second tile's bits repeat the first's.
            const RDPTile& first = tiles[0];
            const RDPTile& second = call.tileCount > 1 && !textureLOD ? tiles[1] : tiles[0];
            flags |= addressing(first.cms) << 9 | addressing(first.cmt) << 11;
            flags |= addressing(second.cms) << 13 | addressing(second.cmt) << 15;
            flags |= (first.nativeSampler & 0xF) << 19 | (second.nativeSampler & 0xF) << 23;
        }
    }
    const bool singleCycle = cycleTypeOf(otherModeH) == 0;
    set(17, combinerUsesTexel(call.combine, call.otherMode, 0, singleCycle));
    set(18, combinerUsesTexel(call.combine, call.otherMode, 1, singleCycle));
    const bool upscale =
        !rectangle || settings.upscale2D == UserConfiguration::Upscale2D::All ||
        (call.extendedFlags & 1) != 0 ||
        (settings.upscale2D == UserConfiguration::Upscale2D::ScaledOnly && !call.rectTexelStepIsUnit());
    set(27, upscale);
    set(28, textureLOD && (settings.texturesScaleLOD || (call.extendedFlags & 8) != 0));
    set(29, settings.highPrecisionColor);
    flags |= (settings.msaaLog2 & 3) << 30;
    return flags;
}

void State::setup(const Setup& given) {
    services = given.services;
    if (given.userConfig != nullptr) {
        userConfig = given.userConfig;
    }
    if (given.emulatorConfig != nullptr) {
        emulatorConfig = given.emulatorConfig;
    }
    if (given.enhancementConfig != nullptr) {
        enhancementConfig = given.enhancementConfig;
    }
    highPrecisionColor = given.highPrecisionColor;
    maxTextureSize = given.maxTextureSize;
    updateMultisampling();
    workload = services != nullptr ? &services->workloadSlot(services->workloadWriteIndex()) : nullptr;
}

void State::updateMultisampling() {
    // Counts other than 1, 2, 4 and 8 leave the flags as they were.
    switch (userConfig->msaaSampleCount()) {
    case 1:
        msaaLog2 = 0;
        break;
    case 2:
        msaaLog2 = 1;
        break;
    case 4:
        msaaLog2 = 2;
        break;
    case 8:
        msaaLog2 = 3;
        break;
    default:
        break;
    }
}

void State::addDrawWarning(Workload& frame, const char* format, uint32_t index) {
    frame.warnings.push_back({1, formatString(format, index), {index, 0, 0}});
}

void State::checkTextureTiles(Workload& frame) {
    const bool developer = userConfig->developerMode;
    std::vector<DrawCallTile>& tiles = frame.drawData.drawCallTiles;
    for (uint32_t u = 0; u < tiles.size(); u++) {
        DrawCallTile& tile = tiles[u];
        if (tile.valid == 0) {
            continue;
        }
        const TileDescriptor& d = tile.descriptor;
        if (developer && clampsS(d) && d.lrs < d.uls) {
            addDrawWarning(
                frame,
                "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                "value than the right coordinate. Only one column of pixels can be used.",
                u);
        }
        if (developer && clampsT(d) && d.lrt < d.ult) {
            addDrawWarning(
                frame,
                "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value "
                "than the bottom coordinate. Only one row of pixels can be used.",
                u);
        }
        if (tile.fromFramebuffer == 0 && tile.tmemOverflow == 0) {
            continue;
        }
        int32_t firstS, lastS, firstT, lastT;
        sampledRange(tile.minS, tile.maxS, d.shifts, d.uls, d.lrs, d.masks, clampsS(d), firstS, lastS);
        sampledRange(tile.minT, tile.maxT, d.shiftt, d.ult, d.lrt, d.maskt, clampsT(d), firstT, lastT);
        if (tile.fromFramebuffer != 0) {
            if (int64_t{tile.copyWidth} >= lastS && int64_t{tile.copyHeight} >= lastT) {
                tile.tmemOverflow = 0;
            } else {
                // The copy does not hold what the draw samples: the texture comes from TMEM, under
                // its own hash rather than the copy's id.
                tile.fromFramebuffer = 0;
                tile.hash = 0;
            }
        }
        if (tile.tmemOverflow != 0 && (tile.sampleWidth > 4096 || tile.sampleHeight > 4096)) {
            // The sampled range instead, no larger than a texture the device can hold.
            const int32_t limit =
                static_cast<int32_t>(maxTextureSize != 0 ? std::min(maxTextureSize, 0xFFFFu) : 0xFFFFu);
            tile.sampleWidth = static_cast<uint16_t>(std::clamp(lastS, 1, limit));
            tile.sampleHeight = static_cast<uint16_t>(std::clamp(lastT, 1, limit));
            tile.tmemOverflow = tileOverflowsTMEM(d, tile.sampleWidth, tile.sampleHeight) ? 1 : 0;
        }
        if (developer && tile.tmemOverflow != 0) {
            addDrawWarning(
                frame,
                "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using "
                "a big mask or big clamp coordinates. Unable to provide a fast path for texture "
                "sampling.",
                u);
        }
    }
}

void State::finalizeDrawCall(Workload& frame, uint32_t pairIndex, uint32_t projectionIndex,
                             uint32_t drawIndex, uint32_t& faceCursor, uint32_t& rawCursor) {
    FramebufferPair& pair = frame.fbPairs[pairIndex];
    const Projection& projection = pair.projections[projectionIndex];
    DrawCall& call = pair.projections[projectionIndex].drawCalls[drawIndex];
    call.interpolationEnabled = 1;
    call.highlightColor = 0;
    if (projection.usesTransformedVertices()) {
        call.faceIndicesStart = faceCursor;
        faceCursor += 3 * call.triangleCount;
    } else {
        call.rawTriangleStart = rawCursor;
        rawCursor += 3 * call.triangleCount;
    }
    const auto otherModeL = static_cast<uint32_t>(call.otherMode);
    const auto otherModeH = static_cast<uint32_t>(call.otherMode >> 32);
    RenderParams description{static_cast<uint32_t>(call.combine), static_cast<uint32_t>(call.combine >> 32),
                             otherModeL, otherModeH, 0};
    const BlenderAnalysis blender = analyzeBlender(otherModeL, otherModeH);
    if (userConfig->developerMode && !blender.simple && blender.approximation == 0) {
        frame.warnings.push_back(
            {2,
             "Unable to provide a fast rendering path for blender with non-standard behavior. "
             "The render mode might not be intentional.",
             {pairIndex, projectionIndex, drawIndex}});
    }

    // A call's tiles lie inside the workload's lists unless the lists were cut short; then it gets none.
    const std::vector<RDPTile>& rdpTiles = frame.drawData.rdpTiles;
    const std::vector<DrawCallTile>& callTiles = frame.drawData.drawCallTiles;
    DrawCall sampled = call;
    if (uint64_t{call.tileIndex} + call.tileCount > std::min(rdpTiles.size(), callTiles.size())) {
        sampled.tileCount = 0;
    }
    for (uint32_t i = 0; i < sampled.tileCount; i++) {
        const DrawCallTile& tile = callTiles[call.tileIndex + i];
        if (tile.regionFound != 0 && tile.fromFramebuffer == 0) {
            pair.needsLoad = true; // the region is read from guest memory, so it must be there first
        }
    }
    const RenderFlagSettings settings{userConfig->threePointFiltering, userConfig->upscale2D,
                                      enhancementConfig->texturesScaleLOD, highPrecisionColor, msaaLog2};
    description.flags = renderFlagsOf(
        sampled, projection.kind, sampled.tileCount > 0 ? &rdpTiles[call.tileIndex] : nullptr,
        sampled.tileCount > 0 ? &callTiles[call.tileIndex] : nullptr, blender.approximation, settings);
    call.shaderDescription[0] = description.ccL;
    call.shaderDescription[1] = description.ccH;
    call.shaderDescription[2] = description.omL;
    call.shaderDescription[3] = description.omH;
    call.shaderDescription[4] = description.flags;
    if (cycleTypeOf(otherModeH) != cycle_fill) {
        services->submitShader(description);
    }
    frame.drawData.rdpParams.push_back(call.rdpParams);
    frame.drawData.renderParams.push_back(description);
}

void State::processFrameTextures(Workload& frame, bool toRAM) {
    uint32_t loadCursor = 0;
    uint32_t tileCursor = 0;
    if (!toRAM) {
        for (uint32_t i = 0; i < frame.fbPairCount; i++) {
            processTextures(frame, frame.fbPairs[i], loadCursor, tileCursor);
        }
        if (textureUploadQueue != nullptr) {
            textureUploadQueue->waitForGPUUploads();
        }
        return;
    }
    // The state draws the pairs itself: a pair that reads what an earlier one drew (or, without GPU
    // copies, every pair after the first) needs those pairs in guest memory before its textures are
    // read from TMEM.
    services->beginRenderToRAM(frame);
    uint32_t rendered = 0;
    for (uint32_t i = 0; i < frame.fbPairCount; i++) {
        FramebufferPair& pair = frame.fbPairs[i];
        if (!emulatorConfig->copyWithGPU) {
            pair.needsLoad = i > 0;
        }
        if (pair.needsLoad) {
            services->renderPairs(frame, rendered, i);
            rendered = i;
        }
        processTextures(frame, pair, loadCursor, tileCursor);
    }
    services->renderPairs(frame, rendered, frame.fbPairCount);
}

void State::applyPresets(Workload& frame) {
    for (const auto& [name, preset] : lightPresets) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                frame.lights.push_back(light.description);
            }
        }
    }
    const std::vector<Matrix>& world = frame.drawData.worldTransforms;
    const float diffuseMix = rspLightDiffuseMixEnabled ? rspLightDiffuseMix : 0.0f;
    for (uint32_t f = 0; f < frame.fbPairCount; f++) {
        FramebufferPair& pair = frame.fbPairs[f];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            for (uint32_t d = 0; d < projection.drawCallCount; d++) {
                DrawCall& call = projection.drawCalls[d];
                call.material = defaultMaterial(static_cast<uint32_t>(call.otherMode), diffuseMix);
                const DrawCallKey key = buildDrawCallKey(call, frame.drawData);
                for (const uint32_t index : presetLibrary.matchDrawCall(key, materialPresets)) {
                    const PresetMaterial& material = presetLibrary.materials[index];
                    applyMaterialAttributes(call.material, material.description);
                    call.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
                    const auto lights = lightPresets.find(material.lightPresetName);
                    if (lights == lightPresets.end()) {
                        continue;
                    }
                    // A call without world matrices (rectangles, raw triangles) is placed at the origin.
                    const float origin[3] = {};
                    const float* translation =
                        call.maxModelMatrix < world.size() ? world[call.maxModelMatrix][3] : origin;
                    for (const auto& [lightName, light] : lights->second.lights) {
                        if (light.enabled) {
                            frame.lights.push_back(placeLight(light.description, material, translation,
                                                              call.rdpParams.primColor,
                                                              call.rdpParams.envColor));
                        }
                    }
                }
                frame.materials.push_back(call.material);
            }
        }
    }
}

void State::estimateSceneLights(Workload& frame) {
    if (!sceneLightEstimation) {
        return;
    }
    for (uint32_t f = 0; f < frame.fbPairCount; f++) {
        FramebufferPair& pair = frame.fbPairs[f];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            if (projection.kind == ProjectionKind::Perspective) {
                projection.sceneLights.push_back(DirectionalLightAccumulator::estimateSceneLight(
                    projection.lists, sceneLightIntensity, sceneLightDistance));
            }
        }
    }
}

const VI* State::earlyPresentVI(const Workload& frame) {
    if (services->developerPause() ||
        enhancementConfig->presentationMode != EnhancementConfiguration::PresentationMode::PresentEarly) {
        return nullptr;
    }
    // The latest image of each colour address that replaced its old contents, against the images
    // the video interface showed lately.
    earlyPresentSeen_.clear();
    for (uint32_t k = frame.fbPairCount; k-- > 0;) {
        const FramebufferPair& pair = frame.fbPairs[k];
        if (!earlyPresentSeen_.insert(pair.colorAddress).second || !pair.rectanglesIgnoreMemoryColor()) {
            continue;
        }
        for (uint32_t s = 0; s < VIHistory::slotCount; s++) {
            const VI& vi = viHistory.slotVI(s);
            uint32_t width = 0, height = 0;
            vi.framebufferSize(width, height);
            if (vi.framebufferAddress() == pair.colorAddress && width == pair.colorWidth &&
                vi.framebufferPixelSize() == pair.colorSiz) {
                return &vi;
            }
        }
    }
    return nullptr;
}

void State::fullSync() {
    flushDrawCall();
    submitFramebufferPair(FlushReason::FullSync);
    if (services == nullptr || workload == nullptr) {
        return;
    }
    Workload& frame = *workload;
    if (!pendingOperations.empty() || !pendingDiscards.empty()) {
        if (frame.fbPairCount == 0) {
            const ColorImage& image = rdp->colorImage;
            frame.addFramebufferPair(image.address, image.fmt, image.siz, image.width,
                                     rdp->depthImageAddress);
        }
        handPendingTo(frame.fbPairs[frame.fbPairCount - 1]);
    }
    frame.ditherNoiseStrength = ditherNoiseStrength;
    const bool toRAM = renderToRAM == 0xFF ? emulatorConfig->renderToRAM : renderToRAM != 0;

    checkTextureTiles(frame);
    uint32_t faceCursor = 0;
    uint32_t rawCursor = 0;
    for (uint32_t f = 0; f < frame.fbPairCount; f++) {
        FramebufferPair& pair = frame.fbPairs[f];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            for (uint32_t d = 0; d < pair.projections[p].drawCallCount; d++) {
                finalizeDrawCall(frame, f, p, d, faceCursor, rawCursor);
            }
        }
    }
    frame.drawData.gpuTiles.resize(frame.drawData.drawCallTiles.size(), GPUTile{});
    services->waitForUbershaderPipelines();
    processFrameTextures(frame, toRAM);
    if (services->evictTextures(submissionFrame, evictedHashes)) {
        textureUploadTracker.removeHashes(evictedHashes);
    }
    // What guest memory holds of the drawn framebuffers now (written back, or as the CPU left it) is
    // what the screen update compares against: only later changes are the CPU's.
    framebufferManager.hashTrackedRAM(rdram);
    // The CPU may change what was written back before the next list reads it or draws over it.
    if (toRAM) {
        ramCheckPending = true;
    }

    frame.gameFrameRate = extendedRefreshRate != 0xFFFF ? extendedRefreshRate : viHistory.gameFrameRate();
    if (viHistory.current().visible()) {
        viHistory.current().framebufferSize(frame.viWidth, frame.viHeight);
    }
    lastWorkloadIndex = services->workloadWriteIndex();
    estimateSceneLights(frame);
    if (userConfig->developerMode) {
        // Before the stamp: what the window changes of the camera and the view applies to this frame.
        services->drawGameEditor();
    }
    applyPresets(frame);

    stampWorkload(frame, false);
    // Found before the commit: the workload thread owns the workload from then on.
    const VI* early = earlyPresentVI(frame);
    const VI earlyVI = early != nullptr ? *early : VI{};
    committedWork_ += WorkloadWork::of(frame);
    committedWork_.frames++;
    services->commitWorkload();
    if (early != nullptr) {
        updateScreen(earlyVI, true);
    }
    beginNextWorkload();
}

void State::beginNextWorkload() {
    workload = &services->workloadSlot(services->workloadWriteIndex());
    workload->begin(submissionFrame);
    submissionFrame++;
    // The current draw call's tiles were indices into the committed workload's lists: the next
    // primitive refreshes them into the new one.
    setDirty(DrawAttribute::Texture);
    framebufferManager.resetRegions();
    framebufferManager.resetTracking();
    disableExtendedGBI();
    extendedRefreshRate = 0xFFFF;
    renderToRAM = 0xFF;
    vertexTestZOpen = false;
    ditherNoiseStrength = 1.0f;
    rdramExtended = false;
    rsp->resetExtended();
    rdp->resetExtended();
}

} // namespace Lumarc
