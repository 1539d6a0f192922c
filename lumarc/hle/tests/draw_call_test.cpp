// Draw calls assembled from F3DEX2 lists: the draw-call record, the vertex pipeline's columns and
// tables, its fixed-point arithmetic against double-precision references, triangles with their
// culling and screen bounds, vertex edits and depth branches, and the malformed commands whose
// slots or stale indices used to read past the tables.
#include "lumarc/gbi_handlers.hpp"
#include "lumarc/workload_description.hpp"
#include "support/draw_scene.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace Lumarc {
namespace {

using namespace testing;

// Whether n records are equal byte for byte (padding included: both copies were made alike).
template <typename T>
bool sameBytes(const T* x, const T* y, size_t n) {
    // An empty vector may hand out a null pointer, which memcmp must not get even for zero bytes,
    // so the count is tested first. Comparing bytes also tells 0 from -0 and lets equal NaNs
    // match.
    return n == 0 || std::memcmp(x, y, n * sizeof(T)) == 0;
}

// A matrix of random elements in [-4, 4] that the fixed-point matrix format holds exactly.
void randomFixedMatrix(std::mt19937& random, double (&elements)[16]) {
    std::uniform_real_distribution<double> element(-4.0, 4.0);
    for (double& e : elements) {
        // The format has 16 fraction bits. Rounding to multiples of 1/65536 here means that the
        // matrix written to memory and the reference computed from these doubles start from the
        // same numbers.
        e = std::round(element(random) * 65536.0) / 65536.0;
    }
}

// `count` vertices at random positions over the whole 16-bit range.
std::vector<Vertex> randomPositions(std::mt19937& random, int count) {
    // Both ends are included, so the most negative and the most positive coordinate can come up.
    std::uniform_int_distribution<int32_t> coordinate(-0x8000, 0x7FFF);
    std::vector<Vertex> vertices;
    for (int i = 0; i < count; i++) {
        vertices.push_back({static_cast<int16_t>(coordinate(random)),
                            static_cast<int16_t>(coordinate(random)),
                            static_cast<int16_t>(coordinate(random))});
    }
    return vertices;
}

TEST(DrawCallRecord, AttributeNamesStatusBitsAndUnitSteps) {
    // The numbers without a name, both between the named ones and past the last, all have to give
    // "Unknown".
    const std::pair<uint32_t, const char*> names[] = {
        {0, "Zero"},     {2, "Tris"},     {7, "Combine"},   {8, "Texture"},  {18, "Lights"},
        {21, "Unknown"}, {25, "Unknown"}, {26, "Extended"}, {27, "Unknown"}, {3, "Unknown"}};
    for (const auto& [value, name] : names) {
        EXPECT_EQ(drawAttributeName(static_cast<DrawAttribute>(value)), name) << value;
    }
    // The status has 32 bits and the attribute number wraps around them: 32 reads bit 0, the one
    // that is set here.
    EXPECT_TRUE(DrawStatus::fromBits(1).isChanged(static_cast<DrawAttribute>(32)));

    // 0x0400 is 1024, one texel per pixel, and 0xFC00 is -1024 as a signed number. The sign
    // doesn't matter, but both steps must have that size: 0 and 0x0800 fail.
    const std::tuple<uint16_t, uint16_t, bool> steps[] = {
        {0x0400, 0xFC00, true}, {0xFC00, 0xFC00, true}, {0x0400, 0x0000, false}, {0x0800, 0x0400, false}};
    for (const auto& [dsdx, dtdy, unit] : steps) {
        DrawCall call = makeDrawCall();
        call.rectDsdx = static_cast<int16_t>(dsdx);
        call.rectDtdy = static_cast<int16_t>(dtdy);
        EXPECT_EQ(call.rectTexelStepIsUnit(), unit) << std::hex << dsdx << " " << dtdy;
    }
    EXPECT_TRUE(makeDrawCall().rect.isNull());
}

TEST(VertexPipeline, ViewportExampleAndTextureCoordinates) {
    DrawScene scene;
    // The third vertex is loaded under lighting with texture generation, into slot 2, so one scene
    // shows both ways of filling the texture coordinates.
    scene("G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0xFFFF}})
        .vertices({{0, 0, 0, 32, -64}, {1, 1, 0, 32, -64}})
        .mode(lighting | texture_gen)
        .vertices({{0, 0, 0, 32, -64}}, 2)
        .run();
    const DrawData& data = scene.data();
    ASSERT_EQ(data.vertexWorldIndices.size(), 3u);
    EXPECT_EQ(std::vector<float>(data.transformedPositions.begin(), data.transformedPositions.begin() + 4),
              (std::vector<float>{0, 0, 0, 1}));
    // The viewport spans 320 x 240 about (160, 120). Clip (0, 0) lands on that centre, and (1, 1)
    // on the right edge at the top, since y points up in clip space and down on the screen.
    EXPECT_EQ(std::vector<float>(data.screenPositions.begin(), data.screenPositions.begin() + 8),
              (std::vector<float>{160, 120, 0.5f, 0, 320, 0, 0.5f, 0}));
    // 32 x 0x8000 / 2^21 = 0.5: the coordinate has 5 fraction bits and the scale 16, hence the
    // division by 2^21.
    EXPECT_EQ(data.texcoords[0], 0.5f);
    EXPECT_EQ(data.texcoords[1], static_cast<float>(-64.0 * 0xFFFF / (1 << 21)));
    // With lighting and texture generation the GPU makes the coordinates from the scales.
    EXPECT_EQ(data.texcoords[4], 32768.0f);
    EXPECT_EQ(data.texcoords[5], 65535.0f);
    EXPECT_EQ(data.vertexLookAtIndices[2], 1u);
    EXPECT_EQ(data.normalColors[0], 0x10);
    EXPECT_EQ(data.normalColors[3], 0x40);
    // Three components for each of the three vertices, and no movement recorded.
    EXPECT_EQ(data.positionDeltas, std::vector<int16_t>(9, 0));
}

TEST(VertexPipeline, LoadsThatLeaveTheSlotsAreRefused) {
    DrawScene scene;
    scene.harness().writeBytes(vertex_records, vertexBytes(std::vector<Vertex>(16, Vertex{1, 2, 3})));
    // The command names the end slot, so the first one is 4 - 8 = -4. The sixteen records in
    // memory are valid, which leaves the slots as the only reason to refuse the load.
    scene("G_VTX", {{"count", 8}, {"end", 4}, {"address", vertex_records}}).run(); // first slot -4
    EXPECT_TRUE(scene.data().vertexWorldIndices.empty());
    // 241 + 16 = 257 is one past the 256 slots, and the load is refused as a whole, not cut short.
    // From 240 it ends exactly at 256.
    scene.rsp().setVertex(vertex_records, 16, 241);
    EXPECT_TRUE(scene.data().vertexWorldIndices.empty());
    scene.rsp().setVertex(vertex_records, 16, 240);
    EXPECT_EQ(scene.data().vertexWorldIndices.size(), 16u);
    // Refused loads appended no rows, so the accepted one starts at row 0 and the last slot names
    // row 15.
    EXPECT_EQ(scene.rsp().vertexIndices[255], 15u);
}

TEST(VertexPipeline, UnchangedStateAppendsRowsOnly) {
    DrawScene scene;
    scene.vertices({{1, 2, 3}, {4, 5, 6}}).run();
    // Plain numbers are kept here, since the vectors themselves may grow with the load below.
    const size_t worlds = scene.data().worldTransforms.size();
    const size_t sets = scene.data().viewTransforms.size();
    scene.rsp().setVertex(vertex_records, 2, 4);
    const DrawData& data = scene.data();
    EXPECT_EQ(data.worldTransforms.size(), worlds);
    EXPECT_EQ(data.viewTransforms.size(), sets);
    // The rows of both loads share one world and one view-projection entry, because nothing those
    // depend on changed in between.
    EXPECT_EQ(data.vertexWorldIndices, std::vector<uint16_t>(4, data.vertexWorldIndices[0]));
    EXPECT_EQ(data.vertexViewProjIndices, std::vector<uint16_t>(4, data.vertexViewProjIndices[0]));
    // The start belongs to the load that created the transform, so later rows with the same
    // transform leave it at 0.
    EXPECT_EQ(data.worldTransformVertexStarts.back(), 0u);
}

TEST(VertexPipeline, LightFogAndLookAtRecords) {
    // One expectation per geometry mode. The light count includes the ambient light, and a fog
    // index of 0 means no fog.
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t kc; // byte 3 of the first light
        size_t lightRecords;
        uint8_t lightCount;
        uint16_t fogIndex;
    };
    // With lighting or fog off, nothing may be recorded for it although the registers were loaded.
    // The third case also sets byte 3 of the light, which must stay without effect.
    const Case cases[] = {
        {"two lights and the ambient light", lighting, 0, 3, 3, 0},
        {"lighting off", 0, 0, 0, 0, 0},
        {"positional without point lighting stays directional", lighting | 0x400000, 9, 3, 3, 0},
        {"fog's first record", fog, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        DrawScene scene;
        // A light is its colour twice and then a signed direction: 0x7F is 127 and 0x81 is -127.
        scene.harness().writeRecord(
            light_records, {0xFF, 0x80, 0x40, c.kc, 0xFF, 0x80, 0x40, 7, 0x7F, 0x81, 0, 0, 0, 0, 3, 0});
        scene.harness().writeRecord(light_records + 16,
                                    {0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0, 0});
        scene.harness().writeRecord(light_records + 32, {0x20, 0x20, 0x20, 0, 0x20, 0x20, 0x20, 0});
        // The offsets count 8 bytes and a light slot takes 24: 6 x 8 = 48 is the third slot, after
        // the two look-at vectors, and 9 and 12 are the next two. The light number is stored as
        // count x 24 and leaves out the ambient light that follows the last one.
        scene("G_MOVEMEM", {{"size", 1}, {"offset", 6}, {"index", 10}, {"address", light_records}})(
            "G_MOVEMEM", {{"size", 1}, {"offset", 9}, {"index", 10}, {"address", light_records + 16}})(
            "G_MOVEMEM", {{"size", 1}, {"offset", 12}, {"index", 10}, {"address", light_records + 32}})(
            "G_MOVEWORD", {{"index", 2}, {"value", 2 * 24}})(
            "G_MOVEWORD", {{"index", 8}, {"offset", 0}, {"value", 0x0C80F700}})
            .mode(c.mode)
            .vertices({{1, 2, 3}, {4, 5, 6}})
            .vertices({{1, 2, 3}}, 2)
            .run();
        const DrawData& data = scene.data();
        SCOPED_TRACE(c.name);
        ASSERT_EQ(data.rspLights.size(), c.lightRecords);
        // Three vertices came from two loads. The second load found the lights unchanged and
        // refers to the same first record.
        EXPECT_EQ(data.vertexLightCounts, std::vector<uint8_t>(3, c.lightCount));
        EXPECT_EQ(data.vertexLightIndices, std::vector<uint16_t>(3, 0));
        EXPECT_EQ(data.vertexFogIndices, std::vector<uint16_t>(3, c.fogIndex));
        // The index is one more than the record's position, which leaves 0 free for vertices
        // without fog: index 1 goes with a list of one.
        EXPECT_EQ(data.rspFogs.size(), c.fogIndex == 0 ? 0u : 1u);
        if (c.lightRecords != 0) {
            const RSPLight& first = data.rspLights[0];
            EXPECT_EQ(first.col[0], 1.0f);
            EXPECT_EQ(first.col[1], 0x80 / 255.0f);
            // The direction is stored as the raw signed bytes and isn't normalised here.
            EXPECT_EQ(first.posDir[0], 127.0f);
            EXPECT_EQ(first.posDir[1], -127.0f);
            // Still 0 in the case that wrote 9 to the byte.
            EXPECT_EQ(first.kc, 0u);
            EXPECT_EQ(data.rspLights[2].col[0], 0x20 / 255.0f); // the ambient light
        }
    }
}

// The console's fixed-point formats against plain double arithmetic.
TEST(VertexPipeline, FixedPointArithmeticMatchesADoubleReference) {
    // The fixed seed makes every run test the same values, so a failure can be repeated.
    std::mt19937 random(25);
    std::uniform_int_distribution<int32_t> coordinate(-0x8000, 0x7FFF);
    std::uniform_int_distribution<uint32_t> scale(0, 0xFFFF);
    // The extremes come first. 32767 x 65535 = 2147385345 and -32768 x 65535 = -2147450880 both
    // just fit into a signed 32-bit product.
    std::vector<std::pair<int32_t, uint32_t>> products = {
        {0x7FFF, 0xFFFF}, {-0x8000, 0xFFFF}, {-0x8000, 0}, {1, 1}};
    for (int i = 0; i < 200; i++) {
        products.emplace_back(coordinate(random), scale(random));
    }
    std::vector<Vertex> vertices;
    for (const auto& [s, sc] : products) {
        DrawScene scene;
        scene("G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", sc}, {"scaleT", 0}})
            .vertices({{0, 0, 0, static_cast<int16_t>(s), 0}})
            .run();
        // Equality is exact on purpose: the product fits a double and dividing by 2^21 only moves
        // its exponent, so the reference is rounded once, on the way to float.
        ASSERT_EQ(scene.data().texcoords[0], static_cast<float>(s * static_cast<double>(sc) / 2097152.0))
            << s << " x " << sc;
    }

    // A random matrix and viewport, then positions through both paths.
    for (int trial = 0; trial < 20; trial++) {
        double elements[16];
        randomFixedMatrix(random, elements);
        // Keeps the constant part of w at 1 or more, so the column that produces w can't be all
        // zero.
        elements[15] = 1.0 + std::abs(elements[15]);
        DrawScene scene;
        scene.harness().writeFixedMatrix(model_view_record, elements);
        std::vector<Vertex> batch = randomPositions(random, 8);
        // One corner of the coordinate range, which the random positions would hardly produce.
        batch.push_back({0x7FFF, -0x8000, 0x7FFF});
        scene.vertices(batch).run();
        const DrawData& data = scene.data();
        for (size_t v = 0; v < batch.size(); v++) {
            const double p[4] = {double(batch[v].x), double(batch[v].y), double(batch[v].z), 1.0};
            double c[4] = {};
            for (int column = 0; column < 4; column++) {
                for (int row = 0; row < 4; row++) {
                    // Vertices are row vectors, so a column of the result sums over the rows of
                    // the matrix.
                    c[column] += p[row] * elements[row * 4 + column];
                }
            }
            for (int k = 0; k < 4; k++) {
                // The tolerance grows with the value, since float rounding does. The added 64
                // keeps it from vanishing where large terms cancel to almost nothing.
                EXPECT_NEAR(data.transformedPositions[4 * v + k], c[k], 1e-5 * (std::abs(c[k]) + 64.0));
            }
            // The projection is the identity, so these are already clip coordinates: divide by w,
            // scale by half the screen, move to its centre, with y negated.
            const double screen[3] = {c[0] / c[3] * 160 + 160, -(c[1] / c[3]) * 120 + 120,
                                      c[2] / c[3] * 0.5 + 0.5};
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(data.screenPositions[4 * v + k], screen[k], 1e-3 * (std::abs(screen[k]) + 1.0));
            }
        }
    }
}

// The transformed and screen columns are the plain float arithmetic, bit for bit, in its order:
// each clip coordinate summed over the rows from zero, then divided by w, scaled and moved by the
// viewport (y negated first). Matrices whose w column is zero put every vertex at w = 0, where the
// screen coordinates are infinite or not a number.
TEST(VertexPipeline, ColumnsAreThePlainFloatArithmeticBitForBit) {
    std::mt19937 random(31);
    // Comparing floats would fail on a NaN that is equal to itself and would take -0 for 0.
    // Comparing the bits does neither.
    const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
    for (int trial = 0; trial < 40; trial++) {
        double elements[16];
        randomFixedMatrix(random, elements);
        // Every fourth trial clears the elements that are multiplied into w, which takes the
        // divisions below to infinity and NaN.
        if (trial % 4 == 3) {
            elements[3] = elements[7] = elements[11] = elements[15] = 0.0;
        }
        DrawScene scene;
        scene.harness().writeFixedMatrix(model_view_record, elements);
        std::vector<Vertex> batch = randomPositions(random, 40);
        batch.push_back({0, 0, 0});
        batch.push_back({0x7FFF, -0x8000, 0x7FFF});
        scene.vertices(batch).run();
        const DrawData& data = scene.data();
        // Asserted before the columns are indexed, because the loops below rely on one row for
        // each of the 42 vertices.
        ASSERT_EQ(data.screenPositions.size(), 4 * batch.size());
        // A load longer than the blocks its index columns are filled from.
        for (const std::vector<uint16_t>* column :
             {&data.vertexViewProjIndices, &data.vertexWorldIndices, &data.vertexFogIndices,
              &data.vertexLightIndices, &data.vertexLookAtIndices}) {
            // Within one load the state can't change, so each index column has to repeat its first
            // value down to the last row.
            ASSERT_EQ(*column, std::vector<uint16_t>(batch.size(), column->front()));
        }
        for (size_t v = 0; v < batch.size(); v++) {
            const float p[4] = {float(batch[v].x), float(batch[v].y), float(batch[v].z), 1.0f};
            float c[4];
            for (int column = 0; column < 4; column++) {
                // The start from zero is part of the result: 0 + -0 is +0, while a sum starting
                // with the first product could end as -0.
                c[column] = 0.0f;
                for (int row = 0; row < 4; row++) {
                    c[column] += p[row] * static_cast<float>(elements[row * 4 + column]);
                }
            }
            // The order of the operations must stay as written. Multiplying by 1/w, or fusing a
            // multiply and an add, would round differently and change the last bits.
            const float screen[4] = {c[0] / c[3] * 160.0f + 160.0f, -(c[1] / c[3]) * 120.0f + 120.0f,
                                     c[2] / c[3] * 0.5f + 0.5f, 0.0f};
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(bits(data.transformedPositions[4 * v + k]), bits(c[k]))
                    << "trial " << trial << " " << v;
                ASSERT_EQ(bits(data.screenPositions[4 * v + k]), bits(screen[k]))
                    << "trial " << trial << " " << v;
            }
        }
    }
}

TEST(Triangles, AttributeChangesCloseOneDrawCallWithBothBits) {
    // Two triangles share the first call. Two colour changes then come before the third triangle,
    // and they must close that call once and not twice.
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
        .triangle(0, 1, 2)
        .triangle(0, 1, 2)("G_SETPRIMCOLOR", {{"minLevel", 0}, {"lodFrac", 0}, {"color", 0xFF0000FF}})(
            "G_SETENVCOLOR", {{"color", 0x00FF00FF}})
        .triangle(0, 1, 2)("G_SETBLENDCOLOR", {{"color", 0x0000FFFF}}) // no primitive follows
        .run();
    const std::vector<DrawCall> calls = scene.drawCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].uid, 0u);
    EXPECT_EQ(calls[0].triangleCount, 2u);
    EXPECT_EQ(calls[1].uid, 1u);
    EXPECT_EQ(calls[1].triangleCount, 1u);
    // A closed draw call carries the changes that closed it.
    EXPECT_EQ(calls[0].status.bits, DrawStatus::fromBits((1u << 12) | (1u << 13)).bits);
    // The blend colour changed after the last triangle. No new call comes of it, but its bit is
    // still on the call that the end of the list closes.
    EXPECT_EQ(calls[1].status.bits, 1u << 16);
    // The second call was opened after both colour commands, so it carries the new values: red
    // 0xFF is 1.0 in one and green 0xFF is 1.0 in the other.
    EXPECT_EQ(calls[1].rdpParams.primColor[0], 1.0f);
    EXPECT_EQ(calls[1].rdpParams.envColor[1], 1.0f);
    // Every vertex used one model matrix, so the smallest and the largest index agree.
    EXPECT_EQ(calls[0].minModelMatrix, calls[0].maxModelMatrix);
    EXPECT_EQ(scene.workload.fbPairCount, 1u);
    EXPECT_EQ(scene.pair().colorAddress, 0x600000u);
    EXPECT_EQ(scene.pair().projectionCount, 1u);
    // Drawing the same slots again repeats row numbers and appends no vertices.
    EXPECT_EQ(scene.data().faceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
}

TEST(Triangles, TilesOfTheDrawCallFollowCombinerAndLevels) {
    // The expected count is that of the tiles recorded for the call, which both tile lists must
    // match.
    struct Case {
        const char* name;
        uint32_t otherModeH;
        uint32_t tileCount;
    };
    // The combiner's first cycle reads texel 1 in two-cycle mode.
    const Case cases[] = {{"two cycles reading texel 1", 1u << 20, 2},
                          {"LOD on with one level", 1u << 20 | 0x10000, 1}};
    // One tile of 32 x 32 texels is set up, with texture coordinates that reach only its first few
    // texels.
    for (const Case& c : cases) {
        DrawScene scene;
        scene("G_RDPSETOTHERMODE", {{"high", c.otherModeH}, {"low", 0}})("G_SETCOMBINE",
                                                                         {{"mux0", 2u << 20}, {"mux1", 0}})(
            "G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0x8000}})(
            "G_SETTILE", {{"fmt", 0},
                          {"siz", 2},
                          {"line", 8},
                          {"tmem", 0},
                          {"tile", 0},
                          {"palette", 0},
                          {"cmt", 0},
                          {"maskt", 5},
                          {"shiftt", 0},
                          {"cms", 0},
                          {"masks", 5},
                          {"shifts", 0}})(
            "G_SETTILESIZE", {{"uls", 0}, {"ult", 0}, {"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}})
            .vertices({{0, 0, 0, 0, 0}, {1, 0, 0, 64, 0}, {0, 1, 0, 0, 96}})
            .triangle(0, 1, 2)
            .run();
        SCOPED_TRACE(c.name);
        ASSERT_EQ(scene.drawCalls().size(), 1u);
        const DrawCall call = scene.drawCalls()[0];
        EXPECT_EQ(call.tileCount, c.tileCount);
        EXPECT_EQ(call.textureOn, 1u);
        EXPECT_EQ(call.textureLevels, 1u);
        const DrawData& data = scene.data();
        ASSERT_EQ(data.drawCallTiles.size(), c.tileCount);
        ASSERT_EQ(data.rdpTiles.size(), c.tileCount);
        const DrawCallTile& tile = data.drawCallTiles[call.tileIndex];
        EXPECT_EQ(tile.valid, 1u);
        // A line of 8 words is 64 bytes, and at 2 bytes per texel that makes 32 texels.
        EXPECT_EQ(tile.lineWidth, 32u);
        EXPECT_EQ(tile.sampleWidth, 32u);
        EXPECT_EQ(tile.tmemOverflow, 0u);
        // The bounds are whole texels that enclose the triangle: s reaches 64 x 0x8000 / 2^21 = 1,
        // and t reaches 96 x 0x8000 / 2^21 = 1.5, rounded up to 2.
        EXPECT_EQ(std::vector<int32_t>({tile.minS, tile.minT, tile.maxS, tile.maxT}),
                  (std::vector<int32_t>{0, 0, 1, 2}));
        const RDPTile& gpu = data.rdpTiles[call.tileIndex];
        EXPECT_EQ(gpu.stride, 64u);
        // The command gives the mask as a number of bits, 5, and the record holds the size, 2^5 =
        // 32. A shift of 0 likewise becomes the factor 1, while lrs keeps its quarter texels, 31 x
        // 4 = 124.
        EXPECT_EQ(gpu.masks, 32u);
        EXPECT_EQ(gpu.shifts, 1.0f);
        EXPECT_EQ(gpu.lrs, 124.0f);
        EXPECT_EQ(gpu.nativeSampler, 1u);
        if (c.tileCount == 2) {
            EXPECT_EQ(data.drawCallTiles[1].valid, 0u); // tile 1 has line 0
        }
    }
}

TEST(Triangles, CullingWindingAndScreenBounds) {
    // "bounded" tells whether the triangle counts towards the area drawn, which only a triangle
    // that survives culling does.
    struct Case {
        const char* name;
        uint32_t cull;
        bool reversed; // (0,0), (10,0), (0,10) instead of (0,0), (0,10), (10,0)
        bool bounded;
    };
    const Case cases[] = {
        {"cull back, +100", cull_back, false, true},
        {"cull back, -100", cull_back, true, false},
        {"cull front, +100", cull_front, false, false},
        {"cull front, -100", cull_front, true, true},
        {"no culling, -100", 0, true, true},
    };
    for (const Case& c : cases) {
        DrawScene scene;
        // The loaded positions don't matter, since the screen edits below replace them: 40 quarter
        // pixels are 10 pixels, so the two legs span 10 x 10 = 100.
        scene.vertices({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})
            .screen(0, 0, 0)
            .screen(1, 0, 40)
            .screen(2, 40, 0)
            .mode(c.cull);
        if (c.reversed) {
            scene.triangle(0, 2, 1);
        } else {
            scene.triangle(0, 1, 2);
        }
        scene.run();
        SCOPED_TRACE(c.name);
        // A triangle culled by its winding still keeps its faces and its place in the draw call.
        // Only the pair's rectangle leaves it out.
        EXPECT_EQ(scene.data().faceIndices.size(), 3u);
        ASSERT_EQ(scene.drawCalls().size(), 1u);
        EXPECT_EQ(scene.drawCalls()[0].triangleCount, 1u);
        EXPECT_EQ(!scene.pair().drawColorRect.isNull(), c.bounded);
        if (c.bounded) {
            EXPECT_EQ(scene.pair().drawColorRect, (FixedPointRect{0, 0, 40, 40}));
        }
    }

    // With both sides culled nothing could show, so here the triangle is dropped altogether and
    // not even a draw call is made.
    DrawScene both;
    both.vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).mode(cull_front | cull_back).triangle(0, 1, 2).run();
    EXPECT_TRUE(both.data().faceIndices.empty());
    EXPECT_TRUE(both.drawCalls().empty());
}

TEST(Triangles, QuarterPixelBoundsAndDepthRect) {
    DrawScene scene;
    // x = 10.25 and y from 10.25 to 20: quarter pixels 41 down, 44 up.
    scene.vertices({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})
        .screen(0, 41, 41)
        .screen(1, 41, 80)
        .screen(2, 80, 41)("G_SETOTHERMODE_L", {{"s", 32 - 0 - 32}, {"n", 31}, {"data", depth_update}})
        .triangle(0, 1, 2)
        .run();
    // Lower edges round down to a quarter pixel, upper ones up to a whole pixel. 80 quarter pixels
    // are exactly 20 pixels and stay.
    EXPECT_EQ(scene.pair().drawColorRect, (FixedPointRect{41, 41, 80, 80}));
    // Depth updates were switched on before the triangle, so it marks the depth rectangle as well.
    EXPECT_EQ(scene.pair().drawDepthRect, scene.pair().drawColorRect);
    // 320 x 4 and 240 x 4: the scissor covers the whole image, so the bounds above aren't cut by
    // it.
    EXPECT_EQ(scene.pair().scissorRect, (FixedPointRect{0, 0, 1280, 960}));

    DrawScene negative;
    // The upper edge, 41 quarter pixels or 10.25 pixels, rounds up to 11 pixels, so 44 is expected
    // there.
    negative.vertices({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})
        .screen(0, -6, -6)
        .screen(1, -6, 41)
        .screen(2, 41, -6)
        .triangle(0, 1, 2)
        .run();
    // -1.5 gives -6 down and -4 up; the scissor cuts the rectangle at 0.
    EXPECT_EQ(negative.pair().drawColorRect, (FixedPointRect{0, 0, 44, 44}));
    // This scene left depth updates off, so only the colour area grew.
    EXPECT_TRUE(negative.pair().drawDepthRect.isNull());
}

// The drawn areas are read while triangles are drawn (here by the pair's extents, as a load from
// the colour image reads them) and take each triangle's depth updates from the geometry
// microcode's own other mode, also when it is set back to what the RDP holds already (the RDP's
// own command changed that alone).
TEST(Triangles, DrawnAreasHoldEveryTriangleDrawnAndItsOwnDepthUpdates) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}})
        .screen(0, 41, 41)
        .screen(1, 41, 80)
        .screen(2, 80, 41)
        .screen(3, 200, 200)
        .screen(4, 200, 240)
        .screen(5, 240, 200)
        .run();
    // The geometry microcode's mode asks for depth updates, then the RDP's own mode is cleared
    // directly. The triangle must go by the first.
    scene.rsp().setOtherMode(0, depth_update);
    scene.rdp().setOtherMode(0, 0);
    scene.rsp().drawIndexedTri(0, 1, 2);
    // Asked for before the draw call is flushed, so triangles still being gathered have to be
    // merged into the pair's rectangles first.
    FramebufferPairExtents extents;
    ASSERT_TRUE(scene.rdp().framebufferPairExtents(scene.workload.currentFramebufferPairIndex(), extents));
    // Edges at 41 and 80 quarter pixels give the first row 41 / 4 = 10 and the bottom 80 / 4 = 20.
    // The height is that bottom edge, not its distance from the top.
    EXPECT_EQ(extents.top, 10);
    EXPECT_EQ(extents.height, 20u);
    scene.rsp().setOtherMode(0, 0);
    scene.rsp().drawIndexedTri(3, 4, 5);
    scene.state().flushDrawCall();
    // The colour area spans both triangles. The depth area stops at the first, since the second
    // was drawn after depth updates were switched off.
    EXPECT_EQ(scene.pair().drawColorRect, (FixedPointRect{41, 41, 240, 240}));
    EXPECT_EQ(scene.pair().drawDepthRect, (FixedPointRect{41, 41, 80, 80}));
}

TEST(Triangles, VerticesAtZeroWOrFarOutsideStayBounded) {
    // A zero model view puts every vertex at w = 0: no screen position, no bounds.
    const double zero[16] = {};
    DrawScene atZero;
    atZero.harness().writeFixedMatrix(model_view_record, zero);
    atZero.vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).triangle(0, 1, 2).run();
    // The call is still recorded. Only the bounds leave the triangle out, since an infinite or NaN
    // coordinate can't be turned into a rectangle.
    EXPECT_EQ(atZero.drawCalls().size(), 1u);
    EXPECT_TRUE(atZero.pair().drawColorRect.isNull());

    // w = 2^-16 sends x far beyond 32 bits of quarter pixels: saturated, then cut by the scissor.
    const double tiny[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.0 / 65536};
    DrawScene far;
    far.harness().writeFixedMatrix(model_view_record, tiny);
    far.vertices({{0, 0, 0}, {0x7FFF, 0, 0}, {0, -0x7FFF, 0}}).triangle(0, 1, 2).run();
    // The vertex at the origin stays at the centre, (160, 120) or 640, 480 in quarter pixels. The
    // other two run off to the right and, as y is negated, to the bottom, where the scissor ends.
    EXPECT_EQ(far.pair().drawColorRect, (FixedPointRect{640, 480, 1280, 960}));
}

// Each family's triangle commands take their slots from their own fields, in order: bytes divided
// by the family's step, 7-bit halves, four-slot quadrangles as (a, b, c) and (a, c, d), and the
// first word before the second. Slots 0-31 hold rows 0-31, so the faces are the slots.
TEST(Triangles, EachFamilysTriangleCommandsNameTheirSlots) {
    DrawScene scene;
    std::vector<Vertex> vertices;
    // Thirty-two vertices in one load fill slots 0 to 31 in order.
    for (int16_t i = 0; i < 32; i++) {
        vertices.push_back({static_cast<int16_t>(i * 4), static_cast<int16_t>((i % 5) * 3), 0});
    }
    // Culling is off, so no triangle is dropped because of its winding or its cull mode.
    scene.mode(0).vertices(vertices).run();
    // Packs three slots the way the EX families store them, each in the upper 7 bits of a byte,
    // which is why the shifts are one more than whole bytes.
    const auto halves = [](uint32_t a, uint32_t b, uint32_t c) { return a << 17 | b << 9 | c << 1; };
    const auto bytes = [](uint32_t a, uint32_t b, uint32_t c) { return a << 16 | b << 8 | c; };
    using Handler = void (*)(State&, const uint8_t*&);
    // The words go straight to the handler without a display list, which isolates how the handler
    // takes its fields apart.
    struct Case {
        const char* name;
        Handler handler;
        uint32_t w0, w1;
        std::vector<uint32_t> faces;
    };
    // The same bytes give different slots under different steps: 30 is slot 30 / 10 = 3 in F3D and
    // 30 / 5 = 6 in C. The four-triangle command uses nibbles: 1 and 2 come from the second word
    // and 3 from the first, then 4, 5 and 0. Its last two triangles are all slot 0 and add no
    // faces.
    const Case cases[] = {
        {"F3D triangle", F3D::triangle1, 0, bytes(30, 70, 110), {3, 7, 11}},
        {"C triangle", F3DVariantC::triangle1, 0, bytes(30, 70, 110), {6, 14, 22}},
        {"C two triangles", F3DVariantC::triangle2, bytes(5, 10, 15), bytes(20, 25, 30), {1, 2, 3, 4, 5, 6}},
        {"C quadrangle", F3DVariantC::quadrangle, 0, 5u << 24 | bytes(10, 15, 20), {1, 2, 3, 1, 3, 4}},
        {"EX triangle", F3DEX::triangle1, 0, halves(9, 17, 31), {9, 17, 31}},
        {"EX two triangles", F3DEX::triangle2, halves(1, 2, 3), halves(30, 29, 28), {1, 2, 3, 30, 29, 28}},
        {"EX quadrangle", F3DEX::quadrangle, 0, 7u << 25 | halves(8, 9, 10), {7, 8, 9, 7, 9, 10}},
        {"EX2 triangle", F3DEX2::triangle1, halves(12, 0, 5), 0, {12, 0, 5}},
        {"A four triangles", F3DVariantA::triangle4, 0x3, 0x21 | 0x54 << 8, {1, 2, 3, 4, 5, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t>& faces = scene.data().faceIndices;
        // The scene collects the faces of all cases, so only those after this position belong to
        // the current one.
        const size_t before = faces.size();
        // The handler reads through a byte pointer, so these words have to outlive the call. They
        // are in host order.
        const uint32_t words[2] = {c.w0, c.w1};
        const uint8_t* command = reinterpret_cast<const uint8_t*>(words);
        c.handler(scene.state(), command);
        EXPECT_EQ(std::vector<uint32_t>(faces.begin() + static_cast<std::ptrdiff_t>(before), faces.end()),
                  c.faces)
            << c.name;
    }
}

TEST(Triangles, StaleAndOutOfRangeSlotsAreDropped) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).run();
    // A new workload: the slots still name rows of the previous one.
    scene.workload.begin(1);
    // Each call below names a vertex that the new workload doesn't have: a stale slot, a row past
    // the end, an edit, and a branch. All must be ignored and none may read a column.
    scene.rsp().drawIndexedTri(0, 1, 2);
    scene.rsp().addTriangle(0, 1, 300, false);
    scene.rsp().modifyVertex(0, 0x18, 0x00040004);
    const uint8_t* command = nullptr;
    // With this depth a readable vertex would surely take the branch, so a null command shows that
    // the slot itself was refused.
    scene.rsp().branchZ(branch_list, 0, 0xFFFFFFFF, command);
    EXPECT_EQ(command, nullptr);
    // Forcing skips the depth comparison but not the check of the slot: 2047 lies far past the
    // table.
    scene.rsp().forceBranch(true);
    scene.rsp().branchZ(branch_list, 2047, 0, command);
    EXPECT_EQ(command, nullptr);
    scene.harness().state.flushDrawCall();
    EXPECT_TRUE(scene.data().faceIndices.empty());
    EXPECT_TRUE(scene.data().vertexModifications.empty());
    EXPECT_EQ(scene.workload.drawCallCount, 0u);
}

// A triangle given by slots reads what it needs of each vertex from what the slot kept when the
// vertex was loaded or edited; the same triangle given by rows reads it back from the columns. Two
// scenes fed the same random loads (also at w = 0 and far outside the screen), edits, cull modes,
// a task reset and a new workload, one drawing by slots and one by rows, must end equal.
TEST(Triangles, SlotsAndRowsGiveTheSameTriangles) {
    // Four matrices of 64 bytes each, picked by number in the steps below.
    constexpr uint32_t matrices = records + 0x3000;
    const double zero[16] = {};
    const double tiny[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.0 / 65536};
    // The last column is not constant here, so w differs from vertex to vertex and the divide
    // really matters.
    const double tilted[16] = {0.5, 0.25, 0, 0.001, 0, -2, 0, 0.002, 0, 0, 1, 0.01, 3, -5, 0, 1};
    // Both scenes get every operation with the same arguments. They differ only in how a triangle
    // is handed over.
    DrawScene bySlot, byRow;
    for (DrawScene* scene : {&bySlot, &byRow}) {
        int i = 0;
        for (const double* matrix : {identity, zero, tiny, tilted}) {
            scene->harness().writeFixedMatrix(matrices + 64 * i++, matrix);
        }
        // Two tiles: a two-cycle combiner reading texel 1.
        (*scene)("G_RDPSETOTHERMODE", {{"high", 1u << 20}, {"low", 0}})("G_SETCOMBINE",
                                                                        {{"mux0", 2u << 20}, {"mux1", 0}})(
            "G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0x8000}})(
            "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}})("G_SETTILE",
                                                                 {{"siz", 2}, {"line", 8}, {"tile", 1}})
            .mode(cull_back)
            .run();
    }
    std::mt19937 random(123);
    // Both ends are possible results. One generator drives every choice, so the sequence depends
    // on the seed alone.
    const auto pick = [&random](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    // Mostly on the screen, sometimes anywhere.
    const auto coordinate = [&]() {
        return static_cast<int16_t>(pick(0, 7) == 0 ? pick(-0x8000, 0x7FFF) : pick(-150, 150));
    };
    uint32_t loaded = 0, drawn = 0;
    for (int step = 0; step < 8000; step++) {
        const int what = pick(0, 99);
        if (what < 8) {
            const auto count = static_cast<uint8_t>(pick(1, 32));
            // Limits the first slot so that the load ends within the 256 slots, since a refused
            // load would test nothing.
            const auto first = static_cast<uint32_t>(pick(0, 256 - count));
            std::vector<Vertex> vertices;
            for (int v = 0; v < count; v++) {
                vertices.push_back({coordinate(), coordinate(), coordinate(), coordinate(), coordinate()});
            }
            // Goes round sixteen areas of 0x400 bytes. The largest load, 32 vertices of 16 bytes,
            // takes half of one.
            const uint32_t address = vertex_records + 0x400 * (loaded++ % 16);
            for (DrawScene* scene : {&bySlot, &byRow}) {
                scene->harness().writeBytes(address, vertexBytes(vertices));
                scene->rsp().setVertex(address, count, first);
            }
        } else if (what < 10) {
            // The picks -4 to 0 all give 0, so the identity is chosen five times in eight and most
            // triangles stay on the screen.
            const auto address = static_cast<uint32_t>(matrices + 64 * std::max(0, pick(-4, 3)));
            for (DrawScene* scene : {&bySlot, &byRow}) {
                scene->rsp().forceMatrix(address);
            }
        } else if (what < 20) {
            const uint32_t offsets[] = {0x10, 0x14, 0x18, 0x1C, 0x20};
            // Three picks in four fall on slots 0 to 40, which triangles use most, so that edits
            // meet used slots and the copy that follows from it.
            const auto slot = static_cast<uint32_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 40));
            const uint32_t offset = offsets[pick(0, 4)];
            const auto value = static_cast<uint32_t>(random());
            for (DrawScene* scene : {&bySlot, &byRow}) {
                scene->rsp().modifyVertex(slot, offset, value);
            }
        } else if (what < 22) {
            const uint32_t modes[] = {0, cull_back, cull_front};
            const uint32_t mode = modes[pick(0, 2)];
            for (DrawScene* scene : {&bySlot, &byRow}) {
                // Both cull bits are cleared before the new one is set, so at most one side is
                // culled at a time.
                scene->rsp().modifyGeometryMode(~(cull_back | cull_front), mode);
            }
        } else if (what < 24) {
            for (DrawScene* scene : {&bySlot, &byRow}) {
                // The open draw call must be written out before the workload or the task it
                // belongs to goes away.
                scene->harness().state.flushDrawCall();
                if (what == 22) {
                    // A new frame: the slots name rows of the previous one.
                    scene->workload.begin(1);
                    // The new workload has no framebuffer pair and no tiles yet. These two marks
                    // make the next triangle open and record them again.
                    scene->rdp().colorImageChanged = true;
                    scene->harness().state.setDirty(DrawAttribute::Texture);
                } else {
                    // A new task: every slot names row 0.
                    scene->rsp().reset();
                    // The reset drops the geometry state, so the viewport, the matrix and the
                    // texture are given again before the next vertices.
                    scene->rsp().setViewport(viewport_record);
                    scene->rsp().forceMatrix(matrices);
                    scene->rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
                }
            }
        } else {
            // Mostly slots loaded together, sometimes any slot.
            const auto slot = [&]() {
                return static_cast<uint32_t>(pick(0, 9) == 0 ? pick(0, 255) : pick(0, 40));
            };
            // Drawn once and used by both scenes. Separate picks would make them draw different
            // triangles.
            const uint32_t slots[3] = {slot(), slot(), slot()};
            // Each triangle's own bounds: the pair's rectangles and the tiles' bounds start empty.
            for (DrawScene* scene : {&bySlot, &byRow}) {
                // Rectangles and tile bounds only grow. Left alone, they would soon cover
                // everything and hide a triangle whose own bounds are wrong.
                FramebufferPair& pair =
                    scene->workload.fbPairs[scene->workload.currentFramebufferPairIndex()];
                pair.scissorRect.reset();
                pair.drawColorRect.reset();
                pair.drawDepthRect.reset();
                for (DrawCallTile& tile : scene->workload.drawData.drawCallTiles) {
                    // An empty range has its minimum above its maximum, so the first texel that is
                    // merged sets both.
                    tile.minS = tile.minT = INT32_MAX;
                    tile.maxS = tile.maxT = INT32_MIN;
                }
            }
            bySlot.rsp().drawIndexedTri(slots[0], slots[1], slots[2]);
            RSP& rows = byRow.rsp();
            const size_t faces = byRow.data().faceIndices.size();
            // The slots are translated to rows first, so this scene has to read positions and
            // texture coordinates back from the columns.
            rows.addTriangle(rows.vertexIndices[slots[0]], rows.vertexIndices[slots[1]],
                             rows.vertexIndices[slots[2]], true);
            // Whether the triangle was accepted shows only in the face list. If it was, its slots
            // are marked as used by hand, because a triangle given by rows doesn't know them.
            // Without the marks a later edit would change the row in place here but copy it in the
            // other scene.
            if (byRow.data().faceIndices.size() != faces) {
                drawn++;
                for (uint32_t s : slots) {
                    // The 256 slots are kept as four words of 64 bits: slot 70 is bit 6 of word 1.
                    rows.usedVertexSlots[s / 64] |= uint64_t{1} << (s % 64);
                }
            }
        }
        ASSERT_EQ(bySlot.data().faceIndices, byRow.data().faceIndices) << "step " << step;
        // Collects everything one triangle can widen, from the open draw call, the pair and the
        // tiles, into one list, so that a single comparison covers it all.
        const auto bounds = [](DrawScene& scene) {
            const FramebufferPair& pair = scene.pair();
            const DrawCall& call = scene.harness().state.drawCall;
            std::vector<int32_t> values = {call.minModelMatrix, call.maxModelMatrix};
            for (const FixedPointRect& rect : {pair.scissorRect, pair.drawColorRect, pair.drawDepthRect}) {
                values.insert(values.end(), {rect.ulx, rect.uly, rect.lrx, rect.lry});
            }
            for (const DrawCallTile& tile : scene.data().drawCallTiles) {
                values.insert(values.end(), {tile.minS, tile.minT, tile.maxS, tile.maxT});
            }
            return values;
        };
        ASSERT_EQ(bounds(bySlot), bounds(byRow)) << "step " << step;
    }
    bySlot.harness().state.flushDrawCall();
    byRow.harness().state.flushDrawCall();
    // Guards against a run in which nearly every triangle is dropped and the two scenes agree
    // about nothing.
    EXPECT_GT(drawn, 1000u);
    const DrawData& a = bySlot.data();
    const DrawData& b = byRow.data();
    EXPECT_EQ(a.vertexWorldIndices.size(), b.vertexWorldIndices.size());
    EXPECT_EQ(a.vertexModifications, b.vertexModifications);
    const std::vector<DrawCall> callsA = bySlot.drawCalls(), callsB = byRow.drawCalls();
    ASSERT_EQ(callsA.size(), callsB.size());
    for (size_t i = 0; i < callsA.size(); i++) {
        const DrawCall &x = callsA[i], &y = callsB[i];
        EXPECT_EQ(std::tie(x.triangleCount, x.minModelMatrix, x.maxModelMatrix, x.tileIndex),
                  std::tie(y.triangleCount, y.minModelMatrix, y.maxModelMatrix, y.tileIndex))
            << i;
    }
    // Equal bits mean that the next edit would copy or overwrite the same slots in both scenes.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(bySlot.rsp().usedVertexSlots[i], byRow.rsp().usedVertexSlots[i]);
    }
}

// Triangles skip their checks (framebuffer pair, projection, texture, changed attributes) while
// nothing those read changed. Two scenes fed the same random mix of triangles and of every kind of
// change the checks depend on, one skipping and one checking every triangle, must fill equal
// workloads: the same pairs, projections, draw calls byte for byte, faces, tiles and transforms.
TEST(Triangles, SkippedChecksFillTheSameWorkloadAsCheckingEveryTriangle) {
    constexpr uint32_t matrices = records + 0x3000;
    // Past the three matrices, which end at 0x30C0, so neither record overwrites the other.
    constexpr uint32_t second_viewport = records + 0x3200;
    // Static storage lets the operations below use the array without capturing it, which a lambda
    // that becomes a function pointer may not do.
    static constexpr uint32_t color_images[2] = {0x600000, 0x680000};
    // w is taken from z alone, as -z, so this matrix is a real perspective, unlike the other two,
    // whose w stays 1.
    const double perspective[16] = {1, 0, 0, 0, 0, 1.5, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    const double tilted[16] = {0.5, 0.25, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, 3, -5, 0, 1};
    DrawScene skipping, checking;
    // This scene is the reference: it runs the checks for every triangle, whatever changed.
    checking.state().setTriangleChecks(State::TriangleChecks::Always);
    DrawScene* const scenes[] = {&skipping, &checking};
    for (DrawScene* scene : scenes) {
        int i = 0;
        for (const double* matrix : {identity, perspective, tilted}) {
            scene->harness().writeFixedMatrix(matrices + 64 * i++, matrix);
        }
        // Half the size of the scene's own viewport: 0x0140 is 320 quarter pixels or 80 pixels,
        // and 0x00F0 is 60 pixels.
        scene->harness().writeRecord(second_viewport, {0x01, 0x40, 0x00, 0xF0, 0x02, 0x00, 0, 0, 0x01, 0x40,
                                                       0x00, 0xF0, 0x02, 0x00, 0, 0});
        (*scene)("G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}})(
            "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 1}})("G_SETTILE",
                                                                 {{"siz", 2}, {"line", 8}, {"tile", 7}})
            .run();
    }
    std::mt19937 random(2024);
    const auto pick = [&random](uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(0, high)(random);
    };
    using Args = std::array<uint32_t, 4>;
    // The weight is an operation's share of the picks, and the name counts how often it ran and
    // labels a failure.
    struct Operation {
        const char* name;
        uint32_t weight;
        void (*apply)(DrawScene& scene, const Args& args);
    };
    // Given a name so that the main loop can recognise this operation by its pointer and compare
    // the workloads before they are emptied.
    static constexpr auto beginWorkload = [](DrawScene& scene, const Args&) { scene.workload.begin(1); };
    // Every change the checks read, and some they do not; triangles weigh the most.
    static const Operation operations[] = {
        {"triangle", 60,
         [](DrawScene& scene, const Args& a) {
             // Loads fill slots 0 to 38 at most, 32 of them from slot 7 at the latest, so slot 39
             // is one that no load has filled.
             scene.rsp().drawIndexedTri(a[0] % 40, a[1] % 40, a[2] % 40);
         }},
        {"vertices", 6,
         [](DrawScene& scene, const Args& a) {
             // The records don't change during the run. What varies is which area is loaded and
             // which slots it goes to.
             scene.rsp().setVertex(vertex_records + 0x400 * (a[0] % 8), 32, a[1] % 8);
         }},
        {"colour", 4,
         [](DrawScene& scene, const Args& a) {
             if (a[0] % 2 == 0) {
                 scene.rdp().setEnvColor(a[1]);
             } else {
                 scene.rdp().setPrimColor(0, 0, a[1]);
             }
         }},
        {"combine", 1,
         [](DrawScene& scene, const Args& a) {
             const uint64_t texels[] = {0, uint64_t{1} << 20, uint64_t{2} << 20};
             scene.rdp().setCombine(texels[a[0] % 3]);
         }},
        {"other mode", 1,
         [](DrawScene& scene, const Args& a) {
             // The cycle type and the depth updates change independently, and each of them can
             // also be set again to the value it already has.
             scene.rsp().setOtherMode((a[0] % 2) << 20, a[1] % 2 == 0 ? 0 : depth_update);
         }},
        {"texture", 2,
         [](DrawScene& scene, const Args& a) {
             scene.rsp().setTexture(static_cast<uint8_t>(a[0] % 3), static_cast<uint8_t>(a[1] % 2),
                                    static_cast<uint8_t>(a[2] % 2), 0x8000, 0x8000);
         }},
        {"cull mode", 1,
         [](DrawScene& scene, const Args& a) {
             const uint32_t modes[] = {0, cull_back, cull_front, cull_back | cull_front};
             // Includes culling both sides, under which triangles are dropped before they reach a
             // draw call.
             scene.rsp().modifyGeometryMode(~(cull_back | cull_front), modes[a[0] % 4]);
         }},
        {"projection", 2,
         [](DrawScene& scene, const Args& a) {
             // 0x4 selects the projection matrix. With 0x2 the new matrix replaces the current
             // one, and without it the two are multiplied.
             scene.rsp().matrix(matrices + 64 * (a[0] % 3),
                                static_cast<uint8_t>(0x4 | (a[1] % 2 == 0 ? 0x2 : 0)));
         }},
        {"projection stack", 1,
         [](DrawScene& scene, const Args& a) {
             if (a[0] % 2 == 0) {
                 // Pushes and pops come in random order, so a pop can also meet a stack that has
                 // nothing to give back.
                 scene.rsp().pushProjectionMatrix();
             } else {
                 scene.rsp().popProjectionMatrix();
             }
         }},
        {"model view", 1,
         [](DrawScene& scene, const Args& a) {
             scene.rsp().matrix(matrices + 64 * (a[0] % 3), static_cast<uint8_t>(a[1] % 2 == 0 ? 0x2 : 0));
         }},
        {"viewport", 1,
         [](DrawScene& scene, const Args& a) {
             scene.rsp().setViewport(a[0] % 2 == 0 ? viewport_record : second_viewport);
         }},
        {"images", 1,
         [](DrawScene& scene, const Args& a) {
             if (a[0] % 2 == 0) {
                 scene.rdp().setColorImage(0, 2, 320, color_images[a[1] % 2]);
             } else {
                 // The second depth address is 0x640000 + 0x40000 = 0x680000, the same as the
                 // second colour image, so both images can fall on one address.
                 scene.rdp().setDepthImage(0x640000 + 0x40000 * (a[1] % 2));
             }
         }},
        {"scissor", 1,
         [](DrawScene& scene, const Args& a) {
             // The right edge moves between 160 and 319 pixels, so the scissor really cuts the
             // drawn areas.
             scene.rdp().setScissor(0, 0, 0, static_cast<int32_t>(160 + a[0] % 160) * 4, 240 * 4);
         }},
        {"rectangle", 1,
         [](DrawScene& scene, const Args& a) {
             if (a[0] % 2 == 0) {
                 // The varying edge can equal the opposite one, which gives a rectangle without
                 // width. The fill below can be empty in the same way.
                 scene.rdp().texRect(8, 8, 8 + static_cast<int32_t>(a[1] % 256), 72,
                                     static_cast<uint8_t>(a[2] % 2), 0, 0, 0x400, 0x400, false);
             } else {
                 scene.rdp().fillRect(0, 0, 64, static_cast<int32_t>(a[1] % 256));
             }
         }},
        {"screen triangle", 1,
         [](DrawScene& scene, const Args& a) {
             // Four floats per vertex, already in screen space. When the random y is 0 all three
             // corners lie on one line.
             const float positions[12] = {0, 0, 0, 1, 64, 0, 0, 1, 0, static_cast<float>(a[0] % 128), 0, 1};
             const float texcoords[6] = {0, 0, 32, 0, 0, 32};
             const float colors[12] = {};
             scene.rdp().drawTris(1, positions, texcoords, colors, static_cast<uint8_t>(a[1] % 2), 0);
         }},
        {"load", 1,
         [](DrawScene& scene, const Args& a) {
             // From a colour image the pair may have drawn: the pair ends when it has.
             scene.rdp().setTextureImage(0, 2, 32, a[0] % 2 == 0 ? color_images[a[1] % 2] : 0x700000);
             scene.rdp().loadBlock(7, 0, 0, 1023, 0x100);
         }},
        {"vertex edit", 1,
         [](DrawScene& scene, const Args& a) { scene.rsp().modifyVertex(a[0] % 40, 0x18, a[1]); }},
        {"depth test", 1,
         [](DrawScene& scene, const Args& a) {
             // Starts and ends aren't paired, so a test can be started twice or ended without
             // having begun.
             if (a[0] % 2 == 0) {
                 scene.rsp().vertexTestZ(a[1] % 40);
             } else {
                 scene.rsp().endVertexTestZ();
             }
         }},
        {"no-N", 1, [](DrawScene& scene, const Args& a) { scene.rsp().setNoN(a[0] % 2 == 0); }},
        {"full sync", 1, [](DrawScene& scene, const Args&) { scene.state().fullSync(); }},
        // A workload begun behind the state's back: nothing else announces it.
        {"new workload", 1, beginWorkload},
        {"task reset", 1,
         [](DrawScene& scene, const Args& a) {
             scene.rsp().reset();
             scene.rsp().setViewport(viewport_record);
             scene.rsp().matrix(matrices, 0x2);
             // In half of the cases the projection isn't set again, so the triangles that follow
             // run on whatever the reset left.
             if (a[0] % 2 == 0) {
                 scene.rsp().matrix(matrices + 64, 0x4 | 0x2);
             }
         }},
    };
    // The picks are spread over this sum, 91, of which triangles have 60: about 13000 of the 20000
    // steps.
    uint32_t totalWeight = 0;
    for (const Operation& operation : operations) {
        totalWeight += operation.weight;
    }
    for (uint32_t area = 0; area < 8; area++) {
        std::vector<Vertex> vertices;
        for (uint32_t v = 0; v < 32; v++) {
            vertices.push_back({static_cast<int16_t>(pick(300)), static_cast<int16_t>(pick(300)),
                                static_cast<int16_t>(pick(200)), static_cast<int16_t>(pick(1024)),
                                static_cast<int16_t>(pick(1024))});
            // Moves x and y into -150 to 150, around the origin, so that both windings and both
            // sides of the screen occur.
            vertices.back().x = static_cast<int16_t>(vertices.back().x - 150);
            vertices.back().y = static_cast<int16_t>(vertices.back().y - 150);
        }
        for (DrawScene* scene : scenes) {
            scene->harness().writeBytes(vertex_records + 0x400 * area, vertexBytes(vertices));
        }
    }
    // Every workload ends equal: compared before a new one begins and at the end.
    uint32_t drawCallsCompared = 0;
    // An ASSERT in here leaves only this lambda, so after a difference the run goes on. The count
    // and size assertions come before the loops that index both workloads by one number.
    const auto compare = [&drawCallsCompared](const Workload& a, const Workload& b) {
        drawCallsCompared += a.drawCallCount;
        // The description covers the workload as text and makes a failure readable. The checks
        // below add fields compared directly.
        EXPECT_EQ(describeWorkload(a), describeWorkload(b));
        ASSERT_EQ(a.fbPairCount, b.fbPairCount);
        for (uint32_t p = 0; p < a.fbPairCount; p++) {
            const FramebufferPair &x = a.fbPairs[p], &y = b.fbPairs[p];
            ASSERT_EQ(x.projectionCount, y.projectionCount) << p;
            EXPECT_EQ(std::tie(x.depthRead, x.depthWrite, x.fillRectanglesOnly, x.flushReason),
                      std::tie(y.depthRead, y.depthWrite, y.fillRectanglesOnly, y.flushReason))
                << p;
            for (uint32_t j = 0; j < x.projectionCount; j++) {
                const Projection &px = x.projections[j], &py = y.projections[j];
                ASSERT_EQ(px.drawCallCount, py.drawCallCount) << p << " " << j;
                EXPECT_EQ(px.scissorRect, py.scissorRect) << p << " " << j;
                for (uint32_t k = 0; k < px.drawCallCount; k++) {
                    // Byte by byte, so a field added to the draw call later is covered without a
                    // change here.
                    EXPECT_TRUE(sameBytes(&px.drawCalls[k], &py.drawCalls[k], 1))
                        << p << " " << j << " " << k;
                }
            }
        }
        const DrawData &x = a.drawData, &y = b.drawData;
        EXPECT_EQ(x.faceIndices, y.faceIndices);
        EXPECT_EQ(x.rectPositions, y.rectPositions);
        EXPECT_EQ(x.viewProjTransformGroups, y.viewProjTransformGroups);
        EXPECT_EQ(x.rspViewports.size(), y.rspViewports.size());
        EXPECT_EQ(x.worldTransforms.size(), y.worldTransforms.size());
        ASSERT_EQ(x.drawCallTiles.size(), y.drawCallTiles.size());
        EXPECT_TRUE(sameBytes(x.drawCallTiles.data(), y.drawCallTiles.data(), x.drawCallTiles.size()));
        ASSERT_EQ(x.rdpTiles.size(), y.rdpTiles.size());
        EXPECT_TRUE(sameBytes(x.rdpTiles.data(), y.rdpTiles.data(), x.rdpTiles.size()));
        EXPECT_EQ(a.loadOperations.size(), b.loadOperations.size());
        EXPECT_EQ(a.testZIndexCount, b.testZIndexCount);
    };
    std::map<std::string, uint32_t> applied;
    for (int step = 0; step < 20000; step++) {
        uint32_t choice = pick(totalWeight - 1);
        const Operation* operation = operations;
        // Walks the weights until the number falls into one: 63 passes the 60 of "triangle",
        // leaves 3, and 3 < 6 picks "vertices".
        while (choice >= operation->weight) {
            choice -= operation->weight;
            operation++;
        }
        // Drawn once, whether the operation uses them or not, so both scenes get the same values
        // and the sequence doesn't depend on the operation.
        const Args args = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                           static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
        // After the operation both workloads would be empty, so this is the last moment to compare
        // them.
        if (operation->apply == beginWorkload) {
            // What a workload's triangles gather is merged into it before anything reads it.
            for (DrawScene* scene : scenes) {
                scene->rsp().boundPendingTriangles();
            }
            compare(skipping.workload, checking.workload);
        }
        for (DrawScene* scene : scenes) {
            operation->apply(*scene, args);
        }
        applied[operation->name]++;
        ASSERT_EQ(skipping.data().faceIndices.size(), checking.data().faceIndices.size())
            << "step " << step << ": " << operation->name;
        // The open draw call is compared after every step, which names the operation that caused a
        // difference long before the workload is complete.
        ASSERT_TRUE(sameBytes(&skipping.state().drawCall, &checking.state().drawCall, 1))
            << "step " << step << ": " << operation->name;
    }
    // The last draw call is still open and would otherwise be missing from the final comparison.
    for (DrawScene* scene : scenes) {
        scene->state().flushDrawCall();
    }
    compare(skipping.workload, checking.workload);
    // Both limits show that the run had substance: enough triangles that could skip their checks,
    // and enough draw calls to compare.
    EXPECT_GT(applied["triangle"], 10000u);
    EXPECT_GT(drawCallsCompared, 1000u);
}

// Choosing to check every triangle holds from the next triangle on, even while the state the
// last checks left is current: a change made behind the state's back is then found.
TEST(Triangles, CheckingEveryTriangleHoldsFromTheNextOne) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    ASSERT_EQ(scene.workload.fbPairCount, 1u);
    scene.state().setTriangleChecks(State::TriangleChecks::Always);
    // The flag is set directly, past the functions that would announce a change, so only a
    // triangle that runs its checks can notice it.
    scene.rdp().colorImageChanged = true;
    scene.rsp().drawIndexedTri(0, 1, 2);
    // The second pair is the proof that the checks ran for the very next triangle.
    EXPECT_EQ(scene.workload.fbPairCount, 2u);
}

// What a slot kept of its vertex goes with the rows it names: in a new frame its old row number
// names another vertex, and after a task reset every slot names row 0, which an edit through any
// slot changes.
TEST(Triangles, SlotsNameTheRowsOfTheCurrentFrameAndTask) {
    DrawScene frame;
    // These vertices cover the lower left of the screen and take rows 0 to 2, which the new frame
    // will give to others.
    frame.vertices({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}).run();
    frame.workload.begin(1);
    frame.rdp().colorImageChanged = true;
    frame.harness().writeBytes(vertex_records + 0x800, vertexBytes({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // Loaded into slots 10 to 12, so slots 0 to 2 keep what they held from the old frame while
    // their row numbers become valid again.
    frame.rsp().setVertex(vertex_records + 0x800, 3, 10);
    frame.rsp().drawIndexedTri(0, 1, 2); // rows 0-2 of the new frame: slots 10-12
    frame.harness().state.flushDrawCall();
    EXPECT_EQ(frame.data().faceIndices, (std::vector<uint32_t>{0, 1, 2}));
    // The new rows lie at (160, 120), (320, 120) and (160, 0), which gives this rectangle.
    // Positions kept from the old frame would reach down to the left edge at 0.
    EXPECT_EQ(frame.pair().drawColorRect, (FixedPointRect{640, 0, 1280, 480}));

    DrawScene task;
    task("G_RDPSETOTHERMODE", {{"high", 1u << 20}, {"low", 0}})(
        "G_SETCOMBINE", {{"mux0", 2u << 20}, {"mux1", 0}})("G_SETTILE",
                                                           {{"siz", 2}, {"line", 8}, {"tile", 0}})
        .vertices({{0, 0, 0, 320, 320}, {1, 0, 0}, {0, 1, 0}}, 5)
        .run();
    // The rows stay in the workload, but the slots lose their own. Slot 5 named row 0 already, and
    // now slot 7 does so too.
    task.rsp().reset();
    task.rsp().modifyVertex(7, 0x14, 64 << 16 | 32); // row 0 through slot 7: texels (2, 1)
    // All three corners are one vertex, so the tile's bounds shrink to the single texel that was
    // edited and show exactly which values were read.
    task.rsp().drawIndexedTri(5, 5, 5);
    task.harness().state.flushDrawCall();
    const DrawCallTile& tile = task.data().drawCallTiles[task.drawCalls().back().tileIndex];
    EXPECT_EQ(std::tie(tile.minS, tile.minT, tile.maxS, tile.maxT), std::make_tuple(2, 1, 2, 1));
}

// A load marks exactly its slots unused (what a later edit changes in place), across the words of
// the used-slot bits: within one, a whole one, over two and three, and nearly the whole table.
TEST(VertexEdits, ALoadMarksExactlyItsSlotsUnused) {
    const std::pair<uint32_t, uint32_t> loads[] = {{5, 3}, {64, 64}, {60, 8}, {60, 70}, {1, 255}, {255, 1}};
    for (const auto& [first, count] : loads) {
        DrawScene scene;
        // Runs the scene's setup first, so that the load below meets a complete state.
        scene.run();
        scene.harness().writeBytes(vertex_records, vertexBytes(std::vector<Vertex>(count, Vertex{1, 2, 3})));
        RSP& rsp = scene.rsp();
        // Every slot starts as used. A bit that is wrongly cleared or wrongly left alone then
        // shows up.
        std::fill(std::begin(rsp.usedVertexSlots), std::end(rsp.usedVertexSlots), ~uint64_t{0});
        rsp.setVertex(vertex_records, static_cast<uint8_t>(count), first);
        for (uint32_t slot = 0; slot < 256; slot++) {
            // The shift binds tighter than the mask, so this picks the slot's own bit out of its
            // word.
            const bool used = (rsp.usedVertexSlots[slot / 64] >> (slot % 64) & 1) != 0;
            ASSERT_EQ(used, slot < first || slot >= first + count) << first << " + " << count << ": " << slot;
        }
    }
}

TEST(VertexEdits, UsedSlotsAreCopiedUnusedChangedInPlace) {
    DrawScene scene;
    scene.mode(fog)
        .vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}})
        .triangle(0, 1, 2)
        .screen(0, 8, 12) // used: copied
        .screen(3, 4, 4)  // unused: in place
        ("G_MODIFYVTX", {{"offset", 0x10}, {"slot", 3}, {"value", 0x11223344}})(
            "G_MODIFYVTX", {{"offset", 0x14}, {"slot", 3}, {"value", 64 << 16 | 32}})(
            "G_MODIFYVTX", {{"offset", 0x1C}, {"slot", 3}, {"value", 0x8000}})
        .run();
    const DrawData& data = scene.data();
    // Four loaded rows and one copy. Had the edit of slot 0 changed its row in place, the triangle
    // drawn before it would have moved.
    ASSERT_EQ(data.vertexWorldIndices.size(), 5u);
    EXPECT_EQ(scene.rsp().vertexIndices[0], 4u);
    // The edit holds quarter pixels: 8 / 4 = 2 and 12 / 4 = 3.
    EXPECT_EQ(data.screenPositions[4 * 4], 2.0f);
    EXPECT_EQ(data.screenPositions[4 * 4 + 1], 3.0f);
    EXPECT_EQ(data.screenPositions[0], 160.0f); // the row the triangle used
    EXPECT_EQ(data.screenPositions[4 * 3], 1.0f);
    // The depth edit counts in units of 1/65536: 0x8000 is 0.5.
    EXPECT_EQ(data.screenPositions[4 * 3 + 2], 0.5f);
    EXPECT_EQ(std::vector<uint8_t>(data.normalColors.begin() + 12, data.normalColors.begin() + 16),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // After its edits row 3 refers to no fog record, while the unedited row 1 keeps the first.
    EXPECT_EQ(data.vertexFogIndices[3], 0u);
    EXPECT_EQ(data.vertexFogIndices[1], 1u);
    // 64 / 32 = 2 and 32 / 32 = 1. Edited coordinates only lose their five fraction bits and
    // aren't multiplied by a texture scale.
    EXPECT_EQ(data.texcoords[6], 2.0f);
    EXPECT_EQ(data.texcoords[7], 1.0f);
    // Pairs of a target and a value. The target is row x 2, plus one for a depth: 8 is the
    // position of row 4, 6 that of row 3, and 7 the depth of row 3. The colour and coordinate
    // edits go straight to their columns and leave no entry.
    EXPECT_EQ(data.vertexModifications, (std::vector<uint32_t>{8, 0x0008000C, 6, 0x00040004, 7, 0x8000}));
}

TEST(DepthBranches, BranchAtOneDepthUnit) {
    struct Case {
        uint32_t depthValue; // screen z x 2^16 set by vertex edit
        bool branches;
    };
    // value 0x10000 is 1.0: branch when z x 1024 < 1.0.
    const Case cases[] = {{0, true}, {63, true}, {64, false}, {0x10000, false}};
    for (const Case& c : cases) {
        DrawScene scene;
        scene.harness().writeWords(branch_list, DisplayListAssembler(GBIFamily::F3DEX2)
                                                    .command("G_SETFILLCOLOR", {{"color", 2}})
                                                    .command("G_ENDDL")
                                                    .words());
        scene.vertices({{0, 0, 0}})("G_MODIFYVTX", {{"offset", 0x1C}, {"slot", 0}, {"value", c.depthValue}});
        // The target address has to be in place before the branch reads it. The colour then tells
        // which way the list went: 2 from the target, 1 from the command after the branch.
        scene("G_RDPHALF_1", {{"word", branch_list}})("G_BRANCH_Z", {{"slot", 0}, {"depth", 0x10000}})(
            "G_SETFILLCOLOR", {{"color", 1}});
        scene.run();
        EXPECT_EQ(scene.harness().state.rdp->fillColor(), c.branches ? 2u : 1u) << c.depthValue;
        if (c.depthValue == 0x10000) {
            // Forced, by the command or by the enhancement option, the branch is taken whatever
            // the depth.
            scene.rsp().forceBranch(true);
            const uint8_t* command = nullptr;
            scene.rsp().branchZ(branch_list, 0, 0x10000, command);
            // The pointer is left one 8-byte command before the target, because the walk steps
            // forward by one command after each handler.
            EXPECT_EQ(command, scene.harness().state.fromRDRAM(branch_list) - 8);
            scene.rsp().forceBranch(false);
            // The replacement is local to this block, so the old pointer is kept and put back
            // before the block ends.
            const EnhancementConfiguration* defaults = scene.state().enhancementConfig;
            EnhancementConfiguration forced;
            forced.f3dexForceBranch = true;
            scene.state().enhancementConfig = &forced;
            // Cleared again, or the result of the first forced branch would pass for that of the
            // second.
            command = nullptr;
            scene.rsp().branchZ(branch_list, 0, 0x10000, command);
            EXPECT_EQ(command, scene.harness().state.fromRDRAM(branch_list) - 8);
            scene.state().enhancementConfig = defaults;
        }
    }
}

// The w branch compares the command's value with the transformed w, 1.0 under identity matrices.
TEST(DepthBranches, BranchOnW) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}}).run();
    ASSERT_EQ(scene.data().transformedPositions[3], 1.0f);
    // The branch needs w < value strictly, so 1 against 1.0 stays. 0xFFFFFFFF counts as a large
    // positive number and not as -1.
    const std::pair<uint32_t, bool> cases[] = {{0, false}, {1, false}, {2, true}, {0xFFFFFFFF, true}};
    for (const auto& [value, branches] : cases) {
        const uint8_t* command = nullptr;
        scene.rsp().branchW(branch_list, 0, value, command);
        EXPECT_EQ(command, branches ? scene.state().fromRDRAM(branch_list) - 8 : nullptr) << value;
    }
    const uint8_t* command = nullptr;
    // 256 is the first number past the table, used with a value that did branch for slot 0.
    scene.rsp().branchW(branch_list, 256, 2, command);
    EXPECT_EQ(command, nullptr) << "a slot past the table";
}

TEST(DrawCallAssembly, TileReplacementBracketsRecordTheirDrawCalls) {
    DrawScene scene;
    // This triangle is drawn before the bracket begins, so its draw call has index 0 and the
    // bracket must start at 1.
    scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    State& state = scene.state();
    state.beginTileReplacement(0x1234);
    // Two draw calls inside the bracket, and one outside it after the end.
    for (int i = 0; i < 2; i++) {
        // A changed attribute ends the current draw call, so each turn of the loop makes a call of
        // its own.
        state.setDirty(DrawAttribute::EnvColor);
        scene.rsp().drawIndexedTri(0, 1, 2);
    }
    state.beginTileReplacement(0x1234); // the open hash: no new bracket
    state.endTileReplacement();
    state.setDirty(DrawAttribute::EnvColor);
    scene.rsp().drawIndexedTri(0, 1, 2);
    state.flushDrawCall();
    // A bracket around no primitive records nothing; neither does an end without a begin.
    state.beginTileReplacement(0x99);
    state.endTileReplacement();
    state.endTileReplacement();
    ASSERT_EQ(scene.workload.tileReplacements.size(), 1u);
    const TileReplacement& recorded = scene.workload.tileReplacements[0];
    EXPECT_EQ(recorded.replacementHash, 0x1234u);
    EXPECT_EQ(recorded.pairIndex, scene.workload.currentFramebufferPairIndex());
    EXPECT_EQ(recorded.projectionIndex, scene.pair().projectionCount - 1);
    // The record stores where its first call stands in the projection and how many follow, which
    // leaves out the calls before and after.
    EXPECT_EQ(recorded.drawCallIndex, 1u);
    EXPECT_EQ(recorded.drawCallCount, 2u);
    // One call before the bracket, two inside it and one after it.
    EXPECT_EQ(scene.workload.drawCallCount, 4u);
    // A hash of 0 stands for no open bracket.
    EXPECT_EQ(state.tileReplacement.replacementHash, 0u);
}

TEST(VertexPipeline, ForcedMatrixAndAnEmptyLoad) {
    // A forced combined matrix diag(4, 4, 4, 1) over the projection diag(2, 2, 2, 1): the world
    // matrix derived back from it is diag(2, 2, 2, 1).
    const double doubled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const double quadrupled[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    DrawScene scene;
    scene.harness().writeFixedMatrix(records + 0x100, doubled);
    scene.harness().writeFixedMatrix(records + 0x140, quadrupled);
    // The projection has to be loaded before the forced matrix, because a world matrix can only be
    // found by taking the projection out of the combined one: 4 / 2 = 2.
    scene("G_MTX", {{"size", 7}, {"params", 0x4 | 0x2}, {"address", records + 0x100}})(
        "G_MOVEMEM", {{"size", 7}, {"index", 14}, {"address", records + 0x140}})
        .vertices({{1, 2, 3}})
        .run();
    const Matrix& world = scene.data().worldTransforms.back();
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            // Only the diagonal is set, with 2 in the first three places and 1 in the last.
            EXPECT_FLOAT_EQ(world[i][j], i != j ? 0.0f : i == 3 ? 1.0f : 2.0f) << i << j;
        }
    }

    // A load of no vertex appends no row but records the tables that are due.
    DrawScene empty;
    // The count is 0 and the end slot too, so the range is valid and empty, which is not the same
    // as a load that gets refused.
    empty.mode(fog)("G_VTX", {{"count", 0}, {"end", 0}, {"address", vertex_records}}).run();
    const DrawData& data = empty.data();
    EXPECT_TRUE(data.vertexWorldIndices.empty());
    EXPECT_EQ(data.worldTransforms.size(), 2u); // the default one and the scene's
    EXPECT_EQ(data.viewTransforms.size(), 2u);
    EXPECT_EQ(data.rspFogs.size(), 1u);
    // The projection is opened by the load itself, even though no vertex or triangle will use it
    // yet.
    EXPECT_EQ(empty.pair().projectionCount, 1u);
}

TEST(Triangles, ACrossedScissorTouchesNoRectangleOfThePair) {
    DrawScene scene;
    // The left edge, 400, lies beyond the right edge, 100, so no pixel can pass.
    scene("G_SETSCISSOR", {{"ulx", 400}, {"uly", 0}, {"lrx", 100}, {"lry", 960}})
        .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}})
        .triangle(0, 1, 2)
        .run();
    ASSERT_EQ(scene.drawCalls().size(), 1u);
    // The draw call is recorded all the same, but an inverted rectangle must not be merged into
    // the pair, where it would spoil the bounds of later calls.
    EXPECT_TRUE(scene.pair().scissorRect.isNull());
    EXPECT_TRUE(scene.pair().drawColorRect.isNull());
    EXPECT_TRUE(scene.pair().drawDepthRect.isNull());
}

TEST(DrawCallAssembly, PairsCloseOnceAndTheCallStackEnds) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    State& state = scene.state();
    state.submitFramebufferPair(FlushReason::FullSync);
    // The pair is closed already, so the second reason is ignored: the first stays on record and
    // the pair is counted once.
    state.submitFramebufferPair(FlushReason::ColorImageChanged);
    EXPECT_EQ(scene.pair().flushReason, FlushReason::FullSync);
    EXPECT_EQ(scene.workload.closedPairCount, 1u);

    const uint8_t* first = state.fromRDRAM(0x1000);
    // The addresses are only stored and compared here, and nothing is read through them.
    EXPECT_TRUE(state.pushDisplayList(first));
    EXPECT_TRUE(state.pushDisplayList(first + 8));
    EXPECT_EQ(state.popDisplayList(), first + 8);
    EXPECT_EQ(state.popDisplayList(), first);
    // An empty stack answers with null, which lets the walk see that the outermost list has ended.
    EXPECT_EQ(state.popDisplayList(), nullptr);
    // The offset is added to the base as it is, without being masked. Only the address is formed,
    // it isn't read.
    EXPECT_EQ(state.fromRDRAM(0x7FFFFFFF), state.rdram + 0x7FFFFFFF);
}

// Closing a draw call appends to its projection's list; the list grows by doubling, so its storage
// moves a logarithmic number of times, not at every draw call.
TEST(DrawCallAssembly, DrawCallListsGrowByDoubling) {
    FramebufferPair pair;
    const DrawCall call = makeDrawCall();
    // A pair without a projection gets one with its first draw call, which is why projections[0]
    // can be used below.
    pair.addDrawCall(call);
    size_t moves = 0;
    const DrawCall* storage = pair.projections[0].drawCalls.data();
    for (int i = 1; i < 4096; i++) {
        pair.addDrawCall(call);
        // Appending within the capacity leaves the storage where it is, so a new address means
        // that the list was moved.
        if (pair.projections[0].drawCalls.data() != storage) {
            storage = pair.projections[0].drawCalls.data();
            moves++;
        }
    }
    EXPECT_EQ(pair.projections[0].drawCallCount, 4096u);
    // Doubling from 1 reaches 4096 after 12 moves, as 2^12 = 4096, which leaves one to spare.
    // Growing by one each time would take thousands.
    EXPECT_LE(moves, 13u);
}

} // namespace
} // namespace Lumarc
