#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// Reads a framebuffer area as srcSiz/srcFmt pixels and reads their bits again as dstSiz/dstFmt: a
// 16-bit pixel holds two 8-bit ones (high byte first), an 8-bit one is half of a 16-bit one. Colour
// indices go through gInputTLUT as tlutFormat (0x8000 RGBA16, 0xC000 IA16).
#include "depth_words.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform FbReinterpretCB {
    uvec2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uvec2 ditherOffset;
    uint usesHDR;
} gConstants;
layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform utexture1D gInputTLUT;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D gOutput;

const uint FormatCI = 2u, FormatIA = 3u;

uint sourceWord(ivec2 pixel) {
    const vec4 color = texelFetch(gInputColor, ivec2(vec2(pixel) * gConstants.sampleScale), 0);
    if (gConstants.srcSiz == 2u) {
        return packRgba5551(color);
    }
    return uint(round(clamp(color.r, 0.0, 1.0) * 255.0));
}

vec4 decode16(uint value, uint fmt) {
    if (fmt == FormatIA) {
        return vec4(vec3(float(value >> 8u)), float(value & 0xFFu)) / 255.0;
    }
    return rgba5551(value);
}

void main() {
    const uvec2 c = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(c, gConstants.resolution))) {
        return;
    }
    uint value;
    if (gConstants.srcSiz == 2u && gConstants.dstSiz == 1u) {
        // Two 8-bit pixels per 16-bit source pixel.
        const uint word = sourceWord(ivec2(c.x / 2u, c.y));
        value = (c.x & 1u) == 0u ? word >> 8u : word & 0xFFu;
    } else if (gConstants.srcSiz == 1u && gConstants.dstSiz == 2u) {
        value = (sourceWord(ivec2(c.x * 2u, c.y)) << 8u) | sourceWord(ivec2(c.x * 2u + 1u, c.y));
    } else {
        value = sourceWord(ivec2(c));
    }
    vec4 color;
    if (gConstants.dstFmt == FormatCI) {
        const uint entry = texelFetch(gInputTLUT, int(value & 0xFFu), 0).r;
        color = gConstants.tlutFormat == 0xC000u ? decode16(entry, FormatIA) : rgba5551(entry);
    } else if (gConstants.dstSiz == 2u) {
        color = decode16(value, gConstants.dstFmt);
    } else if (gConstants.dstFmt == FormatIA) {
        const uint i = value >> 4u, a = value & 0xFu;
        color = vec4(vec3(float((i << 4u) | i)), float((a << 4u) | a)) / 255.0;
    } else {
        color = vec4(float(value) / 255.0);
    }
    imageStore(gOutput, ivec2(c), color);
}
