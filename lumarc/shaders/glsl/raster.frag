#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The raster pixel program: the RDP's texture sampling and texture LOD, two-cycle colour combiner
// (A - B) * C + D, alpha compare, blender P * A + M * B and dithers, writing the colour and, as the second
// blend source, the factor the fixed-function blend mixes it with the framebuffer by.
#include "raster_common.glsl"
#include "library/tmem_texels.glsl"
#include "raster_dither.glsl"
#include "raster_lod.glsl"
#include "replacement_sampling.glsl"

layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
#ifdef FLAT_COLOR
layout(location = 2) flat in vec4 vertexFlatColor;
#endif

layout(location = 0, index = 0) out vec4 pixelColor;
layout(location = 0, index = 1) out vec4 pixelAlpha;

// One texel address along an axis: clamp to the tile, then mask and mirror, as the tile's addressing
// says; in the texture's texels, which are the tile's times the texture's scale. The tile holds its
// mask as the wrap size (1 << mask), 0 without a mask. The result is never negative.
int addressTexel(int texel, int maskSize, uint addressing, int tileLast) {
    const bool mirror = (addressing & 1u) != 0u;
    const bool clampAxis = (addressing & 2u) != 0u || maskSize == 0;
    if (clampAxis) {
        texel = clamp(texel, 0, max(tileLast, 0));
    }
    if (maskSize > 0) {
        const int size = maskSize;
        if (mirror && (texel & size) != 0) {
            texel = ~texel;
        }
        texel = texel & (size - 1);
    }
    return texel;
}

// Bits of GPUTile.flags.
const uint GPUTileReplaced = 1u << 1u;
const uint GPUTileRawTMEM = 1u << 3u; // no decoded texture: the texels are read from the TMEM image

// What a tile's texels are read from: a decoded texture in gTextures, or the TMEM image in gTMEM
// that the texture was loaded from, read as the tile lays it out.
struct TileTexture {
    uint index;
    bool rawTMEM;
    TMEMTexture tmem;
    ivec2 last; // the decoded texture's last texel
};

uint tmemByte(uint texture, uint address) {
    return texelFetch(gTMEM[texture], int(address & 0xFFFu), 0).r & 0xFFu;
}

vec4 fetchTexel(TileTexture texture, uint tlut, int s, int t) {
    vec4 result;
    if (texture.rawTMEM) {
        // TMEM wraps its addresses itself.
        result = tmemTexel(texture.index, texture.tmem, tlut, uint(s), uint(t));
    } else {
        const ivec2 texel = clamp(ivec2(s, t), ivec2(0), max(texture.last, ivec2(0)));
        result = texelFetch(sampler2D(gTextures[texture.index], gNearestClampClampSampler), texel, 0);
    }
    return result;
}

// How one tile is addressed: its S and T addressing (bit 0 mirror, bit 1 clamp), and the hardware
// sampler that addresses it alike (its native sampler code, 0 for none).
struct TileAddressing {
    uint s;
    uint t;
    uint nativeSampler;
};

TileAddressing tileAddressing(uint tileIndex) {
    const RDPTile tile = RDPTiles[tileIndex];
    return TileAddressing(uint(tile.cms) & 3u, uint(tile.cmt) & 3u, tile.nativeSampler);
}

// The texel of one tile at the texture coordinate: point sampled, three-point filtered as the RDP
// does, or bilinear.
vec4 sampleTile(uint tileIndex, vec2 uv, TileAddressing addressing, uint filterMode, bool plainBilinear, uint tlut) {
    const RDPTile tile = RDPTiles[tileIndex];
    const GPUTile gpuTile = GPUTiles[tileIndex];
    const vec2 texel = tileTexelPosition(tile, gpuTile, uv);
    // The tile's last texel (its lower-right corner, 10.2, from the upper-left) and its mask, scaled.
    const ivec2 tileLast =
        ivec2(floor((floor((vec2(tile.lrs, tile.lrt) - vec2(tile.uls, tile.ult)) * 0.25) + 1.0) * gpuTile.tcScale)) - 1;
    const ivec2 maskSize = ivec2(vec2(tile.masks, tile.maskt) * gpuTile.tcScale);
    TileTexture texture;
    texture.index = gpuTile.textureIndex;
    texture.rawTMEM = (gpuTile.flags & (GPUTileRawTMEM | GPUTileReplaced)) == GPUTileRawTMEM;
    texture.tmem = TMEMTexture(uint(tile.fmt), uint(tile.siz), uint(tile.address), uint(tile.stride), uint(tile.palette));
    texture.last = ivec2(gpuTile.textureDimensions.xy) - 1;
    // Point sampling reads one texel, the filters four; one fetch in a loop keeps the (large)
    // texel decoding in the program once. The RDP's filters blend the texel point sampling reads with
    // the next ones by the coordinate's fraction. A replacement is read as the hardware samplers read
    // it where they can, whose texel centres lie half a texel on (what a pack's half-texel shift
    // makes up for).
    const bool point = filterMode == 0u;
    const bool gpuTexelCentres = !point && (gpuTile.flags & GPUTileReplaced) != 0u;
    const vec2 centered = gpuTexelCentres ? texel - 0.5 : texel;
    const ivec2 base = ivec2(floor(centered));
    const vec2 fraction = point ? vec2(0.0) : centered - vec2(base);
    const int s0 = addressTexel(base.x, maskSize.x, addressing.s, tileLast.x);
    const int s1 = addressTexel(base.x + 1, maskSize.x, addressing.s, tileLast.x);
    const int t0 = addressTexel(base.y, maskSize.y, addressing.t, tileLast.y);
    const int t1 = addressTexel(base.y + 1, maskSize.y, addressing.t, tileLast.y);
    // The taps' weights: point sampling reads the first alone, bilinear filtering mixes all four, and
    // the three-point filter the three of the triangle the fraction lies in.
    float w00 = 1.0, w10 = 0.0, w01 = 0.0, w11 = 0.0;
    if (!point) {
        if (plainBilinear) {
            w00 = (1.0 - fraction.x) * (1.0 - fraction.y);
            w10 = fraction.x * (1.0 - fraction.y);
            w01 = (1.0 - fraction.x) * fraction.y;
            w11 = fraction.x * fraction.y;
        } else if (fraction.x + fraction.y < 1.0) {
            w00 = 1.0 - fraction.x - fraction.y;
            w10 = fraction.x;
            w01 = fraction.y;
        } else {
            w00 = 0.0;
            w10 = 1.0 - fraction.y;
            w01 = 1.0 - fraction.x;
            w11 = fraction.x + fraction.y - 1.0;
        }
    }
    vec4 result = vec4(0.0);
    const int tapCount = point ? 1 : 4;
    for (int tap = 0; tap < tapCount; ++tap) {
        const float weight = tap == 0 ? w00 : (tap == 1 ? w10 : (tap == 2 ? w01 : w11));
        result += weight * fetchTexel(texture, tlut, (tap & 1) == 0 ? s0 : s1, tap < 2 ? t0 : t1);
    }
    return result;
}

struct CombinerInputs {
    vec4 combined;
    vec4 texel0;
    vec4 texel1;
    vec4 prim;
    vec4 shade;
    vec4 env;
    vec3 keyCenter;
    vec3 keyScale;
    float noise;
    float lodFraction;
    float primLodFraction;
    float k4;
    float k5;
};

vec3 colorA(uint select, CombinerInputs i) {
    vec3 result = vec3(0.0);
    if (select == 0u) {
        result = i.combined.rgb;
    }     else if (select == 1u) {
        result = i.texel0.rgb;
    }     else if (select == 2u) {
        result = i.texel1.rgb;
    }     else if (select == 3u) {
        result = i.prim.rgb;
    }     else if (select == 4u) {
        result = i.shade.rgb;
    }     else if (select == 5u) {
        result = i.env.rgb;
    }     else if (select == 6u) {
        result = vec3(1.0);
    }     else if (select == 7u) {
        result = vec3(i.noise);
    }
    return result;
}

vec3 colorB(uint select, CombinerInputs i) {
    vec3 result = vec3(0.0);
    if (select == 0u) {
        result = i.combined.rgb;
    }     else if (select == 1u) {
        result = i.texel0.rgb;
    }     else if (select == 2u) {
        result = i.texel1.rgb;
    }     else if (select == 3u) {
        result = i.prim.rgb;
    }     else if (select == 4u) {
        result = i.shade.rgb;
    }     else if (select == 5u) {
        result = i.env.rgb;
    }     else if (select == 6u) {
        result = i.keyCenter;
    }     else if (select == 7u) {
        result = vec3(i.k4);
    }
    return result;
}

vec3 colorC(uint select, CombinerInputs i) {
    vec3 result = vec3(0.0);
    if (select == 0u) {
        result = i.combined.rgb;
    }     else if (select == 1u) {
        result = i.texel0.rgb;
    }     else if (select == 2u) {
        result = i.texel1.rgb;
    }     else if (select == 3u) {
        result = i.prim.rgb;
    }     else if (select == 4u) {
        result = i.shade.rgb;
    }     else if (select == 5u) {
        result = i.env.rgb;
    }     else if (select == 6u) {
        result = i.keyScale;
    }     else if (select == 7u) {
        result = vec3(i.combined.a);
    }     else if (select == 8u) {
        result = vec3(i.texel0.a);
    }     else if (select == 9u) {
        result = vec3(i.texel1.a);
    }     else if (select == 10u) {
        result = vec3(i.prim.a);
    }     else if (select == 11u) {
        result = vec3(i.shade.a);
    }     else if (select == 12u) {
        result = vec3(i.env.a);
    }     else if (select == 13u) {
        result = vec3(i.lodFraction);
    }     else if (select == 14u) {
        result = vec3(i.primLodFraction);
    }     else if (select == 15u) {
        result = vec3(i.k5);
    }
    return result;
}

vec3 colorD(uint select, CombinerInputs i) {
    vec3 result = vec3(0.0);
    if (select == 0u) {
        result = i.combined.rgb;
    }     else if (select == 1u) {
        result = i.texel0.rgb;
    }     else if (select == 2u) {
        result = i.texel1.rgb;
    }     else if (select == 3u) {
        result = i.prim.rgb;
    }     else if (select == 4u) {
        result = i.shade.rgb;
    }     else if (select == 5u) {
        result = i.env.rgb;
    }     else if (select == 6u) {
        result = vec3(1.0);
    }
    return result;
}

// The alpha A, B and D inputs; C differs only in 0 (LOD fraction) and 6 (primitive LOD fraction).
float alphaABD(uint select, CombinerInputs i) {
    float result = 0.0;
    if (select == 0u) {
        result = i.combined.a;
    }     else if (select == 1u) {
        result = i.texel0.a;
    }     else if (select == 2u) {
        result = i.texel1.a;
    }     else if (select == 3u) {
        result = i.prim.a;
    }     else if (select == 4u) {
        result = i.shade.a;
    }     else if (select == 5u) {
        result = i.env.a;
    }     else if (select == 6u) {
        result = 1.0;
    }
    return result;
}

float alphaC(uint select, CombinerInputs i) {
    float result = alphaABD(select, i);
    if (select == 0u) {
        result = i.lodFraction;
    } else if (select == 6u) {
        result = i.primLodFraction;
    }
    return result;
}

// One combiner cycle; ccL holds a, c, Aa, Ac and ccH b, d, Ab, Ad of both cycles.
vec4 combineCycle(uint cycle, uint ccL, uint ccH, CombinerInputs i) {
    const uint a = cycle == 0u ? bitField(ccL, 20u, 4u) : bitField(ccL, 5u, 4u);
    const uint c = cycle == 0u ? bitField(ccL, 15u, 5u) : bitField(ccL, 0u, 5u);
    const uint alphaA = cycle == 0u ? bitField(ccL, 12u, 3u) : bitField(ccH, 21u, 3u);
    const uint alphaCSelect = cycle == 0u ? bitField(ccL, 9u, 3u) : bitField(ccH, 18u, 3u);
    const uint b = cycle == 0u ? bitField(ccH, 28u, 4u) : bitField(ccH, 24u, 4u);
    const uint d = cycle == 0u ? bitField(ccH, 15u, 3u) : bitField(ccH, 6u, 3u);
    const uint alphaB = cycle == 0u ? bitField(ccH, 12u, 3u) : bitField(ccH, 3u, 3u);
    const uint alphaD = cycle == 0u ? bitField(ccH, 9u, 3u) : bitField(ccH, 0u, 3u);
    const vec3 rgb = (colorA(a, i) - colorB(b, i)) * colorC(c, i) + colorD(d, i);
    const float alpha = (alphaABD(alphaA, i) - alphaABD(alphaB, i)) * alphaC(alphaCSelect, i) + alphaABD(alphaD, i);
    return clamp(vec4(rgb, alpha), 0.0, 1.0);
}

// Blender inputs P and M: 0 the pixel, 1 memory, 2 blend colour, 3 fog colour; A: 0 pixel alpha,
// 1 fog alpha, 2 shade alpha, 3 zero; B: 0 one minus A, 1 memory alpha, 2 one, 3 zero.
struct BlendResult {
    vec3 color;
    float factor; // weight of color against memory in the fixed-function blend
};

vec3 blenderColor(uint select, vec3 pixel, RDPParams rdp) {
    vec3 result = pixel;
    if (select == 2u) {
        result = rdp.blendColor.rgb;
    }     else if (select == 3u) {
        result = rdp.fogColor.rgb;
    }
    return result;
}

float blenderA(uint select, float pixelAlpha, float shadeAlpha, RDPParams rdp) {
    float result = 0.0;
    if (select == 0u) {
        result = pixelAlpha;
    }     else if (select == 1u) {
        result = rdp.fogColor.a;
    }     else if (select == 2u) {
        result = shadeAlpha;
    }
    return result;
}

float blenderB(uint select, float a) {
    float result = 0.0;
    if (select == 0u) {
        result = 1.0 - a;
    }     else if (select == 2u) {
        result = 1.0;
    }
    return result;
}

BlendResult blendCycle(uint p, uint a, uint m, uint b, bool forceBlend, vec3 pixel, float pixelAlpha,
                       float shadeAlpha, RDPParams rdp) {
    BlendResult result;
    const vec3 pColor = blenderColor(p, pixel, rdp);
    const vec3 mColor = blenderColor(m, pixel, rdp);
    const float aValue = blenderA(a, pixelAlpha, shadeAlpha, rdp);
    const float bValue = b == 1u ? 1.0 - aValue : blenderB(b, aValue);
    if (!forceBlend) {
        // Without force blend the RDP shows P except at coverage edges.
        result.color = pColor;
        result.factor = p == 1u ? 0.0 : 1.0;
    } else if (m == 1u && p != 1u) {
        result.color = pColor;
        result.factor = aValue;
    } else if (p == 1u && m != 1u) {
        result.color = mColor;
        result.factor = bValue;
    } else if (p == 1u && m == 1u) {
        result.color = pixel;
        result.factor = 0.0;
    } else {
        result.color = pColor * aValue + mColor * bValue;
        result.factor = 1.0;
    }
    return result;
}

float backgroundDepth(ivec2 pixel, uint sampleCountLog2) {
#ifdef MULTISAMPLED
    const int sampleCount = 1 << int(sampleCountLog2);
    float sum = 0.0;
    for (int sampleIndex = 0; sampleIndex < sampleCount; ++sampleIndex) {
        sum += texelFetch(sampler2DMS(gBackgroundDepth, gNearestClampClampSampler), pixel, sampleIndex).r;
    }
    return sum / float(sampleCount);
#else
    return texelFetch(sampler2D(gBackgroundDepth, gNearestClampClampSampler), pixel, 0).r;
#endif
}

void main() {
    const RenderIndices indices = instanceRenderIndices[gRaster.renderIndex];
    uint ccL, ccH, omL, omH, flags;
    getRenderParams(indices.instanceIndex, ccL, ccH, omL, omH, flags);
    const RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    const uint cycle = cycleType(omH);
    // Derivatives before any branch or discard, where every pixel of the quad takes part.
    const vec2 uvDx = dFdx(vertexUV);
    const vec2 uvDy = dFdy(vertexUV);
    const uint hash = pixelHash(uvec2(gl_FragCoord.xy), FrParams.frameCount);

#ifdef FLAT_COLOR
    const vec4 flatColor = vertexFlatColor;
#else
    const vec4 flatColor = vertexSmoothColor;
#endif
    const bool smoothShading = (flags & 8u) != 0u;
    const vec4 shade = smoothShading ? vertexSmoothColor : vec4(flatColor.rgb, vertexSmoothColor.a);

    // The inspector's tint: every pixel of the call in one flat colour, red in the packed word's top byte.
    if (indices.highlightColor != 0u) {
        pixelColor = unpackUnorm4x8(indices.highlightColor).wzyx;
        pixelAlpha = vec4(1.0);
        return;
    }
    if (cycle == CycleTypeFill) {
        pixelColor = rdp.primColor;
        pixelAlpha = vec4(1.0);
        return;
    }

    CombinerInputs inputs;
    inputs.combined = vec4(0.0);
    inputs.texel0 = vec4(0.0);
    inputs.texel1 = vec4(0.0);
    const uint filterMode = bitField(omH, 12u, 2u);
    const bool plainBilinear = (flags & 16u) != 0u;
    const uint tlut = omH & 0xC000u;
    // With dynamic tiles the tiles' own records say how each is addressed; otherwise the flags do.
    const bool dynamicTiles = (flags & (1u << 7u)) != 0u;
    const TileAddressing addressing0 =
        TileAddressing(bitField(flags, 9u, 2u), bitField(flags, 11u, 2u), bitField(flags, 19u, 4u));
    const TileAddressing addressing1 =
        TileAddressing(bitField(flags, 13u, 2u), bitField(flags, 15u, 2u), bitField(flags, 23u, 4u));
    // Both texels through one sampling, so that the (large) texel decoding is in the program once. The
    // render parameters decide which tiles the loop visits, so that their tests fold on their own,
    // apart from tests on draw data.
    const bool readsTexel0 = (flags & (1u << 17u)) != 0u;
    const bool readsTexel1 = (flags & (1u << 18u)) != 0u;
    // Without texture LOD (which copy mode never uses) texel 0 reads the first tile and texel 1 the second.
    TextureLod lod = TextureLod(0u, 1u, 0.0);
    if ((omH & (1u << 16u)) != 0u && cycle != CycleTypeCopy) {
        lod = textureLod(textureLodValue(uvDx, uvDy, (flags & (1u << 28u)) != 0u), omH, rdp.primLOD.y,
                         indices.rdpTileCount);
    }
    if (readsTexel0 || readsTexel1) {
        const uint firstSlot = readsTexel0 ? 0u : 1u;
        const uint endSlot = readsTexel1 ? 2u : 1u;
        for (uint slot = firstSlot; slot < endSlot; ++slot) {
            const uint tileOffset = slot == 0u ? lod.tile0 : lod.tile1;
            if (indices.rdpTileCount > tileOffset) {
                const uint tileIndex = indices.rdpTileIndex + tileOffset;
                TileAddressing addressing = slot == 0u ? addressing0 : addressing1;
                if (dynamicTiles) {
                    addressing = tileAddressing(tileIndex);
                }
                // A replacement that a hardware sampler addresses as the tile does goes through it.
                vec4 texel;
                if (readsThroughSampler(addressing.nativeSampler) &&
                    (GPUTiles[tileIndex].flags & GPUTileReplaced) != 0u) {
                    texel = sampleReplacement(tileIndex, vertexUV, uvDx, uvDy, addressing.nativeSampler,
                                              filterMode != 0u);
                } else {
                    texel = sampleTile(tileIndex, vertexUV, addressing, filterMode, plainBilinear, tlut);
                }
                if (slot == 0u) {
                    inputs.texel0 = texel;
                } else {
                    inputs.texel1 = texel;
                }
            }
        }
    }
    inputs.prim = rdp.primColor;
    inputs.shade = shade;
    inputs.env = rdp.envColor;
    inputs.keyCenter = rdp.keyCenter;
    inputs.keyScale = rdp.keyScale;
    inputs.noise = pixelNoise(hash);
    inputs.lodFraction = lod.fraction;
    inputs.primLodFraction = rdp.primLOD.x;
    inputs.k4 = float(rdp.convertK[4]) / 255.0;
    inputs.k5 = float(rdp.convertK[5]) / 255.0;

    vec4 combined;
    if (cycle == CycleTypeCopy) {
        combined = inputs.texel0;
    } else {
        combined = combineCycle(0u, ccL, ccH, inputs);
        if (cycle == CycleTypeTwo) {
            inputs.combined = combined;
            combined = combineCycle(1u, ccL, ccH, inputs);
        }
    }

    // Alpha compare: 1 against the blend colour's alpha, 3 against noise.
    const uint alphaCompare = bitField(omL, 0u, 2u);
    if (alphaCompare == 1u) {
        if (combined.a < rdp.blendColor.a) {
            discard;
        }
    } else if (alphaCompare == 3u) {
        if (combined.a < inputs.noise) {
            discard;
        }
    }
    // Decal depth: only where the surface lies on what is already drawn.
    if (bitField(omL, 10u, 2u) == 3u) {
        if (cycle != CycleTypeCopy) {
        const float background = backgroundDepth(ivec2(gl_FragCoord.xy), bitField(flags, 30u, 2u));
        if (abs(gl_FragCoord.z - background) > 1.0 / 512.0) {
            discard;
        }
        }
    }

    if (cycle == CycleTypeCopy) {
        pixelColor = combined;
        pixelAlpha = vec4(1.0);
        return;
    }
    const bool forceBlend = (omL & (1u << 14u)) != 0u;
    const uvec2 framebufferPixel = uvec2(gl_FragCoord.xy / FbParams.resolutionScale);
    const float blenderShadeAlpha = ditheredShadeAlpha(shade.a, omH, framebufferPixel, hash);
    // The first of two cycles always blends; force blend decides only for the last cycle.
    BlendResult blended = blendCycle(bitField(omL, 30u, 2u), bitField(omL, 26u, 2u), bitField(omL, 22u, 2u),
                                     bitField(omL, 18u, 2u), forceBlend || cycle == CycleTypeTwo, combined.rgb,
                                     combined.a, blenderShadeAlpha, rdp);
    if (cycle == CycleTypeTwo) {
        blended = blendCycle(bitField(omL, 28u, 2u), bitField(omL, 24u, 2u), bitField(omL, 20u, 2u),
                             bitField(omL, 16u, 2u), forceBlend, blended.color, combined.a, blenderShadeAlpha, rdp);
    }
    pixelColor = vec4(ditheredColor(blended.color, omH, hash), combined.a);
    pixelAlpha = vec4(blended.factor);
}
