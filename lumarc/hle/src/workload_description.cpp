/*
 * Turns a workload into indented lines of text: one header with totals, then a walk from
 * framebuffer pairs through projections and draw calls to tiles. The workload is only read. Loops
 * run by the stored counts rather than by vector sizes, so those counts must not exceed what the
 * containers hold; tile indices are checked, and a bad one becomes a line of its own.
 */
#include "lumarc/workload_description.hpp"

#include <cinttypes>

namespace Lumarc {
namespace {

std::string rectText(const FixedPointRect& rect) {
    // Coordinates are printed as stored, in fixed point, not as whole pixels.
    return rect.isNull() ? "none" : formatString("%d,%d-%d,%d", rect.ulx, rect.uly, rect.lrx, rect.lry);
}

const char* kindName(ProjectionKind kind) {
    switch (kind) {
    case ProjectionKind::Perspective:
        return "perspective";
    case ProjectionKind::Orthographic:
        return "orthographic";
    case ProjectionKind::Rectangle:
        return "rectangle";
    case ProjectionKind::Triangle:
        return "triangle";
    }
    // Reached only by a kind outside the four cases. Leaving out a default label lets compilers
    // warn when a new enumerator isn't handled.
    return "none";
}

void describeTile(std::vector<std::string>& lines, const DrawData& data, uint32_t index) {
    // The index comes from a draw call's range, which may run past the list, so this check must
    // precede the reference below. A line is still added, which keeps the printed tiles in step
    // with the call's tile count.
    if (index >= data.drawCallTiles.size()) {
        lines.push_back(formatString("      tile %u: missing", index));
        return;
    }
    const DrawCallTile& tile = data.drawCallTiles[index];
    if (tile.valid == 0) {
        lines.push_back(formatString("      tile %u: invalid", index));
        return;
    }
    const TileDescriptor& d = tile.descriptor;
    lines.push_back(formatString(
        "      tile %u: fmt %u siz %u line %u tmem %u palette %u size %u,%u-%u,%u sample %ux%u "
        "texels %d,%d-%d,%d hash 0x%016" PRIX64,
        index, d.fmt, d.siz, d.line, d.tmem, d.palette, d.uls, d.ult, d.lrs, d.lrt, tile.sampleWidth,
        tile.sampleHeight, tile.minS, tile.minT, tile.maxS, tile.maxT, tile.hash));
}

} // namespace

std::vector<std::string> describeWorkload(const Workload& workload) {
    const DrawData& data = workload.drawData;
    std::vector<std::string> lines;
    lines.push_back(formatString(
        "workload: pairs %u, draw calls %u, vertices %zu, triangle indices %zu, tile replacements %zu",
        workload.fbPairCount, workload.drawCallCount, data.vertexWorldIndices.size(), data.faceIndices.size(),
        workload.tileReplacements.size()));
    for (uint32_t p = 0; p < workload.fbPairCount; p++) {
        const FramebufferPair& pair = workload.fbPairs[p];
        lines.push_back(formatString(
            "pair %u: color 0x%08X fmt %u siz %u width %u, depth 0x%08X, projections %u, draw calls %u", p,
            pair.colorAddress, pair.colorFmt, pair.colorSiz, pair.colorWidth, pair.depthAddress,
            pair.projectionCount, pair.drawCallCount));
        // The temporary strings from rectText live until the end of the full expression, so their
        // c_str pointers stay valid while formatString reads them.
        lines.push_back(formatString("  scissor %s, drawn color %s, drawn depth %s",
                                     rectText(pair.scissorRect).c_str(), rectText(pair.drawColorRect).c_str(),
                                     rectText(pair.drawDepthRect).c_str()));
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            lines.push_back(formatString("  projection %u: %s, transform %u, draw calls %u", j,
                                         kindName(projection.kind), projection.transformIndex,
                                         projection.drawCallCount));
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                const DrawCall& call = projection.drawCalls[k];
                lines.push_back(
                    formatString("    draw call %u: triangles %u, tiles %u at %u, loads %u at %u, rect %s, "
                                 "scissor %s, status 0x%08X, depth test %u",
                                 call.uid, call.triangleCount, call.tileCount, call.tileIndex, call.loadCount,
                                 call.loadIndex, rectText(call.rect).c_str(),
                                 rectText(call.scissorRect).c_str(), call.status.bits, call.vertexTestZMode));
                // A call's tiles are consecutive in drawCallTiles: tileIndex 12 with tileCount 2
                // prints tiles 12 and 13.
                for (uint32_t t = 0; t < call.tileCount; t++) {
                    describeTile(lines, data, call.tileIndex + t);
                }
            }
        }
    }
    return lines;
}

} // namespace Lumarc
