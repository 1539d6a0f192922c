// Draw calls and a workload of one framebuffer pair for the tests of what the framebuffer renderer
// draws: one-cycle combiner words, draw calls with their render parameters, RSP triangles placed at
// framebuffer positions.
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/shaders/shader_description.hpp"

#include <array>
#include <cstdint>

namespace Lumarc::testing::draws {

inline constexpr uint32_t Side = 32; // framebuffer pixels, at scale 1
inline constexpr uint16_t NoOrigin = 2048;
inline const FixedPointRect Whole = {0, 0, Side * 4, Side * 4};

// One-cycle combiner words (colour a, b, c, d and alpha a, b, c, d; cycle 1 repeats cycle 0).
inline uint32_t combineLow(uint32_t a, uint32_t c, uint32_t alphaA, uint32_t alphaC) {
    return 0xFC000000u | a << 20 | c << 15 | alphaA << 12 | alphaC << 9 | a << 5 | c;
}
inline uint32_t combineHigh(uint32_t b, uint32_t d, uint32_t alphaB, uint32_t alphaD) {
    return b << 28 | b << 24 | d << 15 | alphaB << 12 | alphaD << 9 | d << 6 | alphaB << 3 | alphaD;
}
// Shade alone and texel 0 alone: (0 - 0) x 0 + D.
inline constexpr uint32_t Texel0 = 1, Shade = 4, ColorZero = 15, CZero = 31, DZero = 7, AlphaZero = 7;
inline const RenderParams ShadeOnly = {combineLow(ColorZero, CZero, AlphaZero, AlphaZero),
                                       combineHigh(ColorZero, Shade, AlphaZero, Shade), 0, 0, 0};
inline const RenderParams Texel0Only = {combineLow(ColorZero, CZero, AlphaZero, AlphaZero),
                                        combineHigh(ColorZero, Texel0, AlphaZero, Texel0), 0, 0,
                                        RenderFlag::ClipSpacePosition | 1u << 17};

inline constexpr uint32_t FillMode = 0x300000;
inline constexpr uint32_t ZUpdate = 0x20;
inline constexpr uint32_t DecalZ = 0xC00;
inline constexpr uint32_t ColorOnCoverage = 0x80;

inline DrawCall drawWith(const RenderParams& params) {
    DrawCall draw{};
    draw.rect.reset();
    draw.scissorRect = Whole;
    draw.rectLeftOrigin = draw.rectRightOrigin = NoOrigin;
    draw.scissorLeftOrigin = draw.scissorRightOrigin = NoOrigin;
    draw.shaderDescription[0] = params.ccL;
    draw.shaderDescription[1] = params.ccH;
    draw.shaderDescription[2] = params.omL;
    draw.shaderDescription[3] = params.omH;
    draw.shaderDescription[4] = params.flags;
    draw.highlightColor = 0;
    draw.vertexTestZMode = 0;
    draw.tileCount = 0;
    return draw;
}

// A workload of one 32 x 32 16-bit pair at scale 1; its draws are added with add().
struct PairWorkload {
    Workload workload;

    explicit PairWorkload(uint32_t colorAddress = 0x1000, uint32_t depthAddress = 0x8000) {
        workload.begin(1);
        workload.viWidth = Side;
        workload.viHeight = Side;
        workload.addFramebufferPair(colorAddress, 0, 2, Side, depthAddress);
        FramebufferPair& pair = workload.fbPairs[0];
        pair.scissorRect = Whole;
        pair.drawColorRect = Whole;
    }
    FramebufferPair& pair() { return workload.fbPairs[0]; }
    // Three RSP vertices at these framebuffer positions (depth 0.5) with these colours, and their
    // face: a screen position is the model position plus 16, through a projection of 1/16 and the
    // viewport's scale and translation of 16.
    void addTriangle(const std::array<std::array<float, 2>, 3>& vertices,
                     const std::array<std::array<int, 3>, 3>& colors) {
        DrawData& data = workload.drawData;
        data.rspViewports[0] = {{16.0f, -16.0f, 0.0f}, {16.0f, 16.0f, 0.5f}};
        data.viewProjTransforms[0] = Matrix::identity();
        data.viewProjTransforms[0].m[0][0] = data.viewProjTransforms[0].m[1][1] = 1.0f / 16.0f;
        for (int v = 0; v < 3; v++) {
            data.faceIndices.push_back(uint32_t(data.positions.size() / 3));
            data.positions.insert(data.positions.end(),
                                  {int16_t(vertices[v][0] - 16.0f), int16_t(vertices[v][1] - 16.0f), 0});
            data.positionDeltas.insert(data.positionDeltas.end(), 3, 0);
            data.texcoords.insert(data.texcoords.end(), 2, 0.0f);
            data.texcoordDeltas.insert(data.texcoordDeltas.end(), 2, 0.0f);
            data.normalColors.insert(data.normalColors.end(), {uint8_t(colors[v][0]), uint8_t(colors[v][1]),
                                                               uint8_t(colors[v][2]), 255});
            for (auto* column :
                 {&data.vertexViewProjIndices, &data.vertexWorldIndices, &data.vertexFogIndices,
                  &data.vertexLightIndices, &data.vertexLookAtIndices}) {
                column->push_back(0);
            }
            data.vertexLightCounts.push_back(0);
        }
    }
    // A rectangle over `rect` (framebuffer pixels x 4) that samples a `side` x `side` texture cached under
    // `hash` through tile 0 (32-bit texels at TMEM 0), its quad covering the target in clip space and
    // reading texel centres, so that every pixel reads one texel whatever the rounding.
    void addTexturedRectangle(const FixedPointRect& rect, uint32_t side, uint64_t hash) {
        DrawCall textured = drawWith(Texel0Only);
        textured.rect = rect;
        textured.triangleCount = 2;
        textured.rawTriangleStart = uint32_t(workload.drawData.rectPositions.size() / 4);
        textured.tileIndex = uint32_t(workload.drawData.drawCallTiles.size());
        textured.tileCount = 1;
        add(ProjectionKind::Rectangle, textured);
        DrawData& data = workload.drawData;
        const float last = float(side) + 0.5f;
        const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
        for (const auto& corner : corners) {
            data.rectPositions.insert(data.rectPositions.end(), {corner[0], corner[1], 0.5f, 1.0f});
            data.rectTexcoords.insert(data.rectTexcoords.end(),
                                      {corner[0] < 0 ? 0.5f : last, corner[1] > 0 ? 0.5f : last});
            data.rectColors.insert(data.rectColors.end(), 4, 0.0f);
        }
        const float edge = float((side - 1) * 4);
        data.rdpTiles.push_back({0, 3, side * 4, 0, 0, 0, 0, 1.0f, 1.0f, 0.0f, 0.0f, edge, edge, 2, 2, 0});
        DrawCallTile tile{};
        tile.valid = 1;
        tile.hash = hash;
        tile.sampleWidth = tile.sampleHeight = side;
        data.drawCallTiles.push_back(tile);
    }
    // Appends the draw to the pair (the first one by default).
    void add(ProjectionKind kind, const DrawCall& draw, uint32_t pairIndex = 0) {
        FramebufferPair& to = workload.fbPairs[pairIndex];
        if (to.projectionCount == 0 || to.projections[to.projectionCount - 1].kind != kind) {
            to.projections[to.addProjection(0, kind)].scissorRect = Whole;
        }
        to.addDrawCall(draw);
        workload.drawCallCount++;
        const RenderParams params = {draw.shaderDescription[0], draw.shaderDescription[1],
                                     draw.shaderDescription[2], draw.shaderDescription[3],
                                     draw.shaderDescription[4]};
        workload.drawData.renderParams.push_back(params);
        workload.drawData.rdpParams.push_back(draw.rdpParams);
    }
};

} // namespace Lumarc::testing::draws
