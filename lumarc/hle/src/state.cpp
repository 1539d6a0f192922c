/*
 * Turns the RSP and RDP state that display list commands build up into recorded draw calls,
 * grouped in framebuffer pairs of the workload. updateDrawCall copies changed attributes into the
 * pending drawCall, flushDrawCall appends that call to the current pair, and submitFramebufferPair
 * closes the pair and records which framebuffers it drew. Tiles are only described while
 * recording; processTextures replays the recorded loads in order to find what each tile sees in
 * TMEM. The remaining methods keep the display list stack, the limits on a task's work, the checks
 * on guest addresses and the interrupts.
 */
#include "lumarc/state.hpp"

#include "guest_access.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/tmem_hash.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Lumarc {

const UserConfiguration State::defaultUserConfig{};
const EmulatorConfiguration State::defaultEmulatorConfig{};
const EnhancementConfiguration State::defaultEnhancementConfig{};

State::State(uint8_t* rdram, uint32_t* miInterruptRegister, CheckInterrupts checkInterrupts)
    : rdram(rdram), miInterruptRegister(miInterruptRegister), checkInterrupts(std::move(checkInterrupts)),
      rsp(std::make_unique<RSP>(this)), rdp(std::make_unique<RDP>(this)), drawCall(DrawCall{}) {
    drawCall.rect.reset();
    drawCall.scissorRect.reset();
    // A minimum starts at the top of its range so that the first matrix index can lower it.
    // flushDrawCall puts the same value back after each recorded call.
    drawCall.minModelMatrix = 0xFFFF;
    drawCall.rectLeftOrigin = drawCall.rectRightOrigin = 0x0800;
    drawCall.scissorLeftOrigin = drawCall.scissorRightOrigin = 0x0800;
    rdp->reset();
}

// Defined here, where RSP and RDP are complete types, because unique_ptr needs that to delete
// them.
State::~State() = default;

// Records the pending draw call and prepares the next one. Without triangles or a workload it
// returns before any reset, so the pending state, with its load range, carries over to the
// triangles that follow.
void State::flushDrawCall() {
    rsp->boundPendingTriangles();
    if (drawCall.triangleCount == 0 || workload == nullptr) {
        return;
    }
    FramebufferPair& pair = workload->fbPairs[workload->currentFramebufferPairIndex()];
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.shadingSmoothMask = rsp->shadingSmoothMask;
    drawCall.noN = rsp->noN ? 1 : 0;
    drawCall.status = drawStatus;
    drawCall.uid = workload->drawCallCount++;
    pair.addDrawCall(drawCall);
    if (tileReplacement.replacementHash != 0) {
        // The call was appended just above, so it is the last one of the last projection. Only the
        // first call under a replacement sets where the run starts; later calls only lengthen it.
        if (tileReplacement.drawCallCount == 0) {
            const Projection& projection = pair.projections[pair.projectionCount - 1];
            tileReplacement.pairIndex = workload->currentFramebufferPairIndex();
            tileReplacement.projectionIndex = pair.projectionCount - 1;
            tileReplacement.drawCallIndex = projection.drawCallCount - 1;
        }
        tileReplacement.drawCallCount++;
    }
    if (lightEstimation) {
        ProjectionLists& lists = pair.projections[pair.projectionCount - 1].lists;
        // Both the RSP's setting and this call's own geometry mode must ask for point lighting.
        const bool pointLighting = rsp->pointLighting && (drawCall.geometryMode & 0x400000) != 0;
        const auto lightCount = static_cast<uint8_t>(rsp->numLights);
        for (uint8_t i = 0; i < lightCount; i++) {
            DirectionalLightAccumulator::addLight(lists, *this, i, pointLighting);
        }
        // The ambient light follows the directional ones: with two lights, entries 0 and 1 are
        // directional and entry 2 is ambient.
        AmbientLightAccumulator::addLight(lists, *this, lightCount);
    }
    // Mode 1 opens a span and mode 2 closes it, and neither counts its own triangles. Calls in
    // between add three indices for each triangle, so 10 triangles add 30.
    if (drawCall.vertexTestZMode == 2) {
        vertexTestZOpen = false;
    } else if (drawCall.vertexTestZMode == 1) {
        vertexTestZOpen = true;
    } else if (vertexTestZOpen) {
        workload->testZIndexCount += 3 * drawCall.triangleCount;
    }
    // Only what belongs to a single call is reset. Combiner, modes, colours and the tile range
    // stay, because updateDrawCall copies only what changed and the next call may share them. The
    // load count must return to 0, as updateDrawCall adds to it and would otherwise claim this
    // call's loads again.
    drawCall.rectDsdx = drawCall.rectDtdy = 0;
    drawCall.loadIndex = drawCall.loadCount = 0;
    drawCall.minModelMatrix = 0xFFFF;
    drawCall.maxModelMatrix = 0;
    drawCall.triangleCount = 0;
}

namespace {

uint64_t joined(const uint32_t words[2]) {
    return uint64_t{words[0]} | (uint64_t{words[1]} << 32);
}

// 1 << mask, or `none` without a mask.
uint32_t maskSize(uint8_t mask, uint32_t none) {
    return mask == 0 ? none : 1u << mask;
}

// Texels sampled along one axis: the mask's size or the clamped extent, whichever is smaller.
uint16_t sampleSize(uint8_t mask, uint8_t clampMode, uint16_t ul, uint16_t lr) {
    // Tile corners are in quarter texels and lr is inclusive, hence the + 4: ul 0 and lr 124 give
    // 128 / 4 = 32 texels. With mask 6 and clamp the result is min(64, 32) = 32; without clamp it
    // is 64. An axis without a mask has to take the clamped extent, or nothing would bound it, and
    // a reversed tile still counts as one texel.
    const uint32_t masked = maskSize(mask, 0xFFFF);
    uint32_t clamped = 0xFFFF;
    if ((clampMode & 2) != 0 || mask == 0) {
        clamped = static_cast<uint32_t>(std::max(1, (int32_t{lr} - int32_t{ul} + 4) / 4));
    }
    return static_cast<uint16_t>(std::min(masked, clamped));
}

// The sampler that reads a tile exactly at its masked size: 1 + 3 * mode(S) + mode(T) with wrap 0,
// mirror 1 and clamp 2; 0 when an axis with mask and clamp samples another size.
uint32_t nativeSampler(const TileDescriptor& d) {
    const auto axis = [](uint8_t mask, uint8_t mode, uint16_t ul, uint16_t lr, uint32_t& code) {
        const bool clamp = (mode & 2) != 0 || mask == 0;
        // With mask 5 and clamp, ul 0 and lr 124 span 32 texels, which equals 1 << 5 and passes;
        // lr 60 spans 16 and fails. An axis without a mask has no size to match, so it passes as
        // clamp.
        if (mask != 0 && clamp && (int32_t{lr} + 4) / 4 - int32_t{ul} / 4 != (1 << mask)) {
            return false;
        }
        code = clamp ? 2 : (mode & 1);
        return true;
    };
    uint32_t s = 0, t = 0;
    if (!axis(d.masks, d.cms, d.uls, d.lrs, s) || !axis(d.maskt, d.cmt, d.ult, d.lrt, t)) {
        return 0;
    }
    // The leading 1 keeps wrap on both axes apart from the 0 that means no native sampler. Mirror
    // on S with clamp on T gives 1 + 3 + 2 = 6, and the highest code is 9.
    return 1 + 3 * s + t;
}

} // namespace

// Scale that a tile's shift applies to a texture coordinate. Values up to 10 shift right, so 3
// gives 0.125, while 11 to 15 shift left, from 32 down to 2. The modulo keeps the table index in
// range for larger values too.
float tileShiftScale(uint8_t shift) {
    static constexpr float wrapped[] = {32.0f, 16.0f, 8.0f, 4.0f, 2.0f};
    if (shift == 0) {
        return 1.0f;
    }
    return shift <= 10 ? 1.0f / static_cast<float>(1u << shift) : wrapped[(shift - 11) % 5];
}

bool tileOverflowsTMEM(const TileDescriptor& tile, uint32_t sampleWidth, uint32_t sampleHeight) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const int64_t tmemBytes = rgba32 ? 2048 : 4096;
    const int64_t needed = (int64_t{sampleHeight} - 1) * tile.line * 8 +
                           ((int64_t{sampleWidth} << std::min<uint8_t>(tile.siz, 2)) >> 1);
    return tmemBytes < needed;
}

// Appends a new run of tile records for the pending draw call instead of changing the old run,
// which recorded calls may still refer to by index. It needs a workload, and it reads combine and
// otherMode from drawCall, so both must be up to date first.
void State::refreshTiles() {
    const auto otherModeH = static_cast<uint32_t>(drawCall.otherMode >> 32);
    uint32_t count;
    if ((otherModeH & 0x10000) != 0) {
        count = drawCall.textureLevels;
    } else {
        const bool texel0 = combinerUsesTexel(drawCall.combine, drawCall.otherMode, 0, false);
        const bool texel1 = combinerUsesTexel(drawCall.combine, drawCall.otherMode, 1, false);
        // Texel 1 needs two tiles even when texel 0 is unused, because tile i of the run is always
        // textureTile + i.
        count = texel1 ? 2 : texel0 ? 1 : 0;
    }
    DrawData& data = workload->drawData;
    drawCall.tileCount = count;
    drawCall.tileIndex = static_cast<uint32_t>(data.rdpTiles.size());
    // Copied from records of static storage, which start all zero: a temporary's padding would be
    // whatever its stack held, and the records are compared and uploaded whole.
    static constexpr RDPTile no_rdp_tile{};
    static constexpr DrawCallTile no_call_tile{};
    data.rdpTiles.resize(drawCall.tileIndex + count, no_rdp_tile);
    data.drawCallTiles.resize(drawCall.tileIndex + count, no_call_tile);
    for (uint32_t i = 0; i < count; i++) {
        // Tile numbers wrap at 8: textureTile 7 with two tiles reads descriptors 7 and 0.
        const TileDescriptor& d = rdp->tiles[(drawCall.textureTile + i) % 8];
        DrawCallTile& callTile = data.drawCallTiles[drawCall.tileIndex + i];
        RDPTile& gpuTile = data.rdpTiles[drawCall.tileIndex + i];
        // The record keeps its place so that later tiles stay at tileIndex + i; processTextures
        // passes over it because valid is still 0.
        if (d.line == 0) {
            continue; // left invalid
        }
        const bool rgba32 = d.fmt == 0 && d.siz == 3;
        callTile.valid = 1;
        callTile.descriptor = d;
        callTile.tlutType = otherModeH & 0xC000;
        // An empty range, inverted so that the first coordinate sets both ends.
        callTile.minS = callTile.minT = INT32_MAX;
        callTile.maxS = callTile.maxT = INT32_MIN;
        callTile.lineWidth =
            static_cast<uint16_t>(rgba32 ? d.line << 2 : d.line << (4 - std::min<uint8_t>(d.siz, 4)));
        callTile.sampleWidth = sampleSize(d.masks, d.cms, d.uls, d.lrs);
        callTile.sampleHeight = sampleSize(d.maskt, d.cmt, d.ult, d.lrt);
        callTile.tmemOverflow = tileOverflowsTMEM(d, callTile.sampleWidth, callTile.sampleHeight) ? 1 : 0;
        // Without a framebuffer manager no tile comes from a framebuffer region.
        callTile.hash = rdp->tileReplacementHashes[(drawCall.textureTile + i) % 8];
        gpuTile.nativeSampler = nativeSampler(d);

        gpuTile.fmt = d.fmt;
        gpuTile.siz = d.siz;
        gpuTile.stride = uint32_t{d.line} * 8;
        gpuTile.address = uint32_t{d.tmem} * 8;
        gpuTile.palette = d.palette;
        gpuTile.masks = maskSize(d.masks, 0);
        gpuTile.maskt = maskSize(d.maskt, 0);
        gpuTile.shifts = tileShiftScale(d.shifts);
        gpuTile.shiftt = tileShiftScale(d.shiftt);
        gpuTile.uls = d.uls;
        gpuTile.ult = d.ult;
        gpuTile.lrs = d.lrs;
        gpuTile.lrt = d.lrt;
        // An axis without a mask has no size to wrap at, so clamp is forced, the same rule that
        // sampleSize and nativeSampler apply.
        gpuTile.cms = d.cms | (d.masks == 0 ? 2u : 0u);
        gpuTile.cmt = d.cmt | (d.maskt == 0 ? 2u : 0u);
        // With texturing off, the tile shrinks to its upper-left corner and clamps there, whatever
        // the coordinates are.
        if (drawCall.textureOn == 0) {
            gpuTile.lrs = gpuTile.uls;
            gpuTile.lrt = gpuTile.ult;
            gpuTile.cms |= 2;
            gpuTile.cmt |= 2;
        }
    }
}

// Brings the pending draw call up to date by copying the groups marked as changed. The order
// matters: combine and otherMode come before refreshTiles, which reads them from drawCall, and the
// change marks are cleared last because each test reads them.
void State::updateDrawCall() {
    const auto changed = [this](DrawAttribute a) { return drawStatus.isChanged(a); };
    RDPParams& params = drawCall.rdpParams;
    if (changed(DrawAttribute::Combine)) {
        drawCall.combine = joined(rdp->combine());
    }
    if (changed(DrawAttribute::OtherMode)) {
        // The low word goes in the low half, so the high word's bits are found by shifting 32, as
        // refreshTiles does.
        drawCall.otherMode = uint64_t{rdp->otherModeL} | (uint64_t{rdp->otherModeH} << 32);
    }
    if (changed(DrawAttribute::GeometryMode)) {
        drawCall.geometryMode = rsp->geometryMode();
    }
    if (changed(DrawAttribute::PrimColor)) {
        std::copy_n(rdp->primColor(), 4, params.primColor);
        std::copy_n(rdp->primLOD(), 2, params.primLOD);
    }
    if (changed(DrawAttribute::PrimDepth)) {
        std::copy_n(rdp->primDepth(), 2, params.primDepth);
    }
    if (changed(DrawAttribute::EnvColor)) {
        std::copy_n(rdp->envColor(), 4, params.envColor);
    }
    if (changed(DrawAttribute::FogColor)) {
        std::copy_n(rdp->fogColor(), 4, params.fogColor);
    }
    if (changed(DrawAttribute::FillColor)) {
        drawCall.fillColor = rdp->fillColor();
    }
    if (changed(DrawAttribute::BlendColor)) {
        std::copy_n(rdp->blendColor(), 4, params.blendColor);
    }
    if (changed(DrawAttribute::ConvertK)) {
        std::copy_n(rdp->convertK, 6, params.convertK);
    }
    if (changed(DrawAttribute::KeyColor)) {
        std::copy_n(rdp->keyCenter, 3, params.keyCenter);
        std::copy_n(rdp->keyScale, 3, params.keyScale);
    }
    if (changed(DrawAttribute::Scissor)) {
        drawCall.scissorRect = rdp->scissor();
        drawCall.scissorMode = rdp->scissorMode();
        drawCall.scissorLeftOrigin = rdp->scissorLeftOrigin;
        drawCall.scissorRightOrigin = rdp->scissorRightOrigin;
    }
    if ((changed(DrawAttribute::Combine) || changed(DrawAttribute::OtherMode) ||
         changed(DrawAttribute::Texture)) &&
        workload != nullptr) {
        refreshTiles();
        // The loads recorded since the last refresh precede this draw call's primitives.
        const auto loads = static_cast<uint32_t>(workload->loadOperations.size());
        // With 5 loads at the last refresh and 8 now, loadCount becomes 3 and loadIndex 8 - 3 = 5.
        // If another refresh finds 10 loads before a flush, the count grows to 5 and the index
        // stays 5, so the range still covers both batches.
        drawCall.loadCount += loads - workload->loadsAtLastRefresh;
        drawCall.loadIndex = loads - drawCall.loadCount;
        workload->loadsAtLastRefresh = loads;
    }
    if (changed(DrawAttribute::Lights)) {
        lightEstimation = rsp->numLights > 0;
    }
    if (changed(DrawAttribute::ObjRenderMode)) {
        drawCall.objRenderMode = rsp->objRenderMode;
    }
    if (changed(DrawAttribute::Extended)) {
        drawCall.vertexTestZMode = rsp->vertexTestZMode;
        drawCall.vertexTestZIndex = rsp->vertexTestZIndex;
    }
    if (changed(DrawAttribute::ExtendedFlags)) {
        drawCall.extendedFlags = rdp->extendedFlags;
    }
    drawStatus.clearChanges();
}

// Closes the current framebuffer pair; when every pair is already closed it does nothing, so a
// repeated call is harmless. The pending draw call is not flushed before the pair is recorded, so
// a call that belongs to this pair must be flushed beforehand.
void State::submitFramebufferPair(FlushReason reason) {
    if (workload == nullptr || workload->closedPairCount >= workload->fbPairCount) {
        return;
    }
    FramebufferPair& pair = workload->fbPairs[workload->currentFramebufferPairIndex()];
    pair.flushReason = reason;
    handPendingTo(pair);
    recordPairFramebuffers(pair);
    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCounter;
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    triangleStateChanged();
    workload->closedPairCount++;
}

// Tells the framebuffer manager what the pair drew, and notes whether its images must first be
// loaded from guest memory. A pair that drew no colour area leaves the manager untouched.
void State::recordPairFramebuffers(FramebufferPair& pair) {
    const FixedPointRect& drawn = pair.drawColorRect;
    if (drawn.isNull()) {
        return;
    }
    const int32_t rows = std::max(0, drawn.bottom(true));
    // A pair of one row counts as wide as what it drew.
    const auto widthOf = [&pair, rows](const FixedPointRect& area) {
        // In a pair 320 wide, a single row drawn up to x = 64 counts as 64 wide, while two rows
        // count as the full 320. The clamp keeps the width within the colour image.
        return rows <= 1 ? static_cast<uint32_t>(std::clamp<int32_t>(area.right(true), 0, pair.colorWidth))
                         : uint32_t{pair.colorWidth};
    };
    const auto changedInGuestMemory = [](Framebuffer& framebuffer) {
        // The flags are read before they are cleared, so each change leads to one load and not to
        // another for the next pair.
        const bool changed = framebuffer.widthChanged || framebuffer.sizChanged || framebuffer.overlapped;
        framebuffer.clearRAMFlags();
        return changed;
    };
    FramebufferManager& manager = framebufferManager;
    Framebuffer& color =
        manager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, static_cast<uint32_t>(rows));
    pair.colorNeedsLoad = changedInGuestMemory(color);
    color.addDrawStats(pair.ditherCounts);
    Framebuffer* depth = nullptr;
    uint32_t depthWidth = 0;
    if (pair.depthRead != 0 || pair.depthWrite != 0) {
        depthWidth = pair.drawDepthRect.isNull() ? 0 : widthOf(pair.drawDepthRect);
        // Depth has no width or pixel size of its own here: it takes the colour image's width and
        // 16-bit pixels, which is siz 2.
        depth = &manager.get(pair.depthAddress, 2, pair.colorWidth, static_cast<uint32_t>(rows));
        pair.depthNeedsLoad = changedInGuestMemory(*depth);
        const uint32_t index = workload->currentFramebufferPairIndex();
        if (index > 0) {
            FramebufferPair& previous = workload->fbPairs[index - 1];
            // A pair that only filled rectangles in a 16-bit colour image at this depth address
            // was clearing the depth buffer. That shows only once the next pair names its depth
            // image, so the earlier pair is marked afterwards.
            if (previous.fillRectanglesOnly != 0 && previous.drawCallCount > 0 && previous.colorSiz == 2 &&
                previous.colorAddress == pair.depthAddress) {
                previous.clearsNextDepth = 1;
            }
        }
    }
    pair.needsLoad = pair.colorNeedsLoad || pair.depthNeedsLoad;
    // Colour and depth share one id because the same pair drew both. Depth that was only read is
    // not recorded as drawn.
    const uint64_t drawId = manager.nextGeneration();
    manager.recordDraw(color, pair.colorFmt, widthOf(drawn), color.height, drawId);
    if (depth != nullptr && pair.depthWrite != 0 && depthWidth != 0) {
        manager.recordDraw(*depth, depth_image_fmt, depthWidth, depth->height, drawId);
    }
}

// Replays the pair's loads so that TMEM holds, at each draw call, what it held when the call was
// recorded, then uploads the call's tiles. The cursors belong to the caller and only move forward,
// so pairs must be passed in recording order. A call that shares its tiles with an earlier one
// finds the cursor already past them and uploads nothing twice.
void State::processTextures(Workload& frame, FramebufferPair& pair, uint32_t& loadCursor,
                            uint32_t& tileCursor) {
    std::vector<DrawCallTile>& tiles = frame.drawData.drawCallTiles;
    for (uint32_t p = 0; p < pair.projectionCount; p++) {
        const Projection& projection = pair.projections[p];
        for (uint32_t d = 0; d < projection.drawCallCount; d++) {
            const DrawCall& call = projection.drawCalls[d];
            const uint64_t loadEnd = uint64_t{call.loadIndex} + call.loadCount;
            // Loads go before tiles, since the tiles are hashed from the TMEM these loads fill.
            // With the cursor at 5, a call with loadIndex 5 and loadCount 3 replays loads 5, 6 and
            // 7.
            for (; loadCursor < loadEnd && loadCursor < frame.loadOperations.size(); loadCursor++) {
                rdp->replayLoad(frame.loadOperations[loadCursor]);
            }
            const uint64_t tileEnd = uint64_t{call.tileIndex} + call.tileCount;
            for (; tileCursor < tileEnd && tileCursor < tiles.size(); tileCursor++) {
                DrawCallTile& tile = tiles[tileCursor];
                if (tile.valid != 0 && textureUploadQueue != nullptr) {
                    uploadTile(frame, tile);
                }
            }
        }
    }
}

// Settles which texture a tile uses. The order of the cases matters: a hash known from a tile
// replacement wins even when the tile overflows TMEM, and only the last two cases compute a hash
// and write it back to the tile.
void State::uploadTile(const Workload& frame, DrawCallTile& tile) {
    if (tile.fromFramebuffer != 0) {
        return; // its tile-copy id is its hash
    }
    TextureUploadQueue& queue = *textureUploadQueue;
    const uint64_t creationFrame = frame.submissionFrame;
    if (tile.hash != 0) {
        textureUploadTracker.uploadKnownHash(*this, queue, creationFrame, tile.sampleWidth, tile.sampleHeight,
                                             tile.hash);
    } else if (tile.tmemOverflow != 0) {
        // A tile that samples past TMEM's end cannot be decoded by its layout: the whole TMEM is
        // its texture.
        tile.hash = textureUploadTracker.hashAndUploadRegion(*this, tile.descriptor, queue, creationFrame, 0,
                                                             tmem_size, tile.sampleWidth, tile.sampleHeight,
                                                             tile.tlutType);
        tile.textureFlags = 1;
    } else {
        tile.hash = textureUploadTracker.hashAndUploadTMEM(
            *this, tile.descriptor, queue, creationFrame, tile.sampleWidth, tile.sampleHeight, tile.tlutType);
    }
}

// Starts tagging draw calls with a replacement hash. The flush must come before the new hash is
// set, because flushDrawCall counts the pending triangles under whichever hash is current.
void State::beginTileReplacement(uint64_t hash) {
    if (hash == tileReplacement.replacementHash) {
        return;
    }
    flushDrawCall();
    tileReplacement.drawCallCount = 0;
    tileReplacement.replacementHash = hash;
}

void State::endTileReplacement() {
    if (tileReplacement.replacementHash == 0) {
        return;
    }
    // Flushed while the hash is still set, so that the last triangles are counted in the run
    // before it is saved.
    flushDrawCall();
    if (tileReplacement.drawCallCount > 0 && workload != nullptr) {
        workload->tileReplacements.push_back(tileReplacement);
    }
    tileReplacement.replacementHash = 0;
}

// Tells whether the combiner reads the given texel, 0 or 1, under the current cycle type. Copy
// mode reads only texel 0 and fill mode reads none. In one-cycle mode any texel input counts as
// texel 0, unless singleCycleByFields asks for the two to be told apart by the second cycle's
// fields.
bool combinerUsesTexel(uint64_t combine, uint64_t otherMode, uint32_t texel, bool singleCycleByFields) {
    const auto w0 = static_cast<uint32_t>(combine);
    const auto w1 = static_cast<uint32_t>(combine >> 32);
    const uint32_t cycleType = static_cast<uint32_t>(otherMode >> 52) & 3;
    if (cycleType == 2) {
        return texel == 0;
    }
    if (cycleType == 3) {
        return false;
    }
    const auto isTexel = [](uint32_t value) { return value == 1 || value == 2; };
    if (cycleType == 0 && !singleCycleByFields) {
        if (texel == 1) {
            return false;
        }
        for (uint32_t input = 0; input < 4; input++) {
            // Clearing bit 3 folds 9 and 10, the texels' alpha used as a colour input, onto 1 and
            // 2.
            const auto color = static_cast<uint32_t>(RDP::combinerColorInput(w0, w1, input, true)) & ~8u;
            const auto alpha = static_cast<uint32_t>(RDP::combinerAlphaInput(w0, w1, input, true));
            if (isTexel(color) || isTexel(alpha)) {
                return true;
            }
        }
        return false;
    }
    const uint32_t cycles = cycleType == 1 ? 2 : 1;
    for (uint32_t c = 0; c < cycles; c++) {
        const bool second = cycleType == 0 || c == 1;
        // The two texel inputs swap meaning in the second cycle. Texel 0 is input 1 in the first
        // cycle and 2 in the second; texel 1 is 2 and then 1. One-cycle mode runs only c = 0, so
        // it is not swapped although it reads the second cycle's fields.
        const uint32_t wanted = 1 + (((texel == 0) != (c == 0)) ? 1 : 0);
        const uint32_t subA = second ? (w0 >> 5) & 0xF : (w0 >> 20) & 0xF;
        const uint32_t subB = second ? (w1 >> 24) & 0xF : (w1 >> 28) & 0xF;
        const uint32_t multiplyField = second ? w0 & 0x1F : (w0 >> 15) & 0x1F;
        const uint32_t add = second ? (w1 >> 6) & 0x7 : (w1 >> 15) & 0x7;
        static constexpr uint32_t multiplyHigh[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        // The multiply field has its own numbering, mapped here to the common one: field 8 becomes
        // 9, which matches wanted + 8 for input 1's alpha. Fields above 15 become 20, which
        // matches no texel.
        const uint32_t multiply = multiplyField <= 5    ? multiplyField
                                  : multiplyField <= 15 ? multiplyHigh[multiplyField - 6]
                                                        : 20;
        if ((isTexel(subA) && subA == wanted) || (isTexel(subB) && subB == wanted) || multiply == wanted ||
            multiply == wanted + 8 || (isTexel(add) && add == wanted)) {
            return true;
        }
        for (uint32_t input = 0; input < 4; input++) {
            if (static_cast<uint32_t>(RDP::combinerAlphaInput(w0, w1, input, second)) == wanted) {
                return true;
            }
        }
    }
    return false;
}

// Saves where to resume after a called list. The depth limit stops lists that call themselves
// without end; false tells the caller to end the list.
bool State::pushDisplayList(const uint8_t* resume) {
    if (displayListStack.size() >= max_display_list_depth) {
        reportOnce("Display list 0x%08X: calls nest deeper than %zu; the list ends here.\n",
                   displayListAddress, max_display_list_depth);
        return false;
    }
    displayListStack.push_back(resume);
    return true;
}

// Null means that no caller is left to return to.
const uint8_t* State::popDisplayList() {
    if (displayListStack.empty()) {
        return nullptr;
    }
    const uint8_t* resume = displayListStack.back();
    displayListStack.pop_back();
    return resume;
}

bool State::loadedMicrocodeInterpreted(uint32_t textAddress, uint32_t dataAddress) {
    if (interpreter->interpretsCurrentMicrocode()) {
        return true;
    }
    const std::pair<uint32_t, uint32_t> microcode{textAddress & 0xFFFFF8, dataAddress & 0xFFFFF8};
    // listReported_ is tested here as well because reportOnce would drop the message, and the
    // microcode would then be remembered as reported without ever being printed.
    if (microcode != reportedMicrocode_ && !listReported_) {
        reportedMicrocode_ = microcode;
        reportOnce("Display list 0x%08X: the microcode loaded at 0x%06X and 0x%06X is not interpreted; the "
                   "list ends here.\n",
                   displayListAddress, microcode.first, microcode.second);
    }
    return false;
}

void State::enableExtendedGBI(uint8_t opcode) {
    interpreter->extendedOpcode = opcode;
}

// Opcode 0 stands for no extended commands, so enabling with 0 has the same effect as this.
void State::disableExtendedGBI() {
    interpreter->extendedOpcode = 0;
}

// The bit is set before the callback runs, so that checkInterrupts finds it in the register.
// Without a callback the bit is simply left there.
void State::raiseDPInterrupt() {
    *miInterruptRegister |= mi_interrupt_dp;
    if (checkInterrupts) {
        checkInterrupts(*this);
    }
}

void State::raiseSPInterrupt() {
    *miInterruptRegister |= mi_interrupt_sp;
    if (checkInterrupts) {
        checkInterrupts(*this);
    }
}

bool State::rangeInRDRAM(uint32_t address, uint64_t size, const char* what) {
    if (guestRangeInside(address, size)) {
        return true;
    }
    reportOnce("Display list 0x%08X: %s reads 0x%llX bytes at 0x%08X, outside guest memory; skipped.\n",
               displayListAddress, what, static_cast<unsigned long long>(size), address);
    return false;
}

bool State::commandsInRDRAM(const uint8_t* command, uint32_t count) {
    // Subtracted as integers, since pointer arithmetic is undefined outside one array. A command
    // below rdram wraps to a huge offset instead of a negative one.
    const uint64_t offset = reinterpret_cast<uintptr_t>(command) - reinterpret_cast<uintptr_t>(rdram);
    if (guestRangeInside(offset, uint64_t{8} * count)) {
        return true;
    }
    reportOnce("Display list 0x%08X: a command at 0x%llX lies outside guest memory; the list ends here.\n",
               displayListAddress, static_cast<unsigned long long>(offset));
    return false;
}

// Resets what is counted or reported for each list. reportedMicrocode_ is kept, so the same
// unsupported microcode is not reported again by the next list.
void State::beginList(uint32_t address) {
    displayListAddress = address;
    displayListCounter++;
    listReported_ = false;
    committedWork_ = {};
    imageBytesHashed_ = 0;
}

bool State::hashImageBytes(uint64_t bytes) {
    // Comparing with what remains avoids the overflow that adding a huge size could cause. A
    // refused image is not counted, so a smaller one may still fit.
    if (bytes > max_image_hash_bytes_per_task - imageBytesHashed_) {
        reportOnce("Display list 0x%08X: the task hashes more than %llu MiB of images for texture packs; "
                   "the next are drawn without a replacement.\n",
                   displayListAddress, static_cast<unsigned long long>(max_image_hash_bytes_per_task >> 20));
        return false;
    }
    imageBytesHashed_ += bytes;
    return true;
}

// Positions hold three values a vertex and rectPositions four: a rectangle of 6 vertices has 24
// values, and 24 / 4 / 3 = 2 triangles. Frames are 0 because only the open workload's content is
// measured.
WorkloadWork WorkloadWork::of(const Workload& workload) {
    const DrawData& data = workload.drawData;
    // Triangles of transformed vertices, and those of rectangles and raw triangles.
    return {workload.drawCallCount, data.positions.size() / 3,
            (data.faceIndices.size() + data.rectPositions.size() / 4) / 3, workload.loadOperations.size(), 0};
}

WorkloadWork& WorkloadWork::operator+=(const WorkloadWork& other) {
    drawCalls += other.drawCalls;
    vertices += other.vertices;
    triangles += other.triangles;
    loads += other.loads;
    frames += other.frames;
    return *this;
}

// Names the first limit the task has passed, or returns null. Work already committed is added to
// the open workload's, so splitting a task over several workloads does not start the count anew.
// Reaching a limit exactly is still allowed.
const char* State::workLimitPassed() const {
    if (workload == nullptr) {
        return nullptr;
    }
    WorkloadWork work = WorkloadWork::of(*workload);
    work += committedWork_;
    if (work.drawCalls > max_draw_calls_per_task) {
        return "draw calls";
    }
    if (work.vertices > max_vertices_per_task) {
        return "vertices";
    }
    if (work.triangles > max_triangles_per_task) {
        return "triangles";
    }
    if (work.loads > max_loads_per_task) {
        return "texture loads";
    }
    if (work.frames > max_frames_per_task) {
        return "frames";
    }
    return nullptr;
}

// Looks for framebuffers that the CPU changed in guest memory and queues their uploads for the
// next closed pair. Without a workload the check stays pending and is made on a later call.
void State::checkRDRAM() {
    if (!ramCheckPending || workload == nullptr) {
        return;
    }
    framebufferManager.captureRAM(workload->rdramCopies, rdram, workload->currentFramebufferPairIndex());
    framebufferManager.findChangedInRAM(rdram, changedFramebuffers, true);
    if (!changedFramebuffers.empty() && services != nullptr) {
        services->uploadChangedFramebuffers(framebufferManager, changedFramebuffers, rdram, pendingOperations,
                                            pendingDiscards);
    }
    changedFramebuffers.clear();
    // The list itself stays: the next closed pair discards them on the GPU side too.
    framebufferManager.destroyFramebuffers(pendingDiscards);
    ramCheckPending = false;
}

// Appends to the pair's own lists and then empties the pending ones, so that each operation and
// discard reaches exactly one pair.
void State::handPendingTo(FramebufferPair& pair) {
    pair.startOperations.insert(pair.startOperations.end(), pendingOperations.begin(),
                                pendingOperations.end());
    pendingOperations.clear();
    pair.discardedAddresses.insert(pair.discardedAddresses.end(), pendingDiscards.begin(),
                                   pendingDiscards.end());
    pendingDiscards.clear();
}

// Prints at most one message for each list, whichever check calls it, so that a broken list cannot
// flood the log. Later problems in the same list stay silent until beginList clears the flag.
void State::reportOnce(const char* format, ...) {
    if (listReported_) {
        return;
    }
    listReported_ = true;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

} // namespace Lumarc
