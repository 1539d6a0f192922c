/*
 * Builds the records of a frame: a workload holds framebuffer pairs, a pair holds projections and
 * a projection holds draw calls, next to the arrays of vertex and transform data and the copies of
 * guest memory. Pairs, projections and draw calls are kept for reuse: a counter says how many are
 * live, and the storage beyond it holds old contents until nextLive hands it out again.
 * Workload::reset must therefore come before a new frame is filled. Fixed-point rectangles, text
 * formatting and tile hashing are helpers used along the way.
 */
#include "lumarc/frame_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <xxhash.h>

namespace Lumarc {
namespace {

// The next live element of an array whose elements beyond `count` are kept for reuse; when the
// array runs out of capacity, the capacity becomes twice the new count (only then: growing it at
// every new element would copy the whole array each time).
template <typename T>
T& nextLive(std::vector<T>& items, uint32_t& count) {
    // With 4 live elements and a capacity of 4, the fifth call reserves 10. The element returned
    // may still hold an earlier frame's contents, so callers reset or overwrite it, and growth
    // makes earlier references into the vector invalid.
    count++;
    if (items.size() < count) {
        if (items.capacity() < count) {
            items.reserve(2 * size_t{count});
        }
        items.resize(count);
    }
    return items[count - 1];
}

// Copies a record in 16-byte steps. An assignment (or a memcpy of the constant size) of a record
// this large compiles to `rep movsq`, whose start-up takes longer than these steps take for the
// whole of a draw call.
template <typename T>
void copyRecord(T& to, const T& from) {
    // Copying raw bytes is valid only for trivially copyable types, and the final store would
    // start before the record if it were smaller than 16 bytes.
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) >= 16);
    auto* target = reinterpret_cast<char*>(&to);
    const auto* source = reinterpret_cast<const char*>(&from);
    // Unrolled: the loop's own steps were as many as its moves.
#pragma GCC unroll 64
    for (size_t i = 0; i + 16 <= sizeof(T); i += 16) {
        // A 40-byte record is copied at offsets 0 and 16 here, and the last store covers bytes 24
        // to 39, writing 8 of them twice with the same values.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    }
    // The last 16 bytes, overlapping the steps when the size is not a multiple of 16.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + sizeof(T) - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + sizeof(T) - 16)));
}

} // namespace

FixedPointRect saturatedPointBounds(float x, float y, int32_t scale) {
    // Infinity and NaN have no integer counterpart, so such a point gives a default rectangle
    // instead of saturated edges.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return FixedPointRect{};
    }
    return {saturatedTrunc(static_cast<double>(x) * scale), saturatedTrunc(static_cast<double>(y) * scale),
            saturatedCeil(x, scale), saturatedCeil(y, scale)};
}

// Shared edges count as contained. Only the edges are compared; neither rectangle is tested for
// being null, as containsPoint does.
bool FixedPointRect::contains(const FixedPointRect& other) const {
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

bool FixedPointRect::containsPoint(int32_t x, int32_t y) const {
    return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry;
}

// Works on whole pixels and rounds outwards, so the result covers the scaled area: pixel 3 at
// scale 1.5 is 4.5, which gives 4 (stored as 16) for an upper-left edge and 5 (stored as 20) for a
// lower-right one.
FixedPointRect FixedPointRect::scaled(float sx, float sy) const {
    if (isNull()) {
        return FixedPointRect{};
    }
    // Edges near the int32 bounds: the rounded pixel is taken in 64 bits and the scaled one is
    // held inside the range whose quarter pixels still fit.
    const auto toFixed = [](float pixel) {
        // 536870911 has no exact float and becomes 536870912, so this clamp can let a value
        // through that is one too large. The integer clamp below takes that one off, after which
        // the multiplication by 4 gives at most 2147483644.
        const float limit = static_cast<float>(INT32_MAX >> 2);
        const int64_t whole = static_cast<int64_t>(std::clamp(pixel, -limit - 1.0f, limit));
        return static_cast<int32_t>(std::clamp<int64_t>(whole, INT32_MIN >> 2, INT32_MAX >> 2) * 4);
    };
    const auto down = [&](int32_t value, float scale) {
        return toFixed(std::floor(static_cast<float>(pixels(value, false)) * scale));
    };
    const auto up = [&](int32_t value, float scale) {
        return toFixed(std::ceil(static_cast<float>(pixels(value, true)) * scale));
    };
    return {down(ulx, sx), down(uly, sy), up(lrx, sx), up(lry, sy)};
}

std::string formatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The measuring pass uses up the argument list it is given, so it gets a copy and the writing
    // pass gets the original.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error gives a negative length, which yields an empty string.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The extra byte of size is for the terminator, which lands on the string's own closing
        // null; without it the last character would be cut.
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return text;
}

uint64_t FramebufferTile::hash() const {
    // Covers the raw bytes of the object, so tiles hash alike when all their bytes match, padding
    // included. Framebuffer::tileCopyIds uses this value as its key.
    return XXH3_64bits(this, sizeof(*this));
}

const char* flushReasonText(FlushReason reason) {
    switch (reason) {
    case FlushReason::SamplesColorImage:
        return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplesDepthImage:
        return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged:
        return "The color image was changed.";
    case FlushReason::DepthImageChanged:
        return "The depth image was changed.";
    case FlushReason::FullSync:
        return "All display lists were processed.";
    default:
        return "No valid reason provided.";
    }
}

// Drops the projections by zeroing their count, keeping them and their draw-call arrays allocated.
// The image addresses and formats are left alone; addFramebufferPair sets them right after.
void FramebufferPair::reset() {
    depthAsColor = 0;
    flushReason = FlushReason::None;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = 0;
    depthWrite = 0;
    rdramSync = 0;
    // Starts at 1 because addDrawCall only ever clears it, by and-ing in each draw; starting at 0
    // it could not become true.
    fillRectanglesOnly = 1;
    clearsNextDepth = 0;
    colorNeedsLoad = depthNeedsLoad = needsLoad = false;
    std::fill(std::begin(ditherCounts), std::end(ditherCounts), 0);
    scissorRect.reset();
    drawColorRect.reset();
    drawDepthRect.reset();
    discardedAddresses.clear();
    startOperations.clear();
    endOperations.clear();
}

uint32_t FramebufferPair::addProjection(uint32_t transformIndex, ProjectionKind kind) {
    Projection& projection = nextLive(projections, projectionCount);
    // The slot may come from an earlier frame and still count that frame's draw calls.
    projection.reset();
    projection.transformIndex = transformIndex;
    projection.kind = kind;
    return projectionCount - 1;
}

void FramebufferPair::addDrawCall(const DrawCall& drawCall) {
    // A draw arriving before any projection gets a perspective one with transform index 0;
    // DrawData::reset seeds its transform arrays with an identity entry there.
    if (projectionCount == 0) {
        addProjection(0, ProjectionKind::Perspective);
    }
    // The draw always joins the newest projection, so a change of transform or kind has to be
    // added before it.
    Projection& projection = projections[projectionCount - 1];
    copyRecord(nextLive(projection.drawCalls, projection.drawCallCount), drawCall);
    if (!drawCall.scissorRect.isNull()) {
        projection.scissorRect.merge(drawCall.scissorRect);
    }
    const auto otherModeL = static_cast<uint32_t>(drawCall.otherMode);
    const auto otherModeH = static_cast<uint32_t>(drawCall.otherMode >> 32);
    // Once one draw sets bit 4 or 5, the flag holds for the whole pair until reset.
    depthRead |= (otherModeL >> 4) & 1;
    depthWrite |= (otherModeL >> 5) & 1;
    // 0x300000 covers both cycle-type bits, so only fill mode, with both set, counts; a rectangle
    // in copy mode, 0x200000, clears the flag.
    const bool fillRectangle =
        projection.kind == ProjectionKind::Rectangle && (otherModeH & 0x300000) == 0x300000;
    fillRectanglesOnly &= fillRectangle ? 1 : 0;
    drawCallCount++;
    // Bits 6 and 7 of the high half give an index from 0 to 3: 0x80 counts under 2.
    ditherCounts[(otherModeH >> 6) & 3]++;
}

// Only a pair with exactly one draw call can give false; with none or several the answer is true
// without looking at the blender.
bool FramebufferPair::rectanglesIgnoreMemoryColor() const {
    if (drawCallCount != 1 || projectionCount == 0) {
        return true;
    }
    for (uint32_t i = 0; i < projectionCount; i++) {
        const Projection& projection = projections[i];
        if (projection.kind != ProjectionKind::Rectangle || projection.drawCallCount == 0) {
            continue;
        }
        const uint64_t otherMode = projection.drawCalls[0].otherMode;
        const auto otherModeL = static_cast<uint32_t>(otherMode);
        const auto otherModeH = static_cast<uint32_t>(otherMode >> 32);
        // Blender cycles that read the colour in memory: one or two, one fewer without force blend.
        const uint32_t cycleType = otherModeH & 0x300000;
        // Copy and fill modes count 0 cycles. Without bit 0x4000, one cycle becomes 0 and two
        // become 1, so a one-cycle draw then cannot fail the test below.
        int32_t cycles = cycleType == 0 ? 1 : (cycleType == 0x100000 ? 2 : 0);
        if ((otherModeL & 0x4000) == 0) {
            cycles = std::max(cycles - 1, 0);
        }
        // The second mask and pattern are the first shifted right by two bits: the same settings
        // for the second cycle. They matter only when two cycles are left, as cycles is already
        // above 0 here.
        if (cycles > 0 && ((otherModeL & 0xCCC0000) == 0xC840000 ||
                           ((otherModeL & 0x3330000) == 0x3210000 && cycles != 1))) {
            return false;
        }
    }
    return true;
}

// Copies the bytes at once, so the guest may change its memory afterwards. Entries store an offset
// instead of a pointer because growing the buffer moves it.
void RDRAMCopyBuffer::add(uint32_t fenceId, uint32_t address, const uint8_t* data, uint32_t length) {
    const uint32_t offset = usedBytes;
    usedBytes += length;
    if (bytes.size() < usedBytes) {
        // Grows by half more than needed: 100 used bytes make the buffer 150 long.
        bytes.resize(static_cast<size_t>(usedBytes) * 3 / 2);
    }
    if (length != 0) {
        std::memcpy(bytes.data() + offset, data, length);
    }
    copies.push_back({fenceId, address, offset, length});
}

// Searches from the newest entry back, so with copies of one address at fences 5 and 7, asking for
// fence 6 finds the one made at 5. The offset in the result refers to the buffer until reset.
std::optional<RDRAMCopy> RDRAMCopyBuffer::find(uint32_t fenceId, uint32_t address) const {
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
        if (it->address == address && it->fenceId <= fenceId) {
            return *it;
        }
    }
    return std::nullopt;
}

void RDRAMCopyBuffer::reset() {
    // The byte array keeps its size, so the next frame's copies need no new allocation until they
    // outgrow it.
    usedBytes = 0;
    copies.clear();
}

void DrawData::reset() {
    const auto clear = [](auto&... arrays) { (arrays.clear(), ...); };
    clear(positions, positionDeltas, texcoords, texcoordDeltas, normalColors, vertexViewProjIndices,
          vertexWorldIndices, vertexFogIndices, vertexLightIndices, vertexLightCounts, vertexLookAtIndices,
          faceIndices, vertexModifications, transformedPositions, screenPositions, rdpParams, renderParams,
          renderIndices, viewTransforms, projTransforms, viewProjTransforms, displayViewTransforms,
          displayProjTransforms, displayViewProjTransforms, prevDisplayViewTransforms,
          prevDisplayProjTransforms, prevDisplayViewProjTransforms, worldTransforms, prevWorldTransforms,
          invTWorldTransforms, interpWorldTransforms, rspViewports, viewportClipRatios, viewportOrigins,
          rspFogs, rspLights, lookAts, interpLookAts, rectPositions, rectTexcoords, rectColors,
          transformGroups, worldTransformGroups, viewProjTransformGroups, worldTransformSegmentedAddresses,
          worldTransformPhysicalAddresses, worldTransformVertexStarts, rdpTiles, interpRdpTiles,
          drawCallTiles, gpuTiles, transformAddressMap);
    // The entries added from here on fill index 0 with neutral values, so index 0 can be used
    // before the display list loads anything. The four ratios belong to a single viewport. The
    // arrays describing world transforms each get one entry and must keep growing together.
    for (int16_t ratio : {1, 1, -1, -1}) {
        viewportClipRatios.push_back(ratio);
    }
    rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    viewTransforms.push_back(Matrix::identity());
    projTransforms.push_back(Matrix::identity());
    viewProjTransforms.push_back(Matrix::identity());
    worldTransforms.push_back(Matrix::identity());
    transformGroups.push_back(TransformGroup{});
    worldTransformGroups.push_back(0);
    viewProjTransformGroups.push_back(0);
    worldTransformSegmentedAddresses.push_back(0);
    worldTransformPhysicalAddresses.push_back(0);
    worldTransformVertexStarts.push_back(0);
    viewportOrigins.push_back(0);
}

void Workload::reset() {
    submissionFrame = 0;
    fbPairCount = 0;
    closedPairCount = 0;
    drawCallCount = 0;
    gameFrameRate = 0;
    workloadId = 0;
    testZIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    warnings.clear();
    tileReplacements.clear();
    lights.clear();
    materials.clear();
    rdramCopies.reset();
    loadOperations.clear();
    loadsAtLastRefresh = 0;
    groupTransforms.clear();
    // Keeps one pair constructed and reset even though the live count is 0, so fbPairs[0] exists
    // after a reset. Later pairs stay stale until addFramebufferPair resets them.
    if (fbPairs.capacity() == 0) {
        fbPairs.reserve(2);
    }
    if (fbPairs.empty()) {
        fbPairs.emplace_back();
    }
    fbPairs[0].reset();
    drawData.reset();
}

// Tells whether the pair count grew. If the last pair is still empty it is taken over, so several
// image changes in a row without drawing leave one pair, not a trail of empty ones.
bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t fmt, uint8_t siz, uint16_t width,
                                  uint32_t depthAddress) {
    bool appended = false;
    if (fbPairCount > 0 && fbPairs[fbPairCount - 1].isEmpty()) {
        fbPairs[fbPairCount - 1].reset();
    } else {
        appended = true;
        nextLive(fbPairs, fbPairCount).reset();
    }
    // Looked up only now because appending may have moved the pairs.
    FramebufferPair& pair = fbPairs[fbPairCount - 1];
    pair.colorAddress = colorAddress;
    pair.colorFmt = fmt;
    pair.colorSiz = siz;
    pair.colorWidth = width;
    pair.depthAddress = depthAddress;
    return appended;
}

} // namespace Lumarc
