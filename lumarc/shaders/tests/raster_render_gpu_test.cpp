// Renders descriptions through the three ways a raster pipeline is made (the ubershader, the
// specialised programs, and the unspecialised modules given the same values as specialization
// constants) on lavapipe under validation. Every draw covers one pixel of an input grid; the three
// images must be equal bit for bit and match a CPU reference of the combiner and the blender, whose
// texel 0 comes from CPU references of the RDP's tile addressing, of TMEM's texel formats and of the
// hardware samplers. Apart from them, the raster program's replacement sampling on a texture at a
// binding of its own, against a CPU reference of the samplers and their mipmaps.
#include "lumarc/draw_call.hpp"
#include "lumarc/frame_records.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "raster_reference.hpp"
#include "shader_gpu_test.hpp"
#include "texture_decode_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <lumarc_shader_test_spirv/covering_triangle_vert.hpp>
#include <lumarc_shader_test_spirv/replacement_sampler_frag.hpp>
#include <optional>
#include <random>

namespace Lumarc {
namespace {

constexpr uint32_t GridSize = 64; // pixels per description and path: one draw each
constexpr uint32_t PathCount = 3; // ubershader, specialised, unspecialised with specialization constants

// One-cycle combiner words: the command byte, then the cycle's a, c, Aa, Ac in the first word and b, d,
// Ab, Ad in the second; cycle 1 repeats cycle 0 (the RDP reads cycle 1 only in two-cycle mode).
ShaderDescription oneCycle(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t alphaA, uint32_t alphaB,
                           uint32_t alphaC, uint32_t alphaD, uint32_t otherModeL, uint32_t flags) {
    const uint32_t low = 0xFC000000u | a << 20 | c << 15 | alphaA << 12 | alphaC << 9 | a << 5 | c;
    const uint32_t high = b << 28 | b << 24 | alphaA << 21 | alphaC << 18 | d << 15 | alphaB << 12 |
                          alphaD << 9 | d << 6 | alphaB << 3 | alphaD;
    return {low, high, otherModeL, 0x00000000u, flags};
}

// The blender word of one cycle (bits 30-31 P, 26-27 A, 22-23 M, 18-19 B; cycle 1 two bits lower).
uint32_t blender(uint32_t cycle, uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    const uint32_t shift = cycle == 0 ? 0 : 2;
    return (p << 30 | a << 26 | m << 22 | b << 18) >> shift;
}

constexpr uint32_t Smooth = RenderFlag::SmoothShading;
// Texel 0 read, S mirrored and clamped (flags bits 9-10) and T clamped (bits 11-12).
constexpr uint32_t TexturedFlags = Smooth | 1u << 17 | 3u << 9 | 2u << 11;
constexpr uint32_t ForceBlend = 1u << 14;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t CopyMode = 2u << 20;
constexpr uint32_t FillMode = 3u << 20;

// Combiner inputs by number (colour a/b/c/d, alpha a/b/d and alpha c).
enum : uint32_t { Combined = 0, Texel0 = 1, Texel1 = 2, Prim = 3, Shade = 4, Env = 5, One = 6, NoiseA = 7 };
enum : uint32_t { KeyCenter = 6, KeyScale = 6, CombinedAlpha = 7, PrimAlpha = 10, ShadeAlpha = 11 };
enum : uint32_t { EnvAlpha = 12, LodFraction = 13, PrimLodFraction = 14 };
enum : uint32_t {
    ColorZero = 15,
    CZero = 31,
    DZero = 7,
    AlphaZero = 7,
    AlphaCPrimLod = 6,
    AlphaCLodFraction = 0
};
// Blender inputs: P and M 0 pixel, 1 memory, 2 blend colour, 3 fog colour; A 0 pixel alpha, 1 fog
// alpha, 2 shade alpha, 3 zero; B 0 one minus A, 1 memory alpha, 2 one, 3 zero.

std::vector<ShaderDescription> corpus() {
    std::vector<ShaderDescription> descriptions = {
        // The set-up's three descriptions.
        {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu},
        {0xFC277E04u, 0x1F0CF7FFu, 0xC8112078u, 0x00182C00u, 0x4896080Eu},
        {0xFC272C60u, 0x3514937Fu, 0x0C1849D8u, 0x00182C00u, 0x488E000Au},
        // Shade alone, smooth and flat.
        oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 0, Smooth),
        oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 0, 0),
        // Primitive times shade, and the lerp from environment to primitive by shade alpha.
        oneCycle(Prim, ColorZero, Shade, DZero, Prim, AlphaZero, Shade, AlphaZero, 0, Smooth),
        oneCycle(Prim, Env, ShadeAlpha, Env, Prim, Env, Shade, Env, 0, Smooth),
        // Key centre and scale, the primitive LOD fraction, and a difference clamped at zero.
        oneCycle(Shade, KeyCenter, KeyScale, Env, One, Shade, AlphaCPrimLod, AlphaZero, 0, Smooth),
        oneCycle(Shade, Prim, PrimLodFraction, DZero, Shade, Prim, AlphaCPrimLod, Env, 0, Smooth),
        // Alpha blending with memory (P pixel, A pixel alpha, M memory, B one minus A).
        oneCycle(Prim, ColorZero, Shade, DZero, Prim, AlphaZero, Shade, AlphaZero,
                 ForceBlend | blender(0, 0, 0, 1, 0) | blender(1, 0, 0, 1, 0), Smooth),
        // Fog blend by shade alpha, then memory by pixel alpha, in two cycles.
        {0, 0, ForceBlend | blender(0, 0, 2, 3, 0) | blender(1, 0, 0, 1, 0), TwoCycle, Smooth},
        // A first cycle of two blends even without force blend: fog by shade alpha, then P alone.
        {0, 0, blender(0, 0, 2, 3, 0) | blender(1, 0, 0, 1, 0), TwoCycle, Smooth},
        // Memory first in the blender: M pixel, B one minus A, with the blend colour's alpha as A.
        oneCycle(Env, ColorZero, Shade, DZero, Env, AlphaZero, Shade, AlphaZero,
                 ForceBlend | blender(0, 1, 0, 0, 0) | blender(1, 1, 0, 0, 0), Smooth),
        // Without force blend the blender shows P: the blend colour, then the fog colour.
        oneCycle(Shade, ColorZero, Env, DZero, Shade, AlphaZero, Env, AlphaZero,
                 blender(0, 2, 0, 1, 0) | blender(1, 2, 0, 1, 0), Smooth),
        // Alpha compare against the blend colour's alpha discards, leaving memory.
        oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 1, Smooth),
        // Copy and fill modes.
        {0, 0, 0, CopyMode, Smooth},
        {0, 0, 0, FillMode, 0},
        // Texel 0 alone from a tile that clamps, wraps with a mask of four and mirrors in S and clamps in T.
        oneCycle(ColorZero, ColorZero, CZero, Texel0, AlphaZero, AlphaZero, AlphaZero, Texel0, 0,
                 TexturedFlags),
        // Coverage wrap adds the alpha to memory's.
        oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 1u << 8, Smooth),
    };
    // The two-cycle entries: cycle 0 primitive times shade; cycle 1 the environment colour by the
    // combined alpha plus the combined colour, and the combined alpha times the environment's.
    for (const size_t index : {size_t(10), size_t(11)}) {
        descriptions[index].combineL =
            0xFC000000u | Prim << 20 | Shade << 15 | Prim << 12 | Shade << 9 | Env << 5 | CombinedAlpha;
        descriptions[index].combineH = ColorZero << 28 | ColorZero << 24 | Combined << 21 | Env << 18 |
                                       DZero << 15 | AlphaZero << 12 | AlphaZero << 9 | Combined << 6 |
                                       AlphaZero << 3 | AlphaZero;
    }
    return descriptions;
}

// The values one pixel's draw reads.
struct PixelInputs {
    RDPParams rdp = {};
    float shade[4] = {};
    float flatShade[4] = {};
    float memory[4] = {};
};

float randomChannel(std::mt19937& random) {
    return float(std::uniform_int_distribution<int>(0, 255)(random)) / 255.0f;
}

PixelInputs makeInputs(std::mt19937& random) {
    PixelInputs inputs;
    const auto fill = [&](float* values, int count) {
        for (int index = 0; index < count; ++index) {
            values[index] = randomChannel(random);
        }
    };
    fill(inputs.rdp.primColor, 4);
    fill(inputs.rdp.envColor, 4);
    fill(inputs.rdp.fogColor, 4);
    fill(inputs.rdp.blendColor, 4);
    fill(inputs.rdp.keyCenter, 3);
    fill(inputs.rdp.keyScale, 3);
    inputs.rdp.primLOD[0] = randomChannel(random);
    inputs.rdp.primDepth[0] = 0.25f;
    fill(inputs.shade, 4);
    fill(inputs.flatShade, 4);
    fill(inputs.memory, 4);
    return inputs;
}

// The textured draws' tile: a 4 x 8 texture of distinct texels; S clamped to the tile's ten texels,
// then wrapped by a mask of four texels and mirrored; T clamped to the tile; shift 1, point sampled.
constexpr uint32_t TextureWidth = 4, TextureHeight = 8;
// Its upper-left corner (10.2) is texel (2, 1).
constexpr RDPTile TestTile = {0, 3, 16, 0, 0, 1u << 2, 0, 1.0f, 1.0f, 8.0f, 4.0f, 44.0f, 32.0f, 3, 2, 0};

struct GpuTile {
    float ulScale[2];
    float tcScale[2];
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    uint32_t textureIndex;
    float textureDimensions[3];
    uint32_t flags;
};
static_assert(sizeof(GpuTile) == 52);
constexpr GpuTile TestGpuTile = {{1, 1}, {1, 1}, {0, 0}, {~0u, ~0u}, 0, {TextureWidth, TextureHeight, 1}, 0};

std::vector<uint32_t> tileTexels() {
    std::vector<uint32_t> texels(TextureWidth * TextureHeight);
    for (uint32_t index = 0; index < texels.size(); ++index) {
        texels[index] = index * 0x07050B03u | 0x80u << 24;
    }
    return texels;
}

// The texture coordinate of a grid column, in texels: S runs from -29.5 over several mask periods,
// T from -3.5 past both ends of the texture.
std::array<float, 2> tileCoordinate(uint32_t x) {
    return {float(x) - 29.5f, float(x % 16) - 3.5f};
}

// The RDP's addressing of a point-sampled texel along one axis, counted from the tile's corner (ul and
// lr in 10.2): a clamped axis (or one without a mask) stops at the tile's ends, a mask of maskSize
// texels wraps, mirroring its odd periods when the axis mirrors. mode: bit 0 mirror, bit 1 clamp.
int rdpTexel(float coordinate, float ul, float lr, uint32_t maskSize, uint32_t mode) {
    int texel = int(std::floor(coordinate - ul / 4.0f));
    if ((mode & 2) != 0 || maskSize == 0) {
        texel = std::clamp(texel, 0, std::max(0, int(std::floor((lr - ul) / 4.0f))));
    }
    if (maskSize > 0) {
        if ((mode & 1) != 0 && (texel & int(maskSize)) != 0) {
            texel = ~texel;
        }
        texel &= int(maskSize) - 1;
    }
    return texel;
}

std::array<float, 4> unpack(uint32_t texel) {
    return {float(texel & 0xFF) / 255.0f, float(texel >> 8 & 0xFF) / 255.0f,
            float(texel >> 16 & 0xFF) / 255.0f, float(texel >> 24) / 255.0f};
}

// The test tile's point-sampled texel: S is clamped to the tile (texels 0-9), then wraps by the mask
// (1 << 2 texels) with its odd periods mirrored; T is clamped to the tile (texels 0-7).
std::array<float, 4> referenceTexel(const std::array<float, 2>& coordinate,
                                    const std::vector<uint32_t>& texels) {
    const int s = rdpTexel(coordinate[0], TestTile.uls, TestTile.lrs, TestTile.masks, TestTile.cms);
    const int t = std::min(rdpTexel(coordinate[1], TestTile.ult, TestTile.lrt, TestTile.maskt, TestTile.cmt),
                           int(TextureHeight) - 1);
    return unpack(texels[t * TextureWidth + s]);
}

struct RasterParams {
    uint32_t renderIndex;
    uint32_t padding[3];
    float screenScale[2];
    float screenOffset[2];
};
static_assert(sizeof(RasterParams) == 32);

// One row of the grid: a description drawn at every column, and what the reference takes for its
// texel 0 there (zero without a function).
struct Row {
    ShaderDescription description;
    uint32_t firstTile = 0; // the draws' tiles in the scene's tile lists
    uint32_t tileCount = 0;
    std::function<std::array<float, 2>(uint32_t x)> coordinate = [](uint32_t x) { return tileCoordinate(x); };
    std::function<std::array<float, 4>(uint32_t x)> texel0;
    std::function<std::array<float, 4>(uint32_t x)> texel1;
    float lodFraction = 0.0f;
    // How far the texture coordinate moves per target pixel: S across, T down.
    std::array<float, 2> coordinateStep = {0.0f, 0.0f};
    float minLevel = 0.0f; // the primitive's minimum level of detail, in texels
    PostBlendNoise postBlendNoise = PostBlendNoise::None; // each draw drawn again with the noise pipelines
    int tolerance = 1;                                    // per 8-bit channel
};

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> texels; // R | G << 8 | B << 16 | A << 24, row-major
};

// The rows and what their draws read: slot i of the texture set holds textures[i] and slot i of the
// TMEM set tmemImages[i] (4096 bytes); every other slot repeats the first.
struct Scene {
    std::vector<Row> rows;
    std::vector<RDPTile> tiles;
    std::vector<GpuTile> gpuTiles;
    std::vector<Image> textures;
    std::vector<std::vector<uint8_t>> tmemImages;
    float resolutionScale = 1.0f; // target pixels per framebuffer pixel
    uint32_t frameCount = 0;
    float ditherNoiseStrength = 1.0f;
};

class RasterRenderGpuTest : public ShaderGpuTest {
protected:
    template <class Record>
    std::unique_ptr<quarn::RenderBuffer>
    recordsBuffer(const std::vector<Record>& records,
                  quarn::RenderBufferFlags flags = quarn::RenderBufferFlag::STORAGE) {
        return uploadBuffer(records.data(), records.size() * sizeof(Record), flags);
    }

    void renderAndCompare(const Scene& scene);
};

void RasterRenderGpuTest::renderAndCompare(const Scene& scene) {
    ASSERT_FALSE(scene.textures.empty());
    ASSERT_FALSE(scene.tmemImages.empty());
    const quarn::RenderMultisampling multisampling;
    RasterShaderUber ubershader(device.get(), quarn::RenderShaderFormat::SPIRV, multisampling, library.get(),
                                4);
    ASSERT_TRUE(ubershader.complete());
    const quarn::RenderPipelineLayout* layout = ubershader.pipelineLayout.get();

    RasterModules modules;
    for (uint32_t module = 0; module < uint32_t(RasterModule::Count); ++module) {
        const auto [words, size] = rasterModuleWords(RasterModule(module));
        ASSERT_TRUE(modules[module].parse(words, size));
    }

    // Each path draws into a target of its own, one row a description and one pixel a draw, so that
    // the three see the same pixel positions.
    const std::vector<Row>& rows = scene.rows;
    const uint32_t width = GridSize;
    const uint32_t height = uint32_t(rows.size());
    const uint32_t drawCount = width * height;
    std::mt19937 random(1234);
    std::vector<PixelInputs> inputs(drawCount);
    for (PixelInputs& pixel : inputs) {
        pixel = makeInputs(random);
    }

    // Draw d reads instance d: its render parameters, its RDP parameters and its vertices.
    std::vector<RenderIndices> renderIndices(drawCount);
    std::vector<ShaderDescription> renderParams(drawCount);
    std::vector<RDPParams> rdpParams(drawCount);
    std::vector<std::array<float, 4>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 4>> colors;
    for (uint32_t draw = 0; draw < drawCount; ++draw) {
        const uint32_t x = draw % width;
        const uint32_t y = draw / width;
        const PixelInputs& pixel = inputs[draw];
        const Row& row = rows[y];
        renderIndices[draw] = {draw, 0, row.firstTile, row.tileCount, 0};
        renderParams[draw] = row.description;
        rdpParams[draw] = pixel.rdp;
        rdpParams[draw].primLOD[1] = row.minLevel;
        // A counter-clockwise triangle around the pixel's centre (culling removes clockwise ones). Its
        // first vertex provokes the flat colour; the smooth alpha and, with smooth shading, the colour
        // are the same at every vertex, so that the pixel sees the stored values.
        const float corners[3][2] = {
            {float(x), float(y)}, {float(x), float(y) + 2.0f}, {float(x) + 2.0f, float(y)}};
        const bool smooth = (row.description.flags & RenderFlag::SmoothShading) != 0;
        const std::array<float, 2> coordinate = row.coordinate(x);
        for (int corner = 0; corner < 3; ++corner) {
            positions.push_back({corners[corner][0], corners[corner][1], 0.5f, 1.0f});
            // The coordinate at the pixel's centre, moving by the row's step per pixel.
            uvs.push_back({coordinate[0] + (corners[corner][0] - float(x) - 0.5f) * row.coordinateStep[0],
                           coordinate[1] + (corners[corner][1] - float(y) - 0.5f) * row.coordinateStep[1]});
            const float* color = corner == 0 && !smooth ? pixel.flatShade : pixel.shade;
            colors.push_back({color[0], color[1], color[2], pixel.shade[3]});
        }
    }

    const struct {
        uint32_t frameCount;
        uint32_t viewUbershaders;
        float ditherNoiseStrength;
    } frameParams = {scene.frameCount, 0, scene.ditherNoiseStrength};
    const struct {
        float resolution[2];
        float resolutionScale[2];
        float horizontalMisalignment;
    } framebufferParams = {
        {float(width), float(height)}, {scene.resolutionScale, scene.resolutionScale}, 0.0f};

    auto frameBuffer = uploadBuffer(&frameParams, sizeof(frameParams), quarn::RenderBufferFlag::CONSTANT);
    auto framebufferBuffer =
        uploadBuffer(&framebufferParams, sizeof(framebufferParams), quarn::RenderBufferFlag::CONSTANT);
    auto rdpBuffer = recordsBuffer(rdpParams);
    auto indicesBuffer = recordsBuffer(renderIndices);
    auto renderParamsBuffer = recordsBuffer(renderParams);
    // A structured buffer holds at least one record.
    auto tilesBuffer = recordsBuffer(scene.tiles.empty() ? std::vector<RDPTile>(1) : scene.tiles);
    auto gpuTilesBuffer = recordsBuffer(scene.gpuTiles.empty() ? std::vector<GpuTile>(1) : scene.gpuTiles);
    auto positionBuffer = recordsBuffer(positions, quarn::RenderBufferFlag::VERTEX);
    auto uvBuffer = recordsBuffer(uvs, quarn::RenderBufferFlag::VERTEX);
    auto colorBuffer = recordsBuffer(colors, quarn::RenderBufferFlag::VERTEX);

    const bool raytracing = device->getCapabilities().raytracing;
    FramebufferRendererDescriptorCommonSet common(library.get(), raytracing, device.get());
    const uint32_t textureCount =
        FramebufferRendererDescriptorTextureSet::textureCountFor(device->getCapabilities());
    ASSERT_LE(scene.textures.size(), textureCount);
    ASSERT_LE(scene.tmemImages.size(), textureCount);
    FramebufferRendererDescriptorTextureSet textureSet(device.get(), textureCount, textureCount);
    FramebufferRendererDescriptorTextureSet tmemSet(device.get(), textureCount, textureCount);
    FramebufferRendererDescriptorFramebufferSet framebufferSet(device.get());
    ASSERT_NE(common.set, nullptr);
    ASSERT_NE(framebufferSet.set, nullptr);
    const quarn::RenderBufferStructuredView rdpView = {sizeof(RDPParams), 0};
    const quarn::RenderBufferStructuredView tileView = {sizeof(RDPTile), 0};
    const quarn::RenderBufferStructuredView gpuTileView = {52, 0};
    const quarn::RenderBufferStructuredView indicesView = {sizeof(RenderIndices), 0};
    const quarn::RenderBufferStructuredView paramsView = {sizeof(ShaderDescription), 0};
    common.set->setBuffer(common.FrParams, frameBuffer.get(), sizeof(frameParams));
    common.set->setBuffer(common.instanceRDPParams, rdpBuffer.get(), 0, &rdpView);
    common.set->setBuffer(common.RDPTiles, tilesBuffer.get(), 0, &tileView);
    common.set->setBuffer(common.GPUTiles, gpuTilesBuffer.get(), 0, &gpuTileView);
    common.set->setBuffer(common.instanceRenderIndices, indicesBuffer.get(), 0, &indicesView);
    common.set->setBuffer(common.DynamicRenderParams, renderParamsBuffer.get(), 0, &paramsView);
    auto backgroundDepth =
        makeTexture(width, height, quarn::RenderFormat::R32_FLOAT, quarn::RenderTextureFlag::NONE);

    // The textures and TMEM images, and one upload buffer for all their texels.
    std::vector<std::unique_ptr<quarn::RenderTexture>> textures;
    std::vector<std::unique_ptr<quarn::RenderTexture>> tmemTextures;
    std::vector<uint8_t> texelBytes;
    std::vector<uint64_t> texelOffsets;
    const auto addTexels = [&](const void* data, size_t size) {
        texelOffsets.push_back(texelBytes.size());
        texelBytes.insert(texelBytes.end(), static_cast<const uint8_t*>(data),
                          static_cast<const uint8_t*>(data) + size);
        texelBytes.resize((texelBytes.size() + 511) / 512 * 512);
    };
    for (const Image& image : scene.textures) {
        textures.push_back(makeTexture(image.width, image.height, quarn::RenderFormat::R8G8B8A8_UNORM));
        ASSERT_NE(textures.back(), nullptr);
        addTexels(image.texels.data(), image.texels.size() * 4);
    }
    for (const std::vector<uint8_t>& image : scene.tmemImages) {
        ASSERT_EQ(image.size(), 4096u);
        quarn::RenderTextureDesc tmemDesc;
        tmemDesc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 4096;
        tmemDesc.height = 1;
        tmemDesc.format = quarn::RenderFormat::R8_UINT;
        tmemTextures.push_back(device->createTexture(tmemDesc));
        ASSERT_NE(tmemTextures.back(), nullptr);
        addTexels(image.data(), image.size());
    }
    auto texelUpload = uploadBuffer(texelBytes.data(), texelBytes.size(), 0);
    for (uint32_t slot = 0; slot < textureCount; ++slot) {
        textureSet.set->setTexture(textureSet.firstTexture + slot,
                                   textures[slot < textures.size() ? slot : 0].get(),
                                   quarn::RenderTextureLayout::SHADER_READ);
        tmemSet.set->setTexture(tmemSet.firstTexture + slot,
                                tmemTextures[slot < tmemTextures.size() ? slot : 0].get(),
                                quarn::RenderTextureLayout::SHADER_READ);
    }
    framebufferSet.set->setBuffer(framebufferSet.FbParams, framebufferBuffer.get(),
                                  sizeof(framebufferParams));
    framebufferSet.set->setTexture(framebufferSet.gBackgroundDepth, backgroundDepth.get(),
                                   quarn::RenderTextureLayout::SHADER_READ);

    // The three pipelines of each description.
    std::vector<std::unique_ptr<RasterShader>> specialised;
    std::vector<std::unique_ptr<quarn::RenderPipeline>> unspecialised;
    const std::pair<const uint32_t*, size_t> vertexWords[2] = {
        rasterModuleWords(RasterModule::VertexFlatColor), rasterModuleWords(RasterModule::Vertex)};
    const std::pair<const uint32_t*, size_t> pixelWords[2] = {rasterModuleWords(RasterModule::PixelFlatColor),
                                                              rasterModuleWords(RasterModule::Pixel)};
    std::unique_ptr<quarn::RenderShader> vertexShaders[2];
    std::unique_ptr<quarn::RenderShader> pixelShaders[2];
    for (int smooth = 0; smooth < 2; ++smooth) {
        vertexShaders[smooth] = device->createShader(vertexWords[smooth].first, vertexWords[smooth].second,
                                                     "VSMain", quarn::RenderShaderFormat::SPIRV);
        pixelShaders[smooth] = device->createShader(pixelWords[smooth].first, pixelWords[smooth].second,
                                                    "PSMain", quarn::RenderShaderFormat::SPIRV);
    }
    for (const Row& row : rows) {
        const ShaderDescription& description = row.description;
        specialised.push_back(std::make_unique<RasterShader>(
            device.get(), description, layout, quarn::RenderShaderFormat::SPIRV, multisampling, &modules));
        ASSERT_NE(specialised.back()->pipeline, nullptr);
        const int smooth = (description.flags & RenderFlag::SmoothShading) != 0 ? 1 : 0;
        // The unspecialised modules, given the render parameters as specialization constants.
        RasterPipelineDescription pipeline =
            specialisedPipelineDescription(device.get(), description, layout, vertexShaders[smooth].get(),
                                           pixelShaders[smooth].get(), multisampling);
        const uint32_t values[5] = {description.otherModeL, description.otherModeH, description.combineL,
                                    description.combineH, description.flags};
        for (uint32_t id = 0; id < 5; ++id) {
            pipeline.specConstants.push_back({id, values[id]});
        }
        unspecialised.push_back(RasterShader::createPipeline(pipeline));
        ASSERT_NE(unspecialised.back(), nullptr);
    }

    // One colour and depth target a path; the readback holds the three images one after the other.
    const uint64_t imageSize = uint64_t(width) * height * 4;
    std::unique_ptr<quarn::RenderTexture> targets[PathCount];
    std::unique_ptr<quarn::RenderTexture> depths[PathCount];
    std::unique_ptr<quarn::RenderFramebuffer> framebuffers[PathCount];
    for (uint32_t path = 0; path < PathCount; ++path) {
        targets[path] = makeTexture(width, height, quarn::RenderFormat::R8G8B8A8_UNORM,
                                    quarn::RenderTextureFlag::RENDER_TARGET);
        depths[path] = makeTexture(width, height, quarn::RenderFormat::D32_FLOAT,
                                   quarn::RenderTextureFlag::DEPTH_TARGET);
        framebuffers[path] = makeFramebuffer(targets[path].get(), depths[path].get());
        ASSERT_NE(framebuffers[path], nullptr);
    }
    auto readback = makeBuffer(imageSize * PathCount, quarn::RenderHeapType::READBACK);

    list->begin();
    std::vector<quarn::RenderTextureBarrier> toUpload;
    for (const auto& texture : textures) {
        toUpload.push_back({texture.get(), quarn::RenderTextureLayout::COPY_DEST});
    }
    for (const auto& texture : tmemTextures) {
        toUpload.push_back({texture.get(), quarn::RenderTextureLayout::COPY_DEST});
    }
    const quarn::RenderBufferBarrier uploadRead = {texelUpload.get(), quarn::RenderBufferAccess::READ};
    list->barriers(quarn::RenderBarrierStage::COPY, &uploadRead, 1, toUpload.data(),
                   uint32_t(toUpload.size()));
    for (size_t index = 0; index < textures.size(); ++index) {
        const Image& image = scene.textures[index];
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(textures[index].get(), 0),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    texelUpload.get(), quarn::RenderFormat::R8G8B8A8_UNORM, image.width,
                                    image.height, 1, image.width, texelOffsets[index]));
    }
    for (size_t index = 0; index < tmemTextures.size(); ++index) {
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(tmemTextures[index].get(), 0),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    texelUpload.get(), quarn::RenderFormat::R8_UINT, 4096, 1, 1, 4096,
                                    texelOffsets[textures.size() + index]));
    }
    std::vector<quarn::RenderTextureBarrier> toDraw = {
        {backgroundDepth.get(), quarn::RenderTextureLayout::SHADER_READ}};
    for (quarn::RenderTextureBarrier barrier : toUpload) {
        barrier.layout = quarn::RenderTextureLayout::SHADER_READ;
        toDraw.push_back(barrier);
    }
    for (uint32_t path = 0; path < PathCount; ++path) {
        toDraw.push_back({targets[path].get(), quarn::RenderTextureLayout::COLOR_WRITE});
        toDraw.push_back({depths[path].get(), quarn::RenderTextureLayout::DEPTH_WRITE});
    }
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw.data(), uint32_t(toDraw.size()));
    const quarn::RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const quarn::RenderVertexBufferView streams[3] = {
        {quarn::RenderBufferReference(positionBuffer.get()), uint32_t(positions.size() * 16)},
        {quarn::RenderBufferReference(uvBuffer.get()), uint32_t(uvs.size() * 8)},
        {quarn::RenderBufferReference(colorBuffer.get()), uint32_t(colors.size() * 16)}};
    for (uint32_t path = 0; path < PathCount; ++path) {
        list->setFramebuffer(framebuffers[path].get());
        list->clearDepth(true, false, 1.0f);
        for (uint32_t draw = 0; draw < drawCount; ++draw) {
            const float* memory = inputs[draw].memory;
            const quarn::RenderRect rect = {int32_t(draw % width), int32_t(draw / width),
                                            int32_t(draw % width + 1), int32_t(draw / width + 1)};
            list->clearColor(0, {memory[0], memory[1], memory[2], memory[3]}, &rect, 1);
        }
        list->setGraphicsPipelineLayout(layout);
        list->setGraphicsDescriptorSet(common.set.get(), 0);
        list->setGraphicsDescriptorSet(textureSet.set.get(), 1);
        list->setGraphicsDescriptorSet(tmemSet.set.get(), 2);
        list->setGraphicsDescriptorSet(framebufferSet.set.get(), 3);
        list->setViewports(&viewport, 1);
        list->setVertexBuffers(0, streams, 3, RasterInputSlots.data());
        for (uint32_t draw = 0; draw < drawCount; ++draw) {
            const uint32_t row = draw / width;
            const RasterPipelineSwitches switches = pipelineSwitches(rows[row].description);
            const quarn::RenderPipeline* pipelines[PathCount] = {
                ubershader.getPipeline(switches.depthTest, switches.depthWrite, switches.coverageWrap),
                specialised[row]->pipeline.get(), unspecialised[row].get()};
            list->setPipeline(pipelines[path]);
            const RasterParams rasterParams = {draw, {}, {1.0f, 1.0f}, {0.0f, 0.0f}};
            list->setGraphicsPushConstants(0, &rasterParams);
            const quarn::RenderRect scissor = {int32_t(draw % width), int32_t(row), int32_t(draw % width + 1),
                                               int32_t(row + 1)};
            list->setScissors(&scissor, 1);
            list->drawInstanced(3, 1, 3 * draw, 0);
            // As the framebuffer renderer draws a call marked for post-blend noise.
            if (rows[row].postBlendNoise == PostBlendNoise::Centred) {
                list->setPipeline(ubershader.postBlendNoiseAddPipeline.get());
                list->drawInstanced(3, 1, 3 * draw, 0);
                list->setPipeline(ubershader.postBlendNoiseSubtractPipeline.get());
                list->drawInstanced(3, 1, 3 * draw, 0);
            } else if (rows[row].postBlendNoise == PostBlendNoise::Negative) {
                list->setPipeline(ubershader.postBlendNoiseNegativePipeline.get());
                list->drawInstanced(3, 1, 3 * draw, 0);
            }
        }
    }
    std::vector<quarn::RenderTextureBarrier> toCopy;
    for (const auto& target : targets) {
        toCopy.push_back({target.get(), quarn::RenderTextureLayout::COPY_SOURCE});
    }
    const quarn::RenderBufferBarrier toWrite = {readback.get(), quarn::RenderBufferAccess::WRITE};
    list->barriers(quarn::RenderBarrierStage::COPY, &toWrite, 1, toCopy.data(), uint32_t(toCopy.size()));
    for (uint32_t path = 0; path < PathCount; ++path) {
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    readback.get(), quarn::RenderFormat::R8G8B8A8_UNORM, width, height, 1,
                                    width, imageSize * path),
                                quarn::RenderTextureCopyLocation::Subresource(targets[path].get(), 0));
    }
    submitAndWait();

    std::vector<uint8_t> images(imageSize * PathCount);
    const void* mapped = readback->map();
    ASSERT_NE(mapped, nullptr);
    std::memcpy(images.data(), mapped, images.size());
    readback->unmap();

    const char* pathNames[PathCount] = {"ubershader", "specialised", "specialization constants"};
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        const ShaderDescription& description = row.description;
        SCOPED_TRACE(::testing::Message()
                     << "row " << index << std::hex << " {" << description.combineL << ", "
                     << description.combineH << ", " << description.otherModeL << ", "
                     << description.otherModeH << ", " << description.flags << "}");
        const uint8_t* pixels[PathCount];
        for (uint32_t path = 0; path < PathCount; ++path) {
            pixels[path] = images.data() + path * imageSize + index * width * 4;
        }
        EXPECT_EQ(std::memcmp(pixels[0], pixels[1], width * 4), 0)
            << "the ubershader and the specialised pipeline differ";
        EXPECT_EQ(std::memcmp(pixels[1], pixels[2], width * 4), 0)
            << "the specialised words and the specialization constants differ";
        int mismatches = 0;
        for (uint32_t x = 0; x < width && mismatches < 4; ++x) {
            const PixelInputs& pixel = inputs[index * width + x];
            ReferenceInputs reference;
            std::memcpy(&reference.rdp, &pixel.rdp, sizeof(pixel.rdp));
            std::memcpy(reference.shade, pixel.shade, sizeof(pixel.shade));
            if ((description.flags & RenderFlag::SmoothShading) == 0) {
                std::memcpy(reference.shade, pixel.flatShade, 3 * sizeof(float)); // the alpha stays smooth
            }
            std::memcpy(reference.memory, pixel.memory, sizeof(pixel.memory));
            if (row.texel0) {
                reference.texel0 = row.texel0(x);
            }
            if (row.texel1) {
                reference.texel1 = row.texel1(x);
            }
            reference.lodFraction = row.lodFraction;
            reference.pixel[0] = x;
            reference.pixel[1] = uint32_t(index);
            reference.framebufferPixel[0] = uint32_t(float(x) / scene.resolutionScale);
            reference.framebufferPixel[1] = uint32_t(float(index) / scene.resolutionScale);
            reference.frameCount = scene.frameCount;
            reference.ditherNoiseStrength = scene.ditherNoiseStrength;
            const PostBlendInputs postBlend = {scene.frameCount,
                                               uint32_t(index * width + x),
                                               {x, uint32_t(index)},
                                               scene.ditherNoiseStrength};
            const std::array<uint8_t, 4> expected = referencePostBlendNoise(
                referencePixel(description, reference), row.postBlendNoise, postBlend);
            for (uint32_t path = 0; path < PathCount; ++path) {
                const uint8_t* got = pixels[path] + x * 4;
                for (int channel = 0; channel < 4; ++channel) {
                    if (std::abs(int(got[channel]) - int(expected[channel])) > row.tolerance) {
                        ADD_FAILURE()
                            << pathNames[path] << ", pixel " << x << ", channel " << channel << ": "
                            << int(got[channel]) << ", the reference says " << int(expected[channel]);
                        ++mismatches;
                        break;
                    }
                }
            }
        }
    }
}

TEST_F(RasterRenderGpuTest, TheCorpusRendersAlikeThroughEveryPathAndAsTheReferenceSays) {
    Scene scene;
    const std::vector<uint32_t> texels = tileTexels();
    scene.textures.push_back({TextureWidth, TextureHeight, texels});
    scene.tmemImages.emplace_back(4096, 0);
    scene.tiles = {TestTile};
    scene.gpuTiles = {TestGpuTile};
    for (const ShaderDescription& description : corpus()) {
        Row row;
        row.description = description;
        // Only the corpus's textured entry has a tile; the others' texels read zero.
        if (description.flags == TexturedFlags) {
            row.tileCount = 1;
            row.texel0 = [texels](uint32_t x) { return referenceTexel(tileCoordinate(x), texels); };
        }
        scene.rows.push_back(std::move(row));
    }
    renderAndCompare(scene);
}

// Texel 0 alone, point sampled, from a tile addressed as its record says: by the flags' addressing
// bits, or with dynamic tiles by the record itself (the flags' addressing and sampler bits then 0).
ShaderDescription texelDescription(const RDPTile& tile, bool dynamicTiles, uint32_t otherModeH) {
    uint32_t flags = Smooth | 1u << 17;
    if (dynamicTiles) {
        flags |= 1u << 7;
    } else {
        flags |= tile.cms << 9 | tile.cmt << 11 | tile.nativeSampler << 19;
    }
    ShaderDescription description =
        oneCycle(ColorZero, ColorZero, CZero, Texel0, AlphaZero, AlphaZero, AlphaZero, Texel0, 0, flags);
    description.otherModeH = otherModeH;
    return description;
}

constexpr uint32_t GpuTileReplaced = 1u << 1;
constexpr uint32_t GpuTileRawTMEM = 1u << 3;
enum : uint32_t { Wrap = 0, Mirror = 1, Clamp = 2 };

// Tiles read straight from TMEM: every texel format and size, both palette kinds, wrap, mirror and
// clamp, odd rows, addresses that wrap inside TMEM, and dynamic tiles.
TEST_F(RasterRenderGpuTest, TilesSampledFromTMEMReadTheTexelsTheDecoderReads) {
    const struct {
        uint32_t fmt, siz, tlut, palette, address, stride;
        uint32_t maskS, maskT, modeS, modeT; // wrap sizes (0: none) and addressing
        float uls, ult, lrs, lrt;
        bool dynamicTiles;
    } cases[] = {
        {0, 2, 0, 0, 0x100, 16, 8, 4, Wrap, Mirror, 0, 0, 28, 12, false},      // RGBA16
        {0, 3, 0, 0, 0x040, 16, 0, 0, Clamp, Clamp, 4, 0, 32, 12, false},      // RGBA32 from both halves
        {3, 0, 0, 0, 0x7F8, 8, 16, 0, Mirror, Clamp, 0, 0, 60, 16, false},     // IA4
        {3, 1, 0, 0, 0x200, 8, 8, 8, Wrap, Wrap, 0, 0, 28, 28, false},         // IA8
        {3, 2, 0, 0, 0xFF0, 32, 16, 4, Clamp, Wrap, 0, 0, 36, 12, false},      // IA16 wrapping TMEM
        {4, 0, 0, 0, 0x000, 16, 32, 2, Mirror, Mirror, 8, 4, 60, 12, false},   // I4
        {4, 1, 0, 0, 0x480, 16, 16, 0, Wrap, Clamp, 0, 8, 60, 20, false},      // I8
        {4, 2, 0, 0, 0x600, 16, 8, 4, Wrap, Wrap, 0, 0, 28, 12, false},        // I16
        {4, 3, 0, 0, 0x300, 32, 4, 4, Mirror, Wrap, 0, 0, 12, 12, false},      // I32
        {2, 0, 0x8000, 5, 0x300, 8, 16, 4, Wrap, Wrap, 0, 0, 60, 12, false},   // CI4, RGBA16 palette
        {2, 0, 0xC000, 9, 0x100, 8, 16, 4, Mirror, Wrap, 0, 0, 60, 12, false}, // CI4, IA16 palette
        {2, 1, 0xC000, 0, 0x7C0, 16, 8, 8, Wrap, Mirror, 0, 0, 28, 28, false}, // CI8 wrapping the lower half
        {2, 1, 0x8000, 0, 0x200, 16, 16, 4, Wrap, Wrap, 0, 0, 60, 12, false},  // CI8, RGBA16 palette
        {2, 0, 0, 3, 0x100, 8, 16, 4, Wrap, Wrap, 0, 0, 60, 12, false},        // CI4 without a palette
        {1, 2, 0, 0, 0x100, 16, 8, 4, Wrap, Wrap, 0, 0, 28, 12, false},        // YUV16: opaque black
        {0, 2, 0, 0, 0x180, 16, 8, 0, Mirror, Clamp, 0, 0, 28, 12, true},      // dynamic tiles
    };
    Scene scene;
    scene.textures.push_back({1, 1, {0}});
    std::mt19937 random(77);
    for (const auto& c : cases) {
        const uint32_t index = uint32_t(scene.rows.size());
        std::vector<uint8_t> tmem(4096);
        for (uint8_t& byte : tmem) {
            byte = uint8_t(random());
        }
        const uint32_t clampS = c.maskS == 0 ? uint32_t(Clamp) : 0u,
                       clampT = c.maskT == 0 ? uint32_t(Clamp) : 0u;
        const RDPTile tile = {.fmt = c.fmt,
                              .siz = c.siz,
                              .stride = c.stride,
                              .address = c.address,
                              .palette = c.palette,
                              .masks = c.maskS,
                              .maskt = c.maskT,
                              .shifts = 1.0f,
                              .shiftt = 1.0f,
                              .uls = c.uls,
                              .ult = c.ult,
                              .lrs = c.lrs,
                              .lrt = c.lrt,
                              .cms = c.modeS | clampS,
                              .cmt = c.modeT | clampT,
                              .nativeSampler = 0};
        scene.tiles.push_back(tile);
        scene.gpuTiles.push_back({{1, 1}, {1, 1}, {0, 0}, {~0u, ~0u}, index, {8, 4, 1}, GpuTileRawTMEM});
        Row row;
        row.description = texelDescription(tile, c.dynamicTiles, c.tlut);
        row.firstTile = index;
        row.tileCount = 1;
        row.coordinate = [](uint32_t x) {
            return std::array<float, 2>{float(x) - 16.5f, float(x / 8) - 1.5f};
        };
        row.texel0 = [tmem, tile, c, coordinate = row.coordinate](uint32_t x) {
            const std::array<float, 2> uv = coordinate(x);
            const int s = rdpTexel(uv[0], tile.uls, tile.lrs, tile.masks, tile.cms);
            const int t = rdpTexel(uv[1], tile.ult, tile.lrt, tile.maskt, tile.cmt);
            const testing::TextureDecodeParameters parameters = {
                uint32_t(s + 1), uint32_t(t + 1), c.fmt, c.siz, c.address, c.stride, c.tlut, c.palette};
            return unpack(testing::decodeTMEMReference(tmem.data(), parameters).back());
        };
        scene.tmemImages.push_back(std::move(tmem));
        scene.rows.push_back(std::move(row));
    }
    renderAndCompare(scene);
}

// Filtered texels by the RDP's public rule, at the coordinate point sampling reads: texels floor(s)
// and floor(s) + 1 (each addressed by the tile) blend by frac(s), and likewise in T; bilinear mixes
// the four, the three-point filter the three of the triangle that frac(s) + frac(t) picks (below 1
// the upper-left one, else the lower-right one). Point sampling reads texel (floor(s), floor(t))
// alone. The tile: a decoded 4 x 8 texture from its corner (1, 2), S wrapping by a mask of four, T
// clamped to the tile's rows 0-5; coordinates past both ends, in 64ths of a texel: never whole in S,
// where point sampling would hang on the rounding, so frac(s) + frac(t) is never exactly 1 either.
TEST_F(RasterRenderGpuTest, FilteredTexelsBlendTheTexelsAtAndAfterTheCoordinate) {
    enum class Filter { Point, Bilinear, ThreePoint };
    const RDPTile tile = {0, 3, 16, 0, 0, 4, 0, 1.0f, 1.0f, 4.0f, 8.0f, 16.0f, 28.0f, Wrap, Clamp, 0};
    Image texture = {TextureWidth, TextureHeight, {}};
    std::mt19937 random(11);
    for (uint32_t index = 0; index < TextureWidth * TextureHeight; ++index) {
        texture.texels.push_back(uint32_t(random()));
    }
    Scene scene;
    scene.textures.push_back(texture);
    scene.tmemImages.emplace_back(4096, 0);
    scene.tiles = {tile};
    scene.gpuTiles = {TestGpuTile};
    const auto coordinate = [](uint32_t x) {
        return std::array<float, 2>{float(x) * 13.0f / 32.0f - 2.75f + 1.0f / 64.0f,
                                    float(x % 20) * 15.0f / 32.0f - 0.25f};
    };
    for (const Filter filter : {Filter::Point, Filter::Bilinear, Filter::ThreePoint}) {
        Row row;
        row.description = texelDescription(tile, false, filter == Filter::Point ? 0u : 2u << 12);
        if (filter == Filter::Bilinear) {
            row.description.flags |= 1u << 4; // three-point filtering off
        }
        row.tileCount = 1;
        row.coordinate = coordinate;
        row.texel0 = [=](uint32_t x) {
            const std::array<float, 2> uv = coordinate(x);
            const auto texel = [&](int ds, int dt) {
                const int s = rdpTexel(uv[0] + float(ds), tile.uls, tile.lrs, tile.masks, tile.cms);
                const int t = rdpTexel(uv[1] + float(dt), tile.ult, tile.lrt, tile.maskt, tile.cmt);
                return unpack(texture.texels[t * TextureWidth + s]);
            };
            const float s = uv[0] - tile.uls / 4.0f, t = uv[1] - tile.ult / 4.0f;
            const float fs = filter == Filter::Point ? 0.0f : s - std::floor(s);
            const float ft = filter == Filter::Point ? 0.0f : t - std::floor(t);
            const std::array<float, 4> t00 = texel(0, 0), t10 = texel(1, 0), t01 = texel(0, 1),
                                       t11 = texel(1, 1);
            std::array<float, 4> result;
            for (int channel = 0; channel < 4; ++channel) {
                if (filter != Filter::ThreePoint) {
                    const float top = t00[channel] + (t10[channel] - t00[channel]) * fs;
                    const float bottom = t01[channel] + (t11[channel] - t01[channel]) * fs;
                    result[channel] = top + (bottom - top) * ft;
                } else if (fs + ft < 1.0f) {
                    result[channel] = t00[channel] + (t10[channel] - t00[channel]) * fs +
                                      (t01[channel] - t00[channel]) * ft;
                } else {
                    result[channel] = t11[channel] + (t01[channel] - t11[channel]) * (1.0f - fs) +
                                      (t10[channel] - t11[channel]) * (1.0f - ft);
                }
            }
            return result;
        };
        scene.rows.push_back(std::move(row));
    }
    renderAndCompare(scene);
}

constexpr uint32_t GpuTileShiftHalf = 1u << 5;

// Replacement textures twice the size of the 8 x 4 textures they replace, each slot 1 of the scene
// (slot 0 holds another texture, so that a draw reading the wrong slot shows).
constexpr int ReplacementWidth = 16, ReplacementHeight = 8, ReplacementScale = 2;

Image replacementImage() {
    std::mt19937 random(5);
    Image replacement = {ReplacementWidth, ReplacementHeight, {}};
    for (int index = 0; index < ReplacementWidth * ReplacementHeight; ++index) {
        replacement.texels.push_back(uint32_t(random()));
    }
    return replacement;
}

GpuTile replacedGpuTile(uint32_t flags) {
    return {{ReplacementScale, ReplacementScale},
            {ReplacementScale, ReplacementScale},
            {0, 0},
            {~0u, ~0u},
            1,
            {ReplacementWidth, ReplacementHeight, 1},
            GpuTileReplaced | flags};
}

// A tile of the replaced textures: RGBA16 at shift 1, from row 0 to row 3 (lrt 12 in 10.2).
RDPTile replacedTile(uint32_t maskS, uint32_t maskT, float uls, float lrs, uint32_t cms, uint32_t cmt,
                     uint32_t nativeSampler) {
    return {.fmt = 0,
            .siz = 2,
            .stride = 16,
            .address = 0,
            .palette = 0,
            .masks = maskS,
            .maskt = maskT,
            .shifts = 1.0f,
            .shiftt = 1.0f,
            .uls = uls,
            .ult = 0.0f,
            .lrs = lrs,
            .lrt = 12.0f,
            .cms = cms,
            .cmt = cmt,
            .nativeSampler = nativeSampler};
}

// Texture coordinates never within a tenth of a replacement texel of a texel's edge, also half a game
// texel (a whole replacement texel) on.
std::array<float, 2> replacementCoordinate(uint32_t x) {
    return {float(x) * 0.8f - 20.15f, float(x % 16) * 0.6f - 2.35f};
}

// A replacement texture twice the size of the 8 x 4 texture it replaces is read by the RDP's addressing
// at its scale: the tile's corner, extent and mask twice as large; with the half-texel shift its pack
// asks for, half a game texel (one replacement texel) further on.
TEST_F(RasterRenderGpuTest, ReplacementTexturesAreAddressedAtTheirScale) {
    Scene scene;
    scene.tmemImages.emplace_back(4096, 0);
    const Image replacement = replacementImage();
    scene.textures.push_back({1, 1, {0xFF00FF00u}});
    scene.textures.push_back(replacement);
    // A mask of 8 texels clamped at 6, from a corner at texel 2, and T wrapping by a mask of 4.
    const RDPTile tile = replacedTile(8, 4, 8.0f, 28.0f, Clamp, Wrap, 0);
    for (const bool shiftHalf : {false, true}) {
        const uint32_t index = uint32_t(scene.tiles.size());
        scene.tiles.push_back(tile);
        scene.gpuTiles.push_back(replacedGpuTile(shiftHalf ? GpuTileShiftHalf : 0));
        Row row;
        row.description = texelDescription(tile, false, 0);
        row.firstTile = index;
        row.tileCount = 1;
        row.coordinate = replacementCoordinate;
        row.texel0 = [replacement, tile, shiftHalf](uint32_t x) {
            const std::array<float, 2> uv = replacementCoordinate(x);
            const float shift = shiftHalf ? 0.5f : 0.0f;
            const auto axis = [shift](float v, float ul, float lr, uint32_t mask, uint32_t mode) {
                const float extent = std::floor((lr - ul) / 4.0f) + 1.0f;
                return rdpTexel((v + shift) * ReplacementScale, ul * ReplacementScale,
                                ul * ReplacementScale + 4.0f * (extent * ReplacementScale - 1.0f),
                                mask * ReplacementScale, mode);
            };
            const int s =
                std::min(axis(uv[0], tile.uls, tile.lrs, tile.masks, tile.cms), ReplacementWidth - 1);
            const int t =
                std::min(axis(uv[1], tile.ult, tile.lrt, tile.maskt, tile.cmt), ReplacementHeight - 1);
            return unpack(replacement.texels[t * ReplacementWidth + s]);
        };
        scene.rows.push_back(std::move(row));
    }
    renderAndCompare(scene);
}

// The combiner's noise input, the dithered alpha compare, the alpha dither that the blender's shade alpha
// carries (the colour dither's pattern, its inverse, noise, none), the colour noise dither and the
// post-blend noise passes, at two noise strengths, in a framebuffer scaled up twice, where the patterns
// repeat every four framebuffer pixels.
TEST_F(RasterRenderGpuTest, NoiseAndDitherFollowTheOtherModes) {
    const auto otherModeH = [](uint32_t colorDither, uint32_t alphaDither) {
        return colorDither << 6 | alphaDither << 4;
    };
    // Fog by the shade alpha: P pixel, A shade alpha, M fog, B one minus A; the shade colour alone.
    const uint32_t fogBlend = ForceBlend | blender(0, 0, 2, 3, 0) | blender(1, 0, 2, 3, 0);
    const ShaderDescription shaded = oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero,
                                              AlphaZero, Shade, fogBlend, Smooth);
    enum : uint32_t { MagicSquare = 0, Bayer = 1, NoiseDither = 2, NoDither = 3 };
    std::vector<ShaderDescription> descriptions = {
        // The noise times the primitive alpha, and the shade alpha compared against noise.
        oneCycle(NoiseA, ColorZero, PrimAlpha, DZero, AlphaZero, AlphaZero, AlphaZero, Shade, 0, Smooth),
        oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 3, Smooth),
    };
    const uint32_t alphaDithers[][2] = {{MagicSquare, 0}, {Bayer, 0},    {MagicSquare, 1},
                                        {Bayer, 1},       {NoDither, 2}, {Bayer, 3}};
    for (const auto& [colorDither, alphaDither] : alphaDithers) {
        ShaderDescription description = shaded;
        description.otherModeH = otherModeH(colorDither, alphaDither);
        descriptions.push_back(description);
    }
    // Colour noise dither on a draw that does not blend with memory, with and without alpha noise.
    for (const uint32_t alphaDither : {2u, 3u}) {
        ShaderDescription description =
            oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero, Shade, 0, Smooth);
        description.otherModeH = otherModeH(NoiseDither, alphaDither);
        descriptions.push_back(description);
    }
    for (const float strength : {1.0f, 0.5f}) {
        Scene scene;
        scene.textures.push_back({1, 1, {0}});
        scene.tmemImages.emplace_back(4096, 0);
        scene.resolutionScale = 2.0f;
        scene.frameCount = 41;
        scene.ditherNoiseStrength = strength;
        for (const ShaderDescription& description : descriptions) {
            Row row;
            row.description = description;
            scene.rows.push_back(std::move(row));
        }
        // The post-blend noise over the shade colour: centred, and the negative variant.
        for (const PostBlendNoise noise : {PostBlendNoise::Centred, PostBlendNoise::Negative}) {
            Row row;
            row.description = oneCycle(ColorZero, ColorZero, CZero, Shade, AlphaZero, AlphaZero, AlphaZero,
                                       Shade, 0, Smooth);
            row.description.otherModeH = otherModeH(NoDither, 3);
            row.postBlendNoise = noise;
            scene.rows.push_back(std::move(row));
        }
        renderAndCompare(scene);
    }
}

// Texture LOD: the level from the coordinate's largest step per pixel, the tiles texel 0 and texel 1 read
// and the LOD fraction, plain, with sharpen and with detail. The texel is texel 0 + (texel 1 - texel 0)
// x the fraction and the alpha the fraction itself, each tile a colour of its own.
TEST_F(RasterRenderGpuTest, TextureLodPicksTheTilesAndTheFractionOfItsLevel) {
    constexpr uint32_t TextureLod = 1u << 16, Sharpen = 1u << 17, Detail = 1u << 18, ScaledLod = 1u << 28;
    constexpr uint32_t Levels = 4;
    const uint32_t colors[Levels] = {0xFF788C64u, 0xFF963CB4u, 0xFF5A6E28u, 0xFFB4A03Cu};
    // The target is the framebuffer scaled up twice: a step of the framebuffer's pixel is twice that of
    // a target pixel, unless the LOD follows the scaled target (flags bit 28).
    const struct {
        float lodS, lodT; // the coordinate's steps per pixel, in texels
        uint32_t modes;   // other-mode H: texture LOD, sharpen, detail
        uint32_t levels;  // tiles the draw call has
        float minLevel;
        uint32_t tile0, tile1;
        float fraction;
        uint32_t flags = 0;
    } cases[] = {
        {0.5f, 0.0f, TextureLod, Levels, 0.0f, 0, 0, 0.0f},            // magnified: the first level alone
        {0.5f, 0.0f, TextureLod, 1, 0.0f, 0, 0, 1.0f},                 // magnified with one level: distant
        {0.5f, 0.0f, TextureLod | Sharpen, Levels, 0.0f, 0, 1, -0.5f}, // sharpen extrapolates
        {0.25f, 0.0f, TextureLod | Sharpen, Levels, 0.375f, 0, 1, -0.625f}, // no closer than the minimum
        {0.25f, 0.0f, TextureLod | Detail, Levels, 0.5f, 0, 1, 0.5f},       // the detail tile, then level 0
        {1.5f, 0.0f, TextureLod, Levels, 0.0f, 0, 1, 0.5f},
        {3.0f, 0.0f, TextureLod, Levels, 0.0f, 1, 2, 0.5f},
        {0.1f, 6.0f, TextureLod, Levels, 0.0f, 2, 3, 0.5f},          // T's step counts as much as S's
        {-2.5f, 0.0f, TextureLod, Levels, 0.0f, 1, 2, 0.25f},        // and a step backwards
        {12.0f, 0.0f, TextureLod, Levels, 0.0f, 3, 3, 0.5f},         // the last level has no next one
        {40.0f, 0.0f, TextureLod, Levels, 0.0f, 3, 3, 1.0f},         // beyond the last level: distant
        {3.0f, 0.0f, TextureLod | Detail, Levels, 0.0f, 2, 3, 0.5f}, // detail: one tile further on
        {2.2f, 0.0f, TextureLod | Sharpen, Levels, 0.0f, 1, 2, 0.1f},
        {3.0f, 0.0f, 0, Levels, 0.0f, 0, 1, 0.0f}, // without texture LOD
        // One step of 1.25 texels per target pixel: 2.5 per framebuffer pixel, or 1.25 with a scaled LOD.
        {2.5f, 0.0f, TextureLod, Levels, 0.0f, 1, 2, 0.25f},
        {1.25f, 0.0f, TextureLod, Levels, 0.0f, 0, 1, 0.25f, ScaledLod},
    };
    Scene scene;
    scene.tmemImages.emplace_back(4096, 0);
    scene.resolutionScale = 2.0f;
    // Level i is a 1 x 1 texture in slot i, read through a clamped tile.
    RDPTile tile = TestTile;
    tile.masks = tile.maskt = 0;
    tile.cms = tile.cmt = Clamp;
    for (uint32_t level = 0; level < Levels; ++level) {
        scene.textures.push_back({1, 1, {colors[level]}});
        scene.tiles.push_back(tile);
        scene.gpuTiles.push_back({{1, 1}, {1, 1}, {0, 0}, {~0u, ~0u}, level, {1, 1, 1}, 0});
    }
    for (const auto& c : cases) {
        const uint32_t flags =
            Smooth | 1u << 17 | 1u << 18 | Clamp << 9 | Clamp << 11 | Clamp << 13 | Clamp << 15 | c.flags;
        Row row;
        row.description = oneCycle(Texel1, Texel0, LodFraction, Texel0, One, AlphaZero, AlphaCLodFraction,
                                   AlphaZero, 0, flags);
        row.description.otherModeH = c.modes;
        row.tileCount = c.levels;
        const float perTargetPixel = (c.flags & ScaledLod) != 0 ? 1.0f : 1.0f / scene.resolutionScale;
        row.coordinateStep = {c.lodS * perTargetPixel, c.lodT * perTargetPixel};
        row.minLevel = c.minLevel;
        row.texel0 = [&colors, tile0 = c.tile0](uint32_t) { return unpack(colors[tile0]); };
        row.texel1 = [&colors, tile1 = c.tile1](uint32_t) { return unpack(colors[tile1]); };
        row.lodFraction = c.fraction;
        scene.rows.push_back(std::move(row));
    }
    renderAndCompare(scene);
}

// Vulkan's address modes for a texel index along an axis of size texels: repeat, mirrored repeat and
// clamp to edge.
int samplerAddress(int texel, int size, uint32_t mode) {
    if (mode == Clamp) {
        return std::clamp(texel, 0, size - 1);
    }
    const int period = mode == Mirror ? 2 * size : size;
    const int wrapped = (texel % period + period) % period;
    return wrapped < size ? wrapped : period - 1 - wrapped;
}

// What a nearest or linear sampler with the address modes reads from the image at a position in its
// texels, magnified.
std::array<float, 4> samplerTexel(const Image& image, const std::array<float, 2>& position,
                                  const std::array<uint32_t, 2>& modes, bool linear) {
    const int sizes[2] = {int(image.width), int(image.height)};
    int first[2];
    float fraction[2];
    for (int axis = 0; axis < 2; ++axis) {
        const float centered = linear ? position[axis] - 0.5f : position[axis];
        first[axis] = int(std::floor(centered));
        fraction[axis] = linear ? centered - float(first[axis]) : 0.0f;
    }
    const auto texel = [&](int ds, int dt) {
        const int s = samplerAddress(first[0] + ds, sizes[0], modes[0]);
        const int t = samplerAddress(first[1] + dt, sizes[1], modes[1]);
        return unpack(image.texels[t * image.width + s]);
    };
    const std::array<float, 4> t00 = texel(0, 0), t10 = texel(1, 0), t01 = texel(0, 1), t11 = texel(1, 1);
    std::array<float, 4> result;
    for (int channel = 0; channel < 4; ++channel) {
        const float top = t00[channel] + (t10[channel] - t00[channel]) * fraction[0];
        const float bottom = t01[channel] + (t11[channel] - t01[channel]) * fraction[0];
        result[channel] = top + (bottom - top) * fraction[1];
    }
    return result;
}

// Replaced tiles that name a hardware sampler (their native sampler code, from the flags or with
// dynamic tiles from the tile record; for texel 1 the second tile's): each address-mode pair, nearest
// for point sampling and linear for the filters, over the tile's period, which is the replaced
// texture's size.
struct SamplerCase {
    uint32_t modeS, modeT;
    bool linear;
    bool dynamicTiles;
    bool shiftHalf;
    bool texel1;
};

constexpr SamplerCase SamplerCases[] = {
    {Wrap, Wrap, false, false, false, false},     {Wrap, Mirror, false, false, false, false},
    {Wrap, Clamp, false, false, false, false},    {Mirror, Wrap, false, false, false, false},
    {Mirror, Mirror, false, false, false, false}, {Mirror, Clamp, false, false, false, false},
    {Clamp, Wrap, false, false, false, false},    {Clamp, Mirror, false, false, false, false},
    {Clamp, Clamp, false, false, false, false},   {Wrap, Wrap, true, false, false, false},
    {Wrap, Mirror, true, false, false, false},    {Mirror, Clamp, true, false, false, false},
    {Clamp, Wrap, true, false, false, false},     {Mirror, Mirror, true, false, false, false},
    {Clamp, Mirror, false, true, false, false},   {Wrap, Clamp, true, true, false, false},
    {Mirror, Wrap, false, false, true, false},    {Clamp, Clamp, true, false, true, false},
    {Mirror, Clamp, false, false, false, true},   {Wrap, Mirror, true, true, false, true},
};

// A replaced tile that a hardware sampler addresses as the RDP would, and that names it: wrapping and
// mirroring axes by a mask of the texture's size, clamping ones at the end of a tile of that size, S
// with a mask and T without.
RDPTile namingTile(uint32_t modeS, uint32_t modeT) {
    return replacedTile(8, modeT == Clamp ? 0 : 4, 4.0f, 32.0f, modeS, modeT, 1 + 3 * modeS + modeT);
}

// The scene of the cases with linear filtering or of those without, each expected to read what the
// sampler reads; filtered bilinearly, not by three points, when plainBilinear.
Scene samplerScene(bool linear, bool plainBilinear = false) {
    Scene scene;
    scene.tmemImages.emplace_back(4096, 0);
    const Image replacement = replacementImage();
    scene.textures.push_back({1, 1, {0xFF00FF00u}});
    scene.textures.push_back(replacement);
    for (const SamplerCase& c : SamplerCases) {
        if (c.linear != linear) {
            continue;
        }
        const RDPTile tile = namingTile(c.modeS, c.modeT);
        const uint32_t code = tile.nativeSampler;
        const uint32_t index = uint32_t(scene.tiles.size());
        const uint32_t firstCode = code == 1 ? 9 : 1;
        if (c.texel1) {
            // The first tile, not read, names another sampler and texture.
            RDPTile first = tile;
            first.nativeSampler = firstCode;
            scene.tiles.push_back(first);
            scene.gpuTiles.push_back(TestGpuTile);
        }
        scene.tiles.push_back(tile);
        scene.gpuTiles.push_back(replacedGpuTile(c.shiftHalf ? GpuTileShiftHalf : 0));
        Row row;
        const uint32_t filter = c.linear ? 2u << 12 : 0u;
        row.description = texelDescription(tile, c.dynamicTiles, filter);
        if (c.texel1) {
            // Texel 1 alone (colour and alpha D), the second tile's addressing and sampler in its bits.
            uint32_t flags = Smooth | 1u << 18;
            flags |=
                c.dynamicTiles ? 1u << 7 : (tile.cms << 13 | tile.cmt << 15 | code << 23 | firstCode << 19);
            row.description = oneCycle(ColorZero, ColorZero, CZero, Texel1, AlphaZero, AlphaZero, AlphaZero,
                                       Texel1, 0, flags);
            row.description.otherModeH = filter;
        }
        if (plainBilinear) {
            row.description.flags |= 1u << 4;
        }
        row.firstTile = index;
        row.tileCount = c.texel1 ? 2 : 1;
        row.coordinate = replacementCoordinate;
        const std::function<std::array<float, 4>(uint32_t)> texel = [=](uint32_t x) {
            const std::array<float, 2> uv = replacementCoordinate(x);
            const float shift = c.shiftHalf ? 0.5f : 0.0f;
            const std::array<float, 2> position = {(uv[0] - tile.uls / 4.0f + shift) * ReplacementScale,
                                                   (uv[1] - tile.ult / 4.0f + shift) * ReplacementScale};
            return samplerTexel(replacement, position, {c.modeS, c.modeT}, c.linear);
        };
        (c.texel1 ? row.texel1 : row.texel0) = texel;
        // Linear filtering weighs texels with a few bits of fraction.
        row.tolerance = c.linear ? 3 : 1;
        scene.rows.push_back(std::move(row));
    }
    return scene;
}

// Point sampled, the sampler and the RDP's addressing read the same texels, so these draws come out
// alike on either path: through the sampler where the device samples textures picked from gTextures
// right, by texel fetches where it does not (here, lavapipe of Mesa 22.3), which this shows to be
// taken: the sampler path there reads through the wrong sampler.
TEST_F(RasterRenderGpuTest, PointSampledReplacementsNamingASamplerReadTheTexelsItReads) {
    renderAndCompare(samplerScene(false));
}

// Filtered, the sampler's bilinear filter differs from the RDP's three-point one that the texel
// fetches do.
TEST_F(RasterRenderGpuTest, FilteredReplacementsAreReadThroughTheSamplerTheirTileNames) {
    if (device->getCapabilities().arrayTexturesUseSlotSamplers) {
        GTEST_SKIP() << "the device samples a texture picked from an array at run time through the sampler "
                        "at its own slot, so replacements are read by texel fetches here";
    }
    renderAndCompare(samplerScene(true));
}

// Filtered bilinearly, a replacement reads alike through the sampler its tile names and by texel
// fetches: the fetches put its texel centres where the sampler does, half a texel on, unlike the
// console's own textures.
TEST_F(RasterRenderGpuTest, BilinearReplacementsReadAlikeThroughTheSamplerAndByTexelFetches) {
    renderAndCompare(samplerScene(true, true));
}

// The replacement's mipmaps: 16 x 8 down to 1 x 1, each level of texels of its own.
std::vector<Image> replacementLevels() {
    std::vector<Image> levels = {replacementImage()};
    std::mt19937 random(6);
    while (levels.back().width > 1 || levels.back().height > 1) {
        Image level = {std::max(levels.back().width / 2, 1u), std::max(levels.back().height / 2, 1u), {}};
        for (uint32_t index = 0; index < level.width * level.height; ++index) {
            level.texels.push_back(uint32_t(random()));
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

// What a sampler of the library's sets (mipmaps linear, LOD bias -0.25) reads of the mipmaps at a
// normalised coordinate, with a footprint of rho level-0 texels a pixel on both axes: magnified, the
// first level; minified, the two levels about the LOD, to be mixed by its fraction. Nothing where a
// point sample lies within a 64th of a texel of an edge of a level it reads, where the device's
// sub-texel precision may take either texel.
struct MipmappedTexel {
    std::array<float, 4> first, second;
    float fraction;
};

std::optional<MipmappedTexel> mipmappedSamplerTexel(const std::vector<Image>& levels,
                                                    const std::array<float, 2>& uv, float rho,
                                                    const std::array<uint32_t, 2>& modes, bool linear) {
    const float lod = std::clamp(std::log2(rho) - 0.25f, 0.0f, float(levels.size() - 1));
    const uint32_t first = uint32_t(lod);
    const uint32_t levelIndices[2] = {first, std::min(first + 1, uint32_t(levels.size() - 1))};
    std::array<float, 4> texels[2];
    for (int which = 0; which < 2; ++which) {
        const Image& level = levels[levelIndices[which]];
        const std::array<float, 2> position = {uv[0] * float(level.width), uv[1] * float(level.height)};
        for (const float coordinate : position) {
            if (!linear && std::abs(coordinate - std::round(coordinate)) < 1.0f / 64.0f) {
                return std::nullopt;
            }
        }
        texels[which] = samplerTexel(level, position, modes, linear);
    }
    return MipmappedTexel{texels[0], texels[1],
                          levelIndices[0] == levelIndices[1] ? 0.0f : lod - float(first)};
}

struct SamplingCase {
    float origin[2];
    float advance[2];
    float stepX[2];
    float stepY[2];
    uint32_t tileIndex;
    uint32_t linear;
};
static_assert(sizeof(SamplingCase) == 40);

// The replacement sampling's own work, on a texture at a binding of its own (which lavapipe samples
// through the sampler the program names): its normalised coordinate from the tile, with its shift and
// the half-texel move; its gradients scaled alike, which pick the mipmaps; and the sampler of the
// tile's code, from the nearest or the linear set. Every address-mode pair and filter magnified, at two
// LODs between levels and past the last level; then other shifts and the half-texel move.
TEST_F(RasterRenderGpuTest, TheReplacementSamplingReadsATextureThroughTheSamplerItsTileNames) {
    struct Case {
        uint32_t modeS, modeT;
        bool linear;
        float lod; // what the gradients come to, with the samplers' bias
        float shift;
        bool shiftHalf;
    };
    std::vector<Case> cases;
    for (const uint32_t modeS : {Wrap, Mirror, Clamp}) {
        for (const uint32_t modeT : {Wrap, Mirror, Clamp}) {
            for (const bool linear : {false, true}) {
                for (const float lod : {-1.25f, 0.5f, 1.5f, 4.75f}) {
                    cases.push_back({modeS, modeT, linear, lod, 1.0f, false});
                }
            }
        }
    }
    for (const bool linear : {false, true}) {
        cases.push_back({Mirror, Wrap, linear, 1.5f, 0.5f, false});
        cases.push_back({Wrap, Clamp, linear, 0.5f, 2.0f, false});
        cases.push_back({Clamp, Mirror, linear, 1.5f, 1.0f, true});
    }

    constexpr uint32_t quadsPerRow = 32;
    const uint32_t width = 2 * quadsPerRow;
    const uint32_t height = 2 * uint32_t(cases.size());
    std::vector<RDPTile> tiles;
    std::vector<GpuTile> gpuTiles;
    std::vector<SamplingCase> samplingCases;
    for (const Case& c : cases) {
        RDPTile tile = namingTile(c.modeS, c.modeT);
        tile.shifts = tile.shiftt = c.shift;
        // A footprint of rho replacement texels a pixel: the tile's texels times its shift and scale.
        const float step = std::exp2(c.lod + 0.25f) / (c.shift * float(ReplacementScale));
        samplingCases.push_back({{-20.15f, -6.35f},
                                 {1.37f, 0.91f},
                                 {step, 0.0f},
                                 {0.0f, step},
                                 uint32_t(tiles.size()),
                                 c.linear});
        tiles.push_back(tile);
        gpuTiles.push_back(replacedGpuTile(c.shiftHalf ? GpuTileShiftHalf : 0));
    }
    auto tilesBuffer = recordsBuffer(tiles);
    auto gpuTilesBuffer = recordsBuffer(gpuTiles);
    auto casesBuffer = recordsBuffer(samplingCases);

    // The library's samplers and the tile records in the raster programs' common set; the cases and
    // the texture in a set of their own. The linear set is made here without anisotropy: Vulkan leaves
    // anisotropic filtering to the implementation (lavapipe's is up to 9 in 255 off the isotropic
    // filter even for a round footprint), and what is checked is what the program picks.
    ShaderLibrary samplers(false, false);
    ShaderLibrary::createSamplerSet(device.get(), samplers.nearestSamplers, quarn::RenderFilter::NEAREST,
                                    false);
    ShaderLibrary::createSamplerSet(device.get(), samplers.linearSamplers, quarn::RenderFilter::LINEAR,
                                    false);
    FramebufferRendererDescriptorCommonSet common(&samplers, device->getCapabilities().raytracing,
                                                  device.get());
    ASSERT_NE(common.set, nullptr);
    const quarn::RenderBufferStructuredView tileView = {sizeof(RDPTile), 0};
    const quarn::RenderBufferStructuredView gpuTileView = {sizeof(GpuTile), 0};
    const quarn::RenderBufferStructuredView caseView = {sizeof(SamplingCase), 0};
    common.set->setBuffer(common.RDPTiles, tilesBuffer.get(), 0, &tileView);
    common.set->setBuffer(common.GPUTiles, gpuTilesBuffer.get(), 0, &gpuTileView);
    quarn::RenderDescriptorSetBuilder caseSetBuilder;
    caseSetBuilder.begin();
    const uint32_t casesIndex = caseSetBuilder.addStructuredBuffer(0);
    const uint32_t textureIndex = caseSetBuilder.addTexture(1);
    caseSetBuilder.end();
    auto caseSet = device->createDescriptorSet(caseSetBuilder.descriptorSetDesc);
    ASSERT_NE(caseSet, nullptr);
    caseSet->setBuffer(casesIndex, casesBuffer.get(), 0, &caseView);

    const std::vector<Image> levels = replacementLevels();
    quarn::RenderTextureDesc textureDesc;
    textureDesc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = levels[0].width;
    textureDesc.height = levels[0].height;
    textureDesc.mipLevels = uint32_t(levels.size());
    textureDesc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
    auto texture = device->createTexture(textureDesc);
    ASSERT_NE(texture, nullptr);
    caseSet->setTexture(textureIndex, texture.get(), quarn::RenderTextureLayout::SHADER_READ);
    std::vector<uint8_t> texelBytes;
    std::vector<uint64_t> levelOffsets;
    for (const Image& level : levels) {
        levelOffsets.push_back(texelBytes.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(level.texels.data());
        texelBytes.insert(texelBytes.end(), bytes, bytes + level.texels.size() * 4);
        texelBytes.resize((texelBytes.size() + 511) / 512 * 512);
    }
    auto texelUpload = uploadBuffer(texelBytes.data(), texelBytes.size(), 0);

    quarn::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(common.description());
    layoutBuilder.addDescriptorSet(caseSetBuilder.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
    ASSERT_NE(layout, nullptr);
    auto vertexShader = device->createShader(lumarc_shader_test_spirv::covering_triangle_vert_spirv,
                                             lumarc_shader_test_spirv::covering_triangle_vert_spirv_size,
                                             "main", quarn::RenderShaderFormat::SPIRV);
    auto pixelShader = device->createShader(lumarc_shader_test_spirv::replacement_sampler_frag_spirv,
                                            lumarc_shader_test_spirv::replacement_sampler_frag_spirv_size,
                                            "main", quarn::RenderShaderFormat::SPIRV);
    quarn::RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertexShader.get();
    pipelineDesc.pixelShader = pixelShader.get();
    pipelineDesc.primitiveTopology = quarn::RenderPrimitiveTopology::TRIANGLE_LIST;
    pipelineDesc.cullMode = quarn::RenderCullMode::NONE;
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.renderTargetFormat[0] = quarn::RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetBlend[0].renderTargetWriteMask = quarn::RenderColorWrite::ALL;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);

    auto target = makeTexture(width, height, quarn::RenderFormat::R8G8B8A8_UNORM,
                              quarn::RenderTextureFlag::RENDER_TARGET);
    auto framebuffer = makeFramebuffer(target.get());
    ASSERT_NE(framebuffer, nullptr);
    auto readback = makeBuffer(uint64_t(width) * height * 4, quarn::RenderHeapType::READBACK);

    list->begin();
    quarn::RenderTextureBarrier toUpload = {texture.get(), quarn::RenderTextureLayout::COPY_DEST};
    const quarn::RenderBufferBarrier uploadRead = {texelUpload.get(), quarn::RenderBufferAccess::READ};
    list->barriers(quarn::RenderBarrierStage::COPY, &uploadRead, 1, &toUpload, 1);
    for (uint32_t level = 0; level < levels.size(); ++level) {
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture.get(), level),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    texelUpload.get(), quarn::RenderFormat::R8G8B8A8_UNORM,
                                    levels[level].width, levels[level].height, 1, levels[level].width,
                                    levelOffsets[level]));
    }
    const quarn::RenderTextureBarrier toDraw[] = {{texture.get(), quarn::RenderTextureLayout::SHADER_READ},
                                                  {target.get(), quarn::RenderTextureLayout::COLOR_WRITE}};
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
    list->setFramebuffer(framebuffer.get());
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsDescriptorSet(common.set.get(), 0);
    list->setGraphicsDescriptorSet(caseSet.get(), 1);
    // The covering triangle's viewport.
    const quarn::RenderViewport viewport = {0.0f, 0.0f, 4.0f * float(width), 4.0f * float(height),
                                            0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const quarn::RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
    list->setScissors(&scissor, 1);
    list->drawInstanced(3, 1, 0, 0);
    const quarn::RenderTextureBarrier toCopy = {target.get(), quarn::RenderTextureLayout::COPY_SOURCE};
    const quarn::RenderBufferBarrier toWrite = {readback.get(), quarn::RenderBufferAccess::WRITE};
    list->barriers(quarn::RenderBarrierStage::COPY, &toWrite, 1, &toCopy, 1);
    list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                readback.get(), quarn::RenderFormat::R8G8B8A8_UNORM, width, height, 1, width),
                            quarn::RenderTextureCopyLocation::Subresource(target.get(), 0));
    submitAndWait();
    std::vector<uint32_t> pixels(width * height);
    const void* mapped = readback->map();
    ASSERT_NE(mapped, nullptr);
    std::memcpy(pixels.data(), mapped, pixels.size() * 4);
    readback->unmap();

    // As the program does, in the same float steps: the coordinate, then the position in the tile's
    // texels, then normalised by the replacement's size.
    uint32_t compared = 0;
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        const SamplingCase& sampling = samplingCases[index];
        const RDPTile& tile = tiles[index];
        SCOPED_TRACE(::testing::Message()
                     << "case " << index << ": modes " << c.modeS << ", " << c.modeT
                     << (c.linear ? ", linear" : ", nearest") << ", LOD " << c.lod << ", shift " << c.shift
                     << (c.shiftHalf ? ", half a texel on" : ""));
        const float rho = sampling.stepX[0] * c.shift * float(ReplacementScale);
        int mismatches = 0;
        for (uint32_t y = 2 * uint32_t(index); y < 2 * uint32_t(index) + 2 && mismatches < 4; ++y) {
            for (uint32_t x = 0; x < width && mismatches < 4; ++x) {
                std::array<float, 2> uv;
                for (int axis = 0; axis < 2; ++axis) {
                    uv[axis] = sampling.origin[axis] + float(x / 2) * sampling.advance[axis] +
                               float(x & 1) * sampling.stepX[axis] + float(y & 1) * sampling.stepY[axis];
                }
                const float corner[2] = {tile.uls * 0.25f, tile.ult * 0.25f};
                const float size[2] = {float(ReplacementWidth), float(ReplacementHeight)};
                std::array<float, 2> normalised;
                for (int axis = 0; axis < 2; ++axis) {
                    float texel =
                        uv[axis] * c.shift * float(ReplacementScale) - corner[axis] * float(ReplacementScale);
                    if (c.shiftHalf) {
                        texel += 0.5f * float(ReplacementScale);
                    }
                    normalised[axis] = texel / size[axis];
                }
                const std::optional<MipmappedTexel> expected =
                    mipmappedSamplerTexel(levels, normalised, rho, {c.modeS, c.modeT}, c.linear);
                if (!expected) {
                    continue;
                }
                ++compared;
                const std::array<float, 4> got = unpack(pixels[y * width + x]);
                for (int channel = 0; channel < 4; ++channel) {
                    // Between two levels lavapipe's mix weight is not quite the LOD's fraction (about
                    // 0.45 at 0.5), so there the result must lie between the two levels' texels.
                    // Filters and mixes weigh texels with a few bits of fraction.
                    const float first = expected->first[channel], second = expected->second[channel];
                    const float low = expected->fraction == 0.0f ? first : std::min(first, second);
                    const float high = expected->fraction == 0.0f ? first : std::max(first, second);
                    const float tolerance = (c.linear || expected->fraction != 0.0f ? 3.0f : 0.5f) / 255.0f;
                    if (got[channel] < low - tolerance || got[channel] > high + tolerance) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "), channel " << channel << ": "
                                      << std::lround(got[channel] * 255.0f) << ", the reference says "
                                      << std::lround(low * 255.0f) << " to " << std::lround(high * 255.0f);
                        ++mismatches;
                        break;
                    }
                }
            }
        }
    }
    // Edges pass over few of the point samples.
    EXPECT_GT(compared, width * height * 3 / 4);
}

} // namespace
} // namespace Lumarc
