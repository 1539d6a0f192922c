// Raster pipeline state from shader descriptions, the generated shader texts, and the ubershader's
// split of its pipelines over threads.
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

// The combiner words stay zero, so the cases below differ in their modes and flags alone.
ShaderDescription withModes(uint32_t otherModeL, uint32_t otherModeH, uint32_t flags = 0) {
    return {0, 0, otherModeL, otherModeH, flags};
}

// Values of the two-bit cycle type at bits 20-21 of other-mode high. They exclude each other, so a
// case passes exactly one.
constexpr uint32_t CycleOne = 0u << 20, CycleTwo = 1u << 20, CycleCopy = 2u << 20, CycleFill = 3u << 20;
// Bits of other-mode low. ZModeDecal sets both bits of a two-bit field, 10 and 11, while the
// others are single bits.
constexpr uint32_t ZCompare = 1u << 4, ZUpdate = 1u << 5, CoverageWrap = 1u << 8, ZModeDecal = 3u << 10;
constexpr uint32_t ForceBlend = 1u << 14;

// Blender fields of other-mode low: cycle 0 at P 30, A 26, M 22, B 18; cycle 1 at P 28, A 24, M 20, B 16.
constexpr uint32_t cycle0(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    // Each select must be 0 to 3, as nothing masks it and a larger one would spill into a
    // neighbouring field. Example: cycle0(0, 0, 1, 0) selects memory for M and gives 1 << 22,
    // 0x00400000.
    return p << 30 | a << 26 | m << 22 | b << 18;
}
// These fields lie between those of cycle 0, so the two results can be joined with OR. Here M = 1
// gives 1 << 20, 0x00100000.
constexpr uint32_t cycle1(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return p << 28 | a << 24 | m << 20 | b << 16;
}

// Each case states the whole set of switches: one that is not named keeps its default and must
// match too, so a switch turned on by mistake fails the case.
TEST(RasterPipelines, SwitchesFromTheDescription) {
    struct Case {
        const char* name;
        ShaderDescription description;
        RasterPipelineSwitches expected;
    };
    // Select 1 means memory for P and M. In one cycle without force blend P is shown alone, so
    // memory in M does not count, and B = 3 multiplies M by zero, which removes the memory term.
    // The first of two cycles blends even without force blend, so there memory in M does count.
    const Case cases[] = {
        {"one cycle, pixel over memory",
         withModes(ForceBlend | cycle0(0, 0, 1, 0), CycleOne),
         {.blendWithMemory = true}},
        {"one cycle, memory term with zero B", withModes(ForceBlend | cycle0(0, 0, 1, 3), CycleOne), {}},
        {"one cycle without force blend: only P counts", withModes(cycle0(0, 0, 1, 0), CycleOne), {}},
        {"one cycle without force blend, P memory",
         withModes(cycle0(1, 0, 0, 0), CycleOne),
         {.blendWithMemory = true}},
        {"two cycles, fog then memory",
         withModes(ForceBlend | cycle0(3, 2, 0, 0) | cycle1(0, 0, 1, 0), CycleTwo),
         {.blendWithMemory = true}},
        {"two cycles, memory in cycle 0 only",
         withModes(cycle0(0, 0, 1, 0), CycleTwo),
         {.blendWithMemory = true}},
        {"depth test, write, coverage",
         withModes(ZCompare | ZUpdate | CoverageWrap, CycleOne),
         {.depthTest = true, .depthWrite = true, .coverageWrap = true}},
        {"decal depth does not test", withModes(ZCompare | ZModeDecal, CycleOne), {}},
        {"copy: no blend, cull or depth, coverage still",
         withModes(ForceBlend | cycle0(0, 0, 1, 0) | ZCompare | ZUpdate | CoverageWrap, CycleCopy,
                   RenderFlag::CullFront),
         {.coverageWrap = true}},
        {"fill: no memory blend, keeps depth and culling",
         withModes(ForceBlend | cycle0(0, 0, 1, 0) | ZCompare | ZUpdate, CycleFill, RenderFlag::CullFront),
         {.cullFront = true, .depthTest = true, .depthWrite = true}},
        {"flags",
         withModes(0, CycleOne, RenderFlag::NoDepthClip | RenderFlag::HighPrecisionColor),
         {.noDepthClip = true, .highPrecisionColor = true}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(pipelineSwitches(testCase.description), testCase.expected) << testCase.name;
    }
}

// Full comparison, so a change of even one space in the generator fails here. The description's
// words appear in decimal: 0x00182C00 becomes 1584128U and the flags 0x488E000E become 1217265678
// with no suffix.
TEST(RasterPipelines, GeneratedTextsAreByteForByte) {
    const ShaderDescription description{0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu};
    std::string parameters;
    description.renderParamsText(parameters);
    EXPECT_EQ(parameters, "RenderParams rp;rp.omL = 3356565624U;rp.omH = 1584128U;rp.ccL = 4230425604U;"
                          "rp.ccH = 520918015U;rp.flags = 1217265678;");
    const auto [vertex, pixel] = RasterShader::generateShaderText(description);
    const std::string preamble =
        "uint select_uint(bool cond, uint val1, uint val2) {\n    return select(cond, val1, "
        "val2);\n}\nint select_int(bool cond, int val1, int val2) {\n    return select(cond, "
        "val1, val2);\n}\n typedef uint RenderFlags;\n    struct RenderParams {\n        uint "
        "ccL;\n        uint ccH;\n        uint omL;\n        uint omH;\n        RenderFlags "
        "flags;\n    };\n\n";
    // The parameters already end in a semicolon and the next piece starts with one, so the
    // expected text holds two in a row.
    const std::string function = "RenderParams getRenderParams() {" + parameters + "; return rp; }";
    // Without flat shading the vertex program has no COLOR1 output: RasterVS still needs somewhere
    // to write the flat colour, so it goes to a local that is dropped.
    EXPECT_EQ(
        vertex,
        preamble + function +
            "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, "
            "out float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,  "
            " in float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : "
            "SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 "
            "oFlatColor;   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, "
            "oSmoothColor, oFlatColor);}");
    EXPECT_EQ(
        pixel,
        preamble + function +
            "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
            "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
            "vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : "
            "SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = "
            "vertexSmoothColor;   float4 resultColor;   float4 resultAlpha;   if "
            "(!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, "
            "false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = "
            "resultAlpha;}");

    // Flat shading: a COLOR1 varying in both texts; large flags without a suffix; the same text twice.
    const ShaderDescription flat{1, 2, 3, 4, 0x80000000u};
    const auto [flatVertex, flatPixel] = RasterShader::generateShaderText(flat);
    EXPECT_NE(flatVertex.find(", out float4 oFlatColor : COLOR1) {"), std::string::npos);
    EXPECT_NE(flatPixel.find(", nointerpolation in float4 vertexFlatColor : COLOR1"), std::string::npos);
    // The copy from the smooth colour must be absent here, since the COLOR1 input already declares
    // vertexFlatColor and a second declaration would clash with it.
    EXPECT_EQ(flatPixel.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
    EXPECT_NE(flatPixel.find("rp.flags = 2147483648;"), std::string::npos);
    EXPECT_EQ(RasterShader::generateShaderText(flat), std::make_pair(flatVertex, flatPixel));
}

// No bit of the key may be ignored by the hash: flipping any one of the 160 must change it. The
// flipped hashes are compared with the original's, not with each other.
TEST(RasterPipelines, DescriptionKeys) {
    const ShaderDescription description{1, 2, 3, 4, 5};
    EXPECT_EQ(description.hash(), ShaderDescription(description).hash());
    uint32_t words[5];
    // Copying in and out as raw words relies on the description being five 32-bit words without
    // padding.
    memcpy(words, &description, sizeof(words));
    for (uint32_t bit = 0; bit < 160; ++bit) {
        uint32_t flipped[5];
        memcpy(flipped, words, sizeof(flipped));
        // Bit 37, for instance, is bit 5 of word 1.
        flipped[bit / 32] ^= 1u << (bit % 32);
        ShaderDescription other;
        memcpy(&other, flipped, sizeof(other));
        EXPECT_NE(other.hash(), description.hash()) << "bit " << bit;
    }
}

// The three arguments weigh 1, 2 and 4 in the index, the order in which the GPU test takes an
// index apart for getPipeline.
TEST(RasterPipelines, PipelineIndicesAndThreadSplit) {
    EXPECT_EQ(RasterShaderUber::pipelineIndex(false, false, false), 0u);
    EXPECT_EQ(RasterShaderUber::pipelineIndex(true, true, true), 7u);
    EXPECT_EQ(RasterShaderUber::pipelineIndex(true, false, false), 1u);
    EXPECT_EQ(RasterShaderUber::pipelineIndex(false, true, false), 2u);
    EXPECT_EQ(RasterShaderUber::pipelineIndex(false, false, true), 4u);
    // A pipeline goes to thread index modulo the thread count: with three threads pipeline 5 falls
    // to thread 2 and pipeline 7 to thread 1. With twenty threads the eight pipelines take the
    // first eight, and the rest get none.
    const struct {
        uint32_t threads;
        std::array<uint32_t, 8> threadOf;
    } splits[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0, 1, 2, 0, 1, 2, 0, 1}},
        {20, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& split : splits) {
        for (uint32_t index = 0; index < 8; ++index) {
            EXPECT_EQ(RasterShaderUber::pipelineThreadOf(index, split.threads), split.threadOf[index])
                << split.threads << " threads, pipeline " << index;
        }
    }
}

} // namespace
} // namespace Lumarc
