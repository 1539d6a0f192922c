/*
 * Turns the draw calls of one framebuffer pair into render commands for a target whose resolution
 * and aspect may differ from the game's. build works out the pair's scaling first, then a clip
 * rectangle and screen transform per projection, then a clear, vertex test or draw per draw call.
 * Each draw call it visits appends one entry to the commands, the render indices and the index
 * list, so the three grow in step. Horizontal positions are narrowed towards an anchor before they
 * are scaled, which keeps the picture's shape on a wider target. The inspector limits cut the
 * number of pairs and draw calls short.
 */
#include "lumarc/frame/framebuffer_commands.hpp"

#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/shaders/shader_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Lumarc {
namespace {

// One past the largest value hasOrigin accepts. Valid origins count in 1/1024 of the framebuffer's
// width: 0 is the left edge, 512 the centre and 1024 the right edge.
constexpr uint16_t no_origin = 2048;
// The cycle type bits belong to otherModeH, the z bits below to otherModeL. Fill and copy share a
// bit, so the whole masked field has to be compared.
constexpr uint32_t cycle_type_mask = 0x300000;
constexpr uint32_t cycle_type_fill = 0x300000;
constexpr uint32_t cycle_type_copy = 0x200000;
constexpr uint32_t z_compare = 0x10;
constexpr uint32_t z_update = 0x20;
constexpr uint32_t z_mode_mask = 0xC00;
constexpr uint32_t z_mode_decal = 0xC00;

bool hasOrigin(uint16_t origin) {
    return origin <= 2047;
}

// Float results past the int32 range saturate instead of wrapping.
int32_t toInt32(double value) {
    // The negated test also catches NaN, which becomes 0. Casting NaN or an out-of-range value to
    // int32_t would be undefined behaviour.
    if (!(value > INT32_MIN)) {
        return value != value ? 0 : INT32_MIN;
    }
    return value < INT32_MAX ? static_cast<int32_t>(value) : INT32_MAX;
}

// The whole vertical scale that anchored edges snap to; a scale below one half counts as 1.
int32_t snapStep(float scaleY) {
    // The lower bound of 1 also keeps the remainders taken with this step from dividing by zero. A
    // scale of 2.4 gives 2.
    return std::max<int32_t>(1, static_cast<int32_t>(std::lroundf(scaleY)));
}

// The anchor of an origin in framebuffer pixels: between the image's centre (weight 0) and the
// origin's place on the framebuffer (weight 1).
float anchorOf(uint16_t origin, uint32_t framebufferWidth, float weight) {
    if (!hasOrigin(origin)) {
        return static_cast<float>(framebufferWidth) * 0.5f;
    }
    // The product is taken in 64 bits so a wide framebuffer can't overflow it. For origin 1024,
    // width 320 and weight 0.5 the anchor is 320 * 0.5 + 160 * 0.5 = 240.
    const float placed = static_cast<float>(uint64_t{framebufferWidth} * origin / 1024);
    return placed * weight + static_cast<float>(framebufferWidth / 2) * (1.0f - weight);
}

// Moves a right or lower edge onto the pair's edge when they are at most 4 units, one pixel,
// apart. With the pair ending at 1280, an edge at 1276 moves and one at 1275 stays. A rectangle
// that starts at or past the pair's edge is left alone, and the 64-bit difference can't overflow.
FixedPointRect snapLowerRight(FixedPointRect rect, const FixedPointRect& pairRect, bool fix) {
    if (fix) {
        if (rect.ulx < pairRect.lrx && std::abs(int64_t{pairRect.lrx} - rect.lrx) <= 4) {
            rect.lrx = pairRect.lrx;
        }
        if (rect.uly < pairRect.lry && std::abs(int64_t{pairRect.lry} - rect.lry) <= 4) {
            rect.lry = pairRect.lry;
        }
    }
    return rect;
}

// True when at least one side stops short of the pair's edge. Callers narrow such rectangles,
// while one that spans the whole pair keeps covering the full target width.
bool insideHorizontally(const FixedPointRect& rect, const FixedPointRect& pairRect) {
    return rect.ulx > pairRect.ulx || rect.lrx < pairRect.lrx;
}

// The per-transform records of the workload, with the defaults of a fresh frame for indices past them.
struct TransformRecords {
    RSPViewport viewport{{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    int16_t clipRatios[4] = {1, 1, -1, -1}; // negative x, negative y, positive x, positive y
    uint16_t origin = no_origin;

    TransformRecords(const DrawData& data, uint32_t index) {
        if (index < data.rspViewports.size()) {
            viewport = data.rspViewports[index];
        }
        // Widening first keeps a huge index from wrapping around and passing the bounds check.
        if (uint64_t{index} * 4 + 3 < data.viewportClipRatios.size()) {
            std::copy_n(data.viewportClipRatios.begin() + index * 4, 4, clipRatios);
        }
        if (index < data.viewportOrigins.size()) {
            origin = data.viewportOrigins[index];
        }
    }
};

} // namespace

// A null result, from a missing shader or a missing pipeline, makes build fall back to the
// ubershader.
const quarn::RenderPipeline* ShaderCachePipelines::specialized(const ShaderDescription& description) {
    RasterShader* shader = cache.getSpecializedShader(description);
    return shader != nullptr ? shader->pipeline.get() : nullptr;
}

const quarn::RenderPipeline* ShaderCachePipelines::uber(bool depthTest, bool depthWrite, bool coverageWrap) {
    return ubershader.getPipeline(depthTest, depthWrite, coverageWrap);
}

quarn::RenderRect scaleRectToTarget(const FixedPointRect& rect, const float resolutionScale[2],
                                    uint32_t framebufferWidth, float narrowing, float originWeight,
                                    int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin) {
    if (rect.isNull()) {
        return {0, 0, 0, 0};
    }
    const auto anchor = [&](uint16_t origin) {
        if (!hasOrigin(origin)) {
            return static_cast<float>(framebufferWidth / 2);
        }
        const float placed = static_cast<float>(uint64_t{framebufferWidth} * origin / 1024);
        // The anchor is rounded to a whole framebuffer pixel here, whereas anchorOf keeps the
        // fraction.
        return static_cast<float>(std::lroundf(
            placed * originWeight + static_cast<float>(framebufferWidth / 2) * (1.0f - originWeight)));
    };
    const float leftAnchor = anchor(leftOrigin);
    const float rightAnchor = anchor(rightOrigin);
    const float sx = resolutionScale[0];
    const float sy = resolutionScale[1];
    // The left side rounds down and the right side up, so a partly covered pixel column stays
    // inside the rectangle.
    int32_t left = toInt32(
        std::floor(((static_cast<float>(rect.left(true)) - leftAnchor) * narrowing + leftAnchor) * sx));
    int32_t right = toInt32(
        std::ceil(((static_cast<float>(rect.right(true)) - rightAnchor) * narrowing + rightAnchor) * sx));
    const int32_t top = toInt32(std::round(static_cast<float>(rect.top(true)) * sy));
    const int32_t bottom = toInt32(std::round(static_cast<float>(rect.bottom(true)) * sy));
    const int32_t step = snapStep(sy);
    // Anchored sides drop to a multiple of the step, towards zero, and then shift by the
    // misalignment: with step 3 and misalignment 1, 100 becomes 99 and then 98. Working in double
    // lets toInt32 saturate where an int32_t subtraction could overflow.
    if (hasOrigin(leftOrigin)) {
        left = toInt32(static_cast<double>(left) - left % step - misalignment);
    }
    if (hasOrigin(rightOrigin)) {
        right = toInt32(static_cast<double>(right) - right % step - misalignment);
    }
    return {left, top, right, bottom};
}

// A negative view means no limit. The viewed pair itself is included, so index 2 of 5 pairs gives
// 3; the 64-bit sum keeps the largest index from overflowing.
uint32_t inspectorPairLimit(uint32_t pairCount, int32_t viewFramebuffer) {
    return viewFramebuffer >= 0
               ? static_cast<uint32_t>(std::min<int64_t>(pairCount, int64_t{viewFramebuffer} + 1))
               : pairCount;
}

// The viewed index also counts the draws before this pair. With 10 draws before and index 12
// viewed, the limit is 13 and this pair keeps 3; once the viewed draw lies before the pair, it
// keeps none.
uint32_t inspectorDrawLimit(uint32_t pairDrawCalls, int32_t viewDrawCall, uint64_t drawsBefore) {
    if (viewDrawCall < 0) {
        return pairDrawCalls;
    }
    const uint64_t limit = uint64_t(viewDrawCall) + 1;
    return static_cast<uint32_t>(
        std::min<uint64_t>(pairDrawCalls, limit > drawsBefore ? limit - drawsBefore : 0));
}

void FramebufferCommandBuilder::build(const FramebufferCommandArgs& args,
                                      std::vector<RenderCommand>& commands,
                                      std::vector<RenderIndices>& renderIndices,
                                      std::vector<uint32_t>& indexList, quarn::RenderViewport& viewport) {
    const Workload& workload = *args.workload;
    const FramebufferPair& pair = workload.fbPairs[args.pairIndex];
    const float sx = args.resolutionScale[0];
    const float sy = args.resolutionScale[1];
    const float fbWidth = static_cast<float>(args.framebufferWidth);
    const float blend = args.extAspectBlend;

    viewport = {0.0f, 0.0f, sx * fbWidth, static_cast<float>(args.targetHeight), 0.0f, 1.0f};
    // Must come before the divisions by the viewport's size. The negated comparisons reject NaN as
    // well as zero and negative sizes.
    if (!(viewport.width > 0.0f) || !(viewport.height > 0.0f)) {
        return; // nothing of the pair lands on the target
    }
    // Clip space is 2 units wide, so 1 / width shifts by half a pixel. Clip-space y points up,
    // hence the negative sign for half a pixel down.
    const float invViewport[2] = {1.0f / viewport.width, -1.0f / viewport.height};
    const float halfViewport[2] = {viewport.width / 2.0f, viewport.height / 2.0f};
    // The extension is the room, in target pixels, on each side of a picture scaled by sy in both
    // directions. At width 320 with scales 4 and 3 the viewport is 1280 wide and the picture 960,
    // so extension is 160 and squeeze 0.75.
    const float extension = halfViewport[0] - 0.5f * sy * fbWidth;
    const float squeeze = sy * fbWidth / viewport.width;
    const int32_t misalignment = static_cast<int32_t>(args.horizontalMisalignment);
    const int32_t step = snapStep(sy);
    const auto snap = [&](float edge) { return edge - std::fmod(edge, static_cast<float>(step)); };

    const FixedPointRect& pairRect = pair.scissorRect;
    const float pairRatio = static_cast<float>(pairRect.width(false, true)) /
                            static_cast<float>(pairRect.height(false, true)) / args.viAspect;
    // Only a pair shaped roughly like the video image is narrowed: a 4:3 image on a 16:9 target
    // gives 0.75. A zero height makes the ratio infinite or NaN, which fails the test and leaves
    // 1.
    const float narrowing = std::fabs(pairRatio - 1.0f) < 0.1f ? args.viAspect / args.targetAspect : 1.0f;

    // The draw calls before this pair's, for the index of each one's RDP parameters.
    uint64_t drawIndex = 0;
    for (uint32_t i = 0; i < args.pairIndex && i < workload.fbPairs.size(); i++) {
        drawIndex += workload.fbPairs[i].drawCallCount;
    }

    uint32_t drawCounter = 0;
    // Next free position in the run of indices that belong to vertex-tested draws. It keeps
    // growing across tests, so each test gets a range of its own.
    uint32_t testIndexCounter = 0;
    constexpr size_t no_test = SIZE_MAX;
    size_t openTest = no_test; // the command of the vertex test in progress
    for (uint32_t p = 0; p < pair.projectionCount && drawCounter < args.maxDrawCalls; p++) {
        const Projection& projection = pair.projections[p];
        // The skipped draws still advance drawIndex, or every later draw would be paired with the
        // wrong RDP parameters. They don't count towards maxDrawCalls.
        if (projection.scissorRect.isNull()) {
            drawIndex += projection.drawCallCount;
            continue;
        }
        const TransformRecords records(workload.drawData, projection.transformIndex);
        float projAspect = narrowing;
        float screenScale[2] = {1.0f, 1.0f};
        float screenOffset[2] = {invViewport[0], invViewport[1]};
        int32_t clampMin[2] = {INT32_MIN, INT32_MIN};
        int32_t clampMax[2] = {INT32_MAX, INT32_MAX};
        if (projection.usesTransformedVertices()) {
            // A viewport corner in quarter pixels: with translate and scale both 160, ratio 1
            // gives 0 and ratio -1 gives 320 * 4 = 1280.
            const auto corner = [&](int axis, int16_t ratio) {
                return static_cast<int32_t>(
                    std::lroundf((records.viewport.translate[axis] -
                                  static_cast<float>(ratio) * records.viewport.scale[axis]) *
                                 4.0f));
            };
            const int32_t x0 = corner(0, records.clipRatios[0]);
            const int32_t x1 = corner(0, records.clipRatios[2]);
            const int32_t y0 = corner(1, records.clipRatios[1]);
            const int32_t y1 = corner(1, records.clipRatios[3]);
            // A negative scale swaps the corners, so they are sorted here. The std::clamp calls on
            // the scissor later need a lower bound that isn't above the upper one.
            const FixedPointRect clip{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
            const FixedPointRect inter = clip.intersection(projection.scissorRect);
            const bool fullWidth = !inter.isEmpty() && inter.ulx <= pairRect.ulx && inter.lrx >= pairRect.lrx;
            // A view without an origin that covers the pair's full width and is wider than tall
            // fills the whole target. Other views are squeezed to keep their shape, and an origin
            // then moves them sideways.
            if (!inter.isEmpty() && records.origin == no_origin && fullWidth &&
                inter.width(true, true) > inter.height(true, true)) {
                projAspect = 1.0f;
            } else {
                screenScale[0] = squeeze;
                if (hasOrigin(records.origin)) {
                    // 0.001953125 is 1/512, so the sum reduces to extension * blend * (origin /
                    // 512 - 1). With extension 160 and blend 1, origin 0 shifts the picture 160
                    // pixels left, 512 leaves it centred and 1024 shifts it 160 right; dividing by
                    // half the viewport turns that into clip space.
                    screenOffset[0] = (static_cast<float>(records.origin) * extension * 0.001953125f * blend +
                                       extension * (1.0f - blend) - extension) /
                                          halfViewport[0] +
                                      invViewport[0];
                }
            }
            // Puts the clip rectangle through the same narrowing as the projection's scissors, so
            // the limits taken from it match them in target pixels.
            const float anchor = anchorOf(records.origin, args.framebufferWidth, blend);
            float left =
                std::round(((static_cast<float>(clip.left(true)) - anchor) * projAspect + anchor) * sx);
            float right =
                std::round(((static_cast<float>(clip.right(true)) - anchor) * projAspect + anchor) * sx);
            if (hasOrigin(records.origin)) {
                left = snap(left);
                right = snap(right);
            }
            const float top = std::round(static_cast<float>(clip.top(true)) * sy);
            const float bottom = std::round(static_cast<float>(clip.bottom(true)) * sy);
            clampMin[0] = toInt32(std::floor(left));
            clampMin[1] = toInt32(std::floor(top));
            clampMax[0] = toInt32(std::ceil(right));
            clampMax[1] = toInt32(std::ceil(bottom));
        }

        for (uint32_t d = 0; d < projection.drawCallCount && drawCounter < args.maxDrawCalls;
             d++, drawIndex++) {
            const DrawCall& drawCall = projection.drawCalls[d];
            // Pushed for every visited draw call, including clears and tests, so that its position
            // matches the draw's command.
            renderIndices.push_back({static_cast<uint32_t>(drawIndex), drawCall.faceIndicesStart,
                                     drawCall.tileIndex, drawCall.tileCount, drawCall.highlightColor});
            RenderCommand command;
            command.screenScale[0] = screenScale[0];
            command.screenScale[1] = screenScale[1];
            command.screenOffset[0] = screenOffset[0];
            command.screenOffset[1] = screenOffset[1];
            const uint32_t otherModeL = drawCall.shaderDescription[2];
            const uint32_t otherModeH = drawCall.shaderDescription[3];
            if ((otherModeH & cycle_type_mask) == cycle_type_fill) {
                command.type = RenderCommandType::Clear;
                Float4 value{};
                // A nonzero highlight colour replaces the fill value. Otherwise the fill colour is
                // read as 32-bit or 16-bit colour by the pair's pixel size, or as depth in the
                // first channel when there is no colour target.
                if (drawCall.highlightColor != 0) {
                    value = rgba32ToFloat4(drawCall.highlightColor);
                } else if (args.hasColorTarget) {
                    value = pair.colorSiz == 3 ? rgba32ToFloat4(drawCall.fillColor)
                                               : rgba16ToFloat4(static_cast<uint16_t>(drawCall.fillColor));
                } else {
                    value.x = depth16ToFloat(static_cast<uint16_t>(drawCall.fillColor));
                }
                const float channels[] = {value.x, value.y, value.z, value.w};
                std::copy(std::begin(channels), std::end(channels), command.clearValue);
                // Snapping has to precede the width test: a fill that ends one pixel short of the
                // pair's right edge then counts as full width and isn't narrowed.
                const FixedPointRect rect = snapLowerRight(drawCall.rect, pairRect, args.fixLRWithScissor);
                const bool adjust = insideHorizontally(rect, pairRect);
                const float aspect = adjust ? narrowing : 1.0f;
                const int32_t clearMisalignment = adjust ? misalignment : 0;
                const quarn::RenderRect fillRect =
                    scaleRectToTarget(rect, args.resolutionScale, args.framebufferWidth, aspect, blend,
                                      clearMisalignment, drawCall.rectLeftOrigin, drawCall.rectRightOrigin);
                // The RDP clips fills by the scissor as it clips every other primitive.
                const quarn::RenderRect scissor = scaleRectToTarget(
                    drawCall.scissorRect, args.resolutionScale, args.framebufferWidth, aspect, blend,
                    clearMisalignment, drawCall.scissorLeftOrigin, drawCall.scissorRightOrigin);
                // Both rectangles were scaled with the same aspect and misalignment, so their
                // overlap can be taken directly in target pixels.
                command.clearRect = {
                    std::max(fillRect.left, scissor.left), std::max(fillRect.top, scissor.top),
                    std::min(fillRect.right, scissor.right), std::min(fillRect.bottom, scissor.bottom)};
            } else if (drawCall.vertexTestZMode == 1) {
                command.type = RenderCommandType::VertexTestZ;
                // The test's range begins at the current testIndexCounter; the draws that follow
                // add their indices to its indexCount.
                command.vertexTest = {
                    {sx, sy}, drawCall.vertexTestZIndex, drawCall.faceIndicesStart + 3, testIndexCounter, 0};
                // This is the index the command gets when it is pushed below. An index stays valid
                // when the vector grows, which a pointer would not.
                openTest = commands.size();
            } else if (drawCall.vertexTestZMode == 2) {
                // Ends the open test. The empty command is still pushed, which keeps the lists in
                // step.
                command.type = RenderCommandType::None;
                openTest = no_test;
            } else {
                command.description = {drawCall.shaderDescription[0], drawCall.shaderDescription[1],
                                       otherModeL, otherModeH, drawCall.shaderDescription[4]};
                // A draw uses the ubershader when it is forced or when no specialized pipeline is
                // there yet, so no draw has to be left out for want of its own shader.
                if (!args.ubershadersOnly) {
                    command.pipeline = args.pipelines->specialized(command.description);
                }
                if (command.pipeline == nullptr) {
                    // Copy cycles neither test nor write depth. Decal draws get a pipeline without
                    // the depth test even when z_compare is set, but may still write depth.
                    const bool notCopy = (otherModeH & cycle_type_mask) != cycle_type_copy;
                    const bool depthTest = notCopy && (otherModeL & z_compare) != 0 &&
                                           (otherModeL & z_mode_mask) != z_mode_decal;
                    const bool depthWrite = notCopy && (otherModeL & z_update) != 0;
                    command.pipeline = args.pipelines->uber(depthTest, depthWrite, (otherModeL >> 8) & 1);
                }
                if (openTest != no_test) {
                    command.flags |= RenderCommandFlag::VertexTestIndices;
                }
                float aspect = projAspect;
                int32_t drawMisalignment = 0;
                switch (projection.kind) {
                case ProjectionKind::Perspective:
                case ProjectionKind::Orthographic:
                    command.type = RenderCommandType::RSPTriangles;
                    // Under an open test the draw reads from the tested range instead of its own
                    // face indices. Draws of 10 and 4 triangles after a test at 0 start at 0 and
                    // 30 and leave its indexCount at 42.
                    command.first = openTest != no_test ? testIndexCounter : drawCall.faceIndicesStart;
                    break;
                case ProjectionKind::Rectangle: {
                    command.type = RenderCommandType::Rectangles;
                    command.first = drawCall.rawTriangleStart;
                    const FixedPointRect rect =
                        snapLowerRight(drawCall.rect, pairRect, args.fixLRWithScissor);
                    // A rectangle that samples a framebuffer copy is not narrowed, whatever its
                    // origins. The tile index is 64 bits wide so the sum can't wrap past the
                    // bounds check.
                    bool fromTileCopy = false;
                    for (uint32_t t = 0; t < drawCall.tileCount; t++) {
                        const uint64_t tile = uint64_t{drawCall.tileIndex} + t;
                        fromTileCopy |= tile < workload.drawData.drawCallTiles.size() &&
                                        workload.drawData.drawCallTiles[tile].fromFramebuffer != 0;
                    }
                    const bool adjust = !fromTileCopy && (drawCall.rectLeftOrigin != no_origin ||
                                                          drawCall.rectRightOrigin != no_origin ||
                                                          insideHorizontally(rect, pairRect));
                    aspect = adjust ? narrowing : 1.0f;
                    drawMisalignment = adjust ? misalignment : 0;
                    // Unlike scaleRectToTarget, this rounds both sides to the nearest pixel, so
                    // rectangles that share an edge and an origin still meet without a gap or
                    // overlap.
                    const auto edge = [&](int32_t pixel, uint16_t origin) {
                        const float anchor = anchorOf(origin, args.framebufferWidth, blend);
                        float value =
                            std::round(((static_cast<float>(pixel) - anchor) * aspect + anchor) * sx);
                        if (hasOrigin(origin)) {
                            value = snap(value) - static_cast<float>(drawMisalignment);
                        }
                        return value;
                    };
                    const float left = edge(rect.left(true), drawCall.rectLeftOrigin);
                    const float right = edge(rect.right(true), drawCall.rectRightOrigin);
                    const float top = std::round(static_cast<float>(rect.top(true)) * sy);
                    const float bottom = std::round(static_cast<float>(rect.bottom(true)) * sy);
                    const float centre[2] = {(left + right) / 2.0f, (top + bottom) / 2.0f};
                    // Scale and offset fit a quad spanning clip space, -1 to 1, onto the
                    // rectangle. In a viewport 1280 wide, sides 320 and 960 give scale 0.5 and
                    // centre 640, so the offset is just the half pixel.
                    command.screenScale[0] = (right - left) / viewport.width;
                    command.screenScale[1] = (bottom - top) / viewport.height;
                    command.screenOffset[0] =
                        (centre[0] - halfViewport[0]) / halfViewport[0] + invViewport[0];
                    command.screenOffset[1] =
                        (halfViewport[1] - centre[1]) / halfViewport[1] + invViewport[1];
                    if (args.postBlendNoise) {
                        if (args.postBlendNoiseNegative) {
                            command.flags |= RenderCommandFlag::NegativeNoise;
                        }
                        // Needs bit 7 set and bit 6 clear in otherModeL, with neither depth
                        // compare nor depth update. The sign flag above is set regardless of these
                        // modes.
                        if ((otherModeL & 0xC0) == 0x80 && (otherModeL & (z_compare | z_update)) == 0) {
                            command.flags |= RenderCommandFlag::PostBlendNoise;
                        }
                    }
                    break;
                }
                case ProjectionKind::Triangle:
                    command.type = RenderCommandType::RDPTriangles;
                    command.first = drawCall.rawTriangleStart;
                    // From here on aspect affects the scissor alone; the triangles keep the
                    // projection's screen scale.
                    aspect = narrowing;
                    break;
                }
                command.triangleCount = drawCall.triangleCount;
                // Uses the aspect and misalignment chosen for the draw itself, so the scissor cuts
                // at the same place as the scaled geometry.
                command.scissor = scaleRectToTarget(drawCall.scissorRect, args.resolutionScale,
                                                    args.framebufferWidth, aspect, blend, drawMisalignment,
                                                    drawCall.scissorLeftOrigin, drawCall.scissorRightOrigin);
                if (projection.usesTransformedVertices()) {
                    // Limits the scissor to the projection's clip rectangle. A scissor wholly
                    // outside it collapses to zero width or height.
                    command.scissor.left = std::clamp(command.scissor.left, clampMin[0], clampMax[0]);
                    command.scissor.top = std::clamp(command.scissor.top, clampMin[1], clampMax[1]);
                    command.scissor.right = std::clamp(command.scissor.right, clampMin[0], clampMax[0]);
                    command.scissor.bottom = std::clamp(command.scissor.bottom, clampMin[1], clampMax[1]);
                    if (openTest != no_test) {
                        const uint32_t indices = 3 * drawCall.triangleCount;
                        // Runs after command.first was taken, so the draw starts at the old
                        // counter and the next one right behind it.
                        commands[openTest].vertexTest.indexCount += indices;
                        testIndexCounter += indices;
                    }
                }
            }
            // Must come before the push, while the size still equals the new command's index.
            // Positions count from the start of the vector, so they stay right when it already
            // holds commands.
            indexList.push_back(static_cast<uint32_t>(commands.size()));
            commands.push_back(command);
            // Clears, tests and empty commands count as well, since the limit is in draw calls
            // rather than visible draws.
            drawCounter++;
        }
    }
}

} // namespace Lumarc
